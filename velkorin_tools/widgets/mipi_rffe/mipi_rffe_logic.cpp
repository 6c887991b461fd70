/*
 * Carries out one register operation per call and returns its outcome as a map. run() picks the
 * function for the operation, which passes its device call as a body to withBoard(); that opens
 * the board, sets it up and turns an exception into a reply. A reply holds a translated message
 * under "success" or "error", and a successful read adds "data" and "registerAddress".
 */
#include "widgets/mipi_rffe/mipi_rffe_logic.h"

#include "ffi/device.h"
#include "ffi/mipi_rffe.h"
#include "ffi/scoped_board_session.h"
#include "l10n/l10n.h"

#include <functional>

namespace rffe {

namespace {

// Opens the board, sets the master up, runs `body`; any failure becomes the
// operation's error reply. The board is closed after a failure as after a
// success, and a failing close changes no reply.
QVariantMap withBoard(Operation op, const Args &a, const std::function<QVariantMap()> &body) {
    try {
        // Being local to the try block, the session is destroyed before the catch block runs, so
        // the error is worded after the board has been released. If opening or setup throws, the
        // body does not run.
        ffi::ScopedBoardSession board(a.sn);
        ffi::mipiRffeInit(a.sn, a.channel, a.clock);
        return body();
    } catch (const std::exception &e) {
        return {
            {QStringLiteral("error"), l10n::tr(failureSource(op), {ffi::formatDeviceError(e)})}};
    }
}

// Translated at the moment of the call, so the reply keeps the language in use when the operation
// finished.
QVariantMap success(const char *source) { return {{QStringLiteral("success"), l10n::tr(source)}}; }

}  // namespace

// The texts are untranslated keys; withBoard() translates them and puts the device error in place
// of {0}.
QString failureSource(Operation op) {
    switch (op) {
        case Operation::Reg0Write:
            return QStringLiteral("写寄存器0失败: {0}");
        case Operation::RegWrite:
            return QStringLiteral("写寄存器失败: {0}");
        case Operation::RegRead:
            return QStringLiteral("读寄存器失败: {0}");
        case Operation::ExtRegWrite:
            return QStringLiteral("写扩展寄存器失败: {0}");
        case Operation::ExtRegRead:
            return QStringLiteral("读扩展寄存器失败: {0}");
    }
    return {};
}

QVariantMap reg0Write(const Args &a) {
    // Capturing by reference is sound because withBoard() runs the body before it returns.
    return withBoard(Operation::Reg0Write, a, [&] {
        ffi::mipiRffeReg0Write(a.sn, a.channel, a.usid, a.value);
        return success("寄存器0写入成功");
    });
}

QVariantMap regWrite(const Args &a) {
    return withBoard(Operation::RegWrite, a, [&] {
        ffi::mipiRffeRegWrite(a.sn, a.channel, a.usid, a.address, a.value);
        return success("寄存器写入成功");
    });
}

QVariantMap regRead(const Args &a) {
    return withBoard(Operation::RegRead, a, [&] {
        // A failed read leaves by exception, so the inserts below are skipped and an error reply
        // carries no "data".
        const int value = ffi::mipiRffeRegRead(a.sn, a.channel, a.usid, a.address);
        QVariantMap r = success("寄存器读取成功");
        r.insert(QStringLiteral("data"), value);
        r.insert(QStringLiteral("registerAddress"), a.address);
        return r;
    });
}

QVariantMap extRegWrite(const Args &a) {
    return withBoard(Operation::ExtRegWrite, a, [&] {
        ffi::mipiRffeExtRegWrite(a.sn, a.channel, a.usid, a.address, a.data);
        return success("扩展寄存器写入成功");
    });
}

QVariantMap extRegRead(const Args &a) {
    return withBoard(Operation::ExtRegRead, a, [&] {
        const QList<int> values =
            ffi::mipiRffeExtRegRead(a.sn, a.channel, a.usid, a.address, a.length);
        // Each value is wrapped as a QVariant, so "data" is a list here even for a length of 1,
        // while regRead() stores a plain int under the same key.
        QVariantList data;
        for (int v : values) data.append(v);
        QVariantMap r = success("扩展寄存器读取成功");
        r.insert(QStringLiteral("data"), data);
        r.insert(QStringLiteral("registerAddress"), a.address);
        return r;
    });
}

// Which arguments count depends on the operation: a register-0 write ignores the address, and only
// the extended read uses the length.
QVariantMap run(Operation op, const Args &a) {
    switch (op) {
        case Operation::Reg0Write:
            return reg0Write(a);
        case Operation::RegWrite:
            return regWrite(a);
        case Operation::RegRead:
            return regRead(a);
        case Operation::ExtRegWrite:
            return extRegWrite(a);
        case Operation::ExtRegRead:
            return extRegRead(a);
    }
    // A value outside the enum gives an empty map, with neither "success" nor "error".
    return {};
}

}  // namespace rffe

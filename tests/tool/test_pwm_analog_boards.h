// Simulated boards for the PWM, ADC, DAC and power-on PWM panel tests: the
// library beside the program (where workers look for it), vksim on a
// loopback subnet of this process with every request it takes on its output
// (--trace), and fresh runs of the test program under the USB stand-in or
// with a serial-link board on its own /dev.
#pragma once

#include "support/board_setup.h"
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "utils/worker.h"

#include "../sim/sim_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace analog_test {

using vkt_test::beginContext;
using vkt_test::placeLibraryBesideProgram;

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards they do not know, and scans broadcast on every "
    "interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

// A loopback subnet of this process ("127.<base>.<pid-based>").
inline QString ownSubnet(int base) { return QStringLiteral("127.%1.%2").arg(base).arg(getpid() % 254 + 1); }

// A request a traced board took.
struct Request {
    int cls = 0;
    int sub = 0;
    QByteArray payload;

    // Little-endian fields of the payload.
    int u8(int at) const { return static_cast<unsigned char>(payload.at(at)); }
    int u16(int at) const { return u8(at) | u8(at + 1) << 8; }
    quint32 u32(int at) const { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; }
};

// A vksim process with --trace; stopped when this goes.
class Sim {
public:
    ~Sim() { stop(); }
    bool start(const QStringList &args) {
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(QStringLiteral(VKT_VKSIM), QStringList{QStringLiteral("--trace")} + args);
        if (!proc_.waitForStarted()) return false;
        while (!said_.contains("serving") && proc_.state() == QProcess::Running) {
            if (!proc_.waitForReadyRead(20000)) break;
            said_ += proc_.readAllStandardOutput();
        }
        return said_.contains("serving");
    }
    void stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    QByteArray said() {
        said_ += proc_.readAllStandardOutput();
        return said_;
    }
    // Forgets what was traced so far.
    void clearTrace() { said_ = said(); mark_ = said_.size(); }
    // The requests of class `cls` board `sn` took since the last clearTrace.
    QList<Request> requests(int sn, int cls) {
        const QByteArray all = said().mid(mark_);
        QList<Request> out;
        const QRegularExpression re(QStringLiteral("^board (-?\\d+): request (\\d+) (\\d+) (\\S+)$"),
                                    QRegularExpression::MultilineOption);
        auto it = re.globalMatch(QString::fromLatin1(all));
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.captured(1).toInt() != sn || m.captured(2).toInt() != cls) continue;
            const QString hex = m.captured(4);
            out.append(Request{cls, m.captured(3).toInt(),
                               hex == QLatin1String("-") ? QByteArray() : QByteArray::fromHex(hex.toLatin1())});
        }
        return out;
    }

private:
    QProcess proc_;
    QByteArray said_;
    qsizetype mark_ = 0;
};

// Runs this program again as `wrapper` + program + `args`; the output of a
// failing run is the failure message.
inline bool runChild(const QStringList &wrapper, const QStringList &args, QByteArray *output) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList all = wrapper;
    all << QCoreApplication::applicationFilePath() << args;
    child.start(all.takeFirst(), all);
    if (!child.waitForStarted()) {
        *output = child.errorString().toUtf8();
        return false;
    }
    const bool done = child.waitForFinished(280000);
    if (!done) child.kill();
    child.waitForFinished(5000);
    *output = child.readAll();
    return done && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// Runs a copy of this program with `library` (a scripted fake) beside it in
// lib/, where its workers look for the library, and `childArg` to pick the
// child's cases. The output of a failing run is the failure message.
inline bool runWithLibrary(const QString &library, const QString &childArg, QByteArray *output) {
    QTemporaryDir copy;
    const QString program = copy.path() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!copy.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), program) ||
        !QDir().mkpath(copy.path() + QStringLiteral("/lib")) ||
        !QFile::link(library, copy.path() + QStringLiteral("/lib/libvelkorin.so.3"))) {
        *output = "cannot prepare the program's copy";
        return false;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {childArg});
    const bool done = child.waitForFinished(120000);
    *output = child.readAll();
    return done && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

inline QStringList usbWrapper(int sn, const QString &model) {
    return {QStringLiteral("bash"), QStringLiteral(VKT_SOURCE_DIR "/tests/sim/usb/with_usb_boards.sh"),
            QStringLiteral("--standin"), QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin"),
            QStringLiteral("%1:%2:4.7.1").arg(sn).arg(model)};
}
inline bool usbStandInBuilt() {
    return QFileInfo::exists(QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin/libusb-1.0.so.0"));
}
inline QStringList serialWrapper(int sn, const QString &model) {
    return {QStringLiteral("bash"), QStringLiteral(VKT_SOURCE_DIR "/tests/sim/with_serial_boards.sh"),
            QStringLiteral("--vksim"), QStringLiteral(VKT_VKSIM), QStringLiteral("--sn"), QString::number(sn),
            QStringLiteral("--model"), model, QStringLiteral("--")};
}

// Waits until `done` holds (bounded; the bound only guards a hang).
template <class F>
bool waitFor(F done, int msecs = 30000) {
    QDeadlineTimer deadline(msecs);
    while (!done() && !deadline.hasExpired()) QTest::qWait(5);
    return done();
}

// Waits until every worker thread of the registry has ended.
inline bool noWorkerThreads() {
    return waitFor([] { return worker::WorkerRegistry::instance().liveThreads() == 0; });
}

}  // namespace analog_test

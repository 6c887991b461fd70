/*
 * Runs the chosen tests within one board session, and turns the typed count into a number
 * beforehand. runTest posts a reply as each test finishes and returns the final one itself. A
 * negative library result becomes an exception, so a failed write test skips the read test and
 * ends in the catch block.
 */
#include "widgets/io_speed/io_speed_logic.h"

#include "ffi/device.h"
#include "ffi/io.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"

#include <climits>

namespace io_speed {

namespace {

// A negative result is the code of the exchange that failed.
int checked(int elapsed) {
    if (elapsed < 0) throw ToolError::code(elapsed);
    return elapsed;
}

QVariantMap result(const char *type, int elapsed, int times) {
    return {{QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("elapsed"), elapsed},
            {QStringLiteral("times"), times}};
}

}  // namespace

QVariantMap runTest(const Args &a, const worker::Post &post) {
    try {
        ffi::ScopedBoardSession board(a.sn);
        if (a.mode != Mode::Read)
            post(result("write", checked(ffi::ioWritePerformanceTest(a.sn, a.count)), a.count));
        if (a.mode != Mode::Write)
            post(result("read", checked(ffi::ioReadPerformanceTest(a.sn, a.count)), a.count));
        board.close();
        return {{QStringLiteral("done"), true}};
    } catch (const std::exception &e) {
        return {{QStringLiteral("error"), ffi::formatDeviceError(e)},
                {QStringLiteral("done"), true}};
    }
}

std::optional<int> parseCount(const QString &text, bool *tooLarge) {
    if (tooLarge) *tooLarge = false;
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    // Leading zeros do not make a number larger.
    QString digits = t;
    while (digits.size() > 1 && digits.front() == QLatin1Char('0')) digits.remove(0, 1);
    // The length is tested first because toLongLong returns 0 on overflow, which would pass the
    // comparison. Ten digits fit in it, so 2147483648 is caught by the second test.
    if (digits.size() > 10 || digits.toLongLong() > INT_MAX) {
        if (tooLarge) *tooLarge = true;
        return std::nullopt;
    }
    const int v = digits.toInt();
    // "0" and "000" end here, with tooLarge still false.
    if (v <= 0) return std::nullopt;
    return v;
}

}  // namespace io_speed

/*
 * Runs each PWM job through withBoard, which holds a board session around the library calls and
 * turns their outcome into the reply map. The jobs differ only in the calls they pass in.
 */
#include "widgets/pwm/pwm_logic.h"

#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"

#include <functional>

namespace pwm_logic {

namespace {

// Open, calls, close; see the header for the replies.
QVariantMap withBoard(int sn, const std::function<void()> &calls) {
    ffi::ScopedBoardSession board(sn);
    try {
        calls();
    } catch (const std::exception &e) {
        return {{QStringLiteral("error"), errorText(e)}};
    }
    QVariantMap reply{{QStringLiteral("success"), true}};
    // Closed explicitly only after the calls succeeded, so that a close failure can travel beside
    // the success instead of replacing it.
    const QString closeError = board.closeReportingFailure();
    if (!closeError.isEmpty()) reply.insert(QStringLiteral("closeError"), closeError);
    return reply;
}

}  // namespace

QVariantMap pwmStartLogic(const StartArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] {
        ffi::pwmInit(a.sn, a.init);
        // Reached only when pwmInit did not throw; otherwise the reply carries the init's error
        // text.
        ffi::pwmStart(a.sn, ffi::PwmStartStruct{a.init.channel, a.pulseCount});
    });
}

QVariantMap pwmStopLogic(const StopArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] { ffi::pwmStop(a.sn, a.stop); });
}

QVariantMap pwmSetFrequencyLogic(const FrequencyArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] { ffi::pwmSetFrequency(a.sn, a.frequency); });
}

QVariantMap pwmSetDutyLogic(const DutyArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] { ffi::pwmSetDuty(a.sn, a.duty); });
}

}  // namespace pwm_logic

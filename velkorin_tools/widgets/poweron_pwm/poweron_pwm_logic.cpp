/*
 * Checks the channel forms and performs the power-on PWM operations, answering with maps of plain
 * values. buildConfigs comes before a write and raises on an invalid setting, so a bad form never
 * becomes a board call. The write, read and restore jobs run inside withBoard, which turns their
 * exceptions into error replies. The probe job needs no board and asks only what the library
 * offers. resultsOf undoes the encoding that the read job applies.
 */
#include "widgets/poweron_pwm/poweron_pwm_logic.h"

#include "ffi/device.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "utils/poweron_pwm_params.h"

#include <functional>

namespace poweron_pwm_logic {

namespace {

// A field that must hold a number: its value, or -1 (outside every range,
// so the range check names the field) when it holds none.
int strictField(const QString &text) {
    // Empty text, "12.5" and a number too large for int such as "3000000000" all fail to parse and
    // give -1; spaces around the digits are accepted.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : -1;
}

// A field read leniently: 0 when it holds no number.
int lenientField(const QString &text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// The user's text of a failure: the device message for the codes that have
// one, else the failure's own message (without its kind).
QVariantMap errorReply(const std::exception &e) {
    // A text equal to textForm means that no device message was found, so the shorter message
    // replaces it. Other exception types keep the formatted text.
    QString text = ffi::formatDeviceError(e);
    if (auto *t = dynamic_cast<const ToolError *>(&e); t != nullptr && text == t->textForm())
        text = t->message();
    return {{QStringLiteral("error"), text}};
}

// Probe reset, open, operation, close; any failure is the formatted error.
QVariantMap withBoard(int sn, const std::function<QVariantMap()> &operation) {
    // Makes this run look up the library's exports afresh. It stands outside the try, so an
    // exception from it would not become an error reply here.
    ffi::resetPoweronPwmProbe();
    try {
        ffi::ScopedBoardSession board(sn);
        const QVariantMap reply = operation();
        // Closing belongs to the operation here: if it throws, the reply is dropped and the close
        // failure is returned, even though the operation itself has finished.
        board.close();
        return reply;
    } catch (const std::exception &e) {
        return errorReply(e);
    }
}

}  // namespace

QList<ffi::PoweronPwmStruct> buildConfigs(
    const std::array<PoweronPwmChannelForm, kChannels> &forms) {
    QList<ffi::PoweronPwmStruct> out;
    for (int c = 0; c < kChannels; ++c) {
        const PoweronPwmChannelForm &f = forms[static_cast<std::size_t>(c)];
        // An enabled channel is read from its texts because the stored integers can lag behind
        // them. With frequency 1000 and the text "abc", an enabled channel passes -1 and fails the
        // range check, while a disabled one passes the last good value, 1000.
        if (f.enabled)
            out.append(ffi::buildPoweronPwmConfig(c, 1, strictField(f.frequencyText),
                                                  strictField(f.dutyText), strictField(f.phaseText),
                                                  strictField(f.polarityText)));
        else
            out.append(ffi::buildPoweronPwmConfig(c, 0, f.frequency, f.duty,
                                                  lenientField(f.phaseText),
                                                  lenientField(f.polarityText)));
    }
    return out;
}

QVariantMap poweronSetPwmLogic(const SetArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] {
        ffi::poweronSetPwmMulti(a.sn, a.configs);
        return QVariantMap{{QStringLiteral("success"), true}};
    });
}

QVariantMap poweronGetPwmLogic(const GetArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] {
        QVariantList results;
        // These key names must match the ones resultsOf reads, since a missing key would come back
        // as 0.
        for (const ffi::PoweronPwmGetResult &r : ffi::poweronGetPwmMulti(a.sn, a.channels))
            results.append(QVariantMap{{QStringLiteral("channel"), r.channel},
                                       {QStringLiteral("enable"), r.enable},
                                       {QStringLiteral("frequency"), r.frequency},
                                       {QStringLiteral("duty"), r.duty},
                                       {QStringLiteral("phase"), r.phase},
                                       {QStringLiteral("polarity"), r.polarity}});
        return QVariantMap{{QStringLiteral("results"), results}};
    });
}

QVariantMap poweronDefaultPwmLogic(const DefaultArgs &a, const worker::Post &) {
    return withBoard(a.sn, [&] {
        ffi::poweronDefaultPwm(a.sn);
        return QVariantMap{{QStringLiteral("success"), true}};
    });
}

QVariantMap poweronPwmProbeLogic(const ProbeArgs &, const worker::Post &) {
    // Without the reset the answer could come from an earlier probe.
    ffi::resetPoweronPwmProbe();
    return {{QStringLiteral("fullApi"), ffi::hasPoweronPwmFullApi()}};
}

// Keeps the order of the reply, and returns an empty list when it has no results.
QList<ffi::PoweronPwmGetResult> resultsOf(const QVariantMap &reply) {
    QList<ffi::PoweronPwmGetResult> out;
    for (const QVariant &v : reply.value(QStringLiteral("results")).toList()) {
        const QVariantMap m = v.toMap();
        out.append(ffi::PoweronPwmGetResult{
            m.value(QStringLiteral("channel")).toInt(), m.value(QStringLiteral("enable")).toInt(),
            m.value(QStringLiteral("frequency")).toInt(), m.value(QStringLiteral("duty")).toInt(),
            m.value(QStringLiteral("phase")).toInt(), m.value(QStringLiteral("polarity")).toInt()});
    }
    return out;
}

}  // namespace poweron_pwm_logic

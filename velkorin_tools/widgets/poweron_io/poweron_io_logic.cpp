/*
 * Turns the power-on requests into board calls and brings their outcome back as a QVariantMap. A
 * run function hands its arguments to a one-shot worker, the worker calls the matching job, and
 * the job makes its board calls inside withBoard, which holds the session open for that time. A
 * read flattens its records into maps of plain integers, and resultsOf rebuilds the records from
 * them on the receiving side. No state is kept between runs: what a job needs travels in its
 * argument struct.
 */
#include "widgets/poweron_io/poweron_io_logic.h"

#include "ffi/binding.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <QtDebug>

namespace digital_io {

namespace {

const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");
// Written by poweronGetJob and looked up again by resultsOf, so both must use the same key.
const QString kResults = QStringLiteral("results");

// Runs `body` between an open and a close of the board. The operation's
// outcome is what counts: a close that fails after it is only logged.
QVariantMap withBoard(int sn, const char *what, const std::function<QVariantMap()> &body) {
    // If body throws, the reporting close below is skipped and the exception passes on, with only
    // the session's destructor running.
    ffi::ScopedBoardSession board(sn);
    const QVariantMap reply = body();
    const QString closeFailure = board.closeReportingFailure();
    if (!closeFailure.isEmpty())
        qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" close: ") + closeFailure;
    return reply;
}

// Takes list positions from (included) to to (excluded) and prints the pin numbers found there.
// The range must not be empty, since the entry at to - 1 is read. With pins 0 to 79 in order, from
// 32 and to 80 give "P32-P79".
QString pinRange(const QList<ffi::SetIoStruct> &settings, int from, int to) {
    return QStringLiteral("P%1-P%2").arg(settings[from].pin).arg(settings[to - 1].pin);
}

}  // namespace

QVariantMap poweronSetJob(const PoweronSetArgs &args) {
    // Every pin is checked before the first batch goes out.
    ffi::withPrefix(args.legacy ? "poweronLegacySetIO error: " : "poweronSetIO error: ", [&] {
        // byteArg is called for its check alone and its result is dropped. An exception here
        // leaves the job before withBoard opens the board.
        for (const ffi::SetIoStruct &s : args.settings) ffi::byteArg(s.pin);
    });
    return withBoard(args.sn, "poweronSetIOLogic", [&]() -> QVariantMap {
        int written = 0;
        QString failure;
        // The callback cannot end the iteration, so a filled failure text makes the remaining
        // batches return at once. With pins 0 to 79 in batches of 32, a failure in the second
        // batch leaves written at 32, and the message names P0-P31 as written and P32-P79 as not.
        ffi::_forEachPoweronBatch(static_cast<int>(args.settings.size()), [&](int start, int end) {
            if (!failure.isEmpty()) return;
            const QList<ffi::SetIoStruct> batch = args.settings.mid(start, end - start);
            try {
                if (args.legacy)
                    ffi::_poweronLegacySetIO(args.sn, batch);
                else
                    ffi::_poweronSetIO(args.sn, batch);
                // Moves on only after the call has returned, so a failing batch counts as not
                // written as a whole.
                written = end;
            } catch (const std::exception &e) {
                failure = errorText(e);
            }
        });
        if (failure.isEmpty()) return {{kSuccess, true}};
        // With nothing written there is no first range to name, and pinRange would read index -1.
        if (written == 0) return {{kError, failure}};
        const int total = static_cast<int>(args.settings.size());
        return {{kError, l10n::tr("引脚 {0} 已写入，引脚 {1} 未写入: {2}",
                                  {pinRange(args.settings, 0, written),
                                   pinRange(args.settings, written, total), failure})}};
    });
}

QVariantMap poweronGetJob(const PoweronGetArgs &args) {
    return withBoard(args.sn, "poweronGetIOLogic", [&]() -> QVariantMap {
        QVariantList results;
        // The enums are stored as int so the reply holds plain values; resultsOf turns them back.
        for (const ffi::GetIoResult &r : ffi::poweronGetIO(args.sn, args.pins))
            results << QVariantMap{{QStringLiteral("pin"), r.pin},
                                   {QStringLiteral("mode"), int(r.mode)},
                                   {QStringLiteral("pull"), int(r.pull)},
                                   {QStringLiteral("state"), int(r.state)}};
        return {{kResults, results}};
    });
}

QVariantMap poweronDefaultJob(const PoweronDefaultArgs &args) {
    return withBoard(args.sn, "poweronDefaultIOLogic", [&]() -> QVariantMap {
        ffi::poweronDefaultIO(args.sn);
        return {{kSuccess, true}};
    });
}

// The worker's Post argument goes unused, because a job answers once, through its return value.
void runPoweronSet(QObject *receiver, const PoweronSetArgs &args, PoweronReply done) {
    worker::runOneShot<PoweronSetArgs>(
        receiver, args,
        [](const PoweronSetArgs &a, const worker::Post &) { return poweronSetJob(a); },
        std::move(done));
}

void runPoweronGet(QObject *receiver, const PoweronGetArgs &args, PoweronReply done) {
    worker::runOneShot<PoweronGetArgs>(
        receiver, args,
        [](const PoweronGetArgs &a, const worker::Post &) { return poweronGetJob(a); },
        std::move(done));
}

void runPoweronDefault(QObject *receiver, const PoweronDefaultArgs &args, PoweronReply done) {
    worker::runOneShot<PoweronDefaultArgs>(
        receiver, args,
        [](const PoweronDefaultArgs &a, const worker::Post &) { return poweronDefaultJob(a); },
        std::move(done));
}

// A reply without results, such as an error, gives an empty list.
QList<ffi::GetIoResult> resultsOf(const QVariantMap &reply) {
    QList<ffi::GetIoResult> out;
    for (const QVariant &v : reply.value(kResults).toList()) {
        const QVariantMap m = v.toMap();
        const auto mode =
            ffi::ioModeFromByte(static_cast<std::uint8_t>(m.value(QStringLiteral("mode")).toInt()));
        const auto pull =
            ffi::ioPullFromByte(static_cast<std::uint8_t>(m.value(QStringLiteral("pull")).toInt()));
        const auto state = ffi::ioStateFromByte(
            static_cast<std::uint8_t>(m.value(QStringLiteral("state")).toInt()));
        // A byte that has no enum value falls back to input, pull-up or low for that field alone,
        // so the pin keeps its place in the list.
        out << ffi::GetIoResult{
            m.value(QStringLiteral("pin")).toInt(), mode.value_or(ffi::IoMode::input),
            pull.value_or(ffi::IoPull::pullUp), state.value_or(ffi::IoState::low)};
    }
    return out;
}

}  // namespace digital_io

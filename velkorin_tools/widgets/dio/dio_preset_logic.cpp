/*
 * Reads the power-on levels in a one-shot worker and carries them back as a map. The "states" key
 * marks success: readPresetJob leaves it out after a failure, and readPowerOnPreset turns its
 * absence into nullopt. An empty list of levels therefore stays distinct from a failed read.
 */
#include "widgets/dio/dio_preset_logic.h"

#include "ffi/poweron.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <QtDebug>

namespace digital_io {

QVariantMap readPresetJob(const PresetArgs &args) {
    try {
        ffi::ScopedBoardSession board(args.sn);
        QList<ffi::GetIoStruct> pins;
        for (int i = 0; i < args.count; ++i) pins.append(ffi::GetIoStruct{i});
        const QList<ffi::GetIoResult> read = ffi::poweronGetIO(args.sn, pins);
        // Closing by hand, before the reply is built, lets a failed close be logged while the
        // levels already read are still returned.
        const QString closeFailure = board.closeReportingFailure();
        if (!closeFailure.isEmpty())
            qDebug().noquote() << QStringLiteral("dioGetIOLogic close: ") + closeFailure;
        QVariantList states;
        for (const ffi::GetIoResult &r : read) states << (r.state == ffi::IoState::high ? 1 : 0);
        return {{QStringLiteral("states"), states}};
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("dioGetIOLogic error: ") + errorText(e);
        return {};
    }
}

void readPowerOnPreset(QObject *receiver, int sn, int count,
                       std::function<void(std::optional<QList<bool>>)> done) {
    PresetArgs args;
    // The language code is taken on the calling side and travels to the worker inside the
    // arguments.
    args.language = l10n::AppLocalization::code();
    args.sn = sn;
    args.count = count;
    worker::runOneShot<PresetArgs>(
        receiver, args, [](const PresetArgs &a, const worker::Post &) { return readPresetJob(a); },
        [done](const QVariantMap &reply) {
            if (!reply.contains(QStringLiteral("states"))) {
                done(std::nullopt);
                return;
            }
            QList<bool> levels;
            for (const QVariant &v : reply.value(QStringLiteral("states")).toList())
                levels << (v.toInt() != 0);
            done(levels);
        });
}

}  // namespace digital_io

#include "widgets/port_level/port_level_logic.h"

#include "ffi/poweron.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <QtDebug>

namespace digital_io {

QVariantMap portLevelJob(const PortLevelArgs &args) {
    ffi::ScopedBoardSession board(args.sn);
    QVariantMap reply;
    if (args.operation == QLatin1String("get")) {
        reply = {{QStringLiteral("level"), ffi::getPortLevel(args.sn)}};
    } else {
        ffi::setPortLevel(args.sn, args.level);
        // The board refuses a level with a positive status, which the
        // write cannot tell from success: its read-back can.
        const int now = ffi::getPortLevel(args.sn);
        if (now != args.level)
            throw ToolError::exception(
                l10n::tr("设备的 IO 电压是 {0} mV，不是写入的 {1} mV", {now, args.level}));
        reply = {{QStringLiteral("success"), true}, {QStringLiteral("level"), args.level}};
    }
    // The operation is done: a failing close does not undo it.
    const QString closeFailure = board.closeReportingFailure();
    if (!closeFailure.isEmpty())
        qDebug().noquote() << QStringLiteral("portLevelLogic close: ") + closeFailure;
    return reply;
}

void runPortLevel(QObject *receiver, const PortLevelArgs &args,
                  std::function<void(const QVariantMap &)> done) {
    worker::runOneShot<PortLevelArgs>(
        receiver, args,
        [](const PortLevelArgs &a, const worker::Post &) { return portLevelJob(a); },
        std::move(done));
}

}  // namespace digital_io

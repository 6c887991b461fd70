/*
 * Ties the IO speed panel to the shared tab helper, handing it a factory that builds the panel for
 * the serial number.
 */
#include "widgets/io_speed/io_speed_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/io_speed/io_speed_ui.h"

QString ioSpeedTabId(int sn) { return panelTabId(QStringLiteral("io_speed_panel_"), sn); }

void openIoSpeedPanel(int sn) {
    openPanelTab(
        ioSpeedTabId(sn), QStringLiteral("IO性能-SN:{0}"), {sn},
        [sn] { return new IoSpeedPanel(sn); }, QIcon(QStringLiteral(":/assets/icons/speed.svg")),
        QStringLiteral("创建 IO 性能标签页出现问题: "));
}

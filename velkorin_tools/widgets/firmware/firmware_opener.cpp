/*
 * Derives a board's tab id from its serial number and hands openPanelTab a callback that builds
 * the FirmwarePanel for it.
 */
#include "widgets/firmware/firmware_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/firmware/firmware_ui.h"

QString firmwareTabId(int sn) { return panelTabId(QStringLiteral("iap_panel_"), sn); }

void openFirmwarePanel(int sn) {
    openPanelTab(
        firmwareTabId(sn), QStringLiteral("固件升级-SN:{0}"), {sn},
        [sn] { return new FirmwarePanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/firmware_update.svg")));
}

/*
 * Gives each board's network tab an id derived from its serial number; the firmware version goes
 * along to the panel, which picks its rows by it.
 */
#include "widgets/network_settings/network_settings_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/network_settings/network_settings_ui.h"

QString networkSettingsTabId(int sn) { return panelTabId(QStringLiteral("net_config_panel_"), sn); }

void openNetworkSettingsPanel(std::int64_t versionNumber, int sn) {
    openPanelTab(
        networkSettingsTabId(sn), QStringLiteral("网络配置-SN:{0}"), {sn},
        [sn, versionNumber] { return new NetworkSettingsPanel(sn, versionNumber); },
        QIcon(QStringLiteral(":/assets/icons/network.svg")));
}

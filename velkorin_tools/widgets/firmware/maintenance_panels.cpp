/*
 * Ties each panel id to a lambda that opens the matching panel; registering opens nothing by
 * itself. The lambdas capture nothing and take the serial number from the DeviceInfo they are
 * called with, so one registration serves every board.
 */
#include "widgets/firmware/maintenance_panels.h"

#include "widgets/firmware/firmware_opener.h"
#include "widgets/io_speed/io_speed_opener.h"
#include "widgets/link_uart/link_uart_opener.h"
#include "widgets/mqtt/mqtt_opener.h"
#include "widgets/network_settings/network_settings_opener.h"
#include "widgets/sn_edit/sn_edit_opener.h"
#include "widgets/test_panel/panel_openers.h"

void registerMaintenancePanels() {
    registerPanelOpener(QStringLiteral("io_speed"),
                        [](const DeviceInfo &d) { openIoSpeedPanel(d.sn); });
    registerPanelOpener(QStringLiteral("link_uart"),
                        [](const DeviceInfo &d) { openLinkUartPanel(d.sn); });
    registerPanelOpener(QStringLiteral("iap"),
                        [](const DeviceInfo &d) { openFirmwarePanel(d.sn); });
    registerPanelOpener(QStringLiteral("net_config"), [](const DeviceInfo &d) {
        // The one opener here that also passes the firmware version, and it comes before the
        // serial number.
        openNetworkSettingsPanel(d.firmwareVersionNumber, d.sn);
    });
    registerPanelOpener(QStringLiteral("mqtt_config"),
                        [](const DeviceInfo &d) { openMqttSettingsPanel(d.sn); });
    registerPanelOpener(QStringLiteral("editSn"),
                        [](const DeviceInfo &d) { openSnEditPanel(d.sn); });
}

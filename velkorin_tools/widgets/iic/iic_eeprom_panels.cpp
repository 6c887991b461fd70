/*
 * Connects the feature keys "iic" and "eeprom" to their panels: the registered callbacks take
 * model and serial number from the device info and open a tab whose id contains the serial number,
 * so boards get separate tabs.
 */
#include "widgets/iic/iic_eeprom_panels.h"

#include "services/device_info.h"
#include "widgets/eeprom/eeprom_ui.h"
#include "widgets/iic/iic_ui.h"
#include "widgets/test_panel/panel_openers.h"

#include <QIcon>
#include <QString>

void openIicPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("iic_panel_"), sn), QStringLiteral("IIC通信-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new IicUi(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/i2c.svg")));
}

void openEepromPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("eeprom_panel_"), sn), QStringLiteral("EEPROM读写-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new EepromUi(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/eeprom.svg")));
}

void registerIicEepromPanels() {
    registerPanelOpener(QStringLiteral("iic"),
                        [](const DeviceInfo &d) { openIicPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("eeprom"),
                        [](const DeviceInfo &d) { openEepromPanel(d.model, d.sn); });
}

/*
 * Gives openPanelTab a factory for the panel that holds its own copies of model and serial number,
 * so it can run after this call.
 */
#include "widgets/eeprom/eeprom_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/eeprom/eeprom_ui.h"

#include <QIcon>
#include <QString>

void openEepromPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("eeprom_panel_"), sn), QStringLiteral("EEPROM读写-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new EepromPanel(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/eeprom.svg")));
}

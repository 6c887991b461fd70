/*
 * Opens the I2C panel through openPanelTab, whose factory captures model and serial number by
 * value and so outlives the caller's arguments.
 */
#include "widgets/iic/iic_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/iic/iic_ui.h"

#include <QIcon>
#include <QString>

void openIicPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("iic_panel_"), sn), QStringLiteral("IIC通信-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new IicPanel(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/i2c.svg")));
}

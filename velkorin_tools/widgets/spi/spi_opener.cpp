/*
 * Ties the tab id, title and icon to a factory that captures the model and serial number by value
 * for the panel it creates.
 */
#include "widgets/spi/spi_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/spi/spi_ui.h"

#include <QIcon>

QString spiTabId(int sn) { return panelTabId(QStringLiteral("spi_panel_"), sn); }

void openSpiPanel(const QString &model, int sn) {
    openPanelTab(
        spiTabId(sn), QStringLiteral("SPI通信-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new SpiPanel(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/spi.svg")));
}

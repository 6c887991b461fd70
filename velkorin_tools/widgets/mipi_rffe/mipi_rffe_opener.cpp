#include "widgets/mipi_rffe/mipi_rffe_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/mipi_rffe/mipi_rffe_ui.h"

#include <QIcon>

QString mipiRffeTabId(int sn) { return panelTabId(QStringLiteral("mipi_rffe_panel_"), sn); }

void openMipiRffePanel(int sn) {
    // The title holds the serial number already: no arguments, shown as it is.
    openPanelTab(
        mipiRffeTabId(sn), QStringLiteral("MIPI RFFE-SN:") + QString::number(sn), {},
        [sn]() -> QWidget * { return new MipiRffePanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/rffe.svg")));
}

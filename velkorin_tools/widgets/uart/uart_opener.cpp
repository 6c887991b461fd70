/*
 * Ties a serial number to a tab id, title and icon, and hands openPanelTab a factory that builds
 * the panel from copied values.
 */
#include "widgets/uart/uart_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/uart/uart_ui.h"

#include <QIcon>

QString uartTabId(int sn) { return panelTabId(QStringLiteral("uart_panel_"), sn); }

void openUartPanel(const QString &model, int sn) {
    openPanelTab(
        uartTabId(sn), QStringLiteral("UART通信-SN:{0}"), {sn},
        [model, sn]() -> QWidget * { return new UartPanel(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/uart.svg")));
}

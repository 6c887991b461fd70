/*
 * Builds the board's tab id and passes it with the title, the icon and a factory for the panel to
 * the shared tab opener.
 */
#include "widgets/link_uart/link_uart_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/link_uart/link_uart_ui.h"

QString linkUartTabId(int sn) { return panelTabId(QStringLiteral("link_uart_panel_"), sn); }

void openLinkUartPanel(int sn) {
    openPanelTab(
        linkUartTabId(sn), QStringLiteral("连接参数-SN:{0}"), {sn},
        [sn] { return new LinkUartPanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/link_settings.svg")), QString());  // fails silently
}

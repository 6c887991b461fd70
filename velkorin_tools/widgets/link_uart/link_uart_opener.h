// Opens the link settings tab of a board ("link_uart_panel_" + serial
// number), or shows it when it is open.
#pragma once

#include <QString>

QString linkUartTabId(int sn);
void openLinkUartPanel(int sn);

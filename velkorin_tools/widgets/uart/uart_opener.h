// Opens the UART panel of a board: tab "uart_panel_" + serial number, titled
// "UART通信-SN:{0}" with the serial number.
#pragma once

#include <QString>

QString uartTabId(int sn);
void openUartPanel(const QString &model, int sn);

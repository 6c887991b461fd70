// What the UART panel benchmarks share: waiting with the interface's events
// handled, and a panel whose port is open at a given baud.
#pragma once

#include "widgets/common/option_dropdown.h"
#include "widgets/uart/uart_ui.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <functional>

namespace bench_tool {

// Handles the interface's events until `cond` holds or `msecs` passed;
// whether it holds.
inline bool waitFor(const std::function<bool()> &cond, int msecs) {
    QDeadlineTimer deadline(msecs);
    while (!cond() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return cond();
}

// Waits for the shown panel to load, picks `baud` and opens the port; false
// (with the reason on standard error) when the panel offers no such rate or
// the port did not open.
inline bool openPortAt(UartPanel &panel, int baud) {
    if (!waitFor([&] { return !panel.isLoading(); }, 10000)) {
        std::fprintf(stderr, "the panel did not load\n");
        return false;
    }
    OptionDropdown *dd = panel.dropdown(QStringLiteral("波特率"));
    const int at = dd->options().indexOf(QString::number(baud));
    if (at < 0) {
        std::fprintf(stderr, "the panel offers no %d baud\n", baud);
        return false;
    }
    dd->setCurrentIndex(at);
    emit dd->activated(at);
    panel.togglePort();
    if (!waitFor([&] { return !panel.operationInProgress(); }, 30000) || !panel.isPortOpen()) {
        std::fprintf(stderr, "the port did not open\n");
        return false;
    }
    return true;
}

}  // namespace bench_tool

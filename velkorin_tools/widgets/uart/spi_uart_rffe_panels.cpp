/*
 * Binds three feature keys to lambdas that unpack a DeviceInfo: the SPI and UART openers get the
 * model and the serial number, the RFFE one the serial number alone.
 */
#include "widgets/uart/spi_uart_rffe_panels.h"

#include "widgets/mipi_rffe/mipi_rffe_opener.h"
#include "widgets/spi/spi_opener.h"
#include "widgets/test_panel/panel_openers.h"
#include "widgets/uart/uart_opener.h"

void registerSpiUartRffePanels() {
    registerPanelOpener(QStringLiteral("spi"),
                        [](const DeviceInfo &d) { openSpiPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("uart"),
                        [](const DeviceInfo &d) { openUartPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("mipi_rffe"),
                        [](const DeviceInfo &d) { openMipiRffePanel(d.sn); });
}

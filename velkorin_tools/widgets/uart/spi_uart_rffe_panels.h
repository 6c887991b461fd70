// Registers the openers of the SPI, UART and MIPI RFFE panels with the test
// panel (feature keys "spi", "uart" and "mipi_rffe"). Called once at start-up.
#pragma once

void registerSpiUartRffePanels();

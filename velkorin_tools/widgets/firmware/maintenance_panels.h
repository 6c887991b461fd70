// The maintenance panels' openers for the test panel's cards: IO speed
// ("io_speed"), link settings ("link_uart"), firmware update ("iap"), network
// settings ("net_config"), MQTT settings ("mqtt_config") and the serial
// number ("editSn"). Called once at start-up.
#pragma once

void registerMaintenancePanels();

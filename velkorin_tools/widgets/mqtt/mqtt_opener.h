// Opens the MQTT settings tab of a board ("mqtt_config_panel_" + serial
// number), or shows it when it is open.
#pragma once

#include <QString>

QString mqttSettingsTabId(int sn);
void openMqttSettingsPanel(int sn);

/*
 * Gives each board's MQTT settings tab an id derived from its serial number and hands the shared
 * tab opener a factory for the panel.
 */
#include "widgets/mqtt/mqtt_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/mqtt/mqtt_ui.h"

QString mqttSettingsTabId(int sn) { return panelTabId(QStringLiteral("mqtt_config_panel_"), sn); }

void openMqttSettingsPanel(int sn) {
    openPanelTab(
        mqttSettingsTabId(sn), QStringLiteral("MQTT配置-SN:{0}"), {sn},
        [sn] { return new MqttSettingsPanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/mqtt.svg")),
        QStringLiteral("创建MQTT配置标签页出现问题: "));
}

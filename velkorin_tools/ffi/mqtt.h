// Bindings of the board's MQTT client settings. Every setter fails on any
// result but 0: the board answers a refused value with a positive status.
//
// The password is handed to the library and read back, nothing more: no
// binding logs a value, and no error text carries one.
#pragma once

#include <QString>

namespace ffi {

bool mqttGetEnable(int sn);  // true only for the stored value 1
void mqttSetEnable(int sn, bool enable);
QString mqttGetServerUrl(int sn);
void mqttSetServerUrl(int sn, const QString &url);
QString mqttGetServerIp(int sn);
void mqttSetServerIp(int sn, const QString &ip);
int mqttGetServerPort(int sn);
void mqttSetServerPort(int sn, int port);
QString mqttGetClientId(int sn);
void mqttSetClientId(int sn, const QString &clientId);
QString mqttGetUsername(int sn);
void mqttSetUsername(int sn, const QString &username);
QString mqttGetPassword(int sn);
void mqttSetPassword(int sn, const QString &password);
QString mqttGetPubTopic(int sn);
void mqttSetPubTopic(int sn, const QString &topic);
QString mqttGetSubTopic(int sn);
void mqttSetSubTopic(int sn, const QString &topic);
int mqttGetPubQos(int sn);
void mqttSetPubQos(int sn, int qos);
int mqttGetSubQos(int sn);
void mqttSetSubQos(int sn, int qos);

}  // namespace ffi

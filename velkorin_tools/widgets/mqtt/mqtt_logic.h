// Reading and writing the board's MQTT client settings, in one-shot workers.
//
// A write sends the enable switch always, every text that is not empty and
// every number the user gave; everything is checked against what the board
// and the library take (texts of at most 200 bytes, a dotted server address,
// a port 1..65535, QoS 0..2) before the first setting is sent, so a refused
// value never leaves the board half changed. A setting the board refuses ends
// the write with an error naming it.
//
// The password is handed to the library and read back, nothing more: it is
// never logged and never part of an error text.
#pragma once

#include "utils/worker.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace mqtt_settings {

// The board's settings as read.
struct MqttConfig {
    bool enable = false;
    QString serverUrl;
    QString serverIp;
    int serverPort = 0;
    QString clientId;
    QString username;
    QString password;
    QString pubTopic;
    QString subTopic;
    int pubQos = 0;
    int subQos = 0;

    QVariantMap toMap() const;
    static MqttConfig fromMap(const QVariantMap &map);
};

// What a write sends: empty texts and absent numbers are not sent, and the
// board keeps its stored values for them.
struct MqttWrite {
    bool enable = false;
    QString serverUrl, serverIp, clientId, username, password, pubTopic, subTopic;
    std::optional<int> serverPort, pubQos, subQos;
};

// The fields as typed. An empty port or QoS field is not sent; anything else
// must be a whole number in range. Fails with the translated problem, naming
// the field, never its content.
struct FieldTexts {
    bool enable = false;
    QString serverUrl, serverIp, serverPort, clientId, username, password, pubTopic, subTopic,
        pubQos, subQos;
};
struct Checked {
    std::optional<MqttWrite> write;
    QString problem;
};
Checked checkForWrite(const FieldTexts &fields);

// The library's limit of an MQTT text in bytes (UTF-8).
int textLimitBytes();

struct ReadArgs : worker::WorkerArgs {
    int sn = 0;
};
struct WriteArgs : worker::WorkerArgs {
    int sn = 0;
    MqttWrite write;
};

// Raise "mqttConfigGet error: ..." / "mqttConfigSet error: ..." or the
// refusal naming the setting; the board is closed on every path once opened.
MqttConfig mqttConfigGet(int sn);
void mqttConfigSet(int sn, const MqttWrite &write);

QVariantMap readJob(const ReadArgs &args, const worker::Post &post);
QVariantMap writeJob(const WriteArgs &args, const worker::Post &post);

}  // namespace mqtt_settings

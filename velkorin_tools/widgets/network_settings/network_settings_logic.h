// Reading and writing a board's IPv4 settings, in one-shot workers: its own
// address and, with firmware 4.6.0 and newer, its netmask, gateway and DHCP
// switch. The address at which the tool reaches the board and the Modbus TCP
// port are shown, never written.
#pragma once

#include "utils/worker.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <utility>

namespace network_settings {

struct NetConfig {
    QString lanIp;     // where the tool reaches the board ("0.0.0.0" off the network)
    QString deviceIp;  // stored in the board
    QString netmask;
    QString gateway;
    bool dhcp = true;
    int port = 0;  // Modbus TCP

    QVariantMap toMap() const;
    static NetConfig fromMap(const QVariantMap &map);
};

// Firmware below 4.6.0 keeps only the IP address.
bool isLegacyNetConfigFirmware(std::int64_t versionNumber);

struct ReadArgs : worker::WorkerArgs {
    int sn = 0;
    std::int64_t version = 0;
};

struct WriteArgs : worker::WorkerArgs {
    int sn = 0;
    std::int64_t version = 0;
    NetConfig config;
    // DHCP is written only when it was read or changed: a switch that shows
    // its starting position says nothing about the board.
    bool sendDhcp = false;
};

// The board took the new address, but reading it back failed: it may hold
// the address already. Nothing after the address was sent. text() is the
// translated message, shown as it stands.
class AddressUnconfirmed : public std::exception {
  public:
    explicit AddressUnconfirmed(QString text) : text_(std::move(text)), what_(text_.toUtf8()) {}
    const QString &text() const { return text_; }
    const char *what() const noexcept override { return what_.constData(); }

  private:
    QString text_;
    QByteArray what_;
};

// Raise "netConfigGet error: ..." / the setter's failure (AddressUnconfirmed
// when only the read-back of a written address failed); the board is closed
// on every path once it was opened.
NetConfig netConfigGet(int sn, std::int64_t version);
void netConfigSet(int sn, const NetConfig &config, std::int64_t version, bool sendDhcp);

// "" when every address that will be sent is a dotted IPv4 address (and the
// netmask a netmask), else the translated problem. Nothing is sent otherwise,
// so a bad value never leaves the board half changed.
QString checkBeforeWrite(const NetConfig &config, bool legacy);

// Worker bodies: the record as a map, or {"error": text}; {"written": true},
// or {"error": text, "unconfirmed": true} when the address was written but
// could not be read back.
QVariantMap readJob(const ReadArgs &args, const worker::Post &post);
QVariantMap writeJob(const WriteArgs &args, const worker::Post &post);

}  // namespace network_settings

// One discovered board, as the sidebar lists it and the panels receive it.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

struct DeviceInfo {
    int sn = 0;
    int deviceType = 0;  // 1 USB, 2 network, 4 serial link
    QString model;
    QString firmwareVersion;
    std::int64_t firmwareVersionNumber = 0;
    bool isBusy = false;
    QString busyOwner;  // busy network boards only
    QString ipAddress;  // busy network boards only

    // The translated name of the device type ("USB devices", "Ethernet
    // devices", "USB serial devices", "Unknown devices").
    QString deviceTypeString() const;
    // The model up to its first blank (the whole model when it has none).
    QString shortModel() const;

    friend bool operator==(const DeviceInfo &, const DeviceInfo &) = default;
};
Q_DECLARE_METATYPE(DeviceInfo)

// Device types as the library reports them.
constexpr int kDeviceTypeUsb = 1;
constexpr int kDeviceTypeNetwork = 2;
constexpr int kDeviceTypeSerialLink = 4;

// Firmware gates.
constexpr std::int64_t kFirmware_3_6_0 = 0x03060000;  // power-on settings and power-on PWM
constexpr std::int64_t kFirmware_4_6_0 = 0x04060000;  // network settings beyond the IP address

// The firmware text packed as major * 0x1000000 + minor * 0x10000 + patch
// (missing pieces 0; no digits, a piece too long or a sum beyond 64 bits: 0).
std::int64_t parseFirmwareVersion(const QString &text);

// A text that came from a board or the network, made fit for one line of the
// interface: control characters become blanks, and a text longer than
// `maxChars` is cut and ends with an ellipsis. Show it as plain text.
constexpr int kBoardTextMaxChars = 64;
QString boardDisplayText(const QString &text, int maxChars = kBoardTextMaxChars);

// Bindings of the device settings: versions, serial number, network address,
// netmask, gateway and DHCP.
#pragma once

#include <QString>

namespace ffi {

// The hardware version a board reports; `written` tells whether one was ever
// written to it.
struct HwVersion {
    int major = 0;
    int minor = 0;
    bool written = false;

    friend bool operator==(const HwVersion &, const HwVersion &) = default;
};

QString miscGetLibraryVersion();
QString miscGetFwVersion(int sn);
HwVersion miscGetHwVersion(int sn);
void miscSetHwVersion(int sn, int major, int minor);
// The board answers a refused number with a positive status: any result but
// 0 fails.
void miscSetSn(int sn, int newSn);
QString miscGetIp(int sn);
void miscSetIp(int sn, const QString &ip);
QString miscGetNetmask(int sn);
void miscSetNetmask(int sn, const QString &netmask);
QString miscGetGateway(int sn);
void miscSetGateway(int sn, const QString &gateway);
// The library's value as it is (the network panel uses 1 on, 2 off).
int miscGetDhcpEnable(int sn);
void miscSetDhcpEnable(int sn, int value);

}  // namespace ffi

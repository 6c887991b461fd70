// Device-level bindings, the user message of a device error, and the check
// that a serial number is known before a worker opens it.
#pragma once

#include <QList>
#include <QString>

namespace ffi {

struct NetBroadcastInfo {
    QString model;
    QString firmwareVersion;
    bool isBusy = false;
    QString busyOwner;
};

// Opens a board for one user. The library counts opens only for USB, so the
// tool counts users per board and closes it only when the last one is done.
void deviceOpen(int sn);
void deviceClose(int sn);
int deviceGetType(int sn);
QString deviceGetModel(int sn);
QString deviceGetIp(int sn);
QList<int> deviceScan();
void netDeviceSetScanSubnet(const QString &subnets);
NetBroadcastInfo netDeviceGetBroadcastInfo(int sn);
QString usbDeviceModel(int sn);  // never raises: "" on any failure
bool usbDeviceIsBusy(int sn);

// How many users the tool counts for a board (tests and diagnostics).
int deviceUsers(int sn);

// A user message for the text form of a failure.
QString formatDeviceError(const QString &errorTextForm);
QString formatDeviceError(const std::exception &e);

// A full scan; raises "Device SN ... was not found" when sn is not among them.
void ensureDeviceScanned(int sn);

}  // namespace ffi

/*
 * Forwards the scan's calls straight to the ffi functions and keeps no state. Errors the bindings
 * raise pass through unchanged, because the scan decides what a failure means for the board or the
 * whole run.
 */
#include "services/scan_bindings.h"

#include "ffi/libvelkorin.h"
#include "ffi/misc.h"

bool LibraryScanBindings::libraryLoaded() { return ffi::loadedLibrary() != nullptr; }
void LibraryScanBindings::setScanSubnet(const QString &subnets) {
    ffi::netDeviceSetScanSubnet(subnets);
}
QList<int> LibraryScanBindings::scan() { return ffi::deviceScan(); }
int LibraryScanBindings::type(int sn) { return ffi::deviceGetType(sn); }
bool LibraryScanBindings::usbIsBusy(int sn) { return ffi::usbDeviceIsBusy(sn); }
QString LibraryScanBindings::usbModel(int sn) { return ffi::usbDeviceModel(sn); }
QString LibraryScanBindings::ip(int sn) { return ffi::deviceGetIp(sn); }
ffi::NetBroadcastInfo LibraryScanBindings::broadcastInfo(int sn) {
    return ffi::netDeviceGetBroadcastInfo(sn);
}
// Each successful open needs one matching close; nothing here tracks the pairing, so the caller
// has to.
void LibraryScanBindings::open(int sn) { ffi::deviceOpen(sn); }
QString LibraryScanBindings::model(int sn) { return ffi::deviceGetModel(sn); }
QString LibraryScanBindings::firmwareVersion(int sn) { return ffi::miscGetFwVersion(sn); }
void LibraryScanBindings::close(int sn) { ffi::deviceClose(sn); }

#include "widgets/device_info/device_info_worker.h"

#include "ffi/board_session.h"
#include "ffi/device.h"
#include "ffi/misc.h"
#include "ffi/tool_error.h"

namespace device_info_worker {

namespace {
const QString kFirmware = QStringLiteral("firmware");
const QString kOpened = QStringLiteral("opened");
const QString kHwWritten = QStringLiteral("hardwareWritten");
const QString kHwMajor = QStringLiteral("hardwareMajor");
const QString kHwMinor = QStringLiteral("hardwareMinor");
}  // namespace

QVariantMap ReadResult::toMap() const {
    QVariantMap m{{kOpened, opened}};
    if (firmwareRead) m.insert(kFirmware, firmware);
    if (hardwareRead) {
        m.insert(kHwWritten, hardwareWritten);
        m.insert(kHwMajor, hardwareMajor);
        m.insert(kHwMinor, hardwareMinor);
    }
    return m;
}

ReadResult ReadResult::fromMap(const QVariantMap &m) {
    ReadResult r;
    r.opened = m.value(kOpened).toBool();
    r.firmwareRead = m.contains(kFirmware);
    r.firmware = m.value(kFirmware).toString();
    r.hardwareRead = m.contains(kHwWritten);
    r.hardwareWritten = m.value(kHwWritten).toBool();
    r.hardwareMajor = m.value(kHwMajor).toInt();
    r.hardwareMinor = m.value(kHwMinor).toInt();
    return r;
}

void openBoard(int sn) { ffi::openBoard(sn); }

ReadResult readVersions(int sn) {
    ReadResult r;
    try {
        openBoard(sn);
    } catch (const std::exception &) {
        return r;  // every value keeps its starting text; nothing to close
    }
    r.opened = true;
    try {
        r.firmware = ffi::miscGetFwVersion(sn);
        r.firmwareRead = true;
    } catch (const std::exception &) {
    }
    try {
        const ffi::HwVersion hw = ffi::miscGetHwVersion(sn);
        r.hardwareWritten = hw.written;
        r.hardwareMajor = hw.major;
        r.hardwareMinor = hw.minor;
        r.hardwareRead = true;
    } catch (const std::exception &) {
        // A library or firmware without the command: "not supported".
    }
    try {
        ffi::deviceClose(sn);
    } catch (const std::exception &) {
    }
    return r;
}

void writeHardwareVersion(int sn, int major, int minor) {
    openBoard(sn);
    try {
        ffi::miscSetHwVersion(sn, major, minor);
    } catch (...) {
        try {
            ffi::deviceClose(sn);
        } catch (const std::exception &) {
        }
        throw;
    }
    try {
        ffi::deviceClose(sn);
    } catch (const std::exception &) {
    }
}

}  // namespace device_info_worker

#include "widgets/device_info/device_info_worker.h"

#include "ffi/misc.h"
#include "ffi/scoped_board_session.h"

#include <optional>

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

ReadResult readVersions(int sn) {
    ReadResult r;
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(sn);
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
    return r;  // the session closes the board; a failing close changes nothing read
}

void writeHardwareVersion(int sn, int major, int minor) {
    // The session closes the board after the write, failed or not; a
    // failing close does not undo a write that was made.
    ffi::ScopedBoardSession board(sn);
    ffi::miscSetHwVersion(sn, major, minor);
}

}  // namespace device_info_worker

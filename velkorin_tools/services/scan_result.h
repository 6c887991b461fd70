// The single reply of a device scan.
#pragma once

#include "services/device_info.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct ScanResult {
    // In the order the library returned the serial numbers; boards whose
    // queries failed are missing.
    QList<DeviceInfo> devices;
    // The scan's notes joined by "\n" (empty when there are none), or the
    // text of a failed scan.
    QString message;
};
Q_DECLARE_METATYPE(ScanResult)

/*
 * Maps a device type to a theme icon name paired with a standard style icon, shared by group
 * headers and list items.
 */
#include "widgets/sidebar/device_type_icon.h"

#include "services/device_info.h"
#include "utils/icons.h"

#include <QStyle>
#include <QWidget>

QIcon deviceTypeIcon(int deviceType, const QWidget *) {
    switch (deviceType) {
        case kDeviceTypeUsb:
            return icons::themed("drive-removable-media-usb", QStyle::SP_DriveHDIcon);
        case kDeviceTypeNetwork:
            return icons::themed("network-wired", QStyle::SP_DriveNetIcon);
        case kDeviceTypeSerialLink:
            return icons::themed("network-serial", QStyle::SP_DriveCDIcon);
        // An unknown type still gets an icon, so callers need no check.
        default:
            return icons::themed("dialog-question", QStyle::SP_MessageBoxQuestion);
    }
}

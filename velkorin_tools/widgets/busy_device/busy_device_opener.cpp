/*
 * Builds the tab for a busy device: it derives the tab id from the serial number, closes a tab
 * already using that id, then hands a new BusyDevicePanel to the current TabManager. With no
 * manager it does nothing, and a std::exception on the way goes to the "tools" log instead of the
 * caller.
 */
#include "widgets/busy_device/busy_device_opener.h"

#include "ffi/tool_error.h"
#include "utils/app_log.h"
#include "widgets/busy_device/busy_device_tab.h"
#include "widgets/common/tab_manager.h"

#include <QIcon>
#include <QVariantList>

#include <memory>

QString busyDeviceTabId(int sn) { return QStringLiteral("busy_device_") + QString::number(sn); }

void openBusyDevicePanel(const DeviceInfo &device) {
    try {
        TabManager *tabs = TabManager::current();
        if (tabs == nullptr) return;
        const QString id = busyDeviceTabId(device.sn);
        // Closed wherever it is, so the new tab never meets an open one.
        if (tabs->isTabExist(id)) tabs->closeTab(id);
        // A USB record with a negative serial number gets a title without a number and no
        // arguments; serial number 1234 is passed as the value for {0}.
        const bool placeholder = device.deviceType == kDeviceTypeUsb && device.sn < 0;
        const QString title =
            placeholder ? QStringLiteral("USB 设备") : QStringLiteral("设备信息-SN:{0}");
        const QVariantList args = placeholder ? QVariantList() : QVariantList{device.sn};
        auto panel = std::make_unique<BusyDevicePanel>(device);
        tabs->createTab(id, title, args, panel.release(),
                        QIcon(QStringLiteral(":/assets/icons/device_info.svg")));
    } catch (const std::exception &e) {
        AppLog::append(QStringLiteral("tools"),
                       QStringLiteral("创建设备信息页出现问题: ") + errorText(e));
    }
}

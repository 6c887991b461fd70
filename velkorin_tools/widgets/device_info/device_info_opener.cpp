/*
 * Opens one device information tab per board, using an id built from the serial number to find a
 * tab that is already there. Without a current tab manager the call does nothing, and a standard
 * exception ends up in the log instead of reaching the caller.
 */
#include "widgets/device_info/device_info_opener.h"

#include "ffi/tool_error.h"
#include "utils/app_log.h"
#include "widgets/common/tab_manager.h"
#include "widgets/device_info/device_info_tab.h"

#include <QIcon>
#include <QVariantList>

#include <memory>

QString deviceInfoTabId(int sn) {
    return QStringLiteral("device_info_panel_") + QString::number(sn);
}

void openDeviceInfoPanel(int sn) {
    try {
        TabManager *tabs = TabManager::current();
        if (tabs == nullptr) return;
        const QString id = deviceInfoTabId(sn);
        if (tabs->isTabExist(id)) {
            tabs->switchToTab(id);
            return;
        }
        // The unique_ptr holds the panel until release hands the raw pointer to createTab.
        auto panel = std::make_unique<DeviceInfoPanel>(sn);
        tabs->createTab(id, QStringLiteral("设备信息-SN:{0}"), QVariantList{sn}, panel.release(),
                        QIcon(QStringLiteral(":/assets/icons/device_info.svg")));
    } catch (const std::exception &e) {
        AppLog::append(QStringLiteral("tools"),
                       QStringLiteral("创建设备信息页出现问题: ") + errorText(e));
    }
}

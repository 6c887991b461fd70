#include "widgets/test_panel/test_panel_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/common/tab_manager.h"
#include "widgets/test_panel/test_panel.h"

#include <QIcon>
#include <QVariantList>

QString testPanelTabId(int sn) { return panelTabId(QStringLiteral("test_panel_"), sn); }

void openTestPanel(const DeviceInfo &device) {
    const QString id = testPanelTabId(device.sn);
    // The tab is keyed by the serial number alone. When the board comes back
    // with another model or firmware (after a firmware update, say), the open
    // panel takes the new record, so its cards and its firmware check are
    // those of the board as it is now.
    if (TabManager *tabs = TabManager::current(); tabs != nullptr && tabs->isTabExist(id)) {
        if (auto *panel = qobject_cast<TestPanel *>(tabs->tabContent(id))) panel->setDevice(device);
    }
    openPanelTab(
        id, QStringLiteral("测试面板-SN:{0}"), QVariantList{device.sn},
        [device] { return new TestPanel(device); },
        QIcon(QStringLiteral(":/assets/icons/gpio.svg")));
}

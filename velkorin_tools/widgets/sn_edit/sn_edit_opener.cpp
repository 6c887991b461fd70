/*
 * Derives the tab id from the serial number and passes it on with a title, an icon and a factory
 * for the panel.
 */
#include "widgets/sn_edit/sn_edit_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/sn_edit/sn_edit_ui.h"

QString snEditTabId(int sn) { return panelTabId(QStringLiteral("edit_sn_panel_"), sn); }

void openSnEditPanel(int sn) {
    openPanelTab(
        snEditTabId(sn), QStringLiteral("修改SN-SN:{0}"), {sn},
        [sn] { return new SnEditPanel(sn); }, QIcon(QStringLiteral(":/assets/icons/edit_sn.svg")));
}

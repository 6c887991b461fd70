/*
 * Ties a panel to two change sources: Qt drops the language connection together with the panel,
 * while the settings listener captures `this` and has to be removed by its id, where 0 means none.
 */
#include "widgets/common/panel_base.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"

PanelBase::PanelBase(QWidget *parent) : QWidget(parent) {
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            [this] { languageChanged(); });
}

PanelBase::~PanelBase() {
    if (settingsListener_ != 0)
        Settings::instance().removeSettingsChangeListener(settingsListener_);
}

void PanelBase::watchSettings() {
    if (settingsListener_ != 0) return;
    settingsListener_ =
        Settings::instance().addSettingsChangeListener([this] { settingsChanged(); });
}

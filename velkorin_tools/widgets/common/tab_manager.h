// What openers and screens need of the tab work area. The home screen's work
// area implements it and registers itself as the current one while it exists
// (openers do nothing while there is none).
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QWidget;

class TabManager {
  public:
    virtual ~TabManager() = default;

    // Adds a tab to the active pane. `sourceTitle` is the untranslated title,
    // shown through l10n::tr with `titleArgs` (and re-translated on language
    // changes). The work area takes ownership of `content`. When `id` is open
    // already anywhere, the existing tab is shown instead (no second entry) and
    // `content` is deleted.
    virtual void createTab(const QString &id, const QString &sourceTitle,
                           const QVariantList &titleArgs, QWidget *content, const QIcon &icon) = 0;
    // Shows the tab with this id in the pane that holds it and activates that
    // pane. `pane` < 0: wherever it is.
    virtual void switchToTab(const QString &id, int pane = -1) = 0;
    // Closes the tab with this id wherever it is (or only in `pane` when >= 0).
    virtual void closeTab(const QString &id, int pane = -1) = 0;
    virtual bool isTabExist(const QString &id) const = 0;
    // The translated title, or nothing when no such tab is open.
    virtual std::optional<QString> getTabTitle(const QString &id) const = 0;
    virtual QStringList getAllTabIds() const = 0;
    // The content widget of an open tab (nullptr when none).
    virtual QWidget *tabContent(const QString &id) const = 0;

    // The home screen's work area ("tabManagerKey"); nullptr while none exists.
    static TabManager *current();
    static void setCurrent(TabManager *manager);
};

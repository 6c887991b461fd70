/*
 * Keeps a table from feature key to opener and gives openers one shared way to show a panel tab. A
 * tap goes through openPanelFor() to the registered opener, which is meant to end in
 * openPanelTab(). Both catch what is thrown while they open a panel, so a failure ends as a log
 * line at most.
 */
#include "widgets/common/panel_openers.h"

#include "ffi/tool_error.h"
#include "utils/app_log.h"
#include "widgets/common/tab_manager.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace {

// Created on first use, so registration works even during static initialisation.
QHash<QString, PanelOpener> &registry() {
    static QHash<QString, PanelOpener> openers;
    return openers;
}

// Null and empty differ here: QString() silences the failure, while "" logs the error without a
// prefix.
void logFailure(const QString &prefix, const QString &error) {
    if (prefix.isNull()) return;
    AppLog::append(QStringLiteral("tools"), prefix + error);
}

}  // namespace

void registerPanelOpener(const QString &key, PanelOpener opener) {
    if (opener)
        registry().insert(key, std::move(opener));
    else
        registry().remove(key);
}

bool hasPanelOpener(const QString &key) { return registry().contains(key); }

bool openPanelFor(const QString &key, const DeviceInfo &device) {
    // A copy: an opener may register or remove openers while it runs.
    const PanelOpener opener = registry().value(key);
    if (!opener) return false;
    try {
        opener(device);
    } catch (const std::exception &e) {
        logFailure(tabFailurePrefix(), errorText(e));
    } catch (...) {
        logFailure(tabFailurePrefix(), QStringLiteral("unknown error"));
    }
    // True means an opener was found, even if it threw.
    return true;
}

QString panelTabId(const QString &prefix, int sn) { return prefix + QString::number(sn); }

void openPanelTab(const QString &id, const QString &sourceTitle, const QVariantList &titleArgs,
                  const std::function<QWidget *()> &makeContent, const QIcon &icon,
                  const QString &failurePrefix) {
    try {
        TabManager *tabs = TabManager::current();
        if (tabs == nullptr) return;
        if (tabs->isTabExist(id)) {
            // Wherever it is: a tab hidden in another pane is brought forward
            // there, so the user always sees what the tap opened.
            tabs->switchToTab(id);
            return;
        }
        // Owns the panel until release() hands it over; an empty makeContent and one that returns
        // null both end in the throw below, which the catch turns into a log line.
        std::unique_ptr<QWidget> content(makeContent ? makeContent() : nullptr);
        if (!content)
            throw std::runtime_error("the panel of tab " + id.toStdString() + " was not built");
        tabs->createTab(id, sourceTitle, titleArgs, content.release(), icon);
    } catch (const std::exception &e) {
        logFailure(failurePrefix, errorText(e));
    } catch (...) {
        logFailure(failurePrefix, QStringLiteral("unknown error"));
    }
}

// From a card of the test panel to the tab of its function.
//
// The start-up registers the opener of each feature key ("device_info",
// "gpio_32", "iic", ...; screens/panel_registrations.h); the test panel hands
// a tap on a card to the opener of its key (a key without one opens nothing).
// Openers build their tab through openPanelTab, which holds the rule every
// panel tab follows: one tab per id, an open tab is shown again with its state
// instead of being rebuilt, and a failure is only logged (or, for an opener
// that asks so, ignored).
//
// Interface thread only.
#pragma once

#include "services/device_info.h"

#include <QIcon>
#include <QString>
#include <QVariantList>

#include <functional>

class QWidget;

using PanelOpener = std::function<void(const DeviceInfo &)>;

// Sets the opener of a feature key, replacing an earlier one; an empty opener
// removes the key.
void registerPanelOpener(const QString &key, PanelOpener opener);
bool hasPanelOpener(const QString &key);
// Calls the opener of `key` with the board. Returns false when the key has
// none. An opener that throws costs a line in the tool log and nothing else.
bool openPanelFor(const QString &key, const DeviceInfo &device);

// The line a failed opener leaves in the tool log, before the error's text.
inline QString tabFailurePrefix() { return QStringLiteral("创建标签页出现问题: "); }

// A panel tab's id: its prefix followed by the serial number in decimal
// ("io_speed_panel_" + sn).
QString panelTabId(const QString &prefix, int sn);

// Opens a panel's tab:
// - nothing at all while no tab work area exists (TabManager::current());
// - when a tab of `id` is open anywhere, that tab is shown and its pane made
//   active; `makeContent` is not called, the open panel keeps its state;
// - otherwise `makeContent` builds the panel and a new tab in the active pane
//   takes it, titled tr(sourceTitle, titleArgs).
// A failure anywhere (including `makeContent` throwing or giving no panel) is
// written to the tool log as `failurePrefix` + the error, and shown nowhere;
// with a null `failurePrefix` it is not logged either.
void openPanelTab(const QString &id, const QString &sourceTitle, const QVariantList &titleArgs,
                  const std::function<QWidget *()> &makeContent, const QIcon &icon,
                  const QString &failurePrefix = tabFailurePrefix());

/*
 * Gives Qt's accessibility layer an interface for tab headers: a factory wraps a header on
 * request, state is read live from the header, and actions go back to the same methods that a
 * click or the menu key uses.
 */
#include "widgets/tab_manager/tab_header_accessible.h"

#include "widgets/tab_manager/tab_header.h"

namespace vkt {

namespace {
QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (className == QLatin1String(TabHeader::staticMetaObject.className()))
        if (auto *header = qobject_cast<TabHeader *>(object))
            return new TabHeaderAccessible(header);
    // Null tells Qt that this factory does not serve the object, so the lookup goes on elsewhere.
    return nullptr;
}
}  // namespace

TabHeaderAccessible::TabHeaderAccessible(TabHeader *header)
    : QAccessibleWidget(header, QAccessible::PageTab) {}

void TabHeaderAccessible::install() {
    // The initialiser of a static local runs once, which keeps repeated calls from registering the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

TabHeader *TabHeaderAccessible::header() const { return static_cast<TabHeader *>(widget()); }

QAccessible::State TabHeaderAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = header()->isActive();
    s.checkable = true;
    s.checked = header()->isActive();
    return s;
}

QStringList TabHeaderAccessible::actionNames() const {
    return QStringList{pressAction(), showMenuAction()} + QAccessibleWidget::actionNames();
}

void TabHeaderAccessible::doAction(const QString &actionName) {
    if (actionName == pressAction()) {
        header()->activate();
    } else if (actionName == showMenuAction()) {
        header()->openContextMenu(header()->mapToGlobal(QPoint(0, header()->height())));
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

}  // namespace vkt

// What screen readers and UI drivers see of a tab header: a page tab named by
// its title, selected while its pane shows it, whose press action shows it.
#pragma once

#include <QAccessibleWidget>

namespace vkt {

class TabHeader;

class TabHeaderAccessible : public QAccessibleWidget {
  public:
    explicit TabHeaderAccessible(TabHeader *header);

    // Registers the interface for every tab header (once per process).
    static void install();

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

  private:
    TabHeader *header() const;
};

}  // namespace vkt

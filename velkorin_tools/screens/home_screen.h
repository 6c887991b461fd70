// The main window's content once the library is loaded: the menu bar across
// the top and, below it, the device sidebar at the left and the tab work area
// filling the rest. With no tab open the work area shows the welcome text.
//
// The home screen owns the sidebar's width (220 at start, dragged within 150
// to 400) and whether it is expanded; neither is saved. The sidebar itself and
// the panels a chosen device opens come from their own modules through hooks
// that the start-up sets before the home screen is made.
//
// The window's close button quits as the Exit item does: asking first while a
// firmware update runs, then stopping the workers in order.
#pragma once

#include "services/device_info.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CustomMenuBar;

namespace vkt {
class TabWorkArea;
}

class HomeScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kInitialSidebarWidth = 220;
    static constexpr double kMinSidebarWidth = 150;
    static constexpr double kMaxSidebarWidth = 400;

    struct Hooks {
        // Makes the device sidebar for this home screen (it reads the width and
        // state from `home`, follows sidebarStateChanged, reports edge drags
        // to handleSidebarDrag, collapse taps to toggleSidebar, and chosen
        // devices to openDevice). It builds the sidebar as a child of
        // home->sidebarSlot(), where it stays. Empty: no sidebar.
        std::function<QWidget *(HomeScreen *home)> makeSidebar;
        // Opens a device that is free: its test panel.
        std::function<void(const DeviceInfo &)> openTestPanel;
        // Opens a device that another program holds: the busy-device tab.
        std::function<void(const DeviceInfo &)> openBusyDeviceTab;
    };
    // Set once at start-up, before the first home screen is made.
    static void setHooks(Hooks hooks);

    explicit HomeScreen(QWidget *parent = nullptr);
    ~HomeScreen() override;

    double sidebarWidth() const { return sidebarWidth_; }
    bool sidebarExpanded() const { return sidebarExpanded_; }
    CustomMenuBar *menuBar() const { return menuBar_; }
    vkt::TabWorkArea *workArea() const { return workArea_; }
    // The sidebar the hook made; nullptr without one.
    QWidget *sidebar() const { return sidebar_; }
    // Where the sidebar sits: built there, it is styled once (moving a built
    // tree under another parent makes the style sheet style all of it again).
    QWidget *sidebarSlot() const { return sidebarSlot_; }

  public slots:
    // The sidebar's edge was dragged by `dx` logical pixels.
    void handleSidebarDrag(double dx);
    void toggleSidebar();
    // A device chosen in the sidebar: a busy one opens the busy-device tab,
    // any other its test panel.
    void openDevice(const DeviceInfo &device);

  signals:
    void sidebarStateChanged(double width, bool expanded);

  protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    CustomMenuBar *menuBar_ = nullptr;
    QWidget *sidebarSlot_ = nullptr;
    QWidget *sidebar_ = nullptr;
    vkt::TabWorkArea *workArea_ = nullptr;
    QPointer<QWidget> watchedWindow_;
    double sidebarWidth_ = kInitialSidebarWidth;
    bool sidebarExpanded_ = true;
};

/*
 * Creates the sidebar as a child of the home screen and connects both directions: width and
 * expansion flow in, user actions flow out.
 */
#include "widgets/sidebar/device_sidebar_hook.h"

#include "screens/home_screen.h"
#include "widgets/sidebar/device_sidebar.h"

QWidget *makeDeviceSidebar(HomeScreen *home) {
    auto *sidebar = new DeviceSidebar(home);
    // The initial state is pushed by hand, since the signal below brings only later changes. With
    // sidebar as context, that connection ends when it is destroyed.
    sidebar->setSidebarWidth(home->sidebarWidth());
    sidebar->setExpanded(home->sidebarExpanded());
    QObject::connect(home, &HomeScreen::sidebarStateChanged, sidebar,
                     [sidebar](double width, bool expanded) {
                         sidebar->setSidebarWidth(width);
                         sidebar->setExpanded(expanded);
                     });
    QObject::connect(sidebar, &DeviceSidebar::resizeDragged, home, &HomeScreen::handleSidebarDrag);
    QObject::connect(sidebar, &DeviceSidebar::toggleRequested, home, &HomeScreen::toggleSidebar);
    QObject::connect(sidebar, &DeviceSidebar::openDevice, home, &HomeScreen::openDevice);
    return sidebar;
}

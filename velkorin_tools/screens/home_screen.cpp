/*
 * Lays out the window content and holds the sidebar's width and expanded flag, announcing changes
 * to them through sidebarStateChanged. The sidebar hook is used once, in the constructor, while
 * the device hooks are looked up at each choice. Once shown inside another top-level widget, the
 * screen filters that window's events and turns a close into a quit request.
 */
#include "screens/home_screen.h"

#include "widgets/menu_bar/app_quit.h"
#include "widgets/menu_bar/menu_bar.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {
HomeScreen::Hooks &hooks() {
    static HomeScreen::Hooks h;
    return h;
}
}  // namespace

void HomeScreen::setHooks(Hooks h) { hooks() = std::move(h); }

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeScreen"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    menuBar_ = new CustomMenuBar(this);
    v->addWidget(menuBar_);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebarSlot_ = new QWidget(this);
    sidebarSlot_->setObjectName(QStringLiteral("sidebarSlot"));
    auto *slotLayout = new QHBoxLayout(sidebarSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    // The slot must exist before the hook runs, since the sidebar is built inside it. workArea_ is
    // still null at this point, so the hook cannot use workArea() yet.
    if (hooks().makeSidebar) {
        sidebar_ = hooks().makeSidebar(this);
        if (sidebar_) slotLayout->addWidget(sidebar_);
    }
    sidebarSlot_->setVisible(sidebar_ != nullptr);
    workArea_ = new vkt::TabWorkArea(this);
    row->addWidget(sidebarSlot_);
    row->addWidget(workArea_, 1);
    v->addLayout(row, 1);
}

HomeScreen::~HomeScreen() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

void HomeScreen::handleSidebarDrag(double dx) {
    // Movement past a limit is dropped, not remembered: at 220 a dx of -100 gives 150, and a
    // following +10 gives 160.
    sidebarWidth_ = std::clamp(sidebarWidth_ + dx, kMinSidebarWidth, kMaxSidebarWidth);
    emit sidebarStateChanged(sidebarWidth_, sidebarExpanded_);
}

void HomeScreen::toggleSidebar() {
    sidebarExpanded_ = !sidebarExpanded_;
    emit sidebarStateChanged(sidebarWidth_, sidebarExpanded_);
}

void HomeScreen::openDevice(const DeviceInfo &device) {
    const auto &opener = device.isBusy ? hooks().openBusyDeviceTab : hooks().openTestPanel;
    // An empty hook means the choice is ignored.
    if (opener) opener(device);
}

void HomeScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    QWidget *w = window();
    // Show events can repeat, so the filter moves only when the window differs. A screen that is
    // its own window gets no filter.
    if (w != this && w != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = w;
        w->installEventFilter(this);
    }
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Close) {
        // The close button leaves as Exit does: asked first during a firmware
        // update, then in order.
        event->ignore();
        AppQuit::request(watchedWindow_);
        // Returning true keeps the close event from reaching the window's own handler.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

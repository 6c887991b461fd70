// The left-hand column of the home screen: scans for devices when it is first
// shown and when the user asks, lists the boards of the last scan grouped by
// device type, and reports the board the user opens. A note of the scan
// (a board that failed, a library that cannot search other subnets) is shown
// above the boards that were found, never instead of them.
//
// The home screen owns the column's width and whether it is expanded: it sets
// them here and receives the drags of the resize edge and the taps on the
// collapse tab.
#pragma once

#include "services/device_info.h"

#include <QList>
#include <QMap>
#include <QWidget>

class DeviceGroupHeader;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class SidebarResizeHandle;
struct ScanResult;

class DeviceSidebar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCollapseTabWidth = 12;
    static constexpr int kCollapseTabHeight = 50;
    static constexpr int kNoticeMsecs = 5000;

    explicit DeviceSidebar(QWidget *parent = nullptr);
    // Tells the native side to close its device connections.
    ~DeviceSidebar() override;

    void setSidebarWidth(double width);
    double sidebarWidth() const { return width_; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }

    bool isScanning() const { return scanning_; }
    const QList<DeviceInfo> &devices() const { return devices_; }
    const QString &message() const { return message_; }
    // Whether the group of a device type is open (types not listed yet: open).
    bool isGroupExpanded(int deviceType) const { return groupExpanded_.value(deviceType, true); }

  public slots:
    // Starts one scan; does nothing while one runs.
    void scanDevices();

  signals:
    // The user opened a listed board (busy or not; the receiver decides).
    void openDevice(const DeviceInfo &device);
    // Horizontal movement of the resize edge, in logical pixels.
    void resizeDragged(double dx);
    // The collapse tab was activated.
    void toggleRequested();
    // A scan ended and its result is shown.
    void scanFinished();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void applyResult(const ScanResult &result);
    void requestFailed(const QString &error);
    void retranslate();
    void updateHeader();
    void updateGeometry_();
    void rebuildBody();
    QWidget *buildNote();
    QWidget *buildScanning();
    QWidget *buildGroups();
    void setGroupOpen(int deviceType, QWidget *items, bool open);
    void copyMessage();

    // Inputs from the home screen.
    double width_ = 220;
    bool expanded_ = true;

    // State of the last scan.
    QList<DeviceInfo> devices_;
    bool scanning_ = false;
    QString message_;
    bool firstLoad_ = true;
    QMap<int, bool> groupExpanded_;

    QWidget *column_ = nullptr;
    QLabel *headerIcon_ = nullptr;
    QLabel *title_ = nullptr;
    QProgressBar *headerBusy_ = nullptr;
    QToolButton *refresh_ = nullptr;
    QScrollArea *body_ = nullptr;
    SidebarResizeHandle *handle_ = nullptr;
    QToolButton *collapseTab_ = nullptr;
};

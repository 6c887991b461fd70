// The tab of a device that the last scan found busy (another program holds the
// USB device, or another client the network device's TCP port): what the scan
// learned about it, and why its functions are unavailable. It talks to no
// device and offers no controls; the way out is to free the device and scan
// again.
#pragma once

#include "services/device_info.h"
#include "widgets/common/panel_base.h"

#include <QWidget>

class QGridLayout;
class QLabel;

class BusyDevicePanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kLabelWidth = 88;

    explicit BusyDevicePanel(const DeviceInfo &device, QWidget *parent = nullptr);

    const DeviceInfo &device() const { return device_; }
    // The rows as shown: label and value, top to bottom.
    QList<QPair<QString, QString>> rows() const;
    // The two lines of the notice.
    QString noticeFirstLine() const;
    QString noticeSecondLine() const;

  private:
    void retranslate() override;
    bool isUsb() const { return device_.deviceType == kDeviceTypeUsb; }

    DeviceInfo device_;
    QGridLayout *grid_ = nullptr;
    QList<QPair<QLabel *, QLabel *>> rowLabels_;
    QLabel *noticeFirst_ = nullptr;
    QLabel *noticeSecond_ = nullptr;
};

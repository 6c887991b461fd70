// One device in the sidebar: the type's icon, the short model on one line,
// "SN: " and the serial number below it (not for a busy USB device the library
// could not read one from), and the mark "In use" for a busy device.
// Activating it (click, Space, Enter) emits clicked().
#pragma once

#include "services/device_info.h"

#include <QAbstractButton>

class DeviceListItem : public QAbstractButton {
    Q_OBJECT
  public:
    explicit DeviceListItem(const DeviceInfo &device, QWidget *parent = nullptr);

    const DeviceInfo &device() const { return device_; }
    // The texts it shows (plain, capped); snLine() is empty when hidden,
    // busyMark() empty for a free device.
    QString modelLine() const { return modelLine_; }
    QString snLine() const { return snLine_; }
    QString busyMark() const { return busyMark_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    DeviceInfo device_;
    QString modelLine_;
    QString snLine_;
    QString busyMark_;
};

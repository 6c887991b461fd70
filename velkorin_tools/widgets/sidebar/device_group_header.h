// The header of one device-type group in the sidebar: the type's icon and
// name, a badge with the number of devices, and an arrow that points up while
// the group is open and turns half a turn when it closes. Activating it
// (click, Space, Enter) opens or closes the group; its checked state is
// whether the group is open.
#pragma once

#include <QAbstractButton>

class QVariantAnimation;

class DeviceGroupHeader : public QAbstractButton {
    Q_OBJECT
  public:
    DeviceGroupHeader(int deviceType, const QString &typeName, int count, bool expanded,
                      QWidget *parent = nullptr);

    int deviceType() const { return deviceType_; }
    QString typeName() const { return typeName_; }
    int count() const { return count_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    int deviceType_;
    QString typeName_;
    int count_;
    qreal arrowAngle_;  // 0: pointing up (open); 180: pointing down (closed)
    QVariantAnimation *arrowAnimation_;
};

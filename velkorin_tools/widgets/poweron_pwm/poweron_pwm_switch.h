// The on/off switch of a power-on PWM channel: a check box drawn as a track
// with a knob (screen readers still see a check box with its state).
#pragma once

#include <QCheckBox>

class PoweronPwmSwitch : public QCheckBox {
    Q_OBJECT
  public:
    explicit PoweronPwmSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {40, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

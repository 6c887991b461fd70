// An on/off switch drawn upright (on is up), green while on. It is a
// checkable button: Tab reaches it, Space flips it, and screen readers see a
// check box with its state. clicked(bool) is the user's flip; setChecked
// from the program only redraws it.
#pragma once

#include <QAbstractButton>

namespace digital_io {

class UprightSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    // `scale` shrinks the whole switch (the power-on tables draw it smaller).
    explicit UprightSwitch(QWidget *parent = nullptr, double scale = 1.0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

  private:
    double scale_;
};

}  // namespace digital_io

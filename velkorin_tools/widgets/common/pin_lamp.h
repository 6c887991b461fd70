// A pin's level as a round lamp: green while high, black while low; or, as
// the "all" cell of a table without driven pins, a small grey dot that does
// nothing. Screen readers see an indicator named by its owner whose
// description is the level ("高" / "低").
#pragma once

#include <QWidget>

namespace digital_io {

class PinLamp : public QWidget {
    Q_OBJECT
  public:
    enum class Look { Low, High, Inert };

    explicit PinLamp(Look look = Look::Low, QWidget *parent = nullptr);

    Look look() const { return look_; }
    // Repaints only when the look changes (levels arrive 20 times a second).
    void setLook(Look look);
    void setHigh(bool high) { setLook(high ? Look::High : Look::Low); }
    // The level text of the accessible description, after a language change.
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    Look look_;
};

}  // namespace digital_io

// A number field of the DAC panel's settings: a text field with a unit and
// up / down buttons (and the Up / Down keys).
//
// Typing applies the number read from the text, clamped to the limits, when
// it differs from the current value (decimals: by more than 0.001); an empty
// text or one that is not a number is ignored, and the typed text is left as
// it is. A step applies current ± step, clamped, and shows the value in the
// text (decimals with two places).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

class DacNumberField : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { Integer, Decimal };

    DacNumberField(Kind kind, const QString &suffix, QWidget *parent = nullptr);

    void setLimits(double minimum, double maximum, double step);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double step() const { return step_; }
    double value() const { return value_; }
    // Sets the value without telling anyone; `showInText` also writes it into
    // the text (an empty text otherwise stays empty).
    void setValue(double value, bool showInText);
    void stepBy(int steps);
    // The name screen readers give the field and its buttons.
    void setLabel(const QString &label);

    QLineEdit *edit() const { return edit_; }
    QToolButton *upButton() const { return up_; }
    QToolButton *downButton() const { return down_; }

  signals:
    // The user changed the value.
    void applied(double value);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void onTextEdited(const QString &text);
    QString format(double v) const;
    double clamp(double v) const;

    Kind kind_;
    double minimum_ = 0;
    double maximum_ = 0;
    double step_ = 1;
    double value_ = 0;
    QLineEdit *edit_ = nullptr;
    QLabel *suffix_ = nullptr;
    QToolButton *up_ = nullptr;
    QToolButton *down_ = nullptr;
};

// The log-limit dialog of the Settings menu: one whole number of megabytes,
// 1 to 10240, saved with OK or Enter. A number outside the range, or text that
// is no whole number, shows the range and keeps the dialog open.
#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class LogLimitDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 360;

    explicit LogLimitDialog(QWidget *parent = nullptr);

    QLineEdit *field() const { return field_; }
    QPushButton *okButton() const { return ok_; }
    QPushButton *cancelButton() const { return cancel_; }
    // The error under the field ("" while none is set).
    QString errorText() const;

    // A whole number as the user may type it: an optional sign with decimal
    // digits, or with "0x" and hexadecimal digits, blanks around ignored.
    static std::optional<long long> parseWholeNumber(const QString &text);

  signals:
    // A new limit was stored.
    void saved(int megabytes);

  private:
    void save();
    void retranslate();
    void setError(const QString &text);

    QLabel *note_ = nullptr;
    QLabel *unit_ = nullptr;
    QLineEdit *field_ = nullptr;
    QLabel *error_ = nullptr;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    bool hasError_ = false;
};

// Asks for a new hardware version: one text field that takes only the digits,
// "v", "V" and ".", focused at once; Enter or OK confirms, Cancel closes.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

class HardwareVersionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit HardwareVersionDialog(QWidget *parent = nullptr);

    QString text() const;
    QLineEdit *field() const { return field_; }
    QDialogButtonBox *buttons() const { return buttons_; }

  private:
    QLineEdit *field_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
};

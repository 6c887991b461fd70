// Asks in which format to save the EEPROM image: binary (".bin") or text
// (".hex"), binary chosen at first. Shown with open(); "保存" emits the choice.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class EepromSaveFormatDialog : public QDialog {
    Q_OBJECT
  public:
    explicit EepromSaveFormatDialog(QWidget *parent = nullptr);

    QComboBox *formatList() const { return formats_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *cancelButton() const { return cancel_; }

  signals:
    // "bin" or "hex".
    void formatChosen(const QString &format);

  private:
    QComboBox *formats_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *cancel_ = nullptr;
};

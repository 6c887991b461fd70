// Sets the firmware package keys: the AES key, the CTR nonce and the XOR
// transform. Stored values are never shown; each row says only whether its
// value is set. A field left empty keeps the stored value; "清除" removes all
// three. Typed characters are hidden.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class FirmwareKeysDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FirmwareKeysDialog(QWidget *parent = nullptr);

    QLineEdit *keyField() const { return key_; }
    QLineEdit *nonceField() const { return nonce_; }
    QLineEdit *transformField() const { return transform_; }
    QString errorText() const;
    // Stores what was typed; closes the dialog when everything was taken.
    void save();
    void clearAll();

  private:
    void showStates();

    QLineEdit *key_ = nullptr;
    QLineEdit *nonce_ = nullptr;
    QLineEdit *transform_ = nullptr;
    QLabel *keyState_ = nullptr;
    QLabel *nonceState_ = nullptr;
    QLabel *transformState_ = nullptr;
    QLabel *error_ = nullptr;
};

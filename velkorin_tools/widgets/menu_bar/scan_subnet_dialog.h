// The scan-subnet dialog of the Settings menu: the extra subnets the device
// scan probes, up to eight, each three or four dotted numbers. Every addition
// and removal is stored and saved at once; OK only closes the dialog.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class ScanSubnetDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 360;
    static constexpr int kMaxSubnets = 8;
    static constexpr int kMaxListHeight = 240;

    explicit ScanSubnetDialog(QWidget *parent = nullptr);

    QLineEdit *field() const { return field_; }
    QPushButton *addButton() const { return add_; }
    QPushButton *okButton() const { return ok_; }
    QStringList subnets() const { return subnets_; }
    // The error shown ("" while none is set).
    QString errorText() const;
    // The remove button of a listed subnet; nullptr when it is not listed.
    QToolButton *removeButton(const QString &subnet) const;
    // The line shown while no subnet is listed.
    bool showsEmptyLine() const;

    void add();
    void remove(const QString &subnet);

  private:
    enum class Error { None, Format, Duplicate, Full };
    void setError(Error error);
    void rebuildList();
    void retranslate();

    QStringList subnets_;
    Error error_ = Error::None;
    QLabel *note_ = nullptr;
    QLineEdit *field_ = nullptr;
    QPushButton *add_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QWidget *list_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QLabel *empty_ = nullptr;
    QPushButton *ok_ = nullptr;
};

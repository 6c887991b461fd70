// The I2C panel of one board: the channel's settings on the left (channel,
// mode, pull-up, address length, clock, data format, slave address, address
// scan), and three operations on the right (write, read, write-then-read)
// with the bytes read shown in the chosen data format.
//
// A scan and the data operations share one busy state: while any of them
// runs every operation button is disabled, so two jobs never use the board
// at the same time. Found addresses are kept as numbers; a change of the
// data format only changes how they are written.
#pragma once

#include "widgets/common/bus_panel_frame.h"
#include "widgets/common/data_text.h"

#include <QList>
#include <QString>

#include <optional>

class OptionDropdown;
class OptionField;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class IicResultView;

class IicPanel : public BusPanelFrame {
    Q_OBJECT
  public:
    enum class Operation { None, Scan, Write, Read, WriteRead };

    IicPanel(int sn, const QString &model, QWidget *parent = nullptr);
    // Reads the feature list at `featureListPath` instead of the shipped one.
    IicPanel(int sn, const QString &model, const QString &featureListPath,
             QWidget *parent = nullptr);
    ~IicPanel() override;

    // The selections, as source texts.
    QString channel() const { return channel_; }
    QString mode() const { return mode_; }
    QString pullUp() const { return pullUp_; }
    QString addressLength() const { return addressLength_; }
    QString clock() const { return clock_; }
    QString dataFormat() const { return dataFormat_; }
    // Chooses an option as a person would (it must be offered).
    bool choose(const QString &label, const QString &source);
    OptionDropdown *dropdown(const QString &label) const;

    Operation running() const { return running_; }
    bool isBusy() const { return running_ != Operation::None; }
    QList<int> foundAddresses() const { return found_; }
    // The address the operations use now, when there is a valid one.
    std::optional<int> chosenAddress() const;
    // The range the address must lie in, as the field's hint shows it.
    QString addressRangeText() const;

    QLineEdit *addressField() const { return addressField_; }
    QComboBox *foundAddressList() const { return foundList_; }
    QPushButton *scanButton() const { return scanButton_; }
    QPlainTextEdit *writeData() const { return writeData_; }
    QLineEdit *readCount() const { return readCount_; }
    QPlainTextEdit *writeReadData() const { return writeReadData_; }
    QLineEdit *writeReadCount() const { return writeReadCount_; }
    QPushButton *writeButton() const { return writeButton_; }
    QPushButton *readButton() const { return readButton_; }
    QPushButton *writeReadButton() const { return writeReadButton_; }
    QString readResult() const;
    QString writeReadResult() const;

    void writeDataNow();
    void readDataNow();
    void writeReadDataNow();
    void scanSlaveAddresses();

  protected:
    void optionsLoaded() override;
    void retranslate() override;

  private:
    void build();
    QWidget *buildSettings();
    QWidget *buildOperations();
    void applySelection(const QString &label, const QString &source);
    QString *selectionFor(const QString &label);
    void refreshAddressArea();
    void refreshButtons();
    void refreshDataHints();
    bus::data_text::Format format() const;
    // The address and channel for an operation; false (with the status shown)
    // when one of them is not valid.
    bool takeTarget(int *address, int *channel, const char *failureText);
    QString formatAddress(int address) const;

    QString channel_ = QStringLiteral("0");
    QString mode_ = QStringLiteral("主机");
    QString pullUp_ = QStringLiteral("使能");
    QString addressLength_ = QStringLiteral("7bit");
    QString clock_ = QStringLiteral("100KHz");
    QString dataFormat_ = bus::data_text::hexSource();
    QList<int> found_;
    Operation running_ = Operation::None;

    QList<OptionField *> fields_;
    QLabel *settingsHeading_ = nullptr;
    QLabel *addressLabel_ = nullptr;
    QStackedWidget *addressStack_ = nullptr;
    QLineEdit *addressField_ = nullptr;
    QLabel *addressSuffix_ = nullptr;
    QComboBox *foundList_ = nullptr;
    QLabel *foundListLabel_ = nullptr;  // hidden, for screen readers
    QPushButton *scanButton_ = nullptr;

    QLabel *writeHeading_ = nullptr;
    QLabel *writeDataLabel_ = nullptr;
    QPlainTextEdit *writeData_ = nullptr;
    QLabel *writeSuffix_ = nullptr;
    QPushButton *writeButton_ = nullptr;

    QLabel *readHeading_ = nullptr;
    QLabel *readCountLabel_ = nullptr;
    QLineEdit *readCount_ = nullptr;
    QPushButton *readButton_ = nullptr;
    IicResultView *readView_ = nullptr;

    QLabel *writeReadHeading_ = nullptr;
    QLabel *writeReadDataLabel_ = nullptr;
    QPlainTextEdit *writeReadData_ = nullptr;
    QLabel *writeReadSuffix_ = nullptr;
    QLabel *writeReadCountLabel_ = nullptr;
    QLineEdit *writeReadCount_ = nullptr;
    QPushButton *writeReadButton_ = nullptr;
    IicResultView *writeReadView_ = nullptr;
};

// The MIPI RFFE panel of one board: channel, bus clock, data format and the
// slave's id (USID) on the left; five register operations on the right
// (register-0 write, register write, register read, extended register write
// and read). Its choices are built in (no option lists are loaded); it reports
// through message bars (failures red for 3 s, successes green for 2 s).
//
// Each operation checks its fields first (the first failing check is shown
// and nothing starts), then runs one one-shot worker (mipi_rffe_logic.h);
// one operation at a time. Changing the data format empties every value field
// and both results.
#pragma once

#include "widgets/common/data_text.h"
#include "widgets/common/panel_base.h"
#include "widgets/mipi_rffe/mipi_rffe_logic.h"
#include "widgets/mipi_rffe/rffe_value_field.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class OptionDropdown;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class MipiRffePanel : public PanelBase {
    Q_OBJECT
  public:
    explicit MipiRffePanel(int sn, QWidget *parent = nullptr);
    ~MipiRffePanel() override;

    int sn() const { return sn_; }
    int channel() const { return channel_; }
    int clock() const { return clock_; }
    QString dataFormat() const { return dataFormat_; }
    bool isBusy() const { return busy_; }
    QString regReadResult() const { return regResult_; }
    QString extReadResult() const { return extResult_; }
    // The last message bar the panel asked for: its text and whether it is a failure.
    QString lastNotice() const { return lastNotice_; }
    bool lastNoticeIsError() const { return lastNoticeError_; }

    // Controls (tests, screen readers).
    QComboBox *channelDropdown() const { return channelBox_; }
    QComboBox *clockDropdown() const { return clockBox_; }
    OptionDropdown *formatDropdown() const { return formatBox_; }
    RffeValueField *usidField() const { return usid_; }
    RffeValueField *reg0Value() const { return reg0Value_; }
    RffeValueField *writeAddress() const { return writeAddress_; }
    RffeValueField *writeValue() const { return writeValue_; }
    RffeValueField *readAddress() const { return readAddress_; }
    RffeValueField *extWriteAddress() const { return extWriteAddress_; }
    RffeValueField *extWriteData() const { return extWriteData_; }
    RffeValueField *extReadAddress() const { return extReadAddress_; }
    RffeValueField *extReadLength() const { return extReadLength_; }
    QList<QPushButton *> operationButtons() const { return buttons_; }
    QLineEdit *regResultField() const { return regResultField_; }
    QLineEdit *extResultField() const { return extResultField_; }
    QPushButton *regClearButton() const { return regClear_; }
    QPushButton *extClearButton() const { return extClear_; }

    void setDataFormat(const QString &source);
    void writeReg0();
    void writeReg();
    void readReg();
    void writeExtReg();
    void readExtReg();

    // The built-in clock choices, in order: text and Hz.
    static QList<QPair<QString, int>> clockChoices();

  signals:
    // After an operation's reply was shown (or it failed to start).
    void operationFinished();

  private:
    void build();
    void retranslate() override;
    void refresh();
    QList<RffeValueField *> valueFields() const;
    bus::data_text::Format format() const;
    // Runs the checks in order; false after showing the first failing one.
    bool check(const QList<RffeValueField *> &fields);
    void start(rffe::Operation op, rffe::Args args);
    void showError(const QString &text);
    void showSuccess(const QString &text);

    int sn_;
    int channel_ = 0;
    int clock_ = 100000;
    QString dataFormat_ = bus::data_text::hexSource();
    bool busy_ = false;
    QString regResult_;
    QString extResult_;
    QString lastNotice_;
    bool lastNoticeError_ = false;

    QLabel *heading_ = nullptr;
    QLabel *channelLabel_ = nullptr;
    QComboBox *channelBox_ = nullptr;
    QLabel *clockLabel_ = nullptr;
    QComboBox *clockBox_ = nullptr;
    RffeValueField *usid_ = nullptr;
    QLabel *formatLabel_ = nullptr;
    OptionDropdown *formatBox_ = nullptr;

    RffeValueField *reg0Value_ = nullptr;
    RffeValueField *writeAddress_ = nullptr;
    RffeValueField *writeValue_ = nullptr;
    RffeValueField *readAddress_ = nullptr;
    RffeValueField *extWriteAddress_ = nullptr;
    RffeValueField *extWriteData_ = nullptr;
    RffeValueField *extReadAddress_ = nullptr;
    RffeValueField *extReadLength_ = nullptr;
    QList<QPushButton *> buttons_;
    QList<QPair<QLabel *, QString>> texts_;  // labels and their source texts
    QLineEdit *regResultField_ = nullptr;
    QLineEdit *extResultField_ = nullptr;
    QPushButton *regClear_ = nullptr;
    QPushButton *extClear_ = nullptr;
    QLabel *regResultLabel_ = nullptr;
    QLabel *extResultLabel_ = nullptr;
};

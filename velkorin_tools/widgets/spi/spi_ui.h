// The SPI panel of one board: the channel's settings on the left (channel,
// master/slave, clock polarity and phase, chip-select polarity, clock, data
// format) and three operations on the right (write, read, write-then-read),
// the bytes read shown in the data format in force when they arrived.
//
// The settings are sent with every operation (each worker initialises the
// channel first); nothing goes to the board when a setting changes. The three
// operations share one busy state: while one runs, all three buttons are
// disabled and show their busy captions.
#pragma once

#include "widgets/common/bus_panel_frame.h"
#include "widgets/common/data_text.h"
#include "widgets/spi/spi_logic.h"

#include <QString>

#include <optional>

class IicResultView;
class OptionDropdown;
class OptionField;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class SpiPanel : public BusPanelFrame {
    Q_OBJECT
  public:
    enum class Operation { None, Write, Read, WriteRead };

    SpiPanel(int sn, const QString &model, QWidget *parent = nullptr);
    // Reads the feature list at `featureListPath` instead of the shipped one.
    SpiPanel(int sn, const QString &model, const QString &featureListPath,
             QWidget *parent = nullptr);
    ~SpiPanel() override;

    static QStringList labels();

    // The selection under a label (source text).
    QString selection(const QString &label) const;
    // The bus configuration the selections give now.
    spi::BusConfig busConfig() const;
    OptionDropdown *dropdown(const QString &label) const;
    OptionField *field(const QString &label) const;

    Operation running() const { return running_; }
    bool isBusy() const { return running_ != Operation::None; }

    QPlainTextEdit *writeData() const { return writeData_; }
    QLineEdit *readCount() const { return readCount_; }
    QPlainTextEdit *writeReadData() const { return writeReadData_; }
    QLineEdit *writeReadCount() const { return writeReadCount_; }
    QPushButton *writeButton() const { return writeButton_; }
    QPushButton *readButton() const { return readButton_; }
    QPushButton *writeReadButton() const { return writeReadButton_; }
    QLabel *writeSuffix() const { return writeSuffix_; }
    QString readResult() const;
    QString writeReadResult() const;
    IicResultView *readResultView() const { return readView_; }
    IicResultView *writeReadResultView() const { return writeReadView_; }

    void writeDataNow();
    void readDataNow();
    void writeReadDataNow();

  signals:
    // After an operation's reply was shown.
    void operationFinished();

  protected:
    void optionsLoaded() override;
    void retranslate() override;

  private:
    void build();
    QWidget *buildSettings();
    QWidget *buildOperations();
    QString *selectionFor(const QString &label);
    void refreshButtons();
    void refreshDataHints();
    bus::data_text::Format format() const;
    std::optional<int> takeChannel(const char *failureSource);
    void run(Operation op, spi::Args args, const char *successSource, const char *failureSource);

    QString channel_ = QStringLiteral("0");
    QString mode_ = QStringLiteral("主机");
    QString cpol_ = QStringLiteral("低电平");
    QString cpha_ = QStringLiteral("第一边沿采样");
    QString chipSelect_ = QStringLiteral("低电平使能");
    QString clock_ = QStringLiteral("375KHz");
    QString dataFormat_ = bus::data_text::hexSource();
    Operation running_ = Operation::None;

    QList<OptionField *> fields_;
    QLabel *settingsHeading_ = nullptr;
    QList<QPair<QLabel *, QString>> texts_;
    QPlainTextEdit *writeData_ = nullptr;
    QLabel *writeSuffix_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QLineEdit *readCount_ = nullptr;
    QPushButton *readButton_ = nullptr;
    IicResultView *readView_ = nullptr;
    QPlainTextEdit *writeReadData_ = nullptr;
    QLabel *writeReadSuffix_ = nullptr;
    QLineEdit *writeReadCount_ = nullptr;
    QPushButton *writeReadButton_ = nullptr;
    IicResultView *writeReadView_ = nullptr;
};

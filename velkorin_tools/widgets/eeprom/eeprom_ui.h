// The EEPROM panel of one board: a serial EEPROM on the board's I2C bus is
// read whole into an image, edited byte by byte in a hex and character table
// of 1024-byte pages, written back page by page, verified against the image,
// filled with all ones or zeros, and loaded from or saved to image files.
//
// One operation at a time: while a scan, read, write or verify runs, every
// device button, the type and model choices and file opening are disabled,
// and the table is read-only during a read, so no reply overwrites a file
// just loaded or the user's edits.
#pragma once

#include "widgets/common/bus_panel_frame.h"
#include "widgets/eeprom/eeprom_options.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class EepromDataModel;
class EepromHeaderView;
class EepromSaveFormatDialog;
class OptionDropdown;
class OptionField;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class QWidget;

class EepromPanel : public BusPanelFrame {
    Q_OBJECT
  public:
    enum class Operation { None, Scan, Read, Write, Verify };

    EepromPanel(int sn, const QString &model, QWidget *parent = nullptr);
    // Reads the feature list at `featureListPath` instead of the shipped one.
    EepromPanel(int sn, const QString &model, const QString &featureListPath,
                QWidget *parent = nullptr);
    ~EepromPanel() override;

    QString channel() const { return channel_; }
    QString clock() const { return clock_; }
    QString eepromType() const { return type_; }
    QString eepromModel() const { return eepromModel_; }
    int capacity() const { return capacity_; }
    // The write page size of the chosen model (128 for one the list lacks).
    int pageSize() const;
    const EepromOptions &eepromOptions() const { return options_; }
    // Chooses an option as a person would; false when it is not offered or
    // the choice is locked by a running operation.
    bool choose(const QString &label, const QString &source);
    OptionDropdown *dropdown(const QString &label) const;

    Operation running() const { return running_; }
    bool isBusy() const { return running_ != Operation::None; }
    // The slave address the operations use (0..127): the chosen scanned
    // address while a scan's list is shown, else the field's, when valid.
    std::optional<int> slaveAddress() const;
    QList<int> scannedAddresses() const { return scanned_; }

    const QByteArray &image() const;
    EepromDataModel *dataModel() const { return model_; }
    QTableView *table() const { return table_; }
    EepromHeaderView *header() const { return header_; }
    // The caption over the row addresses, in the table's corner.
    QLabel *addressCaption() const { return addressCaption_; }
    int page() const;
    int pageCount() const;

    QLineEdit *addressField() const { return addressField_; }
    QComboBox *scannedList() const { return scannedList_; }
    QLineEdit *capacityBox() const { return capacityBox_; }
    QPushButton *scanButton() const { return scanButton_; }
    QPushButton *readButton() const { return readButton_; }
    QPushButton *writeButton() const { return writeButton_; }
    QPushButton *verifyButton() const { return verifyButton_; }
    QPushButton *openButton() const { return openButton_; }
    QPushButton *saveButton() const { return saveButton_; }
    QPushButton *onesButton() const { return onesButton_; }
    QPushButton *zerosButton() const { return zerosButton_; }
    QWidget *pageRow() const { return pageRow_; }
    QLineEdit *pageField() const { return pageField_; }
    QLabel *pageLabel() const { return pageLabel_; }
    QToolButton *previousButton() const { return previous_; }
    QToolButton *nextButton() const { return next_; }
    // The save-format question while it is open.
    EepromSaveFormatDialog *saveFormatDialog() const;

    void scanSlaveAddresses();
    void readData();
    // The end of a read: a success reply whose data is exactly the `requested`
    // bytes, and the capacity still that size, replaces the image; anything
    // else is reported and leaves the image. Returns whether it was taken.
    bool acceptReadReply(const QVariantMap &reply, int requested);
    void writeData();
    void verifyData();
    void writeAllOnes();
    void writeAllZeros();
    void jumpToPage();
    void openFile();
    void saveData();

  protected:
    QString checkArgs(const vkt::features::Json &args) const override;
    void optionsLoaded() override;
    void retranslate() override;

  private:
    void build();
    QWidget *buildSettings();
    QWidget *buildData();
    void chooseType(const QString &type);
    void chooseModel(const QString &model);
    void updateCapacity();
    void resetImage();
    void fill(char value);
    void setImage(const QByteArray &image);
    void showPage(int page);
    void refresh();
    void refreshButtons();
    bool takeTarget(int *channel, int *address, const char *failureText);
    void startWrite(const QByteArray &image);
    void finishOperation();
    void onProgress(const QVariantMap &reply);
    void saveAs(const QString &format);

    QString channel_ = QStringLiteral("0");
    QString clock_ = QStringLiteral("100KHz");
    QString type_ = QStringLiteral("24 EEPROM");
    QString eepromModel_ = QStringLiteral("24C02");
    int capacity_ = 256;
    EepromOptions options_;
    QList<int> scanned_;
    Operation running_ = Operation::None;

    QList<OptionField *> fields_;
    QLabel *settingsHeading_ = nullptr;
    QLabel *capacityLabel_ = nullptr;
    QLineEdit *capacityBox_ = nullptr;
    QLabel *addressLabel_ = nullptr;
    QStackedWidget *addressStack_ = nullptr;
    QLineEdit *addressField_ = nullptr;
    QComboBox *scannedList_ = nullptr;
    QLabel *scannedListLabel_ = nullptr;  // hidden, for screen readers
    QPushButton *scanButton_ = nullptr;
    QLabel *actionHeading_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QPushButton *verifyButton_ = nullptr;
    QPushButton *openButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QPushButton *onesButton_ = nullptr;
    QPushButton *zerosButton_ = nullptr;

    QLabel *displayTitle_ = nullptr;
    QLabel *capacityTitle_ = nullptr;
    QWidget *pageRow_ = nullptr;
    QLabel *pageLabel_ = nullptr;
    QLabel *jumpLabel_ = nullptr;
    QLineEdit *pageField_ = nullptr;
    QLabel *pageTotal_ = nullptr;
    QPushButton *jumpButton_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    EepromDataModel *model_ = nullptr;
    QTableView *table_ = nullptr;
    EepromHeaderView *header_ = nullptr;
    QLabel *addressCaption_ = nullptr;
    QPointer<EepromSaveFormatDialog> saveDialog_;
};

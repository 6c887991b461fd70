// The DAC tab of one board: set up one waveform for one DAC channel, see its
// codes and a preview, edit them, load and save them as text files, and start
// and stop the output. Board operations run in workers (dac_logic).
//
// Start and Stop never overtake each other: Stop pressed while a start is on
// its way waits for it (and asks it to give up before the output starts),
// then stops the output, so the board never runs while the panel shows it
// stopped.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/dac/dac_config_options.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <memory>

class DacNumberField;
class DacWaveformPreview;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

class DacPanel : public PanelBase {
    Q_OBJECT
  public:
    enum class State {
        Stopped,   // Start offered
        Starting,  // the start worker runs; Stop offered (it waits for the start)
        Running,   // Stop offered
        Stopping,  // a stop is on its way (or waits for the start)
    };

    DacPanel(int sn, const QString &model, QWidget *parent = nullptr);
    ~DacPanel() override;

    int sn() const { return sn_; }
    const QString &model() const { return model_; }
    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Starting || state_ == State::Running; }
    bool isLoaded() const { return loaded_; }
    const dac_options::DacSettings &settings() const { return settings_; }

    QString channel() const { return channel_; }
    int supply() const { return supply_; }
    QString waveformType() const { return type_; }
    int points() const { return points_; }
    int offset() const { return offset_; }
    int amplitude() const { return amplitude_; }
    double interval() const { return interval_; }
    double period() const { return period_; }
    double frequency() const { return frequency_; }
    const QList<int> &shownCodes() const { return shownCodes_; }
    const QList<int> &customCodes() const { return customCodes_; }

    QComboBox *channelBox() const { return channelBox_; }
    QComboBox *typeBox() const { return typeBox_; }
    DacNumberField *supplyField() const { return supplyField_; }
    DacNumberField *pointsField() const { return pointsField_; }
    DacNumberField *offsetField() const { return offsetField_; }
    DacNumberField *amplitudeField() const { return amplitudeField_; }
    DacNumberField *intervalField() const { return intervalField_; }
    QLineEdit *periodBox() const { return periodBox_; }
    QLineEdit *frequencyBox() const { return frequencyBox_; }
    QPlainTextEdit *dataText() const { return dataText_; }
    QPushButton *startButton() const { return startButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    QPushButton *openButton() const { return openButton_; }
    QPushButton *saveButton() const { return saveButton_; }
    DacWaveformPreview *preview() const { return preview_; }
    bool isPreviewShown() const;

  signals:
    // Every notice the panel puts in the message bar, as it puts it there.
    void notified(bool failure, const QString &text);

  private:
    void loadConfigOptions();
    void applySettings();
    void buildScreen();

    void onSupply(int v);
    void onType(const QString &type);
    void onPoints(int v);
    void onOffset(int v);
    void onAmplitude(int v);
    void onInterval(double v);
    void calculateWaveformParameters();
    void generateWaveformData();
    void parseWaveformData();
    void setDataText(const QString &text);

    void openWaveformFile();
    void saveWaveformFile();

    void startDac();
    void stopDac();
    void onStartReply(const QVariantMap &reply);
    void runStopWorker();
    void onStopReply(const QVariantMap &reply);

    void showError(const QString &text);
    void showSuccess(const QString &text);
    void refresh();
    void retranslate() override;

    int sn_;
    QString model_;
    bool loaded_ = false;
    dac_options::DacSettings settings_;
    QString channel_ = QStringLiteral("0");
    int supply_ = 5000;
    QString type_;
    int points_ = 128;
    int offset_ = 0;
    int amplitude_ = 5000;
    double interval_ = 1.0;
    double period_ = 0.0;
    double frequency_ = 0.0;
    QList<int> shownCodes_;
    QList<int> customCodes_;
    State state_ = State::Stopped;
    bool stopPending_ = false;  // Stop pressed while the start ran
    std::shared_ptr<std::atomic<bool>> cancelStart_;
    bool settingText_ = false;  // the data text is being set, not typed

    QLabel *settingsTitle_ = nullptr;
    QList<QLabel *> rowLabels_;
    QComboBox *channelBox_ = nullptr;
    QComboBox *typeBox_ = nullptr;
    DacNumberField *supplyField_ = nullptr;
    DacNumberField *pointsField_ = nullptr;
    DacNumberField *offsetField_ = nullptr;
    DacNumberField *amplitudeField_ = nullptr;
    DacNumberField *intervalField_ = nullptr;
    QLineEdit *periodBox_ = nullptr;
    QLineEdit *frequencyBox_ = nullptr;
    QPushButton *startButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QLabel *previewTitle_ = nullptr;
    QStackedWidget *previewArea_ = nullptr;
    QLabel *previewHint_ = nullptr;
    DacWaveformPreview *preview_ = nullptr;
    QLabel *dataTitle_ = nullptr;
    QPlainTextEdit *dataText_ = nullptr;
    QPushButton *openButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
};

// The power-on PWM tab of one board: write, read back and restore the PWM
// settings (enable, frequency, duty, phase, polarity) the board applies by
// itself after power-up, for its channels 0, 1 and 2. One operation at a time
// runs in a worker (poweron_pwm_logic); outcomes appear in dialogs.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/poweron_pwm/poweron_pwm_channel_form.h"
#include "widgets/poweron_pwm/poweron_pwm_logic.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class PoweronPwmPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kChannels = poweron_pwm_logic::kChannels;

    explicit PoweronPwmPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isBusy() const { return busy_; }
    const PoweronPwmChannelForm &form(int channel) const {
        return forms_.at(static_cast<std::size_t>(channel));
    }
    // Whether the loaded library can read back and restore (unknown until
    // the probe answered).
    std::optional<bool> fullApi() const { return fullApi_; }
    bool isLibraryNoteShown() const;

    QCheckBox *enableSwitch(int channel) const {
        return rows_.at(static_cast<std::size_t>(channel)).enable;
    }
    QLineEdit *frequencyField(int channel) const {
        return rows_.at(static_cast<std::size_t>(channel)).frequency;
    }
    QLineEdit *dutyField(int channel) const {
        return rows_.at(static_cast<std::size_t>(channel)).duty;
    }
    QLineEdit *phaseField(int channel) const {
        return rows_.at(static_cast<std::size_t>(channel)).phase;
    }
    QLineEdit *polarityField(int channel) const {
        return rows_.at(static_cast<std::size_t>(channel)).polarity;
    }
    QPushButton *writeButton() const { return writeButton_; }
    QPushButton *readButton() const { return readButton_; }
    QPushButton *defaultButton() const { return defaultButton_; }

  signals:
    // Every dialog the panel shows (error or success), as it shows it.
    void dialogShown(bool error, const QString &text);
    // An operation ended (its reply was handled).
    void operationFinished();

  private:
    struct Row {
        QLabel *number = nullptr;
        QCheckBox *enable = nullptr;
        QLineEdit *frequency = nullptr;
        QLineEdit *duty = nullptr;
        QLineEdit *phase = nullptr;
        QLineEdit *polarity = nullptr;
    };

    void executeWrite();
    void executeRead();
    void executeDefault();
    // The common frame: busy, then the worker; false when it could not start.
    template <class Args>
    void run(Args args, QVariantMap (*job)(const Args &, const worker::Post &), bool restore,
             const char *cannotStartText);
    void onReply(const QVariantMap &reply, bool restore);
    void probeLibrary();

    void showErrorDialog(const QString &text);
    void showSuccessDialog(const QString &text);
    void refresh();
    void retranslate() override;

    int sn_;
    std::array<PoweronPwmChannelForm, kChannels> forms_{};
    bool busy_ = false;
    std::optional<QString> pendingSuccess_;
    std::optional<bool> fullApi_;

    QLabel *title_ = nullptr;
    QList<QLabel *> headers_;
    std::array<Row, kChannels> rows_{};
    QPushButton *writeButton_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *defaultButton_ = nullptr;
    QFrame *notes_ = nullptr;
    QLabel *notesTitle_ = nullptr;
    QList<QLabel *> noteLines_;
    QLabel *libraryNote_ = nullptr;
};

// The PWM tab of one board: pick one of three channels, enter frequency,
// duty (per mille) and a pulse count, start and stop the output, and change
// frequency and duty while it runs. Every board operation runs in a worker
// (pwm_logic); outcomes appear in the window's message bar.
//
// What a press sends is what the fields held at that press: Start captures
// channel, frequency, duty and pulse count, Update frequency and duty, and
// the replies apply those captured values, whatever was typed meanwhile. A
// limited pulse train is shown stopped when pulses ÷ applied frequency have
// elapsed (a 64-bit deadline: PwmPulseTimer).
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/pwm/pwm_pulse_timer.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <cstdint>

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class PwmPanel : public PanelBase {
    Q_OBJECT
  public:
    enum class State {
        Stopped,   // Start offered
        Starting,  // Start pressed, its reply not yet in: Stop waits for it
        Running,   // Stop and Update offered
        Stopping,  // Stop pressed, its reply not yet in
    };

    static constexpr std::int64_t kMaxFrequency = 1000000;
    static constexpr std::int64_t kMaxDuty = 1000;
    static constexpr std::int64_t kMaxPulses = 4294967295LL;

    explicit PwmPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    State state() const { return state_; }
    bool isRunning() const { return state_ != State::Stopped; }
    bool isUpdating() const { return updating_; }
    int channel() const { return channel_; }
    std::int64_t frequency() const { return frequency_; }
    std::int64_t duty() const { return duty_; }
    std::int64_t pulseCount() const { return pulseCount_; }
    std::int64_t appliedFrequency() const { return appliedFrequency_; }
    std::int64_t appliedDuty() const { return appliedDuty_; }
    bool parametersChanged() const { return parametersChanged_; }

    QLineEdit *frequencyField() const { return frequencyField_; }
    QLineEdit *dutyField() const { return dutyField_; }
    QLineEdit *pulseField() const { return pulseField_; }
    QRadioButton *channelButton(int channel) const { return channelButtons_.at(channel); }
    QPushButton *startButton() const { return startButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    QPushButton *updateButton() const { return updateButton_; }
    PwmPulseTimer *pulseTimer() const { return pulseTimer_; }

  signals:
    // Every notice the panel puts in the message bar, as it puts it there.
    void notified(bool failure, const QString &text);

  private:
    struct Capture {
        int channel = 0;
        std::int64_t frequency = 0;
        std::int64_t duty = 0;
        std::int64_t pulses = 0;
    };

    void startPwm();
    void stopPwm();
    void updateParams();
    void checkParameterChanges();
    // The range check Start and Update share; false (and the red notice) on
    // the first value out of range.
    bool checkFrequencyAndDuty();

    void onStartReply(const Capture &c, const QVariantMap &reply);
    void onStopReply(const QVariantMap &reply);
    void onFrequencyReply(const Capture &c, const QVariantMap &reply);
    void onDutyReply(const Capture &c, const QVariantMap &reply);
    void onPulseTrainElapsed();
    void reportCloseError(const QVariantMap &reply);

    void showError(const QString &text);
    void showSuccess(const QString &text);
    void refresh();
    void retranslate() override;

    int sn_;
    State state_ = State::Stopped;
    bool updating_ = false;
    int channel_ = 0;
    std::int64_t frequency_ = 1000;
    std::int64_t duty_ = 500;
    std::int64_t pulseCount_ = 0;
    bool parametersChanged_ = false;
    std::int64_t appliedFrequency_ = 1000;
    std::int64_t appliedDuty_ = 500;
    PwmPulseTimer *pulseTimer_ = nullptr;

    QLabel *title_ = nullptr;
    QLabel *channelLabel_ = nullptr;
    QButtonGroup *channelGroup_ = nullptr;
    std::array<QRadioButton *, 3> channelButtons_{};
    QLabel *frequencyLabel_ = nullptr;
    QLabel *dutyLabel_ = nullptr;
    QLabel *pulseLabel_ = nullptr;
    QLineEdit *frequencyField_ = nullptr;
    QLineEdit *dutyField_ = nullptr;
    QLineEdit *pulseField_ = nullptr;
    QFrame *notes_ = nullptr;
    QLabel *notesTitle_ = nullptr;
    std::array<QLabel *, 3> noteLines_{};
    QPushButton *startButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QPushButton *updateButton_ = nullptr;
};

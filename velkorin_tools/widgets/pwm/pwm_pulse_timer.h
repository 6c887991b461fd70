// The end of a limited pulse train, as the PWM panel expects it.
//
// A train of up to 4294967295 pulses at 1 Hz lasts about 136 years: far more
// milliseconds than a timer interval holds. The end is kept as a 64-bit
// deadline on a monotonic clock, and the timer is armed in steps of at most
// kMaxStepMsecs, checking the deadline each time it fires; a long train thus
// neither ends at once nor never.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class PwmPulseTimer : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxStepMsecs = 3600 * 1000;

    // Monotonic milliseconds.
    using Clock = std::function<std::int64_t()>;

    explicit PwmPulseTimer(QObject *parent = nullptr);

    // pulses / frequency seconds in milliseconds, to the nearest integer
    // (halves away from zero). frequency must be at least 1.
    static std::int64_t durationMsecs(std::int64_t pulses, std::int64_t frequency);

    // Arms the timer to fire `msecs` from now (0 or less: at the next turn
    // of the event loop), replacing an earlier deadline.
    void start(std::int64_t msecs);
    void cancel();
    bool isArmed() const { return armed_; }
    // What is left until the deadline (0 when not armed or due).
    std::int64_t remainingMsecs() const;
    // The frequency changed while the train runs: the pulses still to come
    // take remaining × old / new milliseconds from now.
    void rescale(std::int64_t oldFrequency, std::int64_t newFrequency);

    // The interval the underlying timer is armed with (tests).
    int stepMsecs() const { return timer_.interval(); }
    // Tests: a clock of their own, and a check of the deadline now.
    void setClockForTesting(Clock clock);
    void checkNow() { onStep(); }

  signals:
    void elapsed();

  private:
    void onStep();
    void armStep();
    std::int64_t now() const;

    QTimer timer_;
    Clock clock_;
    std::int64_t deadline_ = 0;
    bool armed_ = false;
};

/*
 * Keeps a deadline on a replaceable clock and re-arms a single-shot timer until that deadline is
 * reached, then emits elapsed once. start, rescale and a change of clock all go through armStep,
 * which works out the next interval from the deadline.
 */
#include "widgets/pwm/pwm_pulse_timer.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {
std::int64_t monotonicMsecs() {
    // Started on the first call and shared by all timers, so their readings have one origin.
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}
}  // namespace

PwmPulseTimer::PwmPulseTimer(QObject *parent) : QObject(parent), clock_(monotonicMsecs) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PwmPulseTimer::onStep);
}

std::int64_t PwmPulseTimer::durationMsecs(std::int64_t pulses, std::int64_t frequency) {
    // Exact in 64 bits (pulses * 2000 stays far below 2^63 for 32-bit
    // counts); halves round up, away from zero.
    if (pulses <= 0 || frequency <= 0) return 0;
    // 3 pulses at 2000 Hz last 1.5 ms: (6000 + 2000) / 4000 gives 2.
    return (pulses * 2000 + frequency) / (2 * frequency);
}

void PwmPulseTimer::start(std::int64_t msecs) {
    deadline_ = now() + std::max<std::int64_t>(0, msecs);
    armed_ = true;
    armStep();
}

void PwmPulseTimer::cancel() {
    armed_ = false;
    timer_.stop();
}

std::int64_t PwmPulseTimer::remainingMsecs() const {
    return armed_ ? std::max<std::int64_t>(0, deadline_ - now()) : 0;
}

void PwmPulseTimer::rescale(std::int64_t oldFrequency, std::int64_t newFrequency) {
    if (!armed_ || oldFrequency <= 0 || newFrequency <= 0 || oldFrequency == newFrequency) return;
    // remaining < 4.3e12 ms and frequencies <= 1e6: the product fits 64 bits.
    const std::int64_t remaining = remainingMsecs();
    // With 1000 ms left, going from 1000 to 3000 Hz gives 2003000 / 6000 = 333 ms.
    start((remaining * 2 * oldFrequency + newFrequency) / (2 * newFrequency));
}

void PwmPulseTimer::setClockForTesting(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(monotonicMsecs);
    if (armed_) armStep();
}

void PwmPulseTimer::onStep() {
    if (!armed_) return;
    if (now() >= deadline_) {
        // Disarmed before the signal, so a slot that calls start() keeps its new deadline.
        armed_ = false;
        timer_.stop();
        emit elapsed();
        return;
    }
    armStep();
}

void PwmPulseTimer::armStep() {
    const std::int64_t left = std::max<std::int64_t>(0, deadline_ - now());
    // The cap also makes the cast to int lossless.
    timer_.start(static_cast<int>(std::min<std::int64_t>(left, kMaxStepMsecs)));
}

std::int64_t PwmPulseTimer::now() const { return clock_(); }

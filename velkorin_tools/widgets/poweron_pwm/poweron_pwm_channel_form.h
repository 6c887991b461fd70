// What the power-on PWM panel holds of one channel: whether it is enabled,
// the last frequency and duty typed as integers, and the texts of its four
// fields.
#pragma once

#include "ffi/poweron.h"

#include <QString>

struct PoweronPwmChannelForm {
    bool enabled = false;
    int frequency = 1000;  // Hz
    int duty = 500;        // per mille
    QString frequencyText = QStringLiteral("1000");
    QString dutyText = QStringLiteral("500");
    QString phaseText = QStringLiteral("0");
    QString polarityText = QStringLiteral("0");

    void resetToDefault() { *this = PoweronPwmChannelForm{}; }
    void applyResult(const ffi::PoweronPwmGetResult &r);
    // The frequency or duty field was edited: a decimal integer is kept.
    void editFrequency(const QString &text);
    void editDuty(const QString &text);
};

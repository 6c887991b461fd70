/*
 * Keeps the typed texts of a channel beside the last integers read from them: an edit stores any
 * text but changes the number only when the text parses, while a board result replaces both.
 */
#include "widgets/poweron_pwm/poweron_pwm_channel_form.h"

namespace {
// Leaves *out untouched on failure: if the duty text goes from "500" straight to empty, duty stays
// 500.
bool readInt(const QString &text, int *out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok) *out = v;
    return ok;
}
}  // namespace

void PoweronPwmChannelForm::applyResult(const ffi::PoweronPwmGetResult &r) {
    enabled = r.enable == 1;
    frequency = r.frequency;
    duty = r.duty;
    frequencyText = QString::number(r.frequency);
    dutyText = QString::number(r.duty);
    phaseText = QString::number(r.phase);
    polarityText = QString::number(r.polarity);
}

void PoweronPwmChannelForm::editFrequency(const QString &text) {
    frequencyText = text;
    readInt(text, &frequency);
}

void PoweronPwmChannelForm::editDuty(const QString &text) {
    dutyText = text;
    readInt(text, &duty);
}

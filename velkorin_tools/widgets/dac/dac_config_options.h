// The DAC panel's options: the "args" of a model's "dac" entry in the
// feature list, or a built-in map with the same values, and the settings the
// panel reads from them (by their Chinese keys; a missing key gives the
// built-in value).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace dac_options {

// The "args" map of the "dac" entry of the feature-list entry that serves
// `model` (matched as the test panel matches it, so the panel gets the
// options of the card that opened it), or the built-in map when that entry
// has none. Raises "加载DAC配置失败: {0}" when the list cannot be read.
QVariantMap getDacConfigOptions(const QString &model);
QVariantMap getDacConfigOptionsFrom(const QByteArray &featureList, const QString &model);
// Keys through l10n::tr, values as the table of built-in options.
QVariantMap builtInOptions();

struct IntLimits {
    int value = 0;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
};

struct DacSettings {
    QStringList channels{QStringLiteral("0")};  // the dropdown's items
    QString channel = QStringLiteral("0");      // the first of them
    IntLimits supply{5000, 1800, 5000, 1};
    IntLimits points{128, 1, 128, 2};
    IntLimits amplitude{5000, 0, 5000, 1};
    double interval = 1.0;
    double intervalMinimum = 0.1;
    double intervalMaximum = 1000000.0;
    double intervalStep = 0.1;
};

// Reads the settings of an options map. A value of the wrong type raises
// "加载DAC配置失败: {0}". The supply voltage never goes below 1 mV (the
// waveforms divide by it); a maximum below its minimum is raised to it.
DacSettings readSettings(const QVariantMap &options);

}  // namespace dac_options

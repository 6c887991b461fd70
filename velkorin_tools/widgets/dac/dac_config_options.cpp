/*
 * Turns the DAC entry of a device feature list into the settings a panel starts with.
 * getDacConfigOptions() reads the bundled list, getDacConfigOptionsFrom() picks the model's option
 * map or the built-in one, and readSettings() turns such a map into numbers and channels. A key
 * missing from the map falls back to the default in DacSettings, while a value of the wrong kind
 * throws an error with the shared failure text.
 */
#include "widgets/dac/dac_config_options.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/common/feature_list.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace dac_options {

namespace {

using vkt::features::Json;

QString failure(const QString &why) { return l10n::tr("加载DAC配置失败: {0}", {why}); }

QVariant toVariant(const Json &v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return QVariant::fromValue<qlonglong>(v.get<long long>());
    if (v.is_number_float()) return v.get<double>();
    // The key stays in the map with an invalid value, so the readers below reject a null instead
    // of using their fallback.
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump());  // arrays and objects: kept as their text
}

// A whole number that fits an int.
int intOption(const QVariantMap &m, const char *key, int fallback) {
    const QString k = QString::fromUtf8(key);
    if (!m.contains(k)) return fallback;
    const QVariant v = m.value(k);
    bool ok = false;
    double d = 0;
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
        v.typeId() == QMetaType::Double)
        d = v.toDouble(&ok);
    // A double holds every int exactly, so the range test is precise and the cast below cannot
    // overflow: 128.0 passes as 128, while 128.5 and 3000000000 throw.
    if (!ok || !std::isfinite(d) || d != std::floor(d) || d < INT32_MIN || d > INT32_MAX)
        throw ToolError::exception(failure(QStringLiteral("%1: %2").arg(k, v.toString())));
    return static_cast<int>(d);
}

// Same rules as intOption(), but fractions and values beyond int are allowed; infinities and NaN
// still throw.
double doubleOption(const QVariantMap &m, const char *key, double fallback) {
    const QString k = QString::fromUtf8(key);
    if (!m.contains(k)) return fallback;
    const QVariant v = m.value(k);
    bool ok = false;
    double d = 0;
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
        v.typeId() == QMetaType::Double)
        d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        throw ToolError::exception(failure(QStringLiteral("%1: %2").arg(k, v.toString())));
    return d;
}

// A maximum below the minimum is raised to it (10 and 5 give 10 and 10) and the step is at least
// 1. The start value is returned as read; readSettings() clamps it for the supply.
IntLimits intLimits(const QVariantMap &m, const char *value, const char *minimum,
                    const char *maximum, const char *step, IntLimits fallback) {
    IntLimits l;
    l.value = intOption(m, value, fallback.value);
    l.minimum = intOption(m, minimum, fallback.minimum);
    l.maximum = std::max(l.minimum, intOption(m, maximum, fallback.maximum));
    l.step = std::max(1, intOption(m, step, fallback.step));
    return l;
}

}  // namespace

QVariantMap builtInOptions() {
    using l10n::tr;
    return {
        {tr("通道索引"), QStringLiteral("0")},
        {tr("电源电压默认值"), 5000},
        {tr("电源电压最小值"), 1800},
        {tr("电源电压最大值"), 5000},
        {tr("电源电压步进值"), 1},
        {tr("波形点数默认值"), 128},
        {tr("波形点数最小值"), 1},
        {tr("波形点数最大值"), 128},
        {tr("波形点数步进值"), 2},
        {tr("波形幅值默认值"), 5000},
        {tr("波形幅值最小值"), 0},
        {tr("波形幅值最大值"), 5000},
        {tr("波形幅值步进值"), 1},
        {tr("间隔时间默认值"), 1},
        {tr("间隔时间最小值"), 0.1},
        {tr("间隔时间最大值"), 1000000},
        {tr("间隔时间步进值"), 0.1},
    };
}

QVariantMap getDacConfigOptionsFrom(const QByteArray &featureList, const QString &model) {
    const vkt::features::ParsedList parsed = vkt::features::parseFeatureList(featureList);
    if (!parsed.entries) throw ToolError::exception(failure(parsed.error));
    const Json *functions = vkt::features::matchDeviceFeatures(*parsed.entries, model.trimmed());
    // No match for the model, no "dac" map or no "args" gives the whole built-in set; an "args" of
    // another type throws instead.
    if (functions == nullptr || !functions->is_object()) return builtInOptions();
    const auto dac = functions->find("dac");
    if (dac == functions->end() || !dac->is_object()) return builtInOptions();
    const auto args = dac->find("args");
    if (args == dac->end()) return builtInOptions();
    if (!args->is_object())
        throw ToolError::exception(failure(QStringLiteral("\"args\" is not a map")));
    QVariantMap out;
    for (auto it = args->begin(); it != args->end(); ++it)
        out.insert(QString::fromStdString(it.key()), toVariant(*it));
    return out;
}

QVariantMap getDacConfigOptions(const QString &model) {
    QFile file(QStringLiteral(":/assets/config/device_features.json"));
    if (!file.open(QIODevice::ReadOnly)) throw ToolError::exception(failure(file.errorString()));
    return getDacConfigOptionsFrom(file.readAll(), model);
}

DacSettings readSettings(const QVariantMap &m) {
    DacSettings s;
    const QString channelKey = QStringLiteral("通道索引");
    if (m.contains(channelKey)) {
        const QVariant v = m.value(channelKey);
        // A number is a single channel, so 3 gives the list "3"; the text "0,1" gives "0" and "1"
        // and starts at "0".
        if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::LongLong &&
            v.typeId() != QMetaType::Int)
            throw ToolError::exception(
                failure(QStringLiteral("%1: %2").arg(channelKey, v.toString())));
        // Items as the list has them (not trimmed); the first one starts.
        s.channels = v.toString().split(QLatin1Char(','));
        // split() returns at least one item even for empty text, so first() has one to take.
        s.channel = s.channels.first();
    }
    s.supply = intLimits(m, "电源电压默认值", "电源电压最小值", "电源电压最大值", "电源电压步进值",
                         s.supply);
    // The waveforms divide by the supply voltage.
    s.supply.minimum = std::max(1, s.supply.minimum);
    // Raising the minimum to 1 can pass the maximum (0 and 0 become 1 and 1), and clamp() needs
    // them in order; a value of 5000 with a maximum of 3300 then starts at 3300.
    s.supply.maximum = std::max(s.supply.minimum, s.supply.maximum);
    s.supply.value = std::clamp(s.supply.value, s.supply.minimum, s.supply.maximum);
    s.points = intLimits(m, "波形点数默认值", "波形点数最小值", "波形点数最大值", "波形点数步进值",
                         s.points);
    s.amplitude = intLimits(m, "波形幅值默认值", "波形幅值最小值", "波形幅值最大值",
                            "波形幅值步进值", s.amplitude);
    // The interval is read apart from intLimits() because it takes fractions such as 0.1.
    s.interval = doubleOption(m, "间隔时间默认值", s.interval);
    s.intervalMinimum = doubleOption(m, "间隔时间最小值", s.intervalMinimum);
    s.intervalMaximum =
        std::max(s.intervalMinimum, doubleOption(m, "间隔时间最大值", s.intervalMaximum));
    s.intervalStep = doubleOption(m, "间隔时间步进值", s.intervalStep);
    return s;
}

}  // namespace dac_options

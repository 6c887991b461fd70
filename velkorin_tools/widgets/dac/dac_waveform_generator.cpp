/*
 * Computes DAC codes from a waveform type and voltages in mV. generateWaveform picks a generator
 * by the type's text; sine, triangle, square and sawtooth only hand a shape function to shaped,
 * which scales it to millivolts, limits it to the supply range and converts each point with
 * voltageToCode. A fixed voltage repeats one code, and custom codes skip the voltage step.
 */
#include "widgets/dac/dac_waveform_generator.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace dac_waveform {

namespace {

void checkSupply(int supply) {
    if (supply < 1)
        throw ToolError::range(l10n::tr("电源电压必须至少为 1 mV（当前 {0} mV）", {supply}));
}

void checkPoints(int points) {
    if (points > kMaxPoints)
        throw ToolError::range(l10n::tr("波形点数不能超过 {0}（当前 {1}）", {kMaxPoints, points}));
}

// The shaped waveforms share everything but the shape s(i) in -1..1.
QList<int> shaped(int points, int offset, int amplitude, int supply,
                  const std::function<double(int, double)> &shape) {
    checkSupply(supply);
    checkPoints(points);
    QList<int> codes;
    if (points <= 0) return codes;
    codes.reserve(points);
    const int half = amplitude / 2;  // truncated: 3001 gives 1500
    // The offset is the low end of the swing, not its middle: offset 1000 and amplitude 2000 give
    // half 1000 and base 2000, so the shape runs between 1000 and 3000 mV. The 64-bit sum keeps a
    // large offset from overflowing int.
    const long long base = static_cast<long long>(offset) + half;
    for (int i = 0; i < points; ++i) {
        const double t = static_cast<double>(i) / points;
        const double v = half * shape(i, t) + static_cast<double>(base);
        // Points outside the supply range are cut flat, not refused. checkSupply has already
        // ensured that 0 is not above supply, which std::clamp requires.
        const long long mv = std::clamp<long long>(std::llround(v), 0, supply);
        codes.append(voltageToCode(mv, supply));
    }
    return codes;
}

}  // namespace

const QStringList &types() {
    static const QStringList all{QStringLiteral("正弦波"),   QStringLiteral("三角波"),
                                 QStringLiteral("方波"),     QStringLiteral("锯齿波"),
                                 QStringLiteral("固定电压"), QStringLiteral("自定义")};
    return all;
}

int voltageToCode(long long millivolts, int supply) {
    checkSupply(supply);
    // 2500 mV at a 5000 mV supply is 2047.5 and becomes 2048.
    return static_cast<int>(std::llround(static_cast<double>(millivolts * kMaxCode) / supply));
}

QList<int> generateSineWave(int points, int offset, int amplitude, int supply) {
    return shaped(points, offset, amplitude, supply, [points](int i, double) {
        return std::sin(i * 2.0 * std::numbers::pi / points);
    });
}

QList<int> generateTriangleWave(int points, int offset, int amplitude, int supply) {
    // Starts at the bottom: t = 0 gives -1, 0.25 gives 0, 0.5 the peak 1, and 0.75 gives 0 again.
    return shaped(points, offset, amplitude, supply,
                  [](int, double t) { return t < 0.5 ? 4 * t - 1 : 3 - 4 * t; });
}

QList<int> generateSquareWave(int points, int offset, int amplitude, int supply) {
    // With an odd count the high part is one point longer: 5 points give 3 high and 2 low.
    return shaped(points, offset, amplitude, supply,
                  [](int, double t) { return t < 0.5 ? 1.0 : -1.0; });
}

QList<int> generateSawtoothWave(int points, int offset, int amplitude, int supply) {
    // t stays below 1, so the ramp ends one step short of the top: 4 points give -1, -0.5, 0, 0.5.
    return shaped(points, offset, amplitude, supply, [](int, double t) { return 2 * t - 1; });
}

QList<int> generateFixedVoltage(int points, int offset, int supply) {
    checkSupply(supply);
    checkPoints(points);
    const int code = voltageToCode(std::clamp(offset, 0, supply), supply);
    return points > 0 ? QList<int>(points, code) : QList<int>();
}

QList<int> generateCustomWaveform(const QList<int> &customCodes, int offset, int supply) {
    if (customCodes.isEmpty())
        return generateSineWave(kFallbackPoints, offset, kFallbackAmplitude, supply);
    checkSupply(supply);
    QList<int> codes;
    codes.reserve(customCodes.size());
    // These are codes already, so supply does not scale them; offset only matters for the fallback
    // sine.
    for (int c : customCodes) codes.append(std::clamp(c, 0, kMaxCode));
    return codes;
}

QList<int> generateWaveform(const QString &type, int points, int offset, int amplitude, int supply,
                            const QList<int> &customCodes) {
    if (type == QStringLiteral("三角波"))
        return generateTriangleWave(points, offset, amplitude, supply);
    if (type == QStringLiteral("方波"))
        return generateSquareWave(points, offset, amplitude, supply);
    if (type == QStringLiteral("锯齿波"))
        return generateSawtoothWave(points, offset, amplitude, supply);
    if (type == QStringLiteral("固定电压")) return generateFixedVoltage(points, offset, supply);
    if (type == QStringLiteral("自定义"))
        return generateCustomWaveform(customCodes, offset, supply);
    return generateSineWave(points, offset, amplitude, supply);
}

}  // namespace dac_waveform

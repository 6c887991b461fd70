// The DAC panel's waveforms as 12-bit codes: 0 stands for 0 mV, 4095 for
// the supply voltage. The start worker and the panel's preview use the same
// functions, so the board gets what the preview shows.
//
// Types (their texts are the dropdown's items and travel to the worker):
// "正弦波" sine, "三角波" triangle, "方波" square, "锯齿波" sawtooth,
// "固定电压" fixed voltage, "自定义" custom; any other text is a sine.
//
// Every generator refuses a supply voltage below 1 mV before dividing by
// it, and a point count above kMaxPoints (a negative count gives no codes).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace dac_waveform {

constexpr int kMaxCode = 4095;
constexpr int kMaxPoints = 65536;
// Custom waveform without codes: a sine of this many points and amplitude.
constexpr int kFallbackPoints = 128;
constexpr int kFallbackAmplitude = 3300;

// The six type texts, in the dropdown's order.
const QStringList &types();
inline QString sineType() { return QStringLiteral("正弦波"); }
inline QString customType() { return QStringLiteral("自定义"); }

// A voltage (mV, already within 0..supply) as a code: v × 4095 / supply,
// to the nearest integer, halves away from zero.
int voltageToCode(long long millivolts, int supply);

QList<int> generateWaveform(const QString &type, int points, int offset, int amplitude, int supply,
                            const QList<int> &customCodes = {});
QList<int> generateSineWave(int points, int offset, int amplitude, int supply);
QList<int> generateTriangleWave(int points, int offset, int amplitude, int supply);
QList<int> generateSquareWave(int points, int offset, int amplitude, int supply);
QList<int> generateSawtoothWave(int points, int offset, int amplitude, int supply);
QList<int> generateFixedVoltage(int points, int offset, int supply);
// Each code clamped to 0..4095; no codes: the fallback sine.
QList<int> generateCustomWaveform(const QList<int> &customCodes, int offset, int supply);

}  // namespace dac_waveform

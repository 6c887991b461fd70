// The result lines of the IO speed test: the total time and the time per
// exchange in the unit that suits them, in the active language.
#pragma once

#include <QString>

#include <cstdint>

namespace io_speed {

// t microseconds: seconds (2 decimals) from 1,000,000, microseconds (whole)
// below 1,000, milliseconds (2 decimals) between.
QString formatTotal(std::int64_t micros);
// a microseconds per exchange: milliseconds (2 decimals) from 1,000,
// microseconds (1 decimal) below.
QString formatAverage(double micros);
// "{label}：总耗时 {total}，平均 {average}".
QString resultLine(const QString &label, std::int64_t elapsedMicros, std::int64_t times);

}  // namespace io_speed

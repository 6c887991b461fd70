/*
 * Picks a unit from the raw microsecond value and puts the rounded number into a translated
 * template; resultLine combines the other two.
 */
#include "widgets/io_speed/io_speed_format.h"

#include "l10n/l10n.h"

namespace io_speed {

using l10n::tr;

QString formatTotal(std::int64_t t) {
    if (t >= 1000000) return tr("{0} 秒", {QString::number(double(t) / 1e6, 'f', 2)});
    if (t < 1000) return tr("{0} 微秒", {QString::number(t)});
    return tr("{0} 毫秒", {QString::number(double(t) / 1e3, 'f', 2)});
}

QString formatAverage(double a) {
    if (a >= 1000) return tr("{0} 毫秒/次", {QString::number(a / 1e3, 'f', 2)});
    return tr("{0} 微秒/次", {QString::number(a, 'f', 1)});
}

QString resultLine(const QString &label, std::int64_t elapsed, std::int64_t times) {
    // With no exchanges the average is 0.0 instead of a division by zero; 2500 over 1000 gives
    // 2.5.
    const double average = times > 0 ? double(elapsed) / double(times) : 0.0;
    return tr("{0}：总耗时 {1}，平均 {2}", {label, formatTotal(elapsed), formatAverage(average)});
}

}  // namespace io_speed

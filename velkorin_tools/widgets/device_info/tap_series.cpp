/*
 * Each tap is timed against the one before, so 0, 500, 1000 completes a series.
 */
#include "widgets/device_info/tap_series.h"

bool TapSeries::tap(qint64 msecs) {
    if (!last_ || msecs - *last_ > kMaxGapMsecs || msecs < *last_)
        count_ = 1;
    else
        ++count_;
    last_ = msecs;
    if (count_ < kTapsNeeded) return false;
    count_ = 0;
    return true;
}

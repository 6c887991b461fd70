// Counts taps that follow each other closely: the third tap of a series whose
// taps are at most 600 ms apart completes it, and the next tap starts a new
// series. Times are milliseconds on any steady clock.
#pragma once

#include <QtGlobal>

#include <optional>

class TapSeries {
  public:
    static constexpr qint64 kMaxGapMsecs = 600;
    static constexpr int kTapsNeeded = 3;

    // Records a tap at `msecs`; true when it completes a series.
    bool tap(qint64 msecs);
    int count() const { return count_; }

  private:
    int count_ = 0;
    std::optional<qint64> last_;
};

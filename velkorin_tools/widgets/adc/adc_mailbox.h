// What one ADC run's sampler and its panel share, and nothing else: the
// codes read but not yet taken by the panel, and the panel's request to stop.
//
// The sampler reads far faster than a person can look: instead of one queued
// message per cycle (which would pile up while the interface is busy), it
// puts each cycle's codes here and tells the panel only when nothing was
// waiting; the panel takes everything at once. What waits per channel is
// bounded (the panel keeps only the last AdcSampleRing::kCapacity anyway), so
// a slow interface costs old samples, never memory. Thread-safe.
#pragma once

#include <QList>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

class AdcMailbox {
  public:
    static constexpr int kChannels = 8;
    // Per channel, at most this many codes wait (the newest ones).
    static constexpr std::size_t kMaxWaiting = 2000;

    using Batch = std::array<std::vector<int>, kChannels>;

    // Sampler: one channel's codes of a cycle, in order. Returns true when the
    // panel has to be told (nothing of an earlier cycle waits for it).
    bool put(int channel, const QList<int> &codes);
    // Panel: moves everything waiting into `batch` (whose vectors it clears
    // first and gives back as spare room), oldest first per channel. Returns
    // the number of codes taken.
    std::size_t take(Batch &batch);

    // The panel asks the sampler to stop; the sampler looks between reads.
    void requestStop() { stop_.store(true); }
    bool stopRequested() const { return stop_.load(); }

  private:
    std::mutex mutex_;
    Batch waiting_;      // guarded by mutex_
    bool told_ = false;  // guarded by mutex_: a notice is on its way
    std::atomic<bool> stop_{false};
};

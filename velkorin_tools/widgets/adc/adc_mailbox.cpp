/*
 * Holds codes between the sampler's put and the panel's take; told_ is set by the first put and
 * cleared by take, so the next put announces again.
 */
#include "widgets/adc/adc_mailbox.h"

#include <algorithm>

bool AdcMailbox::put(int channel, const QList<int> &codes) {
    if (channel < 0 || channel >= kChannels || codes.isEmpty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> &w = waiting_[static_cast<std::size_t>(channel)];
    w.insert(w.end(), codes.begin(), codes.end());
    // Cutting to half leaves room: 2001 waiting codes become the newest 1000, and one-by-one puts
    // reach the next cut only after 1001 more.
    if (w.size() > kMaxWaiting)
        w.erase(w.begin(), w.end() - static_cast<std::ptrdiff_t>(kMaxWaiting / 2));
    const bool tell = !told_;
    told_ = true;
    return tell;
}

std::size_t AdcMailbox::take(Batch &batch) {
    for (std::vector<int> &v : batch) v.clear();
    std::size_t n = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t c = 0; c < batch.size(); ++c) {
        // A swap: the panel's cleared vectors become the next spare room.
        batch[c].swap(waiting_[c]);
        n += batch[c].size();
    }
    told_ = false;
    return n;
}

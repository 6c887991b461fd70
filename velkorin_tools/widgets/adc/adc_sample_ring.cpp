/*
 * Appends by overwriting in place: below capacity a code goes to the slot after the newest, at
 * capacity it replaces the oldest and start_ moves on.
 */
#include "widgets/adc/adc_sample_ring.h"

void AdcSampleRing::append(const int *codes, std::size_t count) {
    if (count >= static_cast<std::size_t>(kCapacity)) {
        // Only the newest kCapacity survive: copy those and start afresh.
        codes += count - kCapacity;
        for (int i = 0; i < kCapacity; ++i) data_[static_cast<std::size_t>(i)] = codes[i];
        start_ = 0;
        size_ = kCapacity;
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (size_ < kCapacity) {
            data_[static_cast<std::size_t>((start_ + size_) % kCapacity)] = codes[k];
            ++size_;
        } else {
            data_[static_cast<std::size_t>(start_)] = codes[k];
            // With start_ at 999, the oldest code is now the one in slot 0.
            start_ = (start_ + 1) % kCapacity;
        }
    }
}

// The samples the ADC panel keeps of one channel: the last kCapacity codes,
// oldest first, in storage allocated once. Appending never allocates; when
// the ring is full the oldest codes make room.
#pragma once

#include <array>
#include <cstddef>

class AdcSampleRing {
  public:
    static constexpr int kCapacity = 1000;

    int size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    void clear() {
        start_ = 0;
        size_ = 0;
    }
    // Appends `count` codes in order (only the last kCapacity of them matter).
    void append(const int *codes, std::size_t count);
    // The i-th kept code, 0 being the oldest.
    double at(int i) const { return data_[static_cast<std::size_t>((start_ + i) % kCapacity)]; }
    double last() const { return at(size_ - 1); }
    // Where the codes live; the same address for the ring's whole life.
    const double *storage() const { return data_.data(); }

  private:
    std::array<double, kCapacity> data_{};
    int start_ = 0;  // index of the oldest code
    int size_ = 0;
};

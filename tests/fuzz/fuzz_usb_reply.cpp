// USB reply check and decipher: every read of the exchange returns the fuzz
// input as the board's reply frame.
//
// Input: byte 0 selects the reply capacity; the rest is the reply frame.
#include <vector>

#include "frame.h"
#include "fuzz_common.h"

namespace {
// Serial number of the stand-in board; the seed corpus is enciphered with its key.
constexpr int32_t kSn = 20240611;
constexpr uint8_t kCls = 0x01;
constexpr uint8_t kSub = 0x02;
constexpr int kCaps[8] = {0, 1, 4, 8, 16, 64, 256, 4096};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int cap = kCaps[data[0] & 7];
    std::vector<uint8_t> frame(data + 1, data + size);
    fuzz::use_input(frame.data(), frame.size(), 0, true);

    vk_device_t *dev = fuzz::make_record(VK_DEV_USB, kSn);
    std::vector<uint8_t> reply(static_cast<size_t>(cap));
    uint32_t got = 0xFFFFFFFFu;
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    int rc = UsbFrame_Transfer(dev, kCls, kSub, payload, sizeof payload,
                               cap > 0 ? reply.data() : nullptr, cap, &got, 50);
    if (rc == 0) FUZZ_CHECK(got <= static_cast<uint32_t>(cap));
    FUZZ_CHECK(rc <= 0);
    delete dev;
    return 0;
}

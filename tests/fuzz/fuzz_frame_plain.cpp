// Plain-frame parser (network and serial-link boards): the reply stream of one
// exchange comes from the fuzz input, cut into reads of a size the input picks.
//
// Input: byte 0 selects the record type (bit 0), the reply capacity (bits 1-3)
// and the read size (bits 4-7); the rest is what the board sends.
#include <vector>

#include "frame.h"
#include "fuzz_common.h"

namespace {
constexpr uint8_t kCls = 0x01;
constexpr uint8_t kSub = 0x02;
constexpr int kCaps[8] = {0, 1, 4, 8, 16, 64, 256, 4096};
constexpr size_t kChunks[16] = {0, 1, 2, 3, 5, 7, 8, 13, 16, 31, 64, 100, 255, 512, 1024, 4096};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    const int type = (ctl & 1) ? VK_DEV_SERIAL : VK_DEV_NET;
    const int cap = kCaps[(ctl >> 1) & 7];
    // Exactly `size - 1` bytes of input: any read past them is caught.
    std::vector<uint8_t> stream(data + 1, data + size);
    fuzz::use_input(stream.data(), stream.size(), kChunks[ctl >> 4], false);

    vk_device_t *dev = fuzz::make_record(type, 1234);
    // The reply buffer is exactly the capacity, so a write past it is caught.
    std::vector<uint8_t> reply(static_cast<size_t>(cap));
    uint32_t got = 0xFFFFFFFFu;
    const uint8_t payload[3] = {0x10, 0x20, 0x30};
    int rc = frame_comm_transfer(dev, kCls, kSub, payload, sizeof payload,
                                 cap > 0 ? reply.data() : nullptr, cap, &got, 50);
    if (rc == 0) FUZZ_CHECK(got <= static_cast<uint32_t>(cap));
    FUZZ_CHECK(rc <= 0);
    delete dev;
    return 0;
}

// Link-settings replies: MISC_GetLinkUart and MISC_SetLinkUart against a
// registered stand-in board whose replies are the fuzz input.
//
// Input: byte 0 picks the export (bit 0) and the read size (bits 4-7); the
// rest is what the board sends.
#include <mutex>
#include <vector>

#include "fuzz_common.h"

namespace {
constexpr int32_t kSn = 424242;
constexpr size_t kChunks[16] = {0, 1, 2, 3, 5, 7, 8, 13, 16, 31, 64, 100, 255, 512, 1024, 4096};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    // A network-type record: the host side has no port to follow, so only
    // the reply handling runs.
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_list_add(fuzz::make_record(VK_DEV_NET, kSn));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    fuzz::use_input(stream.data(), stream.size(), kChunks[ctl >> 4], false);
    if (ctl & 1) {
        const int rc = MISC_SetLinkUart(kSn, 115200, 0, 1, 0);
        FUZZ_CHECK(rc <= 0);
    } else {
        uint32_t baud = 0;
        int32_t parity = -7, stop = -7, flow = -7;
        const int rc = MISC_GetLinkUart(kSn, &baud, &parity, &stop, &flow);
        FUZZ_CHECK(rc <= 0);
        // Every value comes from one byte (or four for the rate) of the reply.
        if (rc == 0)
            FUZZ_CHECK(parity >= 0 && parity <= 255 && stop >= 0 && stop <= 255 && flow >= 0 &&
                       flow <= 255);
    }
    return 0;
}

// Discovery reply handler: the text of one UDP reply, as the scan hands it over.
//
// Input: byte 0 is the request's code byte; the rest is the datagram.
#include <cstring>
#include <memory>
#include <mutex>

#include "fuzz_common.h"
#include "netdev.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t code = data[0];
    // The datagram exactly as received: no terminator after it, so a parser
    // that reads on past the datagram is caught (new char[0] is a valid,
    // zero-size block, as a receive buffer is never null).
    const size_t n = size - 1;
    std::unique_ptr<char[]> text(new char[n]);
    if (n > 0) std::memcpy(text.get(), data + 1, n);
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    int32_t sn = 0;
    int rc = netdev_get_info(text.get(), n, 0x0AD50702u, code, &sn);
    FUZZ_CHECK(rc == 0 || rc == VK_ERR_NO_MEMORY || rc == VK_ERR_PARAM || rc == VK_ERR_NET_CHECK ||
               rc == VK_ERR_NET_JSON);
    if (rc == 0) {
        // The registered record carries terminated texts of bounded length.
        vk_device_t *dev = vk_list_get_handle(sn);
        FUZZ_CHECK(dev != nullptr && dev->type == VK_DEV_NET);
        FUZZ_CHECK(memchr(dev->net.model, 0, sizeof dev->net.model) != nullptr);
        FUZZ_CHECK(memchr(dev->net.sw_version, 0, sizeof dev->net.sw_version) != nullptr);
        FUZZ_CHECK(memchr(dev->net.hw_version, 0, sizeof dev->net.hw_version) != nullptr);
        FUZZ_CHECK(memchr(dev->net.busy_peer, 0, sizeof dev->net.busy_peer) != nullptr);
    }
    vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
    return 0;
}

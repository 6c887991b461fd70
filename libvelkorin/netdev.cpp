// Network transport: its table of operations, the records it builds and the
// connect-on-demand hook. Discovery, the busy query, the connection and the
// exports live in the netdev_*.cpp files beside this one.
#include "netdev.h"

#include <atomic>
#include <mutex>
#include <new>

#include "netdev_internal.h"
#include "utils.h"
#include "vsockets.h"

namespace {

std::atomic<uint64_t> g_next_ext_id{1};
std::atomic<netdev_connect_fn> g_connect{nullptr};

}  // namespace

// Builds a new network record (not yet linked).
vk_device_t *netdev_new_record() {
    auto *dev = new (std::nothrow) vk_device_t();
    if (dev == nullptr) return nullptr;
    auto *ext = new (std::nothrow) NetExt();
    if (ext == nullptr) {
        delete dev;
        return nullptr;
    }
    ext->id = g_next_ext_id.fetch_add(1);
    dev->type = VK_DEV_NET;
    dev->net.sock = VK_INVALID_SOCKET;
    dev->net.ext = ext;
    dev->ops = &netdev_ops;
    return dev;
}

VK_HOT NetExt *netdev_ext(vk_device_t *dev) {
    if (dev == nullptr || dev->type != VK_DEV_NET) return nullptr;
    if (dev->net.ext == nullptr) {
        auto *ext = new (std::nothrow) NetExt();
        if (ext == nullptr) return nullptr;
        ext->id = g_next_ext_id.fetch_add(1);
        dev->net.ext = ext;
    }
    return static_cast<NetExt *>(dev->net.ext);
}

int netdev_module_init() {
    static std::once_flag hook_once;
    std::call_once(hook_once, [] { netdev_set_connect_hook(netdev_connect_by_sn); });
    return vs_init();
}

void netdev_set_connect_hook(netdev_connect_fn fn) { g_connect.store(fn); }

VK_HOT bool netdev_connected(const vk_device_t *dev) { return dev->net.sock != VK_INVALID_SOCKET; }

int netdev_connect_on_demand(int32_t sn) {
    netdev_connect_fn fn = g_connect.load();
    return fn != nullptr ? fn(sn) : VK_ERR_NET_SOCKET;
}

VK_HOT void netdev_exchanged(vk_device_t *dev, int rc) {
    // Any successful exchange counts as traffic for the heartbeat.
    if (rc == 0) dev->net.idle_ms = 0;
}

// The network transport: plain framing on link 0x00 over a TCP connection made
// on demand. A reply that may still come is never awaited: the connection is
// replaced instead (see netdev_prepare_exchange).
const vk_dev_ops_t netdev_ops = {
    .open = netdev_open,
    .close = netdev_close,
    .wr_prepare = nullptr,
    .write = netdev_write,
    .read = netdev_read,
    .connected = netdev_connected,
    .connect = netdev_connect_on_demand,
    .exchanged = netdev_exchanged,
    .framing = vk_framing::plain,
    .link = 0x00,
    .crc_low_first = false,
    .settles = false,
};

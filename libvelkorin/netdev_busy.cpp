// Network transport, busy query: asks one board by unicast whether another
// host holds its TCP port, before the record is connected.
#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>

#include "idebug.h"
#include "netdev.h"
#include "netdev_internal.h"
#include "utils.h"
#include "vsockets.h"

namespace {

// Bounds the whole wait for replies, not each one: a datagram rejected after 150 ms leaves about
// 50 ms for the next.
constexpr int kBusyQueryMs = 200;

}  // namespace

// Holds the registry lock only to copy the address and later to store the result, not during the
// network wait, so the record is looked up afresh by serial number each time.
void netdev_query_busy(int32_t sn) {
    uint8_t ip_bytes[4];
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr || dev->type != VK_DEV_NET) return;
        std::memcpy(ip_bytes, dev->net.ip, 4);
    }
    char ip[16];
    format_ipv4(ip_bytes, ip, sizeof ip);
    const uint8_t code = netdev_draw_code();
    uint8_t req[NETDEV_DISCOVERY_LEN];
    netdev_build_request(code, req);
    SockGuard s(vs_socket_create(VS_SOCK_UDP, nullptr, 0));
    if (!s.valid()) return;
    vs_socket_set_timeout(s.get(), kBusyQueryMs);
    // A failed send leaves the earlier busy state as it was, unlike a silent board, which is
    // marked not busy at the end.
    if (vs_udp_sendto(s.get(), req, NETDEV_DISCOVERY_LEN, ip, NETDEV_DISCOVERY_PORT) <= 0) return;

    bool matched = false;
    const uint32_t end = utils_get_systime_ms() + kBusyQueryMs;
    char buf[NETDEV_REPLY_MAX + 1];
    while (!matched) {
        const uint32_t now = utils_get_systime_ms();
        if (utils_deadline_passed(now, end)) break;
        int r = vs_socket_wait(s.get(), 0, utils_ms_left(now, end));
        if (r <= 0) break;
        vs_endpoint_t from{};
        int n = vs_udp_recvfrom(s.get(), buf, NETDEV_REPLY_MAX, &from);
        if (n <= 0) continue;
        // The buffer has one byte more than the receive limit: a 511-byte reply puts the
        // terminator at buf[511], its last element.
        buf[n] = '\0';
        // Only the queried board itself may answer: its address, the query
        // port, and a check code proving it saw this request.
        if (std::strcmp(from.ip, ip) != 0 || from.port != NETDEV_DISCOVERY_PORT) continue;
        JsonPtr root = netdev_parse_json(buf, static_cast<size_t>(n), nullptr);
        if (!root || !cJSON_IsObject(root.get())) continue;
        double v = 0;
        // Compared as doubles, so an oversized number is not truncated into a match: 4294967297
        // does not pass for 1.
        if (!netdev_json_integer(cJSON_GetObjectItemCaseSensitive(root.get(), "sn"), &v) || v != sn)
            continue;
        if (netdev_reply_check_code(root.get()) != netdev_check_code(code, sn)) continue;
        const cJSON *busy = cJSON_GetObjectItemCaseSensitive(root.get(), "busy");
        const cJSON *peer = cJSON_GetObjectItemCaseSensitive(root.get(), "peer");
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        // Leaving the loop releases this guard, so the block below can lock the same non-recursive
        // mutex again.
        if (dev == nullptr || dev->type != VK_DEV_NET) break;
        std::memset(dev->net.busy_peer, 0, sizeof(dev->net.busy_peer));
        // A missing or non-numeric "busy" counts as not busy.
        if (cJSON_IsNumber(busy) && busy->valuedouble != 0) {
            dev->net.busy = 1;
            if (cJSON_IsString(peer) && peer->valuestring != nullptr)
                copy_text(dev->net.busy_peer, sizeof(dev->net.busy_peer), peer->valuestring, 31);
        } else {
            dev->net.busy = 0;
        }
        matched = true;
    }
    // Without an accepted reply, any busy state from an earlier query or scan is cleared.
    if (!matched) {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev != nullptr && dev->type == VK_DEV_NET) {
            dev->net.busy = 0;
            std::memset(dev->net.busy_peer, 0, sizeof(dev->net.busy_peer));
        }
    }
}

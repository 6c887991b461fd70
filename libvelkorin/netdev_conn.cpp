// Network transport, connection and reply tracking: the TCP connection of a
// record (made on demand, replaced when dirty or dead), the transport
// operations and the tracker that knows whether a reply may still come.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "frame.h"
#include "idebug.h"
#include "netdev.h"
#include "netdev_heartbeat.h"
#include "netdev_internal.h"
#include "utils.h"
#include "vsockets.h"

namespace {

// A clean connection quiet for this long is checked before it is used again.
constexpr uint32_t kLiveCheckIdleMs = 2;

// Network codes of the transport operations.
constexpr int kNetNoConnection = VK_ERR_NET_NOT_CONNECTED;
constexpr int kNetSendFailed = VK_ERR_NET_SEND;  // the connection is closed too
constexpr int kNetRecvFailed = VK_ERR_NET_RECV;  // timed out or peer closed

// A blocking receive may end this much before or after the time its caller
// has left: the socket's receive time-out is set anew only when it is
// further off.
constexpr int kRecvTimeoutSlackMs = 5;
// Shorter waits use a readiness wait instead of setting the time-out.
constexpr int kMinRecvTimeoutMs = 20;

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

int record_timeout(const vk_device_t *dev) {
    return dev->net.sock_timeout_ms > 0 ? dev->net.sock_timeout_ms : NETDEV_SOCK_TIMEOUT_MS;
}

// A TCP connection to (ip, port) bounded by timeout_ms; the socket layer's
// codes are mapped to the network codes.
int make_connection(int32_t sn, const char *ip, int port, int timeout_ms, vs_socket_t *out) {
    SockGuard s(vs_socket_create(VS_SOCK_TCP, nullptr, 0));
    if (!s.valid()) {
        VK_LOG(VK_LOG_ERROR, "Failed to create TCP socket for device SN=%d", sn);
        return VK_ERR_NET_SOCKET;
    }
    if (vs_socket_set_timeout(s.get(), NETDEV_SOCK_TIMEOUT_MS) != VS_OK)
        VK_LOG(VK_LOG_WARNING, "Failed to set socket timeout for device SN=%d", sn);
    int rc = vs_tcp_connect_timeout(s.get(), ip, port, timeout_ms);
    if (rc != VS_OK) {
        VK_LOG(VK_LOG_ERROR, "Failed to connect to device SN=%d (%s:%d), error: %d", sn, ip, port,
               rc);
        return VK_ERR_NET_CONNECT;
    }
    *out = s.release();
    return 0;
}

// Replaces the record's connection by a new one (record lock held): used when
// the old one is dead or may still carry a late reply.
int reconnect_locked(vk_device_t *dev, int timeout_ms) {
    char ip[16];
    format_ipv4(dev->net.ip, ip, sizeof ip);
    if (dev->net.sock != VK_INVALID_SOCKET) vs_socket_close(dev->net.sock);
    dev->net.sock = VK_INVALID_SOCKET;
    netdev_track_reset(netdev_ext(dev));
    // A new connection owes nothing.
    dev->replies_owed = 0;
    VK_LOG(VK_LOG_INFO, "Reconnecting to device SN=%d (%s:%d)", dev->sn, ip, dev->net.port);
    vs_socket_t s = VS_INVALID_SOCKET;
    int rc = make_connection(dev->sn, ip, dev->net.port, timeout_ms, &s);
    if (rc != 0) return rc;
    dev->net.sock = s;
    dev->net.sock_timeout_ms = NETDEV_SOCK_TIMEOUT_MS;
    return 0;
}

}  // namespace

// Resets the reply tracker of a connection.
void netdev_track_reset(NetExt *ext) {
    if (ext == nullptr) return;
    ext->awaiting = false;
    ext->track_buf.clear();
    ext->rcv_timeout_ms = -1;
}

int netdev_add_with_ip(const char *ip, int32_t *sn_out) {
    if (ip == nullptr || sn_out == nullptr) return VK_ERR_PARAM;
    uint32_t addr = 0;
    if (!vs_parse_ipv4(ip, &addr) || addr == 0) return VK_ERR_PARAM;
    netdev_module_init();
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    uint8_t ip_bytes[4];
    netdev_store_ip(addr, ip_bytes);
    // An address already registered keeps its one record (and connection):
    // adding it again must not pile up records. It becomes the newest record,
    // so its serial number finds it as a fresh add would.
    if (vk_device_t *known = vk_list_find_net_by_ip(ip_bytes)) {
        vk_list_move_to_tail(known);
        *sn_out = known->sn;
        return 0;
    }
    vk_device_t *dev = netdev_new_record();
    if (dev == nullptr) return VK_ERR_NO_MEMORY;
    dev->sn = 0;
    std::memcpy(dev->net.ip, ip_bytes, 4);
    dev->net.port = NETDEV_ADDED_TCP_PORT;
    vk_list_add(dev);
    *sn_out = 0;
    return 0;
}

int netdev_connect_by_sn(int32_t sn) {
    netdev_module_init();
    char ip[16];
    int port = 0;
    uint64_t id = 0;
    const vk_device_t *target = nullptr;
    {
        vk_locked_record rec(sn);
        vk_device_t *dev = rec.get();
        if (dev == nullptr || dev->type != VK_DEV_NET) return VK_ERR_NOT_FOUND;
        if (dev->net.sock != VK_INVALID_SOCKET) {
            VK_LOG(VK_LOG_DEBUG, "Device SN=%d already connected", sn);
            return 0;
        }
        NetExt *ext = netdev_ext(dev);
        if (ext == nullptr) return VK_ERR_NO_MEMORY;
        id = ext->id;
        format_ipv4(dev->net.ip, ip, sizeof ip);
        port = dev->net.port;
        target = dev;
    }
    VK_LOG(VK_LOG_INFO, "Opening TCP connection to device SN=%d (%s:%d)", sn, ip, port);
    vs_socket_t s = VS_INVALID_SOCKET;
    int rc = make_connection(sn, ip, port, NETDEV_SOCK_TIMEOUT_MS, &s);
    if (rc != 0) return rc;
    SockGuard guard(s);
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_device_t *dev = vk_list_get_handle(sn);
    // The record may have been dropped (and another built with the same serial
    // number) while connecting: install only into the very record read above.
    if (dev == nullptr || dev != target || dev->type != VK_DEV_NET) return VK_ERR_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> rec(dev->lock);
    NetExt *ext = netdev_ext(dev);
    if (ext == nullptr || ext->id != id) return VK_ERR_NOT_FOUND;
    if (dev->net.sock != VK_INVALID_SOCKET) {
        VK_LOG(VK_LOG_DEBUG, "Device SN=%d already connected", sn);
        return 0;
    }
    dev->net.sock = guard.release();
    dev->net.sock_timeout_ms = NETDEV_SOCK_TIMEOUT_MS;
    netdev_track_reset(ext);
    dev->replies_owed = 0;  // a connection made or dropped owes nothing
    VK_LOG(VK_LOG_INFO, "Successfully connected to device SN=%d (%s:%d)", sn, ip, port);
    return 0;
}

int netdev_open(vk_device_t *dev) {
    if (dev == nullptr) return VK_ERR_PARAM;
    // The caller keeps the record alive; the connect itself runs without the
    // record lock, and the check-and-store keeps one socket when two threads
    // connect at once.
    char ip[16];
    int port = 0;
    {
        std::lock_guard<std::recursive_mutex> rec(dev->lock);
        if (dev->net.sock != VK_INVALID_SOCKET) {
            VK_LOG(VK_LOG_DEBUG, "Device SN=%d already connected", dev->sn);
            return 0;
        }
        format_ipv4(dev->net.ip, ip, sizeof ip);
        port = dev->net.port;
    }
    VK_LOG(VK_LOG_INFO, "Opening TCP connection to device SN=%d (%s:%d)", dev->sn, ip, port);
    vs_socket_t s = VS_INVALID_SOCKET;
    int rc = make_connection(dev->sn, ip, port, NETDEV_SOCK_TIMEOUT_MS, &s);
    if (rc != 0) return rc;
    SockGuard guard(s);
    std::lock_guard<std::recursive_mutex> rec(dev->lock);
    if (dev->net.sock != VK_INVALID_SOCKET) {
        VK_LOG(VK_LOG_DEBUG, "Device SN=%d already connected", dev->sn);
        return 0;
    }
    dev->net.sock = guard.release();
    dev->net.sock_timeout_ms = NETDEV_SOCK_TIMEOUT_MS;
    netdev_track_reset(netdev_ext(dev));
    dev->replies_owed = 0;  // a connection made or dropped owes nothing
    VK_LOG(VK_LOG_INFO, "Successfully connected to device SN=%d (%s:%d)", dev->sn, ip, port);
    return 0;
}

int netdev_close(vk_device_t *dev) {
    if (dev == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> rec(dev->lock);
    if (dev->net.sock != VK_INVALID_SOCKET) vs_socket_close(dev->net.sock);
    dev->net.sock = VK_INVALID_SOCKET;
    netdev_track_reset(netdev_ext(dev));
    dev->replies_owed = 0;  // a connection made or dropped owes nothing
    return 0;
}

VK_HOT int netdev_prepare_exchange(vk_device_t *dev, int timeout_ms, NetCheck check) {
    if (dev == nullptr || dev->net.sock == VK_INVALID_SOCKET) return kNetNoConnection;
    NetExt *ext = netdev_ext(dev);
    // An earlier exchange (a different request) ended before its whole reply
    // came: a late reply may still arrive, so start on a fresh connection and
    // an old reply is never taken for the new request's. The frame layer
    // notes what its exchanges owe only when they end, so the attempts of one
    // request share the connection and a late reply to an earlier attempt
    // still answers it.
    if (ext == nullptr || ext->awaiting || dev->replies_owed > 0) {
        if (reconnect_locked(dev, timeout_ms) != 0) return kNetSendFailed;
        return 0;
    }
    // A clean connection carries nothing stale, but the board may have closed
    // it since: a connection that stayed quiet for a while is looked at (and
    // anything queued discarded) before it is used again. Exchanges that
    // follow each other at once skip the look.
    if (check == NetCheck::none) return 0;
    const uint32_t now = utils_get_systime_ms();
    const bool quiet = utils_deadline_passed(now, ext->last_traffic_ms + kLiveCheckIdleMs);
    // The request about to go out is the connection's latest traffic.
    ext->last_traffic_ms = now;
    if (check == NetCheck::when_quiet && !quiet) return 0;
    const int drained = vs_tcp_drain(dev->net.sock);
    if (drained < 0) {
        if (reconnect_locked(dev, timeout_ms) != 0) return kNetSendFailed;
    } else if (drained > 0) {
        VK_LOG(VK_LOG_DEBUG, "Discarded %d stale bytes from device SN=%d", drained, dev->sn);
    }
    return 0;
}

void netdev_track_sent(vk_device_t *dev, const uint8_t *request, uint32_t len) {
    NetExt *ext = netdev_ext(dev);
    if (ext == nullptr) return;
    ext->awaiting = true;
    ext->track_buf.clear();
    ext->want_cls = len >= 4 ? request[2] : 0;
    ext->want_sub = len >= 4 ? request[3] : 0;
}

void netdev_track_received(vk_device_t *dev, const uint8_t *buf, uint32_t n) {
    NetExt *ext = netdev_ext(dev);
    if (ext == nullptr) return;
    ext->last_traffic_ms = utils_get_systime_ms();
    if (!ext->awaiting || n == 0) return;
    // The frame layer's own parser: the reply is in once a whole frame of the
    // request's class and sub-command came (a broken one was still its
    // reply); other frames before it do not count.
    std::vector<uint8_t> &b = ext->track_buf;
    b.insert(b.end(), buf, buf + n);
    PlainReplyRule rule;
    rule.link = netdev_ops.link;
    rule.cls = ext->want_cls;
    rule.sub = ext->want_sub;
    const PlainSearch s = frame_plain_search(b.data(), b.size(), rule);
    if ((s.found == PlainFound::Done || s.found == PlainFound::BadCrc) && !s.tentative) {
        ext->awaiting = false;
        b.clear();
    } else if (s.found == PlainFound::More) {
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(s.settled));
    }
}

VK_HOT int netdev_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                        int timeout_ms) {
    (void)timeout_ms;
    if (dev == nullptr || dev->net.sock == VK_INVALID_SOCKET) {
        VK_LOG(VK_LOG_WARNING, "TCP socket invalid for device SN=%d", dev != nullptr ? dev->sn : 0);
        return kNetNoConnection;
    }
    if (buf == nullptr && len > 0) return VK_ERR_PARAM;
    NetExt *ext = netdev_ext(dev);
    int prc = netdev_prepare_exchange(dev, record_timeout(dev), NetCheck::when_quiet);
    if (prc != 0) return prc;
    uint32_t off = 0;
    while (off < len) {
        int n = vs_tcp_send(dev->net.sock, buf + off, len - off);
        if (n <= 0) {
            VK_LOG(VK_LOG_ERROR, "TCP send failed for device SN=%d, sent=%d os=%d offset=%u len=%u",
                   dev->sn, n, vs_platform_send_os_error(), off, len);
            vs_socket_close(dev->net.sock);
            dev->net.sock = VK_INVALID_SOCKET;
            netdev_track_reset(ext);
            dev->replies_owed = 0;  // a connection made or dropped owes nothing
            return kNetSendFailed;
        }
        off += static_cast<uint32_t>(n);
    }
    if (written != nullptr) *written = len;
    return 0;
}

VK_HOT int netdev_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got,
                       int timeout_ms) {
    if (dev == nullptr || dev->net.sock == VK_INVALID_SOCKET || buf == nullptr || cap == 0)
        return kNetRecvFailed;
    NetExt *ext = netdev_ext(dev);
    // Wait only for the time the caller has left, never the whole socket
    // time-out. The socket's own receive time-out does the waiting when it is
    // that time within a few milliseconds (a blocking receive: one system
    // call); otherwise it is set to the time left, so the next exchange with
    // the same time-out needs no separate wait.
    const int wait_ms = timeout_ms > 0 ? timeout_ms : 0;
    const bool fits = ext != nullptr && ext->rcv_timeout_ms > 0 &&
                      ext->rcv_timeout_ms <= wait_ms + kRecvTimeoutSlackMs &&
                      ext->rcv_timeout_ms + kRecvTimeoutSlackMs >= wait_ms;
    if (!fits) {
        if (wait_ms >= kMinRecvTimeoutMs && ext != nullptr &&
            vs_socket_set_recv_timeout(dev->net.sock, wait_ms) == VS_OK) {
            ext->rcv_timeout_ms = wait_ms;
        } else if (vs_socket_wait(dev->net.sock, 0, wait_ms) <= 0) {
            return kNetRecvFailed;
        }
    }
    int n = vs_tcp_recv(dev->net.sock, buf, cap);
    if (n > 0) {
        // The quiet time is counted from the request (netdev_prepare_exchange):
        // no clock read per receive.
        if (got != nullptr) *got = static_cast<uint32_t>(n);
        return 0;
    }
    if (n == 0) {
        // The board closed its side: keep no dead connection; the next frame
        // reconnects.
        VK_LOG(VK_LOG_WARNING, "Connection closed by device SN=%d", dev->sn);
        vs_socket_close(dev->net.sock);
        dev->net.sock = VK_INVALID_SOCKET;
        netdev_track_reset(ext);
        dev->replies_owed = 0;  // a connection made or dropped owes nothing
    }
    return kNetRecvFailed;
}

void NetDev_Del_CallBack(vk_device_t *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::recursive_mutex> rec(dev->lock);
    if (dev->net.sock != VK_INVALID_SOCKET) {
        vs_socket_close(dev->net.sock);
        dev->net.sock = VK_INVALID_SOCKET;
    }
    heartbeat_stop(dev);
    delete static_cast<NetExt *>(dev->net.ext);
    dev->net.ext = nullptr;
}

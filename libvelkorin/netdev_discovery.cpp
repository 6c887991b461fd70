// Network transport, discovery: the UDP scan of boards on every interface and
// the configured subnets, the reply checks and the scan-subnet list.
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "crc8.h"
#include "idebug.h"
#include "netdev.h"
#include "netdev_internal.h"
#include "utils.h"
#include "vsockets.h"

namespace {

constexpr int kScanWindowMs = 200;
constexpr int kScanQuietMs = 80;
constexpr int kScanExtendMs = 200;
constexpr int kRepliesPerSocket = 8;
// Longest the reply collection may last, however often replies keep coming:
// every reply less than the quiet time after the previous one prolongs the
// window, so a peer repeating its answer would otherwise hold the scan (and
// with it vk_lock, i.e. every export) for as long as it likes.
constexpr int kScanCollectMaxMs = 1000;
constexpr int kMaxScanSockets = 32;
constexpr int kSweepTimeoutMs = 200;
constexpr int kSweepSubnetListenMs = 800;
constexpr int kSweepHostListenMs = 200;
constexpr int kMaxHeartbeatSeconds = 86400;

// The library's own generator: drawing from the host program's rand() would
// disturb (and be disturbed by) its sequence, and reseeding it with the time
// makes two scans in the same second use the same code.
std::mutex g_rng_mutex;
std::mt19937 &rng() {
    static std::mt19937 gen = [] {
        std::seed_seq seq{
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
            static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_rng_mutex))};
        try {
            std::random_device rd;
            std::seed_seq strong{rd(), rd(), rd(), rd()};
            return std::mt19937(strong);
        } catch (...) {
            return std::mt19937(seq);
        }
    }();
    return gen;
}

}  // namespace

uint8_t netdev_draw_code() {
    std::lock_guard<std::mutex> g(g_rng_mutex);
    return static_cast<uint8_t>(rng()() & 0xFFu);
}

namespace {

// Scan-subnet list; its own lock lets a caller replace it while a scan runs.
std::mutex g_subnet_mutex;
char g_subnets[VK_NET_SUBNET_MAX][VK_NET_SUBNET_LEN];
int g_subnet_count = 0;

// What a discovery reply says about a board.
struct DeviceInfo {
    int32_t sn = 0;
    int32_t port = NETDEV_DEFAULT_TCP_PORT;
    char model[16] = {};
    char sw[16] = {};
    char hw[16] = {};
    int32_t hbt_ms = 0;
    uint8_t busy = 0;
    char peer[32] = {};
};

// The lines about one reply, written only when `loud` (a scan flooded with
// replies logs a bounded share of them).
#define REPLY_LOG(loud, level, ...)           \
    do {                                      \
        if (loud) VK_LOG(level, __VA_ARGS__); \
    } while (0)

// Reads the keys of a reply. -2 when the serial number cannot be represented
// (a board cannot be addressed by a truncated number).
int parse_device_info(const cJSON *root, DeviceInfo *info, bool loud) {
    double v = 0;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, "sn");
    if (item != nullptr) {
        if (cJSON_IsNumber(item)) {
            if (!netdev_json_integer(item, &v) || v < INT32_MIN || v > INT32_MAX) {
                REPLY_LOG(loud, VK_LOG_WARNING, "sn out of range, reply refused");
                return VK_ERR_PARAM;
            }
            info->sn = static_cast<int32_t>(v);
        }
        REPLY_LOG(loud, VK_LOG_DEBUG, "sn: %d", info->sn);
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "port");
    if (item != nullptr) {
        if (netdev_json_integer(item, &v) && v >= 1 && v <= 65535) {
            info->port = static_cast<int32_t>(v);
        } else {
            REPLY_LOG(loud, VK_LOG_WARNING, "port out of range, using %d", NETDEV_DEFAULT_TCP_PORT);
        }
        REPLY_LOG(loud, VK_LOG_DEBUG, "port: %d", info->port);
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "model");
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        copy_text(info->model, sizeof(info->model), item->valuestring, 14);
        REPLY_LOG(loud, VK_LOG_DEBUG, "model: %s", info->model);
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "sw");
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        copy_text(info->sw, sizeof(info->sw), item->valuestring, 14);
        REPLY_LOG(loud, VK_LOG_DEBUG, "sw: %s", info->sw);
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "hw");
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        copy_text(info->hw, sizeof(info->hw), item->valuestring, 14);
        REPLY_LOG(loud, VK_LOG_DEBUG, "hw: %s", info->hw);
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "hbt");
    if (item != nullptr) {
        if (netdev_json_integer(item, &v) && v >= 0 && v <= kMaxHeartbeatSeconds) {
            info->hbt_ms = static_cast<int32_t>(v) * 1000;
        } else if (cJSON_IsNumber(item)) {
            REPLY_LOG(loud, VK_LOG_WARNING, "heartbeat timeout out of range, no heartbeat");
        }
        REPLY_LOG(loud, VK_LOG_DEBUG, "heartbeat timeout: %us",
                  static_cast<unsigned>(info->hbt_ms / 1000));
    }
    item = cJSON_GetObjectItemCaseSensitive(root, "busy");
    if (cJSON_IsNumber(item)) info->busy = item->valuedouble != 0 ? 1 : 0;
    if (info->busy) {
        item = cJSON_GetObjectItemCaseSensitive(root, "peer");
        if (cJSON_IsString(item) && item->valuestring != nullptr) {
            copy_text(info->peer, sizeof(info->peer), item->valuestring, 31);
            REPLY_LOG(loud, VK_LOG_DEBUG, "busy peer: %s", info->peer);
        }
    }
    return 0;
}

// Parses and checks one discovery reply: 0 with what it says, -2 a field out of
// range, -13110 wrong check code, -13111 not JSON.
int netdev_read_reply(const char *text, size_t len, uint8_t code, DeviceInfo *info, bool loud) {
    JsonPtr root = netdev_parse_json(text, len, loud ? "netdev_get_info" : nullptr);
    if (!root) return VK_ERR_NET_JSON;
    if (!cJSON_IsObject(root.get())) {
        if (loud) idebug_log(VK_LOG_ERROR, "netdev_get_info", "Error parsing JSON: not an object");
        return VK_ERR_NET_JSON;
    }
    int rc = parse_device_info(root.get(), info, loud);
    if (rc != 0) return rc;
    const uint8_t cc = netdev_reply_check_code(root.get());
    if (loud) idebug_log(VK_LOG_DEBUG, "netdev_get_info", "checkcode: %u", cc);
    if (cc != netdev_check_code(code, info->sn)) {
        if (loud) idebug_log(VK_LOG_WARNING, "netdev_get_info", "checkcode error");
        return VK_ERR_NET_CHECK;
    }
    return 0;
}

// Writes what a reply says into a record (not connected).
void fill_record(vk_device_t *dev, const DeviceInfo &info, uint32_t sender_ip) {
    dev->sn = info.sn;
    netdev_store_ip(sender_ip, dev->net.ip);
    dev->net.port = info.port;
    std::memcpy(dev->net.model, info.model, sizeof(info.model));
    std::memcpy(dev->net.sw_version, info.sw, sizeof(info.sw));
    std::memcpy(dev->net.hw_version, info.hw, sizeof(info.hw));
    dev->net.hb_timeout_ms = info.hbt_ms;
    dev->net.busy = info.busy;
    std::memcpy(dev->net.busy_peer, info.peer, sizeof(info.peer));
}

// ---------------------------------------------------------------------------
// Scan
// ---------------------------------------------------------------------------

// A board registered by the running scan: its serial number, the address it
// answered from and its record (owned by the registry; the scan holds vk_lock).
struct ScanBoard {
    int32_t sn = 0;
    uint32_t ip = 0;
    vk_device_t *dev = nullptr;
    bool conflict_logged = false;
};

// Share of the received datagrams whose lines are logged: a burst, then a
// steady rate. Writing every line of a peer that answers thousands of times
// (to an unbuffered log file) would hold the reading back until the replies
// of the boards behind it overflow the socket and are lost.
class ReplyLogBudget {
  public:
    // True when this datagram's lines may be written.
    bool take() {
        const uint32_t now = utils_get_systime_ms();
        if (!started_) {
            started_ = true;
            last_ms_ = now;
        }
        tokens_ = std::min(static_cast<double>(kBurst),
                           tokens_ + static_cast<double>(now - last_ms_) * kPerSecond / 1000.0);
        last_ms_ = now;
        if (tokens_ >= 1.0) {
            tokens_ -= 1.0;
            return true;
        }
        ++unlogged_;
        return false;
    }
    int unlogged() const { return unlogged_; }
    static constexpr int kBurst = 64;
    static constexpr int kPerSecond = 200;

  private:
    double tokens_ = kBurst;
    uint32_t last_ms_ = 0;
    bool started_ = false;
    int unlogged_ = 0;
};

// Receive buffer asked for on every scan socket: room for the replies of many
// boards (and a peer's flood) while the scan reads them.
constexpr int kScanRecvBuffer = 4 * 1024 * 1024;

struct ScanState {
    int32_t *sns = nullptr;
    uint8_t code = 0;
    int32_t found[NETDEV_MAX_FOUND] = {};
    int found_count = 0;
    int result = 0;
    char sent[kMaxScanSockets][16] = {};
    int sent_count = 0;
    // One record per serial number and at most VK_MAX_DEVICES records per
    // scan, whatever the peers send: a board answering on several interfaces
    // (or a peer repeating itself) refreshes its record, and a flood of
    // distinct serial numbers cannot grow the registry without bound.
    std::vector<ScanBoard> boards;
    int dropped = 0;
    ReplyLogBudget log;
};

bool already_sent(const ScanState &st, const char *addr) {
    for (int i = 0; i < st.sent_count; ++i)
        if (std::strcmp(st.sent[i], addr) == 0) return true;
    return false;
}

// Reports a serial number once per scan; the count is the number of entries
// written, so a caller's array never holds fewer numbers than reported.
void netdev_save_device(ScanState &st, int32_t sn, const char *ip, bool unicast) {
    for (int i = 0; i < st.found_count; ++i)
        if (st.found[i] == sn) return;
    if (st.found_count >= NETDEV_MAX_FOUND) {
        VK_LOG(VK_LOG_WARNING, "More than %d devices answered, SN=%d not reported",
               NETDEV_MAX_FOUND, sn);
        return;
    }
    if (unicast)
        idebug_log(VK_LOG_INFO, "netdev_probe_subnet", "Found device by unicast: SN=%d, IP=%s", sn,
                   ip);
    else
        VK_LOG(VK_LOG_INFO, "Found device: SN=%d, IP=%s", sn, ip);
    st.found[st.found_count++] = sn;
    if (st.sns != nullptr) st.sns[st.result] = sn;
    ++st.result;
}

ScanBoard *scan_board(ScanState &st, int32_t sn) {
    for (ScanBoard &b : st.boards)
        if (b.sn == sn) return &b;
    return nullptr;
}

// Handles one received datagram: checks the sender (discovery port, IPv4
// address), parses and checks the reply, then refreshes the record of a board
// this scan already registered or builds, registers and reports a new one.
// 1 when taken (a new board, or another answer of a known one), else 0.
int handle_datagram(ScanState &st, const char *buf, int n, const vs_endpoint_t &from,
                    bool unicast) {
    const bool loud = st.log.take();
    // Boards answer from their discovery port; anything else on this socket
    // is not an answer to the request.
    if (from.port != NETDEV_DISCOVERY_PORT) {
        REPLY_LOG(loud, VK_LOG_DEBUG, "Reply from %s:%d ignored: not the discovery port", from.ip,
                  from.port);
        return 0;
    }
    uint32_t sender = 0;
    if (!vs_parse_ipv4(from.ip, &sender)) return 0;
    DeviceInfo info;
    if (netdev_read_reply(buf, static_cast<size_t>(n), st.code, &info, loud) != 0) return 0;
    if (ScanBoard *known = scan_board(st, info.sn)) {
        if (known->ip == sender) {
            std::lock_guard<std::recursive_mutex> rec(known->dev->lock);
            fill_record(known->dev, info, sender);
        } else if (!known->conflict_logged) {
            char first[16];
            vs_format_ipv4(known->ip, first);
            VK_LOG(VK_LOG_WARNING, "SN=%d answered from %s and from %s; keeping %s", info.sn, first,
                   from.ip, first);
            known->conflict_logged = true;
        }
        return 1;
    }
    if (st.boards.size() >= static_cast<size_t>(VK_MAX_DEVICES)) {
        if (st.dropped++ == 0)
            VK_LOG(VK_LOG_WARNING,
                   "More than %d network devices answered, SN=%d (%s) and later ones dropped",
                   VK_MAX_DEVICES, info.sn, from.ip);
        return 0;
    }
    vk_device_t *dev = netdev_new_record();
    if (dev == nullptr) return 0;
    fill_record(dev, info, sender);
    st.boards.push_back(ScanBoard{info.sn, sender, dev, false});
    vk_list_add(dev);
    netdev_save_device(st, info.sn, from.ip, unicast);
    return 1;
}

int netdev_handle_reply(ScanState &st, vs_socket_t s) {
    char buf[NETDEV_REPLY_MAX + 1];
    vs_endpoint_t from{};
    int n = vs_udp_recvfrom(s, buf, NETDEV_REPLY_MAX, &from);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return handle_datagram(st, buf, n, from, false);
}

vs_socket_t netdev_open_scan_socket(const char *ip) {
    vs_socket_t s = vs_socket_create(VS_SOCK_UDP, ip, 0);
    if (s == VS_INVALID_SOCKET) {
        VK_LOG(VK_LOG_WARNING, "Failed to bind UDP socket to %s", ip);
        return VS_INVALID_SOCKET;
    }
    vs_socket_set_recv_buffer(s, kScanRecvBuffer);
    if (vs_socket_set_broadcast(s, 1) != VS_OK) {
        vs_socket_close(s);
        return VS_INVALID_SOCKET;
    }
    return s;
}

bool netdev_send_discovery(vs_socket_t s, const uint8_t *req, const char *via, const char *to) {
    VK_LOG(VK_LOG_DEBUG, "Broadcasting via %s -> %s", via, to);
    if (vs_udp_sendto(s, req, NETDEV_DISCOVERY_LEN, to, NETDEV_DISCOVERY_PORT) <= 0) {
        VK_LOG(VK_LOG_WARNING, "Failed broadcast via %s -> %s", via, to);
        return false;
    }
    return true;
}

void netdev_collect_replies(ScanState &st, const std::vector<vs_socket_t> &socks) {
    if (socks.empty()) return;
    for (vs_socket_t s : socks) vs_socket_set_timeout(s, 1);
    const uint32_t t0 = utils_get_systime_ms();
    uint32_t window_end = t0 + kScanWindowMs;
    bool extended = false;
    bool taken = false;
    uint32_t last_taken = 0;
    VK_LOG(VK_LOG_DEBUG, "Collecting replies, window=%dms, quiet=%dms", kScanWindowMs,
           kScanQuietMs);
    std::vector<uint8_t> ready(socks.size());
    const uint32_t hard_end = t0 + kScanCollectMaxMs;
    for (;;) {
        uint32_t deadline = (taken && !extended) ? last_taken + kScanQuietMs : window_end;
        const uint32_t now = utils_get_systime_ms();
        if (utils_deadline_passed(now, hard_end)) {
            VK_LOG(VK_LOG_WARNING, "Replies still coming after %dms, collection closed",
                   kScanCollectMaxMs);
            break;
        }
        if (utils_deadline_passed(deadline, hard_end)) deadline = hard_end;
        if (utils_deadline_passed(now, deadline)) {
            if (taken || extended) break;
            extended = true;
            window_end = t0 + kScanWindowMs + kScanExtendMs;
            VK_LOG(VK_LOG_DEBUG, "No reply in %dms, extend once by %dms", kScanWindowMs,
                   kScanExtendMs);
            continue;
        }
        int rc = vs_socket_wait_many(socks.data(), static_cast<int>(socks.size()), ready.data(),
                                     utils_ms_left(now, deadline));
        if (rc < 0) break;
        if (rc == 0) continue;
        for (size_t i = 0; i < socks.size(); ++i) {
            if (!ready[i]) continue;
            for (int k = 0; k < kRepliesPerSocket; ++k) {
                if (netdev_handle_reply(st, socks[i]) == 0) break;
                taken = true;
                last_taken = utils_get_systime_ms();
            }
        }
    }
}

// Entry forms: a.b.c.d, four decimal numbers with a, b, c at most 255 and d
// from 1 to 255, is one host; any other entry whose first three numbers are at
// most 255 is the /24 a.b.c (so a.b.c, a.b.c.0, a.b.c.0/24 and a.b.c.300 all
// name a.b.c). Anything else is not an entry.
bool netdev_parse_subnet(const char *entry, int nums[4], bool *host) {
    int count = 0;
    const char *p = entry;
    while (count < 4 && *p >= '0' && *p <= '9') {
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v <= 255) v = v * 10 + (*p - '0');  // saturates above 255
            ++p;
        }
        nums[count++] = static_cast<int>(v);
        if (count < 4 && *p == '.') {
            ++p;
            continue;
        }
        break;
    }
    if (count < 3 || nums[0] > 255 || nums[1] > 255 || nums[2] > 255) return false;
    *host = count == 4 && *p == '\0' && nums[3] >= 1 && nums[3] <= 255;
    return true;
}

void netdev_probe_subnet(ScanState &st, vs_socket_t sweep, const uint8_t *req, const char *entry) {
    int n[4] = {0, 0, 0, 0};
    bool host = false;
    if (!netdev_parse_subnet(entry, n, &host)) {
        VK_LOG(VK_LOG_WARNING, "Skipping scan subnet %s: neither a host address nor a.b.c", entry);
        return;
    }
    // Every number is at most 255 once parsed.
    const unsigned a = static_cast<uint8_t>(n[0]), b = static_cast<uint8_t>(n[1]),
                   c = static_cast<uint8_t>(n[2]);
    char bcast[16];
    std::snprintf(bcast, sizeof(bcast), "%u.%u.%u.255", a, b, c);
    if (!host && already_sent(st, bcast)) {
        VK_LOG(VK_LOG_INFO, "Skip unicast scan of %s, already covered by local broadcast", entry);
        return;
    }
    const unsigned first = host ? static_cast<uint8_t>(n[3]) : 1u;
    const unsigned last = host ? static_cast<uint8_t>(n[3]) : 254u;
    VK_LOG(VK_LOG_INFO, "Unicast discovery %u.%u.%u.%u .. %u", a, b, c, first, last);
    for (unsigned h = first; h <= last; ++h) {
        char ip[16];
        std::snprintf(ip, sizeof(ip), "%u.%u.%u.%u", a, b, c,
                      static_cast<unsigned>(static_cast<uint8_t>(h)));
        vs_udp_sendto(sweep, req, NETDEV_DISCOVERY_LEN, ip, NETDEV_DISCOVERY_PORT);
    }
    const uint32_t end =
        utils_get_systime_ms() + (host ? kSweepHostListenMs : kSweepSubnetListenMs);
    char buf[NETDEV_REPLY_MAX + 1];
    for (;;) {
        const uint32_t now = utils_get_systime_ms();
        if (utils_deadline_passed(now, end)) break;
        int r = vs_socket_wait(sweep, 0, std::min(utils_ms_left(now, end), kSweepTimeoutMs));
        if (r < 0) break;
        if (r == 0) continue;
        vs_endpoint_t from{};
        int got = vs_udp_recvfrom(sweep, buf, NETDEV_REPLY_MAX, &from);
        if (got <= 0) {
            utils_sleep_ms(20);
            continue;
        }
        buf[got] = '\0';
        handle_datagram(st, buf, got, from, true);
    }
}

}  // namespace

int netdev_scan(int32_t *sns) {
    VK_LOG(VK_LOG_INFO, "Acquiring scan lock...");
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    VK_LOG(VK_LOG_INFO, "Scan lock acquired, starting network device scan...");
    netdev_module_init();
    vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);

    // Only this scan reads the list: take a copy so that a caller may replace
    // it meanwhile.
    std::vector<std::string> subnets;
    {
        std::lock_guard<std::mutex> g(g_subnet_mutex);
        for (int i = 0; i < g_subnet_count; ++i) subnets.emplace_back(g_subnets[i]);
    }

    ScanState st;
    st.sns = sns;
    st.boards.reserve(VK_MAX_DEVICES);  // never grows while records are linked
    VK_LOG(VK_LOG_INFO, "Starting network device scan...");
    SockGuard sweep(vs_socket_create(VS_SOCK_UDP, nullptr, 0));
    if (!sweep.valid()) {
        VK_LOG(VK_LOG_ERROR, "Failed to create UDP socket");
    } else if (vs_socket_set_broadcast(sweep.get(), 1) != VS_OK) {
        VK_LOG(VK_LOG_ERROR, "Failed to enable broadcast");
        sweep.reset();
    }
    if (sweep.valid()) {
        vs_socket_set_timeout(sweep.get(), kSweepTimeoutMs);
        vs_socket_set_recv_buffer(sweep.get(), kScanRecvBuffer);
        st.code = netdev_draw_code();
        uint8_t req[NETDEV_DISCOVERY_LEN];
        netdev_build_request(st.code, req);
        VK_LOG(VK_LOG_INFO, "Broadcasting discovery packet with random code: 0x%02x", st.code);

        vs_interface_t *list = nullptr;
        int count = 0;
        if (vs_get_interfaces(&list, &count) != VS_OK || count <= 0) {
            VK_LOG(VK_LOG_WARNING,
                   "Failed to get network interfaces, cannot scan without interface information");
            vs_free_interfaces(list);
        } else {
            VK_LOG(VK_LOG_INFO, "Found %d network interfaces", count);
            std::vector<SockGuard> guards;
            std::vector<vs_socket_t> socks;
            guards.reserve(kMaxScanSockets);
            for (int i = 0; i < count; ++i) {
                const vs_interface_t &itf = list[i];
                if (!itf.is_up || itf.is_loopback || itf.ip[0] == '\0' ||
                    std::strcmp(itf.ip, "0.0.0.0") == 0 || std::strcmp(itf.ip, "127.0.0.1") == 0) {
                    VK_LOG(VK_LOG_DEBUG, "Skipping interface %s (up=%d, loopback=%d, ip=%s)",
                           itf.name, itf.is_up, itf.is_loopback, itf.ip);
                    continue;
                }
                uint32_t addr = 0;
                if (!vs_parse_ipv4(itf.ip, &addr)) {
                    VK_LOG(VK_LOG_WARNING, "Failed to parse IP for interface %s", itf.name);
                    continue;
                }
                if (socks.size() >= static_cast<size_t>(kMaxScanSockets)) {
                    VK_LOG(VK_LOG_WARNING, "Scan socket limit reached, skip interface %s",
                           itf.name);
                    continue;
                }
                vs_socket_t s = netdev_open_scan_socket(itf.ip);
                if (s == VS_INVALID_SOCKET) continue;
                guards.emplace_back(s);
                socks.push_back(s);
                VK_LOG(VK_LOG_INFO,
                       "Broadcasting to interface %s (IP: %s -> Broadcast: 255.255.255.255)",
                       itf.name, itf.ip);
                netdev_send_discovery(s, req, itf.name, "255.255.255.255");
                char bcast[16];
                if (itf.broadcast[0] != '\0' && std::strcmp(itf.broadcast, "0.0.0.0") != 0) {
                    copy_text(bcast, sizeof(bcast), itf.broadcast, 15);
                } else {
                    std::snprintf(bcast, sizeof(bcast), "%u.%u.%u.255", (addr >> 24) & 0xFFu,
                                  (addr >> 16) & 0xFFu, (addr >> 8) & 0xFFu);
                }
                if (std::strcmp(bcast, "255.255.255.255") == 0) continue;
                if (already_sent(st, bcast)) {
                    VK_LOG(VK_LOG_DEBUG, "Skipping duplicate broadcast to %s (already sent)",
                           bcast);
                    continue;
                }
                VK_LOG(VK_LOG_INFO, "Broadcasting to interface %s (IP: %s -> Broadcast: %s)",
                       itf.name, itf.ip, bcast);
                if (vs_udp_sendto(s, req, NETDEV_DISCOVERY_LEN, bcast, NETDEV_DISCOVERY_PORT) > 0) {
                    if (st.sent_count < kMaxScanSockets)
                        copy_text(st.sent[st.sent_count++], 16, bcast, 15);
                } else {
                    VK_LOG(VK_LOG_WARNING, "Failed to send broadcast to %s", bcast);
                }
            }
            netdev_collect_replies(st, socks);
            guards.clear();
            vs_free_interfaces(list);
        }
        for (const std::string &entry : subnets)
            netdev_probe_subnet(st, sweep.get(), req, entry.c_str());
        if (st.dropped > 0)
            VK_LOG(VK_LOG_WARNING, "%d replies of further network devices dropped", st.dropped);
        if (st.log.unlogged() > 0)
            VK_LOG(VK_LOG_INFO, "%d replies received but not logged (more than %d a second)",
                   st.log.unlogged(), ReplyLogBudget::kPerSecond);
        VK_LOG(VK_LOG_INFO,
               "Scan completed: sent to %d unique broadcast addresses, found %d unique devices",
               st.sent_count, st.result);
        sweep.reset();
    }
    VK_LOG(VK_LOG_INFO, "Device scan completed, found %d devices total (de-duplicated)", st.result);
    return st.result;
}

void netdev_store_ip(uint32_t addr, uint8_t ip[4]) { kx_Convert_U32ToMSBBytes(addr, ip); }

// Integer value of a JSON number, when it is one and is integral.
bool netdev_json_integer(const cJSON *item, double *out) {
    if (!cJSON_IsNumber(item)) return false;
    double v = item->valuedouble;
    if (!std::isfinite(v) || std::floor(v) != v) return false;
    *out = v;
    return true;
}

// What a discovery reply says about a board.
// Check code carried by a reply ("cc", low 8 bits of its integer value).
uint8_t netdev_reply_check_code(const cJSON *root) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, "cc");
    double v = 0;
    if (!netdev_json_integer(item, &v) || v < 0 || v > 4294967295.0) return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFFu);
}

// Parses a reply. cJSON's error pointer points into the parsed text, so a
// failure is logged here, while that text still exists.
JsonPtr netdev_parse_json(const char *text, size_t len, const char *tag) {
    // The text ends at the datagram's end or its first zero byte.
    std::string s(text, strnlen(text, len));
    JsonPtr root(cJSON_Parse(s.c_str()));
    if (!root && tag != nullptr) {
        const char *err = cJSON_GetErrorPtr();
        idebug_log(VK_LOG_ERROR, tag, "Error parsing JSON: %.32s", err != nullptr ? err : "");
    }
    return root;
}

uint8_t netdev_check_code(uint8_t code, int32_t sn) {
    uint8_t b[4];
    kx_Convert_U32ToMSBBytes(static_cast<uint32_t>(sn), b);
    const uint8_t crc = kx_CRC8_Calc(b, 4);
    const uint8_t ch = static_cast<uint8_t>(NETDEV_DISCOVERY_TEXT[code % 16]);
    const uint8_t v = static_cast<uint8_t>((code ^ crc) + ch);
    const unsigned r = code % 8u;
    return static_cast<uint8_t>(((v << r) | (v >> ((8u - r) % 8u))) & 0xFFu);
}

void netdev_build_request(uint8_t code, uint8_t out[NETDEV_DISCOVERY_LEN]) {
    std::memcpy(out, NETDEV_DISCOVERY_TEXT, 16);
    out[16] = 0x00;
    out[17] = code;
}

int netdev_get_info(const char *text, size_t len, uint32_t sender_ip, uint8_t code,
                    int32_t *sn_out) {
    DeviceInfo info;
    int rc = netdev_read_reply(text, len, code, &info, true);
    if (rc != 0) return rc;
    vk_device_t *dev = netdev_new_record();
    if (dev == nullptr) return VK_ERR_NO_MEMORY;
    fill_record(dev, info, sender_ip);
    vk_list_add(dev);
    if (sn_out != nullptr) *sn_out = info.sn;
    return 0;
}

namespace {

void netdev_add_scan_subnet(const char *begin, const char *end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == '\t' || end[-1] == '\r' || end[-1] == ' ')) --end;
    if (begin == end || g_subnet_count >= VK_NET_SUBNET_MAX) return;
    size_t n =
        std::min(static_cast<size_t>(end - begin), static_cast<size_t>(VK_NET_SUBNET_LEN - 1));
    std::memcpy(g_subnets[g_subnet_count], begin, n);
    g_subnets[g_subnet_count][n] = '\0';
    ++g_subnet_count;
}

}  // namespace

int netdev_scan_subnets(char out[VK_NET_SUBNET_MAX][VK_NET_SUBNET_LEN]) {
    std::lock_guard<std::mutex> g(g_subnet_mutex);
    std::memcpy(out, g_subnets, sizeof(g_subnets));
    return g_subnet_count;
}

void netdev_set_scan_subnets(const char *subnets) {
    std::lock_guard<std::mutex> g(g_subnet_mutex);
    g_subnet_count = 0;
    if (subnets == nullptr) return;
    const char *p = subnets;
    const char *start = p;
    for (;; ++p) {
        if (*p == '\0' || *p == '\n' || *p == ',' || *p == ';') {
            netdev_add_scan_subnet(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
}

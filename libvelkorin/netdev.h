// Network transport: discovery (UDP), the TCP connection of a network record,
// the busy query and the network exports. Heartbeat: netdev_heartbeat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dev_list.h"

// Discovery and busy-query port of every board.
constexpr int NETDEV_DISCOVERY_PORT = 5588;
// TCP port of a board whose discovery reply names none.
constexpr int NETDEV_DEFAULT_TCP_PORT = 5588;
// TCP port of a record added by address.
constexpr int NETDEV_ADDED_TCP_PORT = 5500;
// Most distinct boards one scan reports.
constexpr int NETDEV_MAX_FOUND = 32;
// Longest discovery reply taken (bytes).
constexpr int NETDEV_REPLY_MAX = 511;
// Socket time-out of a connected record when none was set.
constexpr int NETDEV_SOCK_TIMEOUT_MS = 5000;

// Identification text of the discovery request: 16 characters, sent without a
// terminator. Shared with the board firmware.
constexpr char NETDEV_DISCOVERY_TEXT[17] = "VKLN-DISCOVER-01";
constexpr int NETDEV_DISCOVERY_LEN = 18;

// Check code of a discovery reply, shared with the board firmware: the code
// byte of the request, the CRC-8 of the serial number (four bytes, most
// significant first) and the identification character the code byte selects
// (index code mod 16) give ((code XOR crc) + character) mod 256, rotated left
// by (code mod 8).
uint8_t netdev_check_code(uint8_t code, int32_t sn);

// Builds the 18-byte request for a code byte.
void netdev_build_request(uint8_t code, uint8_t out[NETDEV_DISCOVERY_LEN]);

// Transport-private state of a network record (vk_device_t::net.ext).
struct HbControl;
struct NetExt {
    uint64_t id = 0;  // unique for the life of the process
    // Reply tracker of exchanges made outside the frame layer (the
    // heartbeat): set when a request went out, cleared once its whole reply
    // came back. Still set at the next request means a reply may yet arrive
    // late on this connection. (The frame layer counts its own requests in
    // the record's replies_owed.)
    bool awaiting = false;
    uint8_t want_cls = 0, want_sub = 0;  // of the request sent
    std::vector<uint8_t> track_buf;      // bytes received that are not decided yet
    // The receive time-out the connection's socket has, as this transport set
    // it; -1 when unknown (new connection, or another user of the socket may
    // have changed it).
    int rcv_timeout_ms = -1;
    uint32_t last_traffic_ms = 0;   // when a request last went out (or a heartbeat answer came)
    std::shared_ptr<HbControl> hb;  // the record's current heartbeat watch
};
// The record's state (created on first use; null when out of memory).
NetExt *netdev_ext(vk_device_t *dev);

// When a clean connection is looked at for queued bytes or a close before a
// request goes out on it.
enum class NetCheck : uint8_t {
    when_quiet,  // once it was quiet for a moment (exchanges that follow each other skip it)
    always,      // every time
    none,        // never: the caller's own readiness check just found nothing queued
};
// Before a request on a connected record (record lock held): when an earlier
// reply may still arrive (the connection is dirty), replaces the connection
// by a fresh one bounded by timeout_ms. A clean connection is checked as
// `check` says: queued bytes are discarded and a dead connection is replaced.
// 0, or a network code (the record is then unconnected).
int netdev_prepare_exchange(vk_device_t *dev, int timeout_ms, NetCheck check);
// Reply tracking around one exchange (record lock held).
void netdev_track_sent(vk_device_t *dev, const uint8_t *request, uint32_t len);
void netdev_track_received(vk_device_t *dev, const uint8_t *buf, uint32_t n);

// Starts the socket layer and installs the connect-on-demand hook. Every
// network entry point calls it. 0, or a socket-layer code.
int netdev_module_init();

// Connect-on-demand of a network record by serial number: it must copy what it
// needs under vk_lock, connect with no lock held and install the socket only
// into the same record. 0 or a negative code. Without a hook the connect
// fails with the socket code.
using netdev_connect_fn = int (*)(int32_t sn);
void netdev_set_connect_hook(netdev_connect_fn fn);

// The network transport and its connection operations.
extern const vk_dev_ops_t netdev_ops;
bool netdev_connected(const vk_device_t *dev);
int netdev_connect_on_demand(int32_t sn);
void netdev_exchanged(vk_device_t *dev, int rc);

// Builds and registers a network record for a dotted address (TCP port 5500,
// serial number 0); an address some network record already has reuses that
// record (made the newest) and gives its serial number. -2 for a text that is
// not a dotted address or is 0.0.0.0, -1 out of memory. Takes vk_lock: the
// caller must not hold it.
int netdev_add_with_ip(const char *ip, int32_t *sn_out);

// Connects a network record by serial number with no lock held while
// connecting; installs the socket only into the same record if it is still
// unconnected. 0, -3, -13105, -13106.
int netdev_connect_by_sn(int32_t sn);

// Transport operations of a network record.
int netdev_open(vk_device_t *dev);
int netdev_close(vk_device_t *dev);
int netdev_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                 int timeout_ms);
int netdev_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms);
void NetDev_Del_CallBack(vk_device_t *dev);

// Busy query of a record before it is connected; updates busy and busy peer.
void netdev_query_busy(int32_t sn);

// Handles one discovery reply text already received from `sender_ip` (host
// order) for the request with `code`: parse, check, register a new record
// (the scan itself keeps one record per serial number). 0 (serial number
// written to sn_out), -1 out of memory, -2 a field out of range, -13110 wrong
// check code, -13111 not JSON. Caller holds vk_lock.
int netdev_get_info(const char *text, size_t len, uint32_t sender_ip, uint8_t code,
                    int32_t *sn_out);

// The scan-subnet list as stored (count returned).
int netdev_scan_subnets(char out[VK_NET_SUBNET_MAX][VK_NET_SUBNET_LEN]);

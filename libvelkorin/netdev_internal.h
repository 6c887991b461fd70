// Internals shared by the network transport's files: discovery, busy query,
// connection and exports.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "netdev.h"
#include "vsockets.h"

// Closes a socket of the layer when it goes out of scope.
class SockGuard {
  public:
    explicit SockGuard(vs_socket_t s = VS_INVALID_SOCKET) : s_(s) {}
    ~SockGuard() { reset(); }
    SockGuard(const SockGuard &) = delete;
    SockGuard &operator=(const SockGuard &) = delete;
    SockGuard(SockGuard &&o) noexcept : s_(o.release()) {}
    vs_socket_t get() const { return s_; }
    bool valid() const { return s_ != VS_INVALID_SOCKET; }
    vs_socket_t release() {
        vs_socket_t s = s_;
        s_ = VS_INVALID_SOCKET;
        return s;
    }
    void reset() {
        if (s_ != VS_INVALID_SOCKET) vs_socket_close(s_);
        s_ = VS_INVALID_SOCKET;
    }

  private:
    vs_socket_t s_;
};

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A discovery or busy-query code byte from the library's own generator.
uint8_t netdev_draw_code();
// Integer value of a JSON number, when it is one and is integral.
bool netdev_json_integer(const cJSON *item, double *out);
// Check code carried by a reply ("cc", low 8 bits of its integer value).
uint8_t netdev_reply_check_code(const cJSON *root);
// Parses a reply text (it ends at `len` or its first zero byte); a failure is
// logged under `tag` when one is given.
JsonPtr netdev_parse_json(const char *text, size_t len, const char *tag);
// Address bytes, first number first, of a host-order IPv4 address.
void netdev_store_ip(uint32_t addr, uint8_t ip[4]);

// A new network record (not yet linked), or null when out of memory.
vk_device_t *netdev_new_record();
// Forgets what the reply tracker knew of the connection.
void netdev_track_reset(NetExt *ext);

// The scan behind NetDevice_Scan: takes vk_lock for its whole run and
// returns how many boards it registered.
int netdev_scan(int32_t *sns);
// Replaces the scan-subnet list by the entries of a text.
void netdev_set_scan_subnets(const char *subnets);

// Helpers shared by the network tests: simulated boards on private loopback
// addresses, records registered the way discovery registers them, and the
// namespace check of the scanning tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "netdev.h"
#include "netdev_heartbeat.h"
#include "sim_net.h"
#include "sim_netns.h"
#include "vsockets.h"

namespace nettest {

// A loopback address of its own per test process, so that test programs run
// in parallel never share a port.
inline std::string random_loopback() {
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> b(64, 127), c(0, 255), d(2, 254);
    char buf[16];
    std::snprintf(buf, sizeof(buf), "127.%d.%d.%d", b(gen), c(gen), d(gen));
    return buf;
}

inline uint32_t ip_value(const std::string &ip) {
    uint32_t v = 0;
    EXPECT_TRUE(vs_parse_ipv4(ip.c_str(), &v)) << ip;
    return v;
}

// Registers a network record exactly as an accepted discovery reply does.
inline int register_board(int32_t sn, const std::string &ip, int port, int hbt,
                          const char *extra = "") {
    netdev_module_init();
    const uint8_t code = 0x5A;
    char json[256];
    std::snprintf(
        json, sizeof(json),
        "{\"sn\":%d,\"port\":%d,\"hbt\":%d,\"model\":\"VK2410\",\"sw\":\"4.7.1\",\"cc\":%u%s}", sn,
        port, hbt, static_cast<unsigned>(vksim::sim_check_code(code, sn)), extra);
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    int32_t got = 0;
    return netdev_get_info(json, std::strlen(json), ip_value(ip), code, &got);
}

inline void drop_net_records() {
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
}

// Runs f on the record of sn under vk_lock and the record lock.
template <typename F>
bool with_record(int32_t sn, F f) {
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_device_t *d = vk_list_get_handle(sn);
    if (d == nullptr) return false;
    std::lock_guard<std::recursive_mutex> rec(d->lock);
    f(d);
    return true;
}

// The firmware text of a board through the frame layer; empty on failure.
inline std::string firmware(int32_t sn, int timeout_ms = 1000, int *rc_out = nullptr) {
    uint8_t reply[64] = {};
    uint32_t n = 0;
    int rc = frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof(reply), &n, timeout_ms);
    if (rc_out != nullptr) *rc_out = rc;
    if (rc != 0) return std::string();
    return std::string(reinterpret_cast<char *>(reply), n);
}

// True when this process sees exactly lo, vkhost and vklan: the private
// namespace of scripts/test.
inline bool in_private_namespace(std::string *why) {
    if (!vksim::in_private_test_network()) {
        *why =
            "not inside the private test network namespace (needs exactly lo, vkhost and vklan; "
            "run through scripts/test)";
        return false;
    }
    return true;
}

#define NET_REQUIRE_NAMESPACE()                                          \
    do {                                                                 \
        std::string why_;                                                \
        if (!nettest::in_private_namespace(&why_)) GTEST_SKIP() << why_; \
    } while (0)

}  // namespace nettest

// Shared parts of the fuzz targets: a stand-in transport record whose read
// operation hands out the fuzz input in chunks, so the library's own parsers
// run exactly as they do behind a real connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev_list.h"
#include "idebug.h"
#include "libvelkorin.h"
#include "sim_transport_ops.h"

namespace fuzz {

// The bytes a board "sends": consumed front to back by the read operation.
struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t chunk = 0;     // most bytes one read hands over (0: all that is left)
    bool repeat = false;  // every read starts again from the beginning (one reply per attempt)
    int exhausted_rc = VK_ERR_FRAME_TIMEOUT;  // what a read returns once nothing is left
};

inline Feed g_feed;

inline int op_ok(vk_device_t *) { return 0; }

inline int op_write(vk_device_t *, const uint8_t *buf, uint32_t len, uint32_t *written, int) {
    if (buf == nullptr && len > 0) std::abort();
    if (written != nullptr) *written = len;
    return 0;
}

inline int op_read(vk_device_t *, uint8_t *buf, uint32_t cap, uint32_t *got, int) {
    *got = 0;
    Feed &f = g_feed;
    if (f.repeat) f.pos = 0;
    if (f.pos >= f.size) return f.exhausted_rc;
    size_t n = std::min<size_t>(f.size - f.pos, cap);
    if (f.chunk != 0) n = std::min(n, f.chunk);
    std::memcpy(buf, f.data + f.pos, n);
    f.pos += n;
    *got = static_cast<uint32_t>(n);
    return 0;
}

inline void use_input(const uint8_t *data, size_t size, size_t chunk, bool repeat) {
    g_feed = Feed{};
    g_feed.data = data;
    g_feed.size = size;
    g_feed.chunk = chunk;
    g_feed.repeat = repeat;
}

// A record of `type` with the stand-in operations. A network record gets a
// placeholder socket so the frame layer treats it as connected (no real
// socket is ever touched: the operations are the stand-ins).
inline vk_device_t *make_record(int type, int32_t sn) {
    auto *dev = new vk_device_t();
    dev->sn = sn;
    dev->type = type;
    // The transport's own table (framing, settling) with the stand-in I/O.
    static const auto make = [](int t) {
        vk_dev_ops_t o = *vksim::transport_ops(t);
        o.open = op_ok;
        o.close = op_ok;
        o.wr_prepare = nullptr;
        o.write = op_write;
        o.read = op_read;
        return o;
    };
    static const vk_dev_ops_t usb = make(VK_DEV_USB), net = make(VK_DEV_NET),
                              ser = make(VK_DEV_SERIAL);
    dev->ops = type == VK_DEV_USB ? &usb : type == VK_DEV_NET ? &net : &ser;
    if (type == VK_DEV_NET) dev->net.sock = 0x7FFF0000;
    return dev;
}

#ifndef FUZZ_LOG_LEVEL
#define FUZZ_LOG_LEVEL 4
#endif
// Log lines are still formatted (their formatting sees the fuzzed values)
// but go nowhere.
inline int drop_line(int, const char *) { return 0; }
inline void quiet_log() {
    idebug_set_log_cb(drop_line);
    idebug_set_log_level(FUZZ_LOG_LEVEL);
}

// A check the library must never fail; a failure is reported as a crash.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

}  // namespace fuzz

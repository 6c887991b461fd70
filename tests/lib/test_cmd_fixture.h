// Fixture of the command-export tests: one simulated board attached in process
// as a network record (plain framing), with the record's write and read
// operations wrapped so that a test can
//   - see every request frame the library sent (class, sub-command, payload),
//     decoded here from the wire bytes, independently of the library;
//   - answer the next requests with scripted reply payloads instead of the
//     board, for reply shapes the board never produces (a valid frame whose
//     payload is too short, for instance). Scripted replies are built with the
//     simulator's own frame builder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"

namespace cmdtest {

using Bytes = std::vector<uint8_t>;

struct Request {
    uint8_t cls = 0;
    uint8_t sub = 0;
    Bytes payload;
};

// State shared with the wrapped operations (plain function pointers).
struct Tap {
    std::mutex mu;
    vk_dev_ops_t orig{};
    vk_dev_ops_t tapped{};
    std::vector<Request> requests;
    std::deque<std::optional<Bytes>> scripted;  // nullopt: the board answers this one
    Bytes pending;                              // scripted reply frame waiting to be read
    bool have_pending = false;
};

inline Tap &tap() {
    static Tap t;
    return t;
}

inline bool decode_plain(const uint8_t *f, uint32_t n, Request &out) {
    if (n < 8 || f[0] != 0xFA) return false;
    const size_t len = (static_cast<size_t>(f[4]) << 8) | f[5];
    if (n != len + 8) return false;
    out.cls = f[2];
    out.sub = f[3];
    out.payload.assign(f + 6, f + 6 + len);
    return true;
}

inline int tap_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                     int timeout_ms) {
    Tap &t = tap();
    Request req;
    bool script = false;
    Bytes reply;
    {
        std::lock_guard<std::mutex> g(t.mu);
        if (decode_plain(buf, len, req)) {
            t.requests.push_back(req);
            if (!t.scripted.empty()) {
                std::optional<Bytes> s = t.scripted.front();
                t.scripted.pop_front();
                if (s) {
                    script = true;
                    reply = vksim::build_plain(0x00, req.cls, req.sub, s->data(), s->size());
                }
            }
        }
        if (script) {
            t.pending = reply;
            t.have_pending = true;
        }
    }
    if (script) {
        if (written) *written = len;
        return 0;
    }
    return t.orig.write(dev, buf, len, written, timeout_ms);
}

inline int tap_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms) {
    Tap &t = tap();
    {
        std::lock_guard<std::mutex> g(t.mu);
        if (t.have_pending) {
            const uint32_t n = std::min<uint32_t>(cap, static_cast<uint32_t>(t.pending.size()));
            std::memcpy(buf, t.pending.data(), n);
            t.pending.erase(t.pending.begin(), t.pending.begin() + n);
            if (t.pending.empty()) t.have_pending = false;
            if (got) *got = n;
            return 0;
        }
    }
    return t.orig.read(dev, buf, cap, got, timeout_ms);
}

// One export and the exact request it must send.
struct LayoutCase {
    const char *name;
    std::function<int(int32_t)> call;
    uint8_t cls;
    uint8_t sub;
    Bytes payload;
};

class CmdTest : public ::testing::Test {
  protected:
    static constexpr int32_t kSn = 0x00C0FFEE;

    vksim::Board board{kSn};
    vk_device_t *dev = nullptr;

    void SetUp() override {
        idebug_set_log_level(0);
        Tap &t = tap();
        {
            std::lock_guard<std::mutex> g(t.mu);
            t.requests.clear();
            t.scripted.clear();
            t.pending.clear();
            t.have_pending = false;
        }
        dev = vksim::attach_inproc(board, VK_DEV_NET);
        ASSERT_NE(dev, nullptr);
        std::lock_guard<std::recursive_mutex> g(dev->lock);
        t.orig = *dev->ops;
        t.tapped = t.orig;
        t.tapped.write = tap_write;
        t.tapped.read = tap_read;
        dev->ops = &t.tapped;
    }

    void TearDown() override { vksim::detach_inproc(kSn); }

    // Every request sent since the last clear.
    std::vector<Request> sent() {
        std::lock_guard<std::mutex> g(tap().mu);
        return tap().requests;
    }
    size_t sent_count() {
        std::lock_guard<std::mutex> g(tap().mu);
        return tap().requests.size();
    }
    Request last() {
        std::lock_guard<std::mutex> g(tap().mu);
        return tap().requests.empty() ? Request{} : tap().requests.back();
    }
    void clear_sent() {
        std::lock_guard<std::mutex> g(tap().mu);
        tap().requests.clear();
    }
    // The next request is answered with this payload instead of by the board.
    void script(Bytes payload) {
        std::lock_guard<std::mutex> g(tap().mu);
        tap().scripted.push_back(std::move(payload));
    }
    // The next request is answered by the board (keeps a place in the script).
    void script_board() {
        std::lock_guard<std::mutex> g(tap().mu);
        tap().scripted.push_back(std::nullopt);
    }
    // Fault switch "given status" for the next matching frame.
    void status_once(int cls, int sub, int status) {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().once(vksim::FaultKind::Status, cls, sub, status);
    }
    // Each case succeeds with exactly one request of its class, sub-command
    // and payload.
    template <size_t N>
    void expect_layouts(const LayoutCase (&cases)[N]) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            clear_sent();
            EXPECT_EQ(c.call(kSn), 0);
            ASSERT_EQ(sent_count(), 1u);
            EXPECT_EQ(last().cls, c.cls);
            EXPECT_EQ(last().sub, c.sub);
            EXPECT_EQ(last().payload, c.payload);
        }
    }
    template <class F>
    auto with_state(F &&f) {
        std::lock_guard<std::mutex> g(board.mutex());
        return f(board.state());
    }
};

}  // namespace cmdtest

// In-process transport: a registry record whose operations hand request bytes
// straight to a simulated board and read its replies back, with the timing of
// a real link (delayed replies arrive late; a silent board makes reads wait
// their full time-out).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dev_list.h"
#include "sim_board.h"
#include "sim_transport_ops.h"

namespace vksim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsbTimeoutCode = -1007;      // libusb time-out - 1000
constexpr int kUsbOverflowCode = -1008;     // libusb overflow - 1000
constexpr int kNetClosedCode = -13109;      // connection closed by the peer
constexpr int kSerialNotOpenCode = -14008;  // port not open

struct Chunk {
    Clock::time_point ready;
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool close_after = false;
};

struct Ctx {
    Board *board = nullptr;
    int type = 0;
    int32_t sn = 0;
    std::mutex mu;
    std::unique_ptr<FrameSplitter> splitter;
    std::deque<Chunk> rx;
    bool closed = false;  // the board dropped the connection (close_after)
};

std::mutex g_mu;
std::map<vk_device_t *, std::shared_ptr<Ctx>> g_ctx;

int closed_code(int type) {
    return type == VK_DEV_SERIAL ? kSerialNotOpenCode
                                 : (type == VK_DEV_NET ? kNetClosedCode : -1004);
}

std::shared_ptr<Ctx> ctx_of(vk_device_t *dev) {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_ctx.find(dev);
    return it == g_ctx.end() ? nullptr : it->second;
}

vk_socket_t placeholder_socket(int32_t sn) {
    // Never a real descriptor: far above any the process could hold.
    return static_cast<vk_socket_t>(0x40000000) + (static_cast<uint32_t>(sn) & 0x0FFFFFFF);
}

int op_open(vk_device_t *dev) {
    auto c = ctx_of(dev);
    if (!c) return -3;
    std::lock_guard<std::mutex> g(c->mu);
    if (c->type == VK_DEV_NET) {
        c->closed = false;
        c->rx.clear();
        if (c->splitter) c->splitter->clear();
        dev->net.sock = placeholder_socket(c->sn);
    } else if (c->type == VK_DEV_SERIAL) {
        c->closed = false;
    }
    return 0;
}

int op_close(vk_device_t *dev) {
    // USB and serial records stay "open" between exchanges like held devices;
    // nothing real is touched.
    (void)dev;
    return 0;
}

int op_wr_prepare(vk_device_t *dev) {
    // The serial link purges its receive queue before every request.
    auto c = ctx_of(dev);
    if (!c) return -3;
    std::lock_guard<std::mutex> g(c->mu);
    c->rx.clear();
    if (c->closed) {  // dropped after the last reply; back for the next request
        c->closed = false;
        return kSerialNotOpenCode;
    }
    return 0;
}

int op_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
             int timeout_ms) {
    (void)timeout_ms;
    if (written) *written = 0;
    auto c = ctx_of(dev);
    if (!c) return -3;
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard<std::mutex> g(c->mu);
        if (c->closed) {
            // The board dropped the link after its last reply: this write
            // finds it gone; the link is back for the next one (a reconnect).
            c->closed = false;
            c->rx.clear();
            c->splitter->clear();
            return closed_code(c->type);
        }
        if (c->type == VK_DEV_USB) {
            // One bulk OUT transfer is one whole request: a frame split over
            // two writes, or with bytes around it, is not put together again
            // (the board drops what it cannot read).
            if (buf != nullptr && len > 0) frames.emplace_back(buf, buf + len);
        } else {
            c->splitter->feed(buf, len);
            std::vector<uint8_t> f;
            // A board reads only frames of its own link (network 0x00, serial
            // link 0x02); a frame with another link byte is not for it.
            const uint8_t link = c->type == VK_DEV_NET ? 0x00 : 0x02;
            while (c->splitter->next(f))
                if (f.size() > 1 && f[1] == link) frames.push_back(f);
        }
    }
    // The board is asked without our lock held (it takes its own).
    const Framing fr = c->type == VK_DEV_USB ? Framing::Usb : Framing::Plain;
    for (auto &f : frames) {
        Response r = c->board->handle(fr, f.data(), f.size());
        std::lock_guard<std::mutex> g(c->mu);
        if (r.bytes.empty() && !r.close_after) continue;
        Chunk ch;
        ch.ready = Clock::now() + std::chrono::milliseconds(r.delay_ms);
        ch.bytes = std::move(r.bytes);
        ch.close_after = r.close_after;
        c->rx.push_back(std::move(ch));
    }
    if (written) *written = len;
    return 0;
}

// One bulk IN transfer of a ready reply, packet by packet as a real bus
// delivers it (caller holds c.mu). A packet that does not fit what is left of
// the buffer ends the transfer with an overflow and the rest of that reply is
// lost; a buffer filled at a packet boundary completes the transfer and leaves
// the rest of the reply (or its closing zero-length packet) for the next one.
int usb_bulk_in(Ctx &c, vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got) {
    const size_t mps = (dev->usb.max_packet & 0x7FFu) != 0 ? (dev->usb.max_packet & 0x7FFu) : 64u;
    Chunk &ch = c.rx.front();
    uint32_t done = 0;
    int rc = 0;
    for (;;) {
        const size_t left = ch.bytes.size() - ch.pos;
        if (left == 0) {  // the zero-length packet after a reply of full packets
            if (ch.close_after) c.closed = true;
            c.rx.pop_front();
            break;
        }
        const size_t pkt = std::min(mps, left);
        if (pkt > cap - done) {
            if (ch.close_after) c.closed = true;
            c.rx.pop_front();
            rc = kUsbOverflowCode;
            break;
        }
        std::memcpy(buf + done, ch.bytes.data() + ch.pos, pkt);
        done += static_cast<uint32_t>(pkt);
        ch.pos += pkt;
        if (pkt < mps) {  // a short packet ends the reply
            if (ch.close_after) c.closed = true;
            c.rx.pop_front();
            break;
        }
        if (done == cap) break;  // buffer full on a packet boundary
    }
    if (got) *got = done;
    return rc;
}

int op_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms) {
    if (got) *got = 0;
    auto c = ctx_of(dev);
    if (!c) return -3;
    if (c->type == VK_DEV_USB && (buf == nullptr || cap == 0)) return 0;  // nothing asked
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(c->mu);
            if (c->closed && c->rx.empty()) return closed_code(c->type);
            const auto now = Clock::now();
            // (A chunk without bytes only marks a dropped link: handled below.)
            if (c->type == VK_DEV_USB && !c->rx.empty() && c->rx.front().ready <= now &&
                !c->rx.front().bytes.empty())
                return usb_bulk_in(*c, dev, buf, cap, got);
            uint32_t n = 0;
            while (!c->rx.empty() && c->rx.front().ready <= now && n < cap) {
                Chunk &ch = c->rx.front();
                const size_t take = std::min<size_t>(cap - n, ch.bytes.size() - ch.pos);
                if (take) std::memcpy(buf + n, ch.bytes.data() + ch.pos, take);
                n += static_cast<uint32_t>(take);
                ch.pos += take;
                if (ch.pos == ch.bytes.size()) {
                    if (ch.close_after) c->closed = true;
                    c->rx.pop_front();
                }
                if (c->type == VK_DEV_USB) break;  // one transfer per reply
            }
            if (n > 0) {
                if (got) *got = n;
                return 0;
            }
            if (c->closed) continue;  // closed with nothing left: report it at once
            if (now >= deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return c->type == VK_DEV_USB ? kUsbTimeoutCode : 0;
}

// The transport's table (framing, connect-on-demand) with the in-process I/O.
const vk_dev_ops_t *inproc_ops(int type) {
    static const auto make = [](int t) {
        vk_dev_ops_t o = *vksim::transport_ops(t);
        o.open = op_open;
        o.close = op_close;
        o.wr_prepare = t == VK_DEV_SERIAL ? op_wr_prepare : nullptr;
        o.write = op_write;
        o.read = op_read;
        return o;
    };
    static const vk_dev_ops_t usb = make(VK_DEV_USB), net = make(VK_DEV_NET),
                              ser = make(VK_DEV_SERIAL);
    return type == VK_DEV_USB ? &usb : type == VK_DEV_NET ? &net : &ser;
}

}  // namespace

vk_device_t *attach_inproc(Board &b, int type) {
    if (type != VK_DEV_USB && type != VK_DEV_NET && type != VK_DEV_SERIAL) return nullptr;
    auto c = std::make_shared<Ctx>();
    c->board = &b;
    c->type = type;
    c->sn = b.sn();
    c->splitter =
        std::make_unique<FrameSplitter>(type == VK_DEV_USB ? Framing::Usb : Framing::Plain);

    auto *dev = new vk_device_t;
    dev->sn = c->sn;
    dev->type = type;
    dev->ops = inproc_ops(type);
    std::string model;
    {
        std::lock_guard<std::mutex> g(b.mutex());
        model = b.state().model;
    }
    if (type == VK_DEV_USB) {
        std::snprintf(dev->usb.sn_text, sizeof dev->usb.sn_text, "0000ABCD_%s_%d", model.c_str(),
                      static_cast<int>(c->sn));
        std::snprintf(dev->usb.model, sizeof dev->usb.model, "%s", model.c_str());
    } else if (type == VK_DEV_NET) {
        const uint8_t lo[4] = {127, 0, 0, 1};
        std::memcpy(dev->net.ip, lo, 4);
        std::snprintf(dev->net.model, sizeof dev->net.model, "%s", model.c_str());
        dev->net.sock = placeholder_socket(c->sn);
    } else {
        std::snprintf(dev->ser.port_name, sizeof dev->ser.port_name, "inproc:%d",
                      static_cast<int>(c->sn));
    }
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_ctx[dev] = c;
    }
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        vk_list_add(dev);
    }
    return dev;
}

void detach_inproc(int32_t sn) {
    vk_device_t *dev = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (auto it = g_ctx.rbegin(); it != g_ctx.rend(); ++it) {
            if (it->second->sn == sn) {
                dev = it->first;
                break;
            }
        }
    }
    if (!dev) return;
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        // Wait for an exchange in flight: new ones need the registry lock we hold.
        { std::lock_guard<std::recursive_mutex> rl(dev->lock); }
        vk_list_remove(dev, nullptr);
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_ctx.erase(dev);
}

}  // namespace vksim

// Heartbeat of open network boards. One service thread watches every open
// board that announced a heartbeat; each board's watch is tied to its record
// by its control block, so it never takes over a new record built later with
// the same serial number. The thread is joined when the library unloads.
#include "netdev_heartbeat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "frame.h"
#include "idebug.h"
#include "netdev.h"
#include "vsockets.h"

namespace {

// The heartbeat request (class 0x0A, sub-command 0, no payload) and the one
// reply taken (its payload the single status byte 0), as the network link
// frames them.
struct HeartbeatFrames {
    uint8_t request[HEARTBEAT_REQUEST_LEN] = {};
    uint8_t reply[HEARTBEAT_REPLY_LEN] = {};
    HeartbeatFrames() {
        const uint8_t ok = 0;
        frame_plain_encode(netdev_ops, kHeartbeatClass, 0, nullptr, 0, request);
        frame_plain_encode(netdev_ops, kHeartbeatClass, 0, &ok, 1, reply);
    }
};
const HeartbeatFrames kHeartbeat;

}  // namespace

const uint8_t *const heartbeat_send_data = kHeartbeat.request;
const uint8_t *const heartbeat_recv_data = kHeartbeat.reply;

// One watch: a record's heartbeat from its start until it is asked to stop
// or finds its record gone. Tied to the record by identity (NetExt::hb), so a
// watch never takes over a new record built later with the same serial number.
struct HbControl {
    int32_t sn = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(HEARTBEAT_TICK_MS);
// Ticks are drawn to one grid of the tick's period shared by every watch: each
// comes 200 ms after the last, moved by at most 10 ms towards the nearest grid
// point. Every interval stays within 190 to 210 ms, and within a couple of
// seconds the watches of all boards tick together, so that one wake-up and
// one registry walk serve all of them (a round every 200 ms, however many
// boards are open).
constexpr auto kTickDraw = std::chrono::milliseconds(10);
constexpr auto kTickSlack = std::chrono::milliseconds(1);
const Clock::time_point kGridOrigin = Clock::now();

// The tick after one at (or a heartbeat that ended at) `last`.
Clock::time_point next_tick(Clock::time_point last) {
    const auto target = last + kTick;
    const auto since = target - kGridOrigin;
    const auto nearest = kGridOrigin + ((since + kTick / 2) / kTick) * kTick;
    const Clock::duration shift = nearest - target;
    return target + std::clamp<Clock::duration>(shift, -kTickDraw, kTickDraw);
}

// After a round's requests went out, the replies of boards that answer at
// once are taken together after this pause rather than one wake-up each.
constexpr auto kReplyGather = std::chrono::milliseconds(1);
// A record busy with a command is tried again this soon.
constexpr auto kBusyRetry = std::chrono::milliseconds(5);
// While replies are awaited the thread also looks at stop requests this often.
constexpr auto kAwaitSlice = std::chrono::milliseconds(50);
// Heartbeats awaiting their reply at once (one wait covers them all). The
// records of a round stay locked from its registry walk until their reply is
// in, so a round sends at most this many (about a millisecond of sends); the
// rest follow a moment later.
constexpr size_t kMaxInFlight = 128;
// Heartbeats of one round sent before the replies already in are taken.
constexpr size_t kSendBatch = 64;

struct Watch {
    std::shared_ptr<HbControl> ctl;
    hb_counter_t counter{};
    Clock::time_point next{};
    // From its tick until its heartbeat's reply is in: the record, held
    // locked by the service thread so that no command frame interleaves on
    // the socket; `sent` once the request went out.
    vk_device_t *dev = nullptr;
    std::unique_lock<std::recursive_mutex> rec;
    bool sent = false;
    Clock::time_point deadline{};
};

struct Event {
    int32_t sn;
    int event;
    vk_event_callback_t cb;
    void *user;
};

// The one thread that serves every open board's heartbeat. Each watch keeps
// the timing of its own: a tick 190 to 210 ms after the previous one ended
// (drawn to the common grid), the heartbeat after more than a second without
// traffic, a reply awaited for a second. The exchanges of several boards
// overlap: a request goes out under the record lock, which stays held until
// the reply came or its second is over, and one wait covers every reply
// awaited.
class HbService {
  public:
    ~HbService() {
        std::thread th;
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
            th.swap(th_);
        }
        cv_.notify_all();
        if (!th.joinable()) return;
        // A process ended from an event callback ends on that very thread.
        if (th.get_id() == std::this_thread::get_id())
            th.detach();
        else
            th.join();
    }

    // Adds a watch (record lock held by the caller). False when the thread
    // cannot be started or memory runs out.
    bool add(const std::shared_ptr<HbControl> &ctl) {
        std::lock_guard<std::mutex> g(m_);
        all_.reserve(all_.size() + 1);
        incoming_.reserve(incoming_.size() + 1);
        if (!th_.joinable()) th_ = std::thread([this] { run(); });
        all_.push_back(ctl);
        incoming_.push_back(ctl);
        live_.fetch_add(1);
        cv_.notify_all();
        return true;
    }

    void wake() { cv_.notify_all(); }

    // Waits until every watch asked to stop has ended (never called on the
    // service thread or with a library lock held). Watches still running.
    int join_stopped() {
        std::unique_lock<std::mutex> g(m_);
        if (th_.joinable() && th_.get_id() == std::this_thread::get_id()) return live_.load();
        ended_cv_.wait(g, [&] {
            for (const auto &c : all_)
                if (c->stop.load() && !c->done.load()) return false;
            return true;
        });
        return live_.load();
    }

    int live() const { return live_.load(); }

  private:
    void run();
    void finish(Watch &w);
    int tick_round(Clock::time_point now, bool may_block);
    int send_batch(size_t from, size_t to);
    size_t await_replies(Clock::time_point until);
    void complete(Watch &w, bool readable);

    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable ended_cv_;
    bool quit_ = false;
    std::thread th_;
    std::vector<std::shared_ptr<HbControl>> all_;       // every watch not yet ended
    std::vector<std::shared_ptr<HbControl>> incoming_;  // started, not yet taken in
    std::atomic<int> live_{0};

    // Service thread only.
    std::vector<Watch> watches_;
    size_t in_flight_ = 0;  // watches awaiting their reply
    std::vector<Event> events_;
    std::vector<std::pair<int32_t, size_t>> due_;
    std::vector<int32_t> due_sns_;
    std::vector<vk_device_t *> found_;
    std::vector<vs_socket_t> socks_;
    std::vector<size_t> sock_watch_;
    std::vector<size_t> sending_;  // watches whose heartbeat goes out this round
    std::vector<uint8_t> ready_;
    std::vector<uint8_t> queued_;  // per watch sending: its connection has something queued
};

HbService &hb_service() {
    static HbService s;
    return s;
}

void HbService::finish(Watch &w) {
    if (w.rec.owns_lock()) w.rec.unlock();
    w.dev = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = all_.begin(); it != all_.end(); ++it) {
            if (it->get() == w.ctl.get()) {
                all_.erase(it);
                break;
            }
        }
        w.ctl->done.store(true);
        live_.fetch_sub(1);
    }
    ended_cv_.notify_all();
    w.ctl.reset();
}

// One heartbeat's reply came (readable) or its second is over: decide the
// result and let the record go.
void HbService::complete(Watch &w, bool readable) {
    int event = 0;
    vk_device_t *dev = w.dev;
    const int r = heartbeat_take_reply(dev, readable);
    heartbeat_note(dev, &w.counter, r != 0, &event);
    if (event != 0)
        events_.push_back(Event{w.ctl->sn, event, dev->net.event_cb, dev->net.event_user});
    w.rec.unlock();
    w.dev = nullptr;
    w.sent = false;
    --in_flight_;
    w.next = next_tick(Clock::now());
}

// Serves the watches whose tick is due: the registry is walked once for all
// of them, and the registry lock is let go before any heartbeat goes out.
// Without `may_block` (record locks of awaited replies held), neither the
// registry lock nor a record lock is waited for: taking them in that state
// could wait on a thread that waits on a record this thread holds.
int HbService::tick_round(Clock::time_point now, bool may_block) {
    due_.clear();
    size_t in_flight = 0;
    for (size_t i = 0; i < watches_.size(); ++i) {
        Watch &w = watches_[i];
        if (w.dev != nullptr) {
            ++in_flight;
            continue;
        }
        if (w.next <= now + kTickSlack) due_.emplace_back(w.ctl->sn, i);
    }
    if (due_.empty()) return 0;
    std::mutex &vk = vk_registry_lock();
    if (may_block) {
        vk.lock();
    } else if (!vk.try_lock()) {
        for (auto &d : due_) watches_[d.second].next = now + kBusyRetry;
        return 0;
    }
    std::sort(due_.begin(), due_.end());
    due_sns_.resize(due_.size());
    found_.resize(due_.size());
    for (size_t k = 0; k < due_.size(); ++k) due_sns_[k] = due_[k].first;
    vk_list_get_handles(due_sns_.data(), static_cast<int>(due_sns_.size()), found_.data());
    sending_.clear();
    for (size_t k = 0; k < due_.size(); ++k) {
        Watch &w = watches_[due_[k].second];
        const int32_t sn = w.ctl->sn;
        if (w.ctl->stop.load()) {
            VK_LOG(VK_LOG_DEBUG, "Heartbeat stop requested for device SN=%d", sn);
            finish(w);
            continue;
        }
        vk_device_t *dev = found_[k];
        if (dev == nullptr) {
            VK_LOG(VK_LOG_ERROR, "Heartbeat invalid device SN=%d", sn);
            VK_LOG(VK_LOG_ERROR, "Heartbeat task exiting - device not found");
            finish(w);
            continue;
        }
        // A record busy with a command gets its tick once the command is done.
        std::unique_lock<std::recursive_mutex> rec(dev->lock, std::try_to_lock);
        if (!rec.owns_lock()) {
            w.next = now + kBusyRetry;
            continue;
        }
        auto *ext = dev->type == VK_DEV_NET ? static_cast<NetExt *>(dev->net.ext) : nullptr;
        if (ext == nullptr || ext->hb.get() != w.ctl.get() || !dev->net.hb_running) {
            // Not (or no longer) this watch's record: a later record with the
            // same serial number has a watch of its own, or none.
            rec.unlock();
            VK_LOG(VK_LOG_DEBUG, "Heartbeat stop requested for device SN=%d", sn);
            finish(w);
            continue;
        }
        w.next = next_tick(now);
        dev->net.idle_ms += HEARTBEAT_TICK_MS;
        if (dev->net.idle_ms <= HEARTBEAT_IDLE_MS) continue;
        if (in_flight >= kMaxInFlight) {
            // Its turn comes once a reply awaited now is in.
            dev->net.idle_ms -= HEARTBEAT_TICK_MS;
            w.next = now + kBusyRetry;
            continue;
        }
        dev->net.idle_ms = 0;
        // Held from here until its reply is in, so that no command frame
        // interleaves with the heartbeat on the socket.
        w.dev = dev;
        w.rec = std::move(rec);
        sending_.push_back(due_[k].second);
        ++in_flight;
    }
    vk.unlock();
    int sent = 0;
    for (size_t from = 0; from < sending_.size(); from += kSendBatch) {
        const size_t to = std::min(sending_.size(), from + kSendBatch);
        // The replies already in are taken between batches, so that no
        // record stays locked while many more heartbeats go out.
        if (from > 0) await_replies(Clock::now());
        sent += send_batch(from, to);
    }
    watches_.erase(
        std::remove_if(watches_.begin(), watches_.end(), [](const Watch &w) { return !w.ctl; }),
        watches_.end());
    return sent;
}

// Sends the heartbeats of sending_[from, to). A connection is drained before
// its heartbeat only when something is queued on it (stale bytes, or the
// board's close): one readiness check covers every connection of the batch,
// where a receive on each would find nothing on almost all of them.
// Unconnected records are left out of the check: their heartbeat is not sent.
int HbService::send_batch(size_t from, size_t to) {
    socks_.clear();
    sock_watch_.clear();
    for (size_t k = from; k < to; ++k) {
        const vk_socket_t sock = watches_[sending_[k]].dev->net.sock;
        if (sock == VK_INVALID_SOCKET) continue;
        socks_.push_back(sock);
        sock_watch_.push_back(k);
    }
    queued_.assign(sending_.size(), 1);
    ready_.assign(socks_.size(), 0);
    if (!socks_.empty() &&
        vs_socket_wait_many(socks_.data(), static_cast<int>(socks_.size()), ready_.data(), 0) >= 0)
        for (size_t j = 0; j < socks_.size(); ++j) queued_[sock_watch_[j]] = ready_[j];
    int sent = 0;
    for (size_t k = from; k < to; ++k) {
        Watch &w = watches_[sending_[k]];
        vk_device_t *dev = w.dev;
        if (heartbeat_send_request(dev, queued_[k] != 0 ? NetCheck::always : NetCheck::none) != 0) {
            int event = 0;
            heartbeat_note(dev, &w.counter, true, &event);
            if (event != 0)
                events_.push_back(Event{w.ctl->sn, event, dev->net.event_cb, dev->net.event_user});
            w.rec.unlock();
            w.dev = nullptr;
            w.next = next_tick(Clock::now());
            continue;
        }
        w.sent = true;
        w.deadline = Clock::now() + std::chrono::milliseconds(HEARTBEAT_REPLY_WAIT_MS);
        ++in_flight_;
        ++sent;
    }
    return sent;
}

// Waits for the replies awaited, at most until `until`, and completes those
// that came or whose second is over.
size_t HbService::await_replies(Clock::time_point until) {
    socks_.clear();
    sock_watch_.clear();
    Clock::time_point first_deadline = Clock::time_point::max();
    for (size_t i = 0; i < watches_.size(); ++i) {
        if (!watches_[i].sent) continue;
        socks_.push_back(watches_[i].dev->net.sock);
        sock_watch_.push_back(i);
        first_deadline = std::min(first_deadline, watches_[i].deadline);
    }
    if (socks_.empty()) return 0;
    const auto now = Clock::now();
    until = std::min(until, first_deadline);
    int wait_ms = 0;
    if (until > now)
        wait_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    ready_.assign(socks_.size(), 0);
    const int rc =
        vs_socket_wait_many(socks_.data(), static_cast<int>(socks_.size()), ready_.data(), wait_ms);
    const auto after = Clock::now();
    size_t taken = 0;
    for (size_t k = 0; k < socks_.size(); ++k) {
        Watch &w = watches_[sock_watch_[k]];
        const bool readable = rc > 0 && ready_[k] != 0;
        if (readable || rc < 0 || after >= w.deadline) {
            complete(w, readable);
            if (readable) ++taken;
        }
    }
    return taken;
}

void HbService::run() {
    for (;;) {
        // Events are raised with no lock held, so only while no reply is
        // awaited (a callback calling the library for a board whose record
        // this thread holds would otherwise reach its socket mid-heartbeat).
        const bool awaiting = in_flight_ > 0;
        if (!awaiting && !events_.empty()) {
            std::vector<Event> evs;
            evs.swap(events_);
            for (const Event &e : evs)
                if (e.cb != nullptr) e.cb(e.sn, e.event, e.user);
            continue;
        }
        bool leave = false;
        {
            std::lock_guard<std::mutex> g(m_);
            leave = quit_;
            for (auto &c : incoming_) {
                Watch w;
                w.ctl = c;
                heartbeat_init(&w.counter);
                w.next = next_tick(Clock::now());
                watches_.push_back(std::move(w));
                VK_LOG(VK_LOG_DEBUG, "Heartbeat task started for device SN=%d", c->sn);
            }
            incoming_.clear();
        }
        if (leave) break;
        // Stop requests end their watch at once (no tick needed for them);
        // the same pass finds the next tick due.
        Clock::time_point next = Clock::time_point::max();
        bool ended = false;
        for (Watch &w : watches_) {
            if (w.dev != nullptr) continue;
            if (w.ctl->stop.load()) {
                VK_LOG(VK_LOG_DEBUG, "Heartbeat stop requested for device SN=%d", w.ctl->sn);
                finish(w);
                ended = true;
                continue;
            }
            next = std::min(next, w.next);
        }
        if (ended)
            watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                          [](const Watch &w) { return !w.ctl; }),
                           watches_.end());
        if (!awaiting) {
            // Nothing on the wire: sleep until the next tick or a change.
            std::unique_lock<std::mutex> g(m_);
            if (quit_) break;
            if (!incoming_.empty()) continue;
            if (next == Clock::time_point::max())
                cv_.wait(g);
            else if (next > Clock::now() + kTickSlack)
                cv_.wait_until(g, next);
            if (quit_) break;
            if (!incoming_.empty()) continue;
        }
        // A pending event holds new heartbeats back until it is raised.
        if (events_.empty() && tick_round(Clock::now(), !awaiting) > 0)
            std::this_thread::sleep_for(kReplyGather);
        if (in_flight_ > 0) {
            Clock::time_point until = Clock::now() + kAwaitSlice;
            if (events_.empty())
                for (const Watch &w : watches_)
                    if (w.dev == nullptr) until = std::min(until, w.next);
            // Replies still coming in are let gather for a moment before the
            // next look, rather than taken one wait each as they trickle in.
            if (await_replies(until) > 0 && in_flight_ > 0)
                std::this_thread::sleep_for(kReplyGather);
        }
    }
    // Leaving: replies still awaited are given up, their records let go.
    for (Watch &w : watches_) {
        if (w.dev != nullptr) {
            w.rec.unlock();
            w.dev = nullptr;
        }
    }
}

}  // namespace

void heartbeat_init(hb_counter_t *c) {
    c->miss_ms = 0;
    c->step_ms = HEARTBEAT_STEP_MS;
}

void heartbeat_update_tick(hb_counter_t *c) { c->miss_ms += c->step_ms; }

bool heartbeat_active(vk_device_t *dev) {
    if (dev == nullptr || dev->type != VK_DEV_NET || !dev->net.hb_running) return false;
    auto *ext = static_cast<NetExt *>(dev->net.ext);
    return ext != nullptr && ext->hb && !ext->hb->stop.load();
}

int heartbeat_start(vk_device_t *dev) {
    if (dev == nullptr || dev->type != VK_DEV_NET) return VK_ERR_NET_THREAD;
    if (heartbeat_active(dev)) return 0;
    NetExt *ext = netdev_ext(dev);
    if (ext == nullptr) return VK_ERR_NET_THREAD;
    VK_LOG(VK_LOG_DEBUG, "Start heartbeat task for device SN=%d", dev->sn);
    std::shared_ptr<HbControl> ctl;
    try {
        ctl = std::make_shared<HbControl>();
        ctl->sn = dev->sn;
        hb_service().add(ctl);
    } catch (const std::system_error &e) {
        VK_LOG(VK_LOG_ERROR, "Failed to create heartbeat thread: %d", e.code().value());
        return VK_ERR_NET_THREAD;
    } catch (...) {
        VK_LOG(VK_LOG_ERROR, "Failed to create heartbeat thread: %d", -1);
        return VK_ERR_NET_THREAD;
    }
    VK_LOG(VK_LOG_DEBUG, "Heartbeat thread created successfully");
    ext->hb = ctl;
    dev->net.hb_threads = 1;
    dev->net.hb_running = 1;
    dev->net.timed_out = 0;
    return 0;
}

void heartbeat_stop(vk_device_t *dev) {
    if (dev == nullptr) return;
    VK_LOG(VK_LOG_DEBUG, "Stopping heartbeat for device SN=%d", dev->sn);
    dev->net.hb_running = 0;
    dev->net.timed_out = 0;
    dev->net.hb_threads = 0;
    auto *ext = dev->type == VK_DEV_NET ? static_cast<NetExt *>(dev->net.ext) : nullptr;
    if (ext != nullptr && ext->hb) {
        ext->hb->stop.store(true);
        ext->hb.reset();
        hb_service().wake();
    }
}

void heartbeat_restore_timeout(vk_device_t *dev) {
    if (dev == nullptr || dev->net.sock == VK_INVALID_SOCKET) return;
    vs_socket_set_timeout(dev->net.sock, dev->net.sock_timeout_ms > 0 ? dev->net.sock_timeout_ms
                                                                      : NETDEV_SOCK_TIMEOUT_MS);
}

int heartbeat_send_request(vk_device_t *dev, NetCheck check) {
    if (dev->net.sock == VK_INVALID_SOCKET) {
        VK_LOG(VK_LOG_ERROR, "Heartbeat invalid socket!");
        return 2;
    }
    // A connection that died or may still carry a late reply is replaced
    // first, and one with bytes queued is drained.
    if (netdev_prepare_exchange(dev, HEARTBEAT_REPLY_WAIT_MS, check) != 0) {
        VK_LOG(VK_LOG_ERROR, "Sending heartbeat failed: %d", -1);
        return 2;
    }
    // The heartbeat goes out only on a connection that carries nothing else
    // (every exchange before it has ended, and nothing came since or it was
    // just discarded), so its 8 bytes are sent at once; its reply is received
    // only once waited for. The socket's time-outs are therefore never reached
    // and are left as they are, which spares four system calls per heartbeat.
    int n = vs_tcp_send(dev->net.sock, heartbeat_send_data, HEARTBEAT_REQUEST_LEN);
    if (n <= 0) {
        VK_LOG(VK_LOG_ERROR, "Sending heartbeat failed: %d", n);
        return 2;
    }
    netdev_track_sent(dev, heartbeat_send_data, HEARTBEAT_REQUEST_LEN);
    return 0;
}

int heartbeat_take_reply(vk_device_t *dev, bool readable) {
    uint8_t buf[512];
    int got = -1;
    if (readable && dev->net.sock != VK_INVALID_SOCKET)
        got = vs_tcp_recv(dev->net.sock, buf, sizeof(buf));
    if (got > 0) netdev_track_received(dev, buf, static_cast<uint32_t>(got));
    if (got >= static_cast<int>(HEARTBEAT_REPLY_LEN) &&
        std::memcmp(buf, heartbeat_recv_data, HEARTBEAT_REPLY_LEN) == 0) {
        VK_LOG(VK_LOG_DEBUG, "Heartbeat received");
        return 0;
    }
    VK_LOG(VK_LOG_ERROR, "Heartbeat recv failed: %d", got);
    return 1;
}

int heartbeat_send(vk_device_t *dev) {
    const int sent = heartbeat_send_request(dev, NetCheck::always);
    if (sent != 0) return sent;
    const bool readable = vs_socket_wait(dev->net.sock, 0, HEARTBEAT_REPLY_WAIT_MS) > 0;
    return heartbeat_take_reply(dev, readable);
}

void heartbeat_note(vk_device_t *dev, hb_counter_t *c, bool failed, int *event) {
    *event = 0;
    if (failed) {
        if (dev->net.hb_timeout_ms == 0) dev->net.hb_timeout_ms = HEARTBEAT_DEFAULT_TIMEOUT_MS;
        heartbeat_update_tick(c);
        if (c->miss_ms >= dev->net.hb_timeout_ms && !dev->net.timed_out) {
            idebug_log(VK_LOG_ERROR, "heartbeat_note", "Heartbeat timeout!");
            dev->net.timed_out = 1;
            *event = VK_EVENT_HEARTBEAT_LOST;
        }
    } else {
        c->miss_ms = 0;
        if (dev->net.timed_out) {
            dev->net.timed_out = 0;
            *event = VK_EVENT_HEARTBEAT_BACK;
        }
    }
}

int heartbeat_join_stopped() { return hb_service().join_stopped(); }

int heartbeat_live_threads() { return hb_service().live(); }

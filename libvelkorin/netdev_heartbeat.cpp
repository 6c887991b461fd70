// Heartbeat of open network boards. One thread per watched record; the thread
// is tied to the record by its control block, so it never takes over a new
// record built later with the same serial number. Threads are asked to stop
// and joined, never killed or left detached.
#include "netdev_heartbeat.h"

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

struct HbControl {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread th;

    void request_stop() {
        {
            std::lock_guard<std::mutex> g(m);
            stop.store(true);
        }
        cv.notify_all();
    }
};

namespace {

// Every heartbeat thread started and not yet joined. Built at the first start,
// so it is destroyed (stopping and joining what is left) before the registry
// lock that the threads use.
struct HbRegistry {
    std::mutex m;
    std::vector<std::shared_ptr<HbControl>> all;
    std::atomic<int> live{0};

    ~HbRegistry() {
        std::vector<std::shared_ptr<HbControl>> left;
        {
            std::lock_guard<std::mutex> g(m);
            left.swap(all);
        }
        for (auto &c : left) c->request_stop();
        for (auto &c : left) {
            if (!c->th.joinable()) continue;
            // A process ended from an event callback ends on that very thread.
            if (c->th.get_id() == std::this_thread::get_id())
                c->th.detach();
            else
                c->th.join();
        }
    }
};

HbRegistry &hb_registry() {
    static HbRegistry r;
    return r;
}

// Joins the threads that have ended (they hold no lock any more, so this
// never waits on one). `wait_stopping` also waits for the threads that were
// asked to stop and are still ending; never called with a library lock held.
void reap(bool wait_stopping) {
    HbRegistry &r = hb_registry();
    std::vector<std::shared_ptr<HbControl>> to_join;
    {
        std::lock_guard<std::mutex> g(r.m);
        // Room for every candidate first: once a control block leaves the
        // list it must be joined, so nothing may fail between the two. Out of
        // memory only postpones the joining to a later call (this runs from
        // exports and from the registry's delete callback: it never throws).
        try {
            to_join.reserve(r.all.size());
        } catch (...) {
            return;
        }
        for (auto it = r.all.begin(); it != r.all.end();) {
            HbControl &c = **it;
            if (c.done.load() || (wait_stopping && c.stop.load())) {
                if (c.th.get_id() != std::this_thread::get_id()) {
                    to_join.push_back(*it);
                    it = r.all.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    for (auto &c : to_join)
        if (c->th.joinable()) c->th.join();
}

void heartbeat_task_unified(int32_t sn, std::shared_ptr<HbControl> ctl) {
    VK_LOG(VK_LOG_DEBUG, "Heartbeat task started for device SN=%d", sn);
    hb_counter_t counter;
    heartbeat_init(&counter);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(ctl->m);
            if (ctl->cv.wait_for(lk, std::chrono::milliseconds(HEARTBEAT_TICK_MS),
                                 [&] { return ctl->stop.load(); })) {
                VK_LOG(VK_LOG_DEBUG, "Heartbeat stop requested for device SN=%d", sn);
                break;
            }
        }
        int event = 0;
        vk_event_callback_t cb = nullptr;
        void *user = nullptr;
        {
            std::unique_lock<std::mutex> vk(vk_registry_lock());
            if (ctl->stop.load()) break;
            vk_device_t *dev = vk_list_get_handle(sn);
            if (dev == nullptr) {
                VK_LOG(VK_LOG_ERROR, "Heartbeat invalid device SN=%d", sn);
                VK_LOG(VK_LOG_ERROR, "Heartbeat task exiting - device not found");
                break;
            }
            std::unique_lock<std::recursive_mutex> rec(dev->lock);
            vk.unlock();
            auto *ext = dev->type == VK_DEV_NET ? static_cast<NetExt *>(dev->net.ext) : nullptr;
            if (ext == nullptr || ext->hb.get() != ctl.get() || !dev->net.hb_running) {
                // Not (or no longer) this thread's record: a later record with the
                // same serial number has a watch of its own, or none.
                VK_LOG(VK_LOG_DEBUG, "Heartbeat stop requested for device SN=%d", sn);
                break;
            }
            dev->net.idle_ms += HEARTBEAT_TICK_MS;
            if (dev->net.idle_ms > HEARTBEAT_IDLE_MS) {
                dev->net.idle_ms = 0;
                const int r = heartbeat_send(dev);
                heartbeat_note(dev, &counter, r != 0, &event);
                if (event != 0) {
                    cb = dev->net.event_cb;
                    user = dev->net.event_user;
                }
            }
        }
        // No library lock is held here: the callback may call the library.
        if (event != 0 && cb != nullptr) cb(sn, event, user);
    }
    hb_registry().live.fetch_sub(1);
    ctl->done.store(true);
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
    reap(false);
    if (heartbeat_active(dev)) return 0;
    NetExt *ext = netdev_ext(dev);
    if (ext == nullptr) return VK_ERR_NET_THREAD;
    VK_LOG(VK_LOG_DEBUG, "Start heartbeat task for device SN=%d", dev->sn);
    std::shared_ptr<HbControl> ctl;
    try {
        ctl = std::make_shared<HbControl>();
        HbRegistry &r = hb_registry();
        std::lock_guard<std::mutex> g(r.m);
        r.all.reserve(r.all.size() + 1);
        r.live.fetch_add(1);
        try {
            ctl->th = std::thread(heartbeat_task_unified, dev->sn, ctl);
        } catch (...) {
            r.live.fetch_sub(1);
            throw;
        }
        r.all.push_back(ctl);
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
        ext->hb->request_stop();
        ext->hb.reset();
    }
    reap(false);
}

void heartbeat_restore_timeout(vk_device_t *dev) {
    if (dev == nullptr || dev->net.sock == VK_INVALID_SOCKET) return;
    vs_socket_set_timeout(dev->net.sock, dev->net.sock_timeout_ms > 0 ? dev->net.sock_timeout_ms
                                                                      : NETDEV_SOCK_TIMEOUT_MS);
}

int heartbeat_send(vk_device_t *dev) {
    if (dev->net.sock == VK_INVALID_SOCKET) {
        VK_LOG(VK_LOG_ERROR, "Heartbeat invalid socket!");
        return 2;
    }
    // A connection that died or may still carry a late reply is replaced first.
    if (netdev_prepare_exchange(dev, 1000, true) != 0) {
        VK_LOG(VK_LOG_ERROR, "Sending heartbeat failed: %d", -1);
        return 2;
    }
    if (vs_socket_set_timeout(dev->net.sock, 1000) != VS_OK) return 2;
    int n = vs_tcp_send(dev->net.sock, heartbeat_send_data, HEARTBEAT_REQUEST_LEN);
    if (n <= 0) {
        VK_LOG(VK_LOG_ERROR, "Sending heartbeat failed: %d", n);
        heartbeat_restore_timeout(dev);
        return 2;
    }
    netdev_track_sent(dev, heartbeat_send_data, HEARTBEAT_REQUEST_LEN);
    uint8_t buf[512];
    int got = -1;
    int r = vs_socket_wait(dev->net.sock, 0, 1000);
    if (r > 0) got = vs_tcp_recv(dev->net.sock, buf, sizeof(buf));
    if (got > 0) netdev_track_received(dev, buf, static_cast<uint32_t>(got));
    heartbeat_restore_timeout(dev);
    if (got >= static_cast<int>(HEARTBEAT_REPLY_LEN) &&
        std::memcmp(buf, heartbeat_recv_data, HEARTBEAT_REPLY_LEN) == 0) {
        VK_LOG(VK_LOG_DEBUG, "Heartbeat received");
        return 0;
    }
    VK_LOG(VK_LOG_ERROR, "Heartbeat recv failed: %d", got);
    return 1;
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

int heartbeat_join_stopped() {
    reap(true);
    return hb_registry().live.load();
}

int heartbeat_live_threads() { return hb_registry().live.load(); }

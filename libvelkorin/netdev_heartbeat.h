// Heartbeat of open network boards: one service thread keeps a watch per
// record that announced a heartbeat, sends the heartbeat frame after about a
// second without traffic and raises the lost / back events. Watches are asked
// to stop and end within a tick; the thread is joined at unload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dev_list.h"
#include "netdev.h"

// Heartbeat request (class 10, sub 0, no payload) and its expected reply,
// built by the plain-frame encoder.
constexpr uint8_t kHeartbeatClass = 0x0A;
constexpr size_t HEARTBEAT_REQUEST_LEN = 8;
constexpr size_t HEARTBEAT_REPLY_LEN = 9;
extern const uint8_t *const heartbeat_send_data;
extern const uint8_t *const heartbeat_recv_data;

constexpr int HEARTBEAT_TICK_MS = 200;
constexpr int HEARTBEAT_IDLE_MS = 1000;
constexpr int HEARTBEAT_STEP_MS = 1000;
constexpr int HEARTBEAT_REPLY_WAIT_MS = 1000;
constexpr int HEARTBEAT_DEFAULT_TIMEOUT_MS = 10000;

// Per-watch miss counter.
struct hb_counter_t {
    int32_t miss_ms;
    int32_t step_ms;
};
void heartbeat_init(hb_counter_t *c);
void heartbeat_update_tick(hb_counter_t *c);

// Caller holds the record lock. 0, or -13100 when the watch cannot start (the
// service thread cannot be created). A record already watched keeps its watch.
int heartbeat_start(vk_device_t *dev);
// Caller holds the record lock. The watch ends within one tick.
void heartbeat_stop(vk_device_t *dev);
// True while the record is watched (record lock held).
bool heartbeat_active(vk_device_t *dev);
// One exchange (record lock held): 0 right answer, 1 no or wrong answer, 2 not sent.
int heartbeat_send(vk_device_t *dev);
// The two halves of heartbeat_send, for exchanges that overlap (record lock
// held from the first to the second): the request, 0 sent or 2 not sent, on a
// connection checked first as `check` says; the reply, received once when
// `readable` (else none came in its second), 0 or 1.
int heartbeat_send_request(vk_device_t *dev, NetCheck check);
int heartbeat_take_reply(vk_device_t *dev, bool readable);
void heartbeat_restore_timeout(vk_device_t *dev);
// Decides the event of one result: *event 0, 1 (lost) or 2 (back).
void heartbeat_note(vk_device_t *dev, hb_counter_t *c, bool failed, int *event);

// Waits until every watch that was asked to stop has ended. Returns the number
// of watches still running afterwards.
int heartbeat_join_stopped();
// Watches alive now (started and not yet ended).
int heartbeat_live_threads();

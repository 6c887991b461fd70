// Heartbeat of open network boards: one thread per watched record sends the
// heartbeat frame after about a second without traffic and raises the lost /
// back events. Threads are asked to stop (never killed) and are joined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dev_list.h"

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
constexpr int HEARTBEAT_DEFAULT_TIMEOUT_MS = 10000;

// Per-thread miss counter.
struct hb_counter_t {
    int32_t miss_ms;
    int32_t step_ms;
};
void heartbeat_init(hb_counter_t *c);
void heartbeat_update_tick(hb_counter_t *c);

// Caller holds the record lock. 0, or -13100 when the thread cannot start.
// A record whose heartbeat already runs keeps its one thread.
int heartbeat_start(vk_device_t *dev);
// Caller holds the record lock. The thread ends within one tick.
void heartbeat_stop(vk_device_t *dev);
// True while a heartbeat thread is to run for the record (record lock held).
bool heartbeat_active(vk_device_t *dev);
// One exchange (record lock held): 0 right answer, 1 no or wrong answer, 2 not sent.
int heartbeat_send(vk_device_t *dev);
void heartbeat_restore_timeout(vk_device_t *dev);
// Decides the event of one result: *event 0, 1 (lost) or 2 (back).
void heartbeat_note(vk_device_t *dev, hb_counter_t *c, bool failed, int *event);

// Joins every heartbeat thread that was asked to stop, waiting for those still
// ending. Returns the number of heartbeat threads still running afterwards.
int heartbeat_join_stopped();
// Heartbeat threads alive now (started and not yet ended).
int heartbeat_live_threads();

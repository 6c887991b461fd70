// The frame layer: the single path by which every command export reaches a board.
#pragma once

#include <cstdint>

#include "dev_list.h"

constexpr int VK_DEFAULT_TIMEOUT_MS = 1000;

// Looks the board up, connects a network board on demand, serialises access per
// board and runs one request/reply exchange. Returns 0 with the reply payload
// in `reply` and its length in `*reply_len`, else a negative code.
int frame_transfer(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                   uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Plain framing (network and serial-link records); record lock held by the caller.
int frame_comm_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload,
                        int len, uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Enciphered USB framing; record lock held by the caller.
int UsbFrame_Transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload,
                      int len, uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Link byte of the plain framing for a record type: 0x00 network, 0x02 serial link.
uint8_t frame_link_byte(int type);

// Connects a network board that has no connection yet, by serial number. The
// network transport installs it; it must copy what it needs under vk_lock,
// connect with no lock held and install the socket only into the same record.
// Returns 0 or a negative code.
using frame_net_connect_fn = int (*)(int32_t sn);
void frame_set_net_connect_hook(frame_net_connect_fn fn);

// The frame layer: the single path by which every command export reaches a
// board, and the one place where frames are built and parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dev_list.h"

constexpr int VK_DEFAULT_TIMEOUT_MS = 1000;

// Bytes a plain frame adds to its payload: start, link, class, sub-command, a
// 16-bit length and the CRC-16.
constexpr size_t FRAME_PLAIN_OVERHEAD = 8;
// Largest payload of a plain frame (16-bit length field).
constexpr int FRAME_PLAIN_MAX_PAYLOAD = 0xFFFF;

// Looks the board up, connects it on demand when its transport does that,
// serialises access per board and runs one request/reply exchange. Returns 0
// with the reply payload in `reply` and its length in `*reply_len`, else a
// negative code.
int frame_transfer(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                   uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Plain framing (the transport table gives the link byte and CRC order);
// record lock held by the caller.
int frame_comm_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                        uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Enciphered USB framing; record lock held by the caller.
int UsbFrame_Transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                      uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms);

// Builds one plain frame into `out` (room for len + FRAME_PLAIN_OVERHEAD
// bytes): start byte 0xFA, the link byte, class, sub-command, the length most
// significant byte first, the payload and the CRC-16/MODBUS of all before it,
// low byte first when `crc_low_first`. Returns the frame's length.
size_t frame_plain_encode(uint8_t link, bool crc_low_first, uint8_t cls, uint8_t sub,
                          const uint8_t *payload, uint16_t len, uint8_t *out);

// The plain frame of a transport's link (its link byte and CRC order).
size_t frame_plain_encode(const vk_dev_ops_t &transport, uint8_t cls, uint8_t sub,
                          const uint8_t *payload, uint16_t len, uint8_t *out);

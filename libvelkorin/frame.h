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

// Where a reply's payload goes: `take` is called once per successful
// exchange, with the record lock held, on the whole payload (its length
// checked against the bytes received and within the capacity, its check
// valid) where it was received, so a caller can decode it in one pass
// without a copy of its own.
struct FrameReplySink {
    void (*take)(void *ctx, const uint8_t *payload, uint32_t len) = nullptr;
    void *ctx = nullptr;
};

// frame_transfer with the payload handed to `sink` instead of copied into a
// buffer; `cap` is the largest payload taken.
int frame_transfer_to(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                      int cap, const FrameReplySink &sink, uint32_t *reply_len, int timeout_ms);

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

// ---------------------------------------------------------------------------
// The one reply parser of the plain framing, shared by the frame layer, the
// network transport's reply tracker and the serial-link probe.
// ---------------------------------------------------------------------------

// What a plain reply must look like.
struct PlainReplyRule {
    uint8_t link = 0;
    uint8_t cls = 0;
    uint8_t sub = 0;
    uint32_t cap = FRAME_PLAIN_MAX_PAYLOAD;  // largest payload taken
    bool check_link = true;                  // the probe does not examine the link byte
    bool start_fb_only = false;              // probe replies start with 0xFB only
    bool crc_low_first_only = false;         // probe replies carry the CRC low byte first
    bool any = false;                        // every valid frame is foreign (settling)
    // The check already run over the first `crc_done` bytes of the frame at
    // `crc_frame` (a long reply checked as it arrives): judging that frame
    // goes on from `crc` instead of starting over.
    const uint8_t *crc_frame = nullptr;
    uint32_t crc_done = 0;
    uint16_t crc = 0xFFFF;
};

// How the bytes at one position read.
enum class PlainVerdict {
    NotFrame,    // no frame starts here: look again from the next byte
    Incomplete,  // a frame may start here; more bytes are needed to tell
    Foreign,     // a whole, valid frame that is not the reply
    Reply,       // the whole reply, its CRC valid
    BadCrc,      // the whole reply, its CRC broken
    Oversize,    // the reply's header claims more than the rule's capacity
};

struct PlainJudgement {
    PlainVerdict verdict = PlainVerdict::Incomplete;
    bool ours = false;  // the header is the reply's (class and sub-command match)
    uint32_t len = 0;   // payload length of the header, once known
};

// Judges the bytes at `p` (`avail` of them) as the start of a frame.
PlainJudgement frame_plain_judge(const uint8_t *p, size_t avail, const PlainReplyRule &rule);

enum class PlainFound { More, Done, BadCrc, Oversize };

// The outcome of a search through received bytes.
struct PlainSearch {
    PlainFound found = PlainFound::More;
    // Bytes at the front that are decided (noise and foreign frames): the
    // search may start after them next time. With a result, the reply's
    // offset.
    size_t settled = 0;
    uint32_t len = 0;  // the reply's payload length (at settled + 6)
    // A result found behind a foreign frame that has not come whole: that
    // frame, once whole and valid, would hold the result inside its data, so
    // the result stands only if the link stays quiet (the rest never comes).
    bool tentative = false;
    // Valid foreign frames passed over whole within `settled`.
    uint32_t frames = 0;
};

// Searches `n` received bytes for the reply. A valid frame that is not the
// reply is passed over whole, so nothing inside its data is ever taken; bytes
// that start no valid frame are passed over one at a time. A foreign header
// whose frame has not come whole does not hold the search up: the search goes
// on behind it, and what it finds there is tentative.
PlainSearch frame_plain_search(const uint8_t *buf, size_t n, const PlainReplyRule &rule);

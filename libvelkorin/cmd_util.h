// Shared shape of the command exports: request building, the exchange through
// frame_transfer, and the status rules by which a reply is judged.
//
// Every export packs its request into a Payload, exchanges it with
// vkcmd::transfer() into a Reply of the capacity it expects, and judges the
// outcome with one of the rule_* functions below. A rule never reads a reply
// byte that was not received: a reply too short for what the export reads
// gives the module's band code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert.h"
#include "frame.h"
#include "libvelkorin.h"
#include "utils.h"

namespace vkcmd {

// Largest payload a frame carries in either direction (16-bit length field).
constexpr size_t kMaxPayload = 65535;

constexpr int kTimeoutMs = VK_DEFAULT_TIMEOUT_MS;
constexpr int kIapWriteTimeoutMs = 3000;
constexpr int kIapVerifyTimeoutMs = 10000;

// Reply room for exports that accept any non-empty reply (length-only rule
// without an expected length): a board adding bytes to its answer is not an error.
constexpr size_t kAnyReplyCap = 16;

// Command exports run their bodies through the library's one export guard.
template <class F>
int guarded(F &&body) noexcept {
    return vk_guarded(static_cast<F &&>(body));
}

// A request payload, multi-byte fields little-endian unless the *_be form is used.
// Most requests are a few bytes: those are built in place, without a heap
// allocation; a longer one moves to the heap once it outgrows the inline room.
class Payload {
  public:
    Payload() = default;
    explicit Payload(size_t reserve) {
        if (reserve > kInline) big_.reserve(reserve);
    }
    Payload(const Payload &) = delete;
    Payload &operator=(const Payload &) = delete;

    Payload &u8(int v) {
        put(static_cast<uint8_t>(v));
        return *this;
    }
    Payload &u16(uint32_t v) {
        put(static_cast<uint8_t>(v));
        put(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Payload &u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Payload &u32_be(uint32_t v) {
        for (int i = 3; i >= 0; --i) put(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Payload &bytes(const uint8_t *p, size_t n) {
        if (n == 0) return *this;
        if (big_.empty() && n_ + n <= kInline) {
            std::memcpy(small_ + n_, p, n);
        } else {
            spill(n);
            big_.insert(big_.end(), p, p + n);
        }
        n_ += n;
        return *this;
    }
    // Bus data passed as 32-bit elements: the low byte of each goes out.
    Payload &low_bytes(const int32_t *p, size_t n) {
        if (n == 0) return *this;
        uint8_t *at = room(n);
        for (size_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(p[i]);
        return *this;
    }

    const uint8_t *data() const {
        if (n_ == 0) return nullptr;
        return on_heap() ? big_.data() : small_;
    }
    size_t size() const { return n_; }

  private:
    static constexpr size_t kInline = 64;

    bool on_heap() const { return n_ > kInline || !big_.empty(); }
    void put(uint8_t b) { *room(1) = b; }
    // Moves what is in place to the heap, with room for n more bytes.
    void spill(size_t n) {
        if (!big_.empty()) return;
        big_.reserve(std::max(big_.capacity(), n_ + n));
        big_.assign(small_, small_ + n_);
    }
    // Room for n more bytes at the end (a long run is copied in one go, not
    // byte by byte).
    uint8_t *room(size_t n) {
        if (big_.empty() && n_ + n <= kInline) {
            uint8_t *at = small_ + n_;
            n_ += n;
            return at;
        }
        spill(n);
        big_.resize(n_ + n);
        uint8_t *at = big_.data() + n_;
        n_ += n;
        return at;
    }

    uint8_t small_[kInline];
    std::vector<uint8_t> big_;
    size_t n_ = 0;
};

// A reply buffer of a fixed capacity and the number of bytes received. A
// small capacity (most replies) lives in place, with no heap allocation.
class Reply {
  public:
    explicit Reply(size_t cap) : cap_(cap) {
        if (cap > kInline) {
            big_.resize(cap);
            p_ = big_.data();
        }
    }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    uint8_t *data() { return p_; }
    const uint8_t *data() const { return p_; }
    size_t cap() const { return cap_; }
    size_t len() const { return len_; }
    void set_len(size_t n) { len_ = n; }
    uint8_t operator[](size_t i) const { return p_[i]; }

    uint16_t u16(size_t at) const { return static_cast<uint16_t>(p_[at] | (p_[at + 1] << 8)); }
    uint32_t u32(size_t at) const {
        return static_cast<uint32_t>(p_[at]) | (static_cast<uint32_t>(p_[at + 1]) << 8) |
               (static_cast<uint32_t>(p_[at + 2]) << 16) |
               (static_cast<uint32_t>(p_[at + 3]) << 24);
    }

  private:
    static constexpr size_t kInline = 64;

    uint8_t small_[kInline] = {};
    std::vector<uint8_t> big_;
    uint8_t *p_ = small_;
    size_t cap_;
    size_t len_ = 0;
};

// A reply of a status byte and `count` data bytes that go straight from the
// receive window into the caller's 32-bit elements, widened in one pass: no
// reply buffer of its own, no second copy. Only the status byte is kept. The
// elements are written only when the whole reply came (its length checked
// against the bytes received) and `accepts` its status, so a failed read
// leaves them as they were.
class WideReply {
  public:
    WideReply(int32_t *out, size_t count, bool (*accepts)(uint8_t status))
        : out_(out), count_(count), accepts_(accepts) {}

    size_t cap() const { return 1 + count_; }
    size_t len() const { return len_; }
    void set_len(size_t n) { len_ = n; }
    // Only the status byte (index 0) is kept.
    uint8_t operator[](size_t) const { return status_; }

    FrameReplySink sink() {
        FrameReplySink s;
        s.take = take;
        s.ctx = this;
        return s;
    }

  private:
    static void take(void *ctx, const uint8_t *p, uint32_t n) {
        auto *w = static_cast<WideReply *>(ctx);
        if (n < 1) return;
        w->status_ = p[0];
        if (n >= w->cap() && w->accepts_(p[0])) kx_Convert_BytesToI32(p + 1, w->count_, w->out_);
    }

    int32_t *out_;
    size_t count_;
    bool (*accepts_)(uint8_t);
    uint8_t status_ = 0;
    size_t len_ = 0;
};

// One exchange. A payload or capacity above a frame's limit gives -2 with no
// exchange. The reply length is never taken above the capacity.
inline int transfer(int32_t sn, uint8_t cls, uint8_t sub, const Payload &p, Reply &r,
                    int timeout_ms = kTimeoutMs) {
    r.set_len(0);
    if (p.size() > kMaxPayload || r.cap() > kMaxPayload) return VK_ERR_PARAM;
    uint32_t got = 0;
    int rc = frame_transfer(sn, cls, sub, p.data(), static_cast<int>(p.size()), r.data(),
                            static_cast<int>(r.cap()), &got, timeout_ms);
    if (rc < 0) return rc;
    if (got > r.cap()) return VK_ERR_NO_MEMORY;  // the frame layer never allows this
    r.set_len(got);
    return rc;
}

inline int transfer(int32_t sn, uint8_t cls, uint8_t sub, const Payload &p, WideReply &r,
                    int timeout_ms = kTimeoutMs) {
    r.set_len(0);
    if (p.size() > kMaxPayload || r.cap() > kMaxPayload) return VK_ERR_PARAM;
    uint32_t got = 0;
    int rc = frame_transfer_to(sn, cls, sub, p.data(), static_cast<int>(p.size()),
                               static_cast<int>(r.cap()), r.sink(), &got, timeout_ms);
    if (rc < 0) return rc;
    if (got > r.cap()) return VK_ERR_NO_MEMORY;  // the frame layer never allows this
    r.set_len(got);
    return rc;
}

// Signed value of a status byte.
inline int signed_status(uint8_t s) { return static_cast<int8_t>(s); }

// Length and sign rule: the reply must be exactly `expected` bytes and none of
// the status bytes (every `stride`-th byte from 0) may have bit 7 set.
inline int rule_len_sign(int rc, const Reply &r, size_t expected, size_t stride, int band) {
    if (rc < 0) return rc;
    if (r.len() != expected) return band;
    for (size_t i = 0; i < expected; i += stride)
        if (r[i] & 0x80) return band;
    return 0;
}

// Signed-status rule: a first byte with bit 7 set gives band + that signed byte;
// an empty reply, or one shorter than the `need` bytes the export reads, gives
// the band code.
template <class R>
int rule_signed(int rc, const R &r, size_t need, int band) {
    if (rc < 0) return rc;
    if (r.len() < 1) return band;
    if (r[0] & 0x80) return band + signed_status(r[0]);
    if (r.len() < need) return band;
    return rc;
}

// The status bytes the signed-status rule takes as success (bit 7 clear).
inline bool signed_status_ok(uint8_t s) { return (s & 0x80) == 0; }

// The status byte the non-zero-status rule takes as success.
inline bool status_zero_ok(uint8_t s) { return s == 0; }

// Non-zero-status rule (I2C, RFFE reads): a non-zero first byte s gives band + s
// (s signed); an empty or too short reply gives the band code.
template <class R>
int rule_nonzero(int rc, const R &r, size_t need, int band) {
    if (rc < 0) return rc;
    if (r.len() < 1) return band;
    if (r[0] != 0) return band + signed_status(r[0]);
    if (r.len() < need) return band;
    return rc;
}

// Returned-status rule: an empty reply gives the band code, else the first
// byte, zero-extended (a board's refusal stays positive).
inline int rule_returned(int rc, const Reply &r, int band) {
    if (rc < 0) return rc;
    if (r.len() < 1) return band;
    return r[0];
}

// Length-only rule: an empty reply gives the band code; with `expected` > 0 the
// length must equal it. The status byte is not examined.
inline int rule_len_only(int rc, const Reply &r, size_t expected, int band) {
    if (rc < 0) return rc;
    if (r.len() < 1) return band;
    if (expected && r.len() != expected) return band;
    return rc;
}

// Status-zero rule: at least `need` bytes (at least one) and a first byte of 0.
inline int rule_status_zero(int rc, const Reply &r, size_t need, int band) {
    if (rc < 0) return rc;
    if (r.len() < 1 || r.len() < need || r[0] != 0) return band;
    return rc;
}

// Argument checks of a Multi export: count at least 1, the request and the
// reply of count records within a frame, the record pointers present.
inline bool multi_ok(int count, size_t req_per, size_t rep_per, const void *in, const void *out) {
    if (count <= 0 || !in || !out) return false;
    const size_t n = static_cast<size_t>(count);
    return n * req_per <= kMaxPayload && n * rep_per <= kMaxPayload;
}

// Strict dotted IPv4 text: exactly four decimal numbers 0..255 separated by
// single dots, nothing before or after. Returns false for anything else.
bool parse_ipv4_strict(const char *text, uint8_t out[4]);
// "%u.%u.%u.%u" of four bytes into a VK_TEXT_SIZE buffer.
void format_ipv4(const uint8_t in[4], char *out);

}  // namespace vkcmd

// The frame layer: one request/reply exchange per command, over the enciphered
// USB framing or the plain framing of network and serial-link boards.
//
// Replies are never trusted: every length read from a board is checked against
// the bytes actually received and against the caller's buffer before use.
#include "frame.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "convert.h"
#include "crc.h"
#include "crc8.h"
#include "encrypt.h"
#include "idebug.h"
#include "utils.h"

namespace {

constexpr int kPlainAttempts = 2;
constexpr int kUsbAttempts = 3;
// L = roundup8(N + 3) + 2 must fit the 16-bit length field.
constexpr int kMaxUsbPayload = (0xFFFF - 2) / 8 * 8 - 3;
constexpr size_t kUsbFrameMax = 0xFFFF + 6;

bool is_connection_code(int rc) { return rc >= VK_ERR_NET_SEND && rc <= VK_ERR_NET_SOCKET; }

// Arguments every framing checks before anything is sent.
VK_HOT bool args_ok(const uint8_t *payload, int len, int cap, const uint32_t *reply_len,
                    int max_payload) {
    if (len < 0 || cap < 0 || len > max_payload) return false;
    if (payload == nullptr && len > 0) return false;
    return reply_len != nullptr;
}

bool args_ok(const uint8_t *payload, int len, const uint8_t *reply, int cap,
             const uint32_t *reply_len, int max_payload) {
    if (reply == nullptr && cap > 0) return false;
    return args_ok(payload, len, cap, reply_len, max_payload);
}

bool sink_ok(const FrameReplySink &sink) { return sink.take != nullptr; }

VK_HOT void copy_payload(void *ctx, const uint8_t *payload, uint32_t len) {
    if (len > 0) std::memcpy(ctx, payload, len);
}

// The sink of the buffer exports: the payload copied into `reply`.
FrameReplySink copy_sink(uint8_t *reply) {
    FrameReplySink s;
    s.take = copy_payload;
    s.ctx = reply;
    return s;
}

size_t round8(size_t v) { return (v + 7) / 8 * 8; }

// Receive window of the plain framing over a record's receive buffer: the
// transport reads in bulk into its free room, and the shared reply parser
// judges frames in place as bytes arrive. The bytes of the frame being judged
// stay in the window until it is decided; the reply's payload goes to the
// caller's sink only once it is complete and its check holds.
class PlainWindow {
  public:
    explicit PlainWindow(std::vector<uint8_t> &buf) : b_(buf) {}

    // One read of the transport into the free room. 0 with the count, the
    // transport's code, or 1 for a transport that overstated its count.
    int read(vk_device_t *dev, int timeout_ms, uint32_t *got, size_t want = 0) {
        make_room(want);
        const uint32_t room = static_cast<uint32_t>(b_.size() - end_);
        *got = 0;
        const int rc = dev->ops->read(dev, b_.data() + end_, room, got, timeout_ms);
        if (rc < 0) return rc;
        if (*got > room) return 1;
        end_ += *got;
        return 0;
    }

    // Searches what arrived; decided bytes before a pending frame are dropped.
    PlainSearch scan(const PlainReplyRule &base) {
        PlainReplyRule rule = base;
        if (crc_done_ > 0) {
            rule.crc_frame = b_.data() + beg_;
            rule.crc_done = crc_done_;
            rule.crc = crc_;
        }
        PlainSearch s = frame_plain_search(b_.data() + beg_, end_ - beg_, rule);
        if (s.found == PlainFound::More) {
            if (s.settled > 0) crc_done_ = 0;  // another frame is at the front now
            beg_ += s.settled;
            if (beg_ == end_) beg_ = end_ = 0;
            // The whole frame at the front, once its header is in: the next
            // read can ask for all of it at once.
            need_ = 0;
            if (end_ - beg_ >= 6) {
                const PlainJudgement j = frame_plain_judge(b_.data() + beg_, end_ - beg_, rule);
                if (j.verdict == PlainVerdict::Incomplete && j.ours) {
                    need_ = static_cast<size_t>(j.len) + FRAME_PLAIN_OVERHEAD;
                    // The reply's check runs over what came while the rest
                    // is still on its way, so little is left once it is in.
                    const size_t upto = std::min(end_ - beg_, static_cast<size_t>(j.len) + 6);
                    if (upto > crc_done_) {
                        crc_ = CRC16MODBUS_Update(crc_done_ > 0 ? crc_ : 0xFFFF,
                                                  b_.data() + beg_ + crc_done_,
                                                  static_cast<uint32_t>(upto - crc_done_));
                        crc_done_ = upto;
                    }
                }
            }
        } else {
            s.settled += beg_;
        }
        return s;
    }

    const uint8_t *at(size_t off) const { return b_.data() + off; }
    size_t need() const { return need_; }

  private:
    // Room for the frame being received (`want` bytes from the front), else
    // for a read of at least kMinRoom bytes: what was passed over is dropped
    // first, and the buffer grows only while a frame being judged does not
    // fit (never beyond the largest frame and one read).
    void make_room(size_t want) {
        const size_t min_room =
            want > end_ - beg_ ? std::max(kMinRoom, want - (end_ - beg_)) : kMinRoom;
        if (b_.size() - end_ >= min_room) return;
        if (beg_ > 0) {
            std::memmove(b_.data(), b_.data() + beg_, end_ - beg_);
            end_ -= beg_;
            beg_ = 0;
        }
        if (b_.size() - end_ >= min_room) return;
        const size_t want_size = std::max({kFirstSize, b_.size() * 2, end_ + min_room});
        b_.resize(std::min(want_size, kMaxSize));
    }

    static constexpr size_t kMinRoom = 1024;
    static constexpr size_t kFirstSize = 1024;
    static constexpr size_t kMaxSize = FRAME_PLAIN_MAX_PAYLOAD + FRAME_PLAIN_OVERHEAD + 4096;

    std::vector<uint8_t> &b_;
    size_t beg_ = 0, end_ = 0;
    size_t need_ = 0;
    // The check run so far over the frame at the front (0: none).
    size_t crc_done_ = 0;
    uint16_t crc_ = 0xFFFF;
};

// How long a reply still owed when an exchange ended is waited for before
// the next, different request: until twice the exchange's time-out (within
// bounds) has passed since its last request went out or, when later, since
// its last reply came (a board answers in order, so the owed reply follows
// the one that came); a board later than that is taken as having dropped
// the request.
constexpr int kSettleMinMs = 50;
constexpr int kSettleMaxMs = 3000;
constexpr int kSettleRounds = 2;

int settle_quiet_ms(int timeout_ms) { return std::clamp(timeout_ms, kSettleMinMs, kSettleMaxMs); }

// Before a request on a link that still owes replies: reads and discards
// until every owed reply has come, or the link stayed quiet for the quiet
// time, or the bound passed. Transports that start on a fresh connection when
// a reply may still be under way do not need it.
void plain_settle(vk_device_t *dev, uint8_t link) {
    PlainWindow any(dev->rx_buf);
    PlainReplyRule rule;
    rule.link = link;
    rule.any = true;
    uint32_t frames = 0;
    uint32_t discarded = 0;
    while (frames < dev->replies_owed) {
        const int left = utils_ms_left(utils_get_systime_ms(), dev->owed_until_ms);
        if (left <= 0) break;
        uint32_t got = 0;
        const int rc = any.read(dev, left, &got);
        if (rc < 0) break;
        if (rc > 0 || got == 0) continue;
        discarded += got;
        frames += any.scan(rule).frames;
    }
    if (discarded > 0) {
        idebug_log(VK_LOG_DEBUG, "frame_comm_transfer", "discarded %u late bytes", discarded);
    }
    dev->replies_owed = 0;
}

// Requests of one exchange and the replies that came to them: what is still
// owed when the exchange ends is noted in the record, so the next exchange
// (a different request) waits for it or starts afresh. Within the exchange a
// late reply to an earlier attempt answers the request like any other.
struct OwedCount {
    OwedCount(vk_device_t *d, int timeout_ms) : dev(d), timeout(timeout_ms) {}
    ~OwedCount() {
        if (sent <= answered) return;
        // A reply came after the last request: it came just now.
        if (answered > 0) last_event_ms = utils_get_systime_ms();
        const int owed = dev->replies_owed + (sent - answered);
        dev->replies_owed = static_cast<uint8_t>(std::min(owed, 0xFF));
        dev->owed_until_ms =
            last_event_ms + static_cast<uint32_t>(kSettleRounds * settle_quiet_ms(timeout));
    }
    OwedCount(const OwedCount &) = delete;
    OwedCount &operator=(const OwedCount &) = delete;
    void note_sent(uint32_t now_ms) {
        ++sent;
        last_event_ms = now_ms;
    }
    void note_answered() { ++answered; }
    vk_device_t *dev;
    int timeout;
    int sent = 0;
    int answered = 0;
    uint32_t last_event_ms = 0;
};

// How long the link must stay quiet before a reply found behind a foreign
// frame that has not come whole is taken: the rest of a real frame follows
// its start at once.
constexpr int kTentativeQuietMs = 50;

// One attempt of the plain framing: send, then read for the time left until a
// matching frame completes or the deadline passes.
VK_HOT int plain_attempt(vk_device_t *dev, const uint8_t *tx, uint32_t tx_len,
                         const PlainReplyRule &rule, const FrameReplySink &sink,
                         uint32_t *reply_len, int timeout_ms, OwedCount &owed) {
    static const char kTag[] = "frame_comm_transfer";
    const vk_dev_ops_t &ops = *dev->ops;
    *reply_len = 0;
    if (ops.wr_prepare != nullptr) {
        int rc = ops.wr_prepare(dev);
        if (rc < 0) return rc;
    }
    // A write op succeeds only when the whole frame went out.
    uint32_t written = 0;
    int rc = ops.write(dev, tx, tx_len, &written, timeout_ms);
    if (rc < 0) return rc;
    const uint32_t sent_at = utils_get_systime_ms();
    owed.note_sent(sent_at);

    const uint32_t deadline = sent_at + static_cast<uint32_t>(timeout_ms);
    PlainWindow win(dev->rx_buf);
    PlainSearch held;  // a tentative result waiting for the link to stay quiet
    bool holding = false;
    // The first read waits the whole time-out: the clock was just read.
    for (bool first = true;; first = false) {
        int left = first ? timeout_ms : utils_ms_left(utils_get_systime_ms(), deadline);
        if (holding) left = std::max(0, std::min(left, kTentativeQuietMs));
        if (left <= 0 && !holding) return VK_ERR_FRAME_TIMEOUT;
        uint32_t got = 0;
        rc = left > 0 ? win.read(dev, left, &got, win.need()) : 0;
        if (holding && (rc < 0 || got == 0)) {
            // Quiet: the frame in front never came whole, so the result stands.
            break;
        }
        if (rc < 0) return rc;
        if (rc > 0) return VK_ERR_RECEIVE;  // a transport that overstates its count
        VK_LOG_AT(VK_LOG_DEBUG, kTag, "recv: %u", got);
        if (got == 0) continue;
        held = win.scan(rule);
        holding = held.found != PlainFound::More && held.tentative;
        if (held.found != PlainFound::More && !holding) break;
    }
    switch (held.found) {
        case PlainFound::Done:
            sink.take(sink.ctx, win.at(held.settled + 6), held.len);
            *reply_len = held.len;
            owed.note_answered();
            return 0;
        case PlainFound::BadCrc:
            owed.note_answered();
            return VK_ERR_FRAME_CRC;
        case PlainFound::Oversize:
        default:
            idebug_log(VK_LOG_ERROR, kTag, "error: %d", VK_ERR_NO_MEMORY);
            return VK_ERR_NO_MEMORY;
    }
}

// Before a request to a USB board that still owes replies: each bulk IN
// transfer carries one reply, so read and discard until every owed reply has
// come or the time owed replies are waited for has passed.
void usb_settle(vk_device_t *dev, std::vector<uint8_t> &rx) {
    while (dev->replies_owed > 0) {
        const int left = utils_ms_left(utils_get_systime_ms(), dev->owed_until_ms);
        if (left <= 0) break;
        uint32_t got = 0;
        const int rc = dev->ops->read(dev, rx.data(), static_cast<uint32_t>(rx.size()), &got, left);
        // A reply longer than the buffer was still one reply.
        if (rc < 0 && got == 0 && rc != VK_ERR_RECEIVE) break;
        VK_LOG(VK_LOG_DEBUG, "discarded a late reply (%u bytes)", got);
        --dev->replies_owed;
    }
    dev->replies_owed = 0;
}

// Checks one received USB reply and copies its payload out.
int usb_check_reply(uint8_t *rx, uint32_t got, uint8_t key, uint8_t cls, uint8_t sub,
                    const FrameReplySink &sink, int cap, uint32_t *reply_len) {
    if (got <= 6) return VK_ERR_FRAME_SHORT;
    if (rx[0] != 0xFA || rx[1] != 0xFB) return VK_ERR_FRAME_HEADER;
    uint16_t crc = CRC16MODBUS_Calc(rx, got - 2);
    if (crc != kx_Convert_MSBBytesToU16(rx + got - 2)) return VK_ERR_FRAME_CRC;
    uint32_t l = kx_Convert_MSBBytesToU16(rx + 2);
    // The length field must describe exactly what arrived, in the body shape
    // the cipher works on, before anything is deciphered.
    if (got != l + 6 || l < 10 || (l - 2) % 8 != 0) return VK_ERR_FRAME_HEADER;
    uint8_t *body = rx + 4;
    int32_t n = -1;
    decrypt(body, &n, l, key);
    uint32_t pad = body[2];
    if (pad < 2 || pad > l - 3) return VK_ERR_FRAME_HEADER;
    n = static_cast<int32_t>(l - pad - 3);
    if (body[3] != cls || body[4] != sub) return VK_ERR_FRAME_MISMATCH;
    if (n > cap) {
        idebug_log(VK_LOG_ERROR, "UsbFrame_Transfer", "error: reply payload %d over capacity %d", n,
                   cap);
        return VK_ERR_NO_MEMORY;
    }
    sink.take(sink.ctx, body + 5, static_cast<uint32_t>(n));
    *reply_len = static_cast<uint32_t>(n);
    return 0;
}

}  // namespace

VK_HOT PlainJudgement frame_plain_judge(const uint8_t *p, size_t avail,
                                        const PlainReplyRule &rule) {
    PlainJudgement j;
    if (avail == 0) return j;
    if (p[0] != 0xFB && (rule.start_fb_only || p[0] != 0xFA)) {
        j.verdict = PlainVerdict::NotFrame;
        return j;
    }
    if (avail < 2) return j;
    if (rule.check_link && p[1] != rule.link) {
        j.verdict = PlainVerdict::NotFrame;
        return j;
    }
    if (avail < 6) return j;
    j.ours = !rule.any && p[2] == rule.cls && p[3] == rule.sub;
    j.len = kx_Convert_MSBBytesToU16(p + 4);
    if (j.ours && j.len > rule.cap) {
        j.verdict = PlainVerdict::Oversize;
        return j;
    }
    if (avail < static_cast<size_t>(j.len) + FRAME_PLAIN_OVERHEAD) return j;
    const uint32_t covered = j.len + 6;
    const uint16_t crc =
        p == rule.crc_frame && rule.crc_done <= covered
            ? CRC16MODBUS_Update(rule.crc, p + rule.crc_done, covered - rule.crc_done)
            : CRC16MODBUS_Calc(p, covered);
    const uint8_t *c = p + covered;
    const bool low_first = crc == static_cast<uint16_t>(c[0] | (c[1] << 8));
    const bool high_first = crc == static_cast<uint16_t>((c[0] << 8) | c[1]);
    const bool valid = low_first || (!rule.crc_low_first_only && high_first);
    if (j.ours) {
        j.verdict = valid ? PlainVerdict::Reply : PlainVerdict::BadCrc;
    } else {
        j.verdict = valid ? PlainVerdict::Foreign : PlainVerdict::NotFrame;
    }
    return j;
}

VK_HOT PlainSearch frame_plain_search(const uint8_t *buf, size_t n, const PlainReplyRule &rule) {
    PlainSearch s;
    size_t i = 0;
    bool pending = false;  // a foreign frame before i has not come whole
    while (i < n) {
        const PlainJudgement j = frame_plain_judge(buf + i, n - i, rule);
        switch (j.verdict) {
            case PlainVerdict::NotFrame:
                ++i;
                break;
            case PlainVerdict::Foreign:
                i += static_cast<size_t>(j.len) + FRAME_PLAIN_OVERHEAD;
                if (!pending) ++s.frames;
                break;
            case PlainVerdict::Incomplete:
                // The reply's own frame, or a header not yet known, is waited
                // for; a foreign frame not yet whole is looked behind.
                if (j.ours || n - i < 6) return s;
                pending = true;
                ++i;
                continue;
            case PlainVerdict::Reply:
            case PlainVerdict::BadCrc:
            case PlainVerdict::Oversize:
                s.found = j.verdict == PlainVerdict::Reply    ? PlainFound::Done
                          : j.verdict == PlainVerdict::BadCrc ? PlainFound::BadCrc
                                                              : PlainFound::Oversize;
                s.settled = i;
                s.len = j.len;
                s.tentative = pending;
                return s;
        }
        if (!pending) s.settled = i;
    }
    return s;
}

VK_HOT size_t frame_plain_encode(uint8_t link, bool crc_low_first, uint8_t cls, uint8_t sub,
                                 const uint8_t *payload, uint16_t len, uint8_t *out) {
    out[0] = 0xFA;
    out[1] = link;
    out[2] = cls;
    out[3] = sub;
    kx_Convert_U16ToMSBBytes(len, out + 4);
    if (len > 0) std::memcpy(out + 6, payload, len);
    const uint16_t crc = CRC16MODBUS_Calc(out, static_cast<uint32_t>(len) + 6);
    if (crc_low_first) {
        kx_Convert_U16ToLSBBytes(crc, out + 6 + len);
    } else {
        kx_Convert_U16ToMSBBytes(crc, out + 6 + len);
    }
    return static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD;
}

VK_HOT size_t frame_plain_encode(const vk_dev_ops_t &transport, uint8_t cls, uint8_t sub,
                                 const uint8_t *payload, uint16_t len, uint8_t *out) {
    return frame_plain_encode(transport.link, transport.crc_low_first, cls, sub, payload, len, out);
}

namespace {

VK_HOT int plain_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload,
                          int len, int cap, const FrameReplySink &sink, uint32_t *reply_len,
                          int timeout_ms) {
    if (dev == nullptr || !args_ok(payload, len, cap, reply_len, FRAME_PLAIN_MAX_PAYLOAD) ||
        !sink_ok(sink)) {
        return VK_ERR_PARAM;
    }
    if (timeout_ms < 0) timeout_ms = 0;
    if (dev->ops->write == nullptr || dev->ops->read == nullptr) {
        *reply_len = 0;
        return VK_ERR_NOT_SUPPORTED;
    }
    try {
        std::vector<uint8_t> &tx = dev->tx_buf;
        if (tx.size() < static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD) {
            tx.resize(static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD);
        }
        const uint32_t tx_len = static_cast<uint32_t>(frame_plain_encode(
            *dev->ops, cls, sub, payload, static_cast<uint16_t>(len), tx.data()));

        PlainReplyRule rule;
        rule.link = dev->ops->link;
        rule.cls = cls;
        rule.sub = sub;
        rule.cap = static_cast<uint32_t>(cap);
        // Replies a different, earlier request still owes are let come first
        // (or the transport starts afresh); a late reply to an earlier attempt
        // of this request answers it.
        if (dev->ops->settles && dev->replies_owed > 0) {
            plain_settle(dev, dev->ops->link);
        }
        OwedCount owed(dev, timeout_ms);
        int rc = VK_ERR_FRAME_TIMEOUT;
        for (int attempt = 1; attempt <= kPlainAttempts; ++attempt) {
            rc = plain_attempt(dev, tx.data(), tx_len, rule, sink, reply_len, timeout_ms, owed);
            if (rc == 0 || is_connection_code(rc)) return rc;
            if (attempt < kPlainAttempts) {
                idebug_log(VK_LOG_DEBUG, "frame_comm_transfer", "retry: %d", attempt);
            }
        }
        return rc;
    } catch (const std::bad_alloc &) {
        idebug_log(VK_LOG_ERROR, "frame_comm_transfer", "error: %d", VK_ERR_NO_MEMORY);
        return VK_ERR_NO_MEMORY;
    }
}

int usb_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                 int cap, const FrameReplySink &sink, uint32_t *reply_len, int timeout_ms) {
    if (dev == nullptr || !args_ok(payload, len, cap, reply_len, kMaxUsbPayload) ||
        !sink_ok(sink)) {
        return VK_ERR_PARAM;
    }
    const vk_dev_ops_t &ops = *dev->ops;
    if (ops.open == nullptr || ops.close == nullptr || ops.write == nullptr ||
        ops.read == nullptr) {
        return VK_ERR_NOT_SUPPORTED;
    }
    *reply_len = 0;
    std::vector<uint8_t> &tx = dev->tx_buf;
    std::vector<uint8_t> &rx = dev->rx_buf;
    try {
        const size_t b = round8(static_cast<size_t>(len) + 3);
        const size_t l = b + 2;
        tx.resize(l + 6);
        // Room for the largest reply the capacity allows plus some slack, never
        // more than the largest frame the 16-bit length field can describe.
        size_t rx_size = round8(static_cast<size_t>(cap) + 3) + 72;
        if (rx_size > kUsbFrameMax) rx_size = kUsbFrameMax;
        rx.resize(rx_size);
    } catch (const std::bad_alloc &) {
        idebug_log(VK_LOG_ERROR, "UsbFrame_Transfer", "error: %d", VK_ERR_NO_MEMORY);
        return VK_ERR_NO_MEMORY;
    }

    uint8_t sn_bytes[4];
    kx_Convert_U32ToLSBBytes(static_cast<uint32_t>(dev->sn), sn_bytes);
    const uint8_t key = kx_CRC8_Calc(sn_bytes, 4);
    const uint32_t l = static_cast<uint32_t>(tx.size() - 6);

    OwedCount owed(dev, timeout_ms);
    int rc = VK_ERR_FRAME_SHORT;
    for (int attempt = 1; attempt <= kUsbAttempts; ++attempt) {
        // Every attempt carries fresh random bytes, as the boards expect.
        std::fill(tx.begin(), tx.end(), 0);
        tx[0] = 0xFA;
        tx[1] = 0xFB;
        kx_Convert_U16ToMSBBytes(static_cast<uint16_t>(l), &tx[2]);
        uint8_t *body = &tx[4];
        body[3] = cls;
        body[4] = sub;
        if (len > 0) std::memcpy(body + 5, payload, static_cast<size_t>(len));
        encrypt(body, len, l, key);
        kx_Convert_U16ToMSBBytes(CRC16MODBUS_Calc(tx.data(), l + 4), &tx[4 + l]);

        rc = ops.open(dev);
        if (rc < 0) return rc;
        // A reply an earlier request left in the endpoint would be read as
        // this request's: let it come and discard it first. Between attempts
        // of this request there is no wait: a late reply to an earlier
        // attempt answers this request as well.
        if (attempt == 1 && dev->replies_owed > 0) usb_settle(dev, rx);
        uint32_t written = 0;
        rc = ops.write(dev, tx.data(), static_cast<uint32_t>(tx.size()), &written, timeout_ms);
        if (rc < 0) {
            ops.close(dev);
            continue;
        }
        owed.note_sent(utils_get_systime_ms());
        uint32_t got = 0;
        rc = ops.read(dev, rx.data(), static_cast<uint32_t>(rx.size()), &got, timeout_ms);
        if (rc >= 0 && got > rx.size()) rc = VK_ERR_RECEIVE;
        // Anything received was one reply (or part of it); with nothing
        // received it may still come.
        if (got > 0 || rc == VK_ERR_RECEIVE) owed.note_answered();
        if (rc < 0) {
            ops.close(dev);
            continue;
        }
        const int close_rc = ops.close(dev);
        if (close_rc < 0) return close_rc;
        rc = usb_check_reply(rx.data(), got, key, cls, sub, sink, cap, reply_len);
        if (rc == 0) return close_rc;
        const bool frame_error = rc <= VK_ERR_FRAME_SHORT && rc >= VK_ERR_FRAME_MISMATCH;
        if (!frame_error) return rc;
        VK_LOG(VK_LOG_DEBUG, "retry: %d (%d)", attempt, rc);
    }
    return rc;
}

}  // namespace

int frame_comm_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                        uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (reply == nullptr && cap > 0) return VK_ERR_PARAM;
    return plain_transfer(dev, cls, sub, payload, len, cap, copy_sink(reply), reply_len,
                          timeout_ms);
}

int UsbFrame_Transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                      uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (reply == nullptr && cap > 0) return VK_ERR_PARAM;
    return usb_transfer(dev, cls, sub, payload, len, cap, copy_sink(reply), reply_len, timeout_ms);
}

VK_HOT int frame_transfer(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                          uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (!args_ok(payload, len, reply, cap, reply_len, FRAME_PLAIN_MAX_PAYLOAD)) return VK_ERR_PARAM;
    return frame_transfer_to(sn, cls, sub, payload, len, cap, copy_sink(reply), reply_len,
                             timeout_ms);
}

VK_HOT int frame_transfer_to(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                             int cap, const FrameReplySink &sink, uint32_t *reply_len,
                             int timeout_ms) {
    if (!args_ok(payload, len, cap, reply_len, FRAME_PLAIN_MAX_PAYLOAD) || !sink_ok(sink)) {
        return VK_ERR_PARAM;
    }
    for (int pass = 0;; ++pass) {
        vk_locked_record rec(sn);
        if (!rec) return VK_ERR_NOT_FOUND;
        vk_device_t *dev = rec.get();
        // The table is constant and outlives every record: usable unlocked.
        const vk_dev_ops_t *ops = dev->ops;
        if (pass == 0 && ops->connected != nullptr && !ops->connected(dev)) {
            // Connect with no lock held; a scan may free this record meanwhile,
            // so the transport connects by serial number and the record is
            // looked up again afterwards.
            rec.unlock();
            if (ops->connect == nullptr) return VK_ERR_NOT_SUPPORTED;
            const int rc = ops->connect(sn);
            if (rc < 0) return rc;
            continue;
        }
        rec.release_registry();
        const int rc =
            ops->framing == vk_framing::usb
                ? usb_transfer(dev, cls, sub, payload, len, cap, sink, reply_len, timeout_ms)
                : plain_transfer(dev, cls, sub, payload, len, cap, sink, reply_len, timeout_ms);
        if (ops->exchanged != nullptr) ops->exchanged(dev, rc);
        return rc;
    }
}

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
bool args_ok(const uint8_t *payload, int len, const uint8_t *reply, int cap,
             const uint32_t *reply_len, int max_payload) {
    if (len < 0 || cap < 0 || len > max_payload) return false;
    if (payload == nullptr && len > 0) return false;
    if (reply == nullptr && cap > 0) return false;
    return reply_len != nullptr;
}

size_t round8(size_t v) { return (v + 7) / 8 * 8; }

// Receive window of the plain framing over a record's receive buffer: the
// transport reads in bulk into its free room, and frames are judged in place,
// in one pass, as bytes arrive. A frame is judged whole: a start byte, the
// link byte sent, class, sub-command, a 16-bit length, the payload and a
// CRC-16/MODBUS in either byte order. A valid frame of another class or
// sub-command (a late reply to another request, an event) is skipped whole,
// so nothing inside its payload is ever taken for the reply. Bytes that do
// not start a valid frame are passed over one at a time.
//
// The bytes of the frame being judged stay in the window until it is
// decided; the reply's payload goes to the caller's buffer only once it is
// complete and its check holds.
class PlainWindow {
  public:
    enum class Result { More, Done, Oversize, BadCrc };

    explicit PlainWindow(std::vector<uint8_t> &buf) : b_(buf) {}

    // One read of the transport into the free room. 0 with the count, the
    // transport's code, or 1 for a transport that overstated its count.
    int read(vk_device_t *dev, int timeout_ms, uint32_t *got) {
        make_room();
        const uint32_t room = static_cast<uint32_t>(b_.size() - end_);
        *got = 0;
        const int rc = dev->ops->read(dev, b_.data() + end_, room, got, timeout_ms);
        if (rc < 0) return rc;
        if (*got > room) return 1;
        end_ += *got;
        return 0;
    }

    // Judges what arrived: for the reply of (cls, sub) with room for `cap`
    // payload bytes, or, with `any`, passing over (and counting) every valid
    // frame on the link.
    Result scan(uint8_t link, bool any, uint8_t cls, uint8_t sub, uint32_t cap) {
        for (;;) {
            const size_t avail = end_ - beg_;
            if (avail == 0) {
                beg_ = end_ = 0;
                return Result::More;
            }
            const uint8_t *f = b_.data() + beg_;
            if (f[0] != 0xFA && f[0] != 0xFB) {
                ++beg_;
                continue;
            }
            if (avail < 2) return Result::More;
            if (f[1] != link) {
                ++beg_;
                continue;
            }
            if (avail < 6) return Result::More;
            const bool ours = !any && f[2] == cls && f[3] == sub;
            const uint32_t len = kx_Convert_MSBBytesToU16(f + 4);
            if (ours && len > cap) return Result::Oversize;
            if (avail < static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD) return Result::More;
            const uint16_t crc = CRC16MODBUS_Calc(f, len + 6);
            const uint16_t hi_first = static_cast<uint16_t>((f[len + 6] << 8) | f[len + 7]);
            const uint16_t lo_first = static_cast<uint16_t>((f[len + 7] << 8) | f[len + 6]);
            const bool valid = crc == hi_first || crc == lo_first;
            if (ours) {
                if (!valid) return Result::BadCrc;
                payload_ = f + 6;
                len_ = len;
                beg_ += static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD;
                return Result::Done;
            }
            if (valid) {
                // A whole frame that is not the reply: passed over with its data.
                ++frames_;
                beg_ += static_cast<size_t>(len) + FRAME_PLAIN_OVERHEAD;
                continue;
            }
            ++beg_;  // not a frame after all: look again from the next byte
        }
    }

    const uint8_t *payload() const { return payload_; }
    uint32_t length() const { return len_; }
    uint32_t frames() const { return frames_; }

  private:
    // Room for a read of at least kMinRoom bytes: what was passed over is
    // dropped first, and the buffer grows only while a frame being judged
    // does not fit (never beyond the largest frame and one read).
    void make_room() {
        if (b_.size() - end_ >= kMinRoom) return;
        if (beg_ > 0) {
            std::memmove(b_.data(), b_.data() + beg_, end_ - beg_);
            end_ -= beg_;
            beg_ = 0;
        }
        if (b_.size() - end_ >= kMinRoom) return;
        const size_t want = std::max(kFirstSize, b_.size() * 2);
        b_.resize(std::min(want, kMaxSize));
    }

    static constexpr size_t kMinRoom = 1024;
    static constexpr size_t kFirstSize = 4096;
    static constexpr size_t kMaxSize = FRAME_PLAIN_MAX_PAYLOAD + FRAME_PLAIN_OVERHEAD + 4096;

    std::vector<uint8_t> &b_;
    size_t beg_ = 0, end_ = 0;
    const uint8_t *payload_ = nullptr;
    uint32_t len_ = 0;
    uint32_t frames_ = 0;
};

// How long a link must stay quiet before the next request after an exchange
// that ended without its reply: the exchange's own time-out (a board that is
// later than that once is taken as having dropped the request), within bounds,
// and never more than kSettleRounds of it in all, so a chattering board
// cannot hold the caller.
constexpr int kSettleMinMs = 50;
constexpr int kSettleMaxMs = 3000;
constexpr int kSettleRounds = 3;

int settle_quiet_ms(int timeout_ms) { return std::clamp(timeout_ms, kSettleMinMs, kSettleMaxMs); }

// Before a request on a link that still owes replies: reads and discards
// until every owed reply has come, or the link stayed quiet for the quiet
// time, or the bound passed. Transports that start on a fresh connection when
// a reply may still be under way do not need it.
void plain_settle(vk_device_t *dev, uint8_t link, int timeout_ms) {
    const int quiet = settle_quiet_ms(timeout_ms);
    const uint32_t start = utils_get_systime_ms();
    const uint32_t bound = start + static_cast<uint32_t>(quiet * kSettleRounds);
    uint32_t last = start;
    PlainWindow any(dev->rx_buf);
    uint32_t discarded = 0;
    while (any.frames() < dev->replies_owed) {
        const uint32_t now = utils_get_systime_ms();
        const int quiet_left = utils_ms_left(now, last + static_cast<uint32_t>(quiet));
        const int left = std::min(quiet_left, utils_ms_left(now, bound));
        if (left <= 0) break;
        uint32_t got = 0;
        const int rc = any.read(dev, left, &got);
        if (rc < 0) break;
        if (rc > 0 || got == 0) continue;
        discarded += got;
        last = utils_get_systime_ms();
        any.scan(link, true, 0, 0, 0);
    }
    if (discarded > 0) {
        idebug_log(VK_LOG_DEBUG, "frame_comm_transfer", "discarded %u late bytes", discarded);
    }
    dev->replies_owed = 0;
}

void owe_reply(vk_device_t *dev) {
    if (dev->replies_owed < 0xFF) ++dev->replies_owed;
}

// One attempt of the plain framing: send, then read for the time left until a
// matching frame completes or the deadline passes.
int plain_attempt(vk_device_t *dev, const uint8_t *tx, uint32_t tx_len, uint8_t cls, uint8_t sub,
                  uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    static const char kTag[] = "frame_comm_transfer";
    const vk_dev_ops_t &ops = *dev->ops;
    *reply_len = 0;
    if (ops.settles && dev->replies_owed > 0) plain_settle(dev, ops.link, timeout_ms);
    if (ops.wr_prepare != nullptr) {
        int rc = ops.wr_prepare(dev);
        if (rc < 0) return rc;
    }
    // A write op succeeds only when the whole frame went out.
    uint32_t written = 0;
    int rc = ops.write(dev, tx, tx_len, &written, timeout_ms);
    if (rc < 0) return rc;
    // Owed until its reply (even a damaged one) has been read whole.
    if (ops.settles) owe_reply(dev);

    const uint32_t deadline = utils_get_systime_ms() + static_cast<uint32_t>(timeout_ms);
    PlainWindow win(dev->rx_buf);
    for (;;) {
        const int left = utils_ms_left(utils_get_systime_ms(), deadline);
        if (left <= 0) return VK_ERR_FRAME_TIMEOUT;
        uint32_t got = 0;
        rc = win.read(dev, left, &got);
        if (rc < 0) return rc;
        if (rc > 0) return VK_ERR_RECEIVE;  // a transport that overstates its count
        VK_LOG_AT(VK_LOG_DEBUG, kTag, "recv: %u", got);
        if (got == 0) continue;
        switch (win.scan(ops.link, false, cls, sub, static_cast<uint32_t>(cap))) {
            case PlainWindow::Result::More:
                break;
            case PlainWindow::Result::Done:
                if (win.length() > 0) std::memcpy(reply, win.payload(), win.length());
                *reply_len = win.length();
                dev->replies_owed = 0;
                return 0;
            case PlainWindow::Result::Oversize:
                idebug_log(VK_LOG_ERROR, kTag, "error: %d", VK_ERR_NO_MEMORY);
                return VK_ERR_NO_MEMORY;
            case PlainWindow::Result::BadCrc:
                dev->replies_owed = 0;
                return VK_ERR_FRAME_CRC;
        }
    }
}

// Before a request to a USB board that still owes replies: each bulk IN
// transfer carries one reply, so read and discard until every owed reply has
// come or one read finds the endpoint quiet for the quiet time.
void usb_settle(vk_device_t *dev, std::vector<uint8_t> &rx, int timeout_ms) {
    const int quiet = settle_quiet_ms(timeout_ms);
    const uint32_t bound = utils_get_systime_ms() + static_cast<uint32_t>(quiet * kSettleRounds);
    while (dev->replies_owed > 0) {
        const int left = std::min(quiet, utils_ms_left(utils_get_systime_ms(), bound));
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
                    uint8_t *reply, int cap, uint32_t *reply_len) {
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
    if (n > 0) std::memcpy(reply, body + 5, static_cast<size_t>(n));
    *reply_len = static_cast<uint32_t>(n);
    return 0;
}

}  // namespace

size_t frame_plain_encode(uint8_t link, bool crc_low_first, uint8_t cls, uint8_t sub,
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

size_t frame_plain_encode(const vk_dev_ops_t &transport, uint8_t cls, uint8_t sub,
                          const uint8_t *payload, uint16_t len, uint8_t *out) {
    return frame_plain_encode(transport.link, transport.crc_low_first, cls, sub, payload, len, out);
}

int frame_comm_transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                        uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (dev == nullptr || !args_ok(payload, len, reply, cap, reply_len, FRAME_PLAIN_MAX_PAYLOAD)) {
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

        int rc = VK_ERR_FRAME_TIMEOUT;
        for (int attempt = 1; attempt <= kPlainAttempts; ++attempt) {
            rc = plain_attempt(dev, tx.data(), tx_len, cls, sub, reply, cap, reply_len, timeout_ms);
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

int UsbFrame_Transfer(vk_device_t *dev, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                      uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (dev == nullptr || !args_ok(payload, len, reply, cap, reply_len, kMaxUsbPayload)) {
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
        // A reply left in the endpoint by an earlier read that timed out would
        // be read as this request's: let it come and discard it first.
        if (dev->replies_owed > 0) usb_settle(dev, rx, timeout_ms);
        uint32_t written = 0;
        rc = ops.write(dev, tx.data(), static_cast<uint32_t>(tx.size()), &written, timeout_ms);
        if (rc < 0) {
            ops.close(dev);
            continue;
        }
        owe_reply(dev);
        uint32_t got = 0;
        rc = ops.read(dev, rx.data(), static_cast<uint32_t>(rx.size()), &got, timeout_ms);
        if (rc >= 0 && got > rx.size()) rc = VK_ERR_RECEIVE;
        // Anything received was this request's reply (or part of it); with
        // nothing received it may still come.
        if (got > 0 || rc == VK_ERR_RECEIVE) dev->replies_owed = 0;
        if (rc < 0) {
            ops.close(dev);
            continue;
        }
        const int close_rc = ops.close(dev);
        if (close_rc < 0) return close_rc;
        rc = usb_check_reply(rx.data(), got, key, cls, sub, reply, cap, reply_len);
        if (rc == 0) return close_rc;
        const bool frame_error = rc <= VK_ERR_FRAME_SHORT && rc >= VK_ERR_FRAME_MISMATCH;
        if (!frame_error) return rc;
        VK_LOG(VK_LOG_DEBUG, "retry: %d (%d)", attempt, rc);
    }
    return rc;
}

int frame_transfer(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len,
                   uint8_t *reply, int cap, uint32_t *reply_len, int timeout_ms) {
    if (!args_ok(payload, len, reply, cap, reply_len, FRAME_PLAIN_MAX_PAYLOAD)) return VK_ERR_PARAM;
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
                ? UsbFrame_Transfer(dev, cls, sub, payload, len, reply, cap, reply_len, timeout_ms)
                : frame_comm_transfer(dev, cls, sub, payload, len, reply, cap, reply_len,
                                      timeout_ms);
        if (ops->exchanged != nullptr) ops->exchanged(dev, rc);
        return rc;
    }
}

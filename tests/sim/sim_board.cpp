// Board model core: framing from the board's side, fault switches, time-driven
// state (counters, PWM pulses), reset and factory defaults.
#include "sim_board.h"

#include <algorithm>
#include <cstring>

#include "crc.h"
#include "crc8.h"
#include "encrypt.h"
#include "sim_handlers.h"

namespace vksim {

using namespace detail;

namespace {

// Class 10, sub 0 is the request that a rule for any class passes over unless it sets heartbeats.
// Such traffic then uses up neither the rule's skip nor its remaining count.
constexpr uint8_t kHeartbeatClass = 10;
constexpr uint8_t kHeartbeatSub = 0;
// Used when a Delay rule carries a negative value; a value of 0 is taken literally and means no
// delay.
constexpr int kDefaultDelayMs = 2000;

// Noise sent ahead of a reply: never a start byte, so only a parser that
// resynchronises finds the reply behind it.
constexpr uint8_t kNoise[] = {0x00, 0x13, 0xA5, 0x5A, 0xFF, 0x42, 0x07, 0xEE, 0x31, 0x99};

// Derives the USB cipher key from the serial number: its four bytes, lowest first, go through
// CRC-8. A new serial number therefore means a new key, which is why handle takes the key before
// it dispatches.
uint8_t key_of(int32_t sn) {
    uint8_t b[4];
    const uint32_t u = static_cast<uint32_t>(sn);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
    return kx_CRC8_Calc(b, 4);
}

// A parsed request frame.
struct Request {
    uint8_t link = 0;
    uint8_t cls = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> payload;
};

// Plain request: FA link cls sub lenHi lenLo payload crc. The board checks the
// CRC in the order its link uses (network high byte first, serial link low
// byte first) and drops a frame that fails.
bool parse_plain(const uint8_t *f, size_t len, Request &r) {
    // The fixed parts alone take 8 bytes: six of header and two of CRC. The test must come before
    // any indexing.
    if (len < 8 || f[0] != 0xFA) return false;
    const size_t n = (static_cast<size_t>(f[4]) << 8) | f[5];
    // The frame must fit exactly, with nothing behind it. With a 3-byte payload, len is 11, the
    // CRC covers the first 9 bytes and sits at f[9] and f[10].
    if (len != n + 8) return false;
    const uint16_t crc = CRC16MODBUS_Calc(f, static_cast<uint32_t>(6 + n));
    const uint16_t got_hi = static_cast<uint16_t>((f[6 + n] << 8) | f[7 + n]);
    const uint16_t got_lo = static_cast<uint16_t>((f[7 + n] << 8) | f[6 + n]);
    // Stricter than FrameSplitter, which lets either byte order through: a frame whose CRC bytes
    // are swapped for its link gets past the splitter and is dropped here.
    if ((f[1] == 0x00 ? got_hi : got_lo) != crc) return false;
    r.link = f[1];
    r.cls = f[2];
    r.sub = f[3];
    r.payload.assign(f + 6, f + 6 + n);
    return true;
}

// USB request: FA FB LHi LLo body(L) crcHi crcLo; the body is checked for a
// sound shape before and after deciphering.
bool parse_usb(const uint8_t *f, size_t len, uint8_t key, Request &r) {
    if (len < 6 || f[0] != 0xFA || f[1] != 0xFB) return false;
    const size_t l = (static_cast<size_t>(f[2]) << 8) | f[3];
    // Two bytes of the body lie outside the 8-byte block count, so L can be 10, 18, 26 and so on.
    // The minimum of 10 also makes the reads of body[2] to body[4] valid.
    if (len != l + 6 || l < 10 || (l - 2) % 8 != 0) return false;
    const uint16_t crc = CRC16MODBUS_Calc(f, static_cast<uint32_t>(4 + l));
    if (static_cast<uint16_t>((f[4 + l] << 8) | f[5 + l]) != crc) return false;
    // decrypt works in place, so it gets a copy. The caller's frame stays enciphered, and handle
    // later records it as received.
    std::vector<uint8_t> body(f + 4, f + 4 + l);
    int32_t n = -1;
    decrypt(body.data(), &n, static_cast<uint32_t>(l), key);
    // The body is the payload plus 3, rounded up to whole cipher blocks and no
    // further: a pad count of 2 to 9, the padding all zero bytes.
    const size_t pad = body[2];
    // The last test keeps payload_len from wrapping below zero: with l = 10, a pad of 9 would give
    // 10 - 9 - 3. With l = 10, a pad of 7 means an empty payload and a pad of 2 means five bytes.
    if (pad < 2 || pad > 9 || pad > l - 3) return false;
    const size_t payload_len = l - pad - 3;
    // The length decrypt reports and the one worked out from the pad byte must agree.
    if (n != static_cast<int32_t>(payload_len)) return false;
    // The pad count is two more than the number of trailing zeros: for an empty payload with l =
    // 10 it is 7, while the loop checks the five bytes 5 to 9.
    for (size_t i = 5 + payload_len; i < l; ++i)
        if (body[i] != 0) return false;
    // USB frames have no link byte. The 0 also makes a plain frame built from this request, as the
    // ForeignCarrier fault does, take the network form.
    r.link = 0;
    r.cls = body[3];
    r.sub = body[4];
    r.payload.assign(body.begin() + 5, body.begin() + 5 + static_cast<std::ptrdiff_t>(payload_len));
    return true;
}

// Decides whether a rule concerns a request; a negative cls or sub stands for any. The heartbeat
// exemption applies only to the any-class case, so a rule that names class 10 hits heartbeats
// without setting the flag.
bool matches(const FaultRule &rule, uint8_t cls, uint8_t sub) {
    const bool heartbeat = cls == kHeartbeatClass && sub == kHeartbeatSub;
    if (rule.cls < 0) {
        if (heartbeat && !rule.heartbeats) return false;
    } else if (rule.cls != cls) {
        return false;
    }
    return rule.sub < 0 || rule.sub == sub;
}

// Gathers what all matching rules ask of one request, so several faults can combine in one reply.
// Where two rules of the same kind match, the value of the later one wins.
struct ActiveFaults {
    bool no_reply = false, ignore = false, bad_crc = false, foreign = false, bad_header = false;
    bool wrong = false, oversized = false, close_after = false, carrier = false;
    int delay_ms = 0;
    int noise = 0;
    std::vector<uint8_t> noise_bytes;
    int short_len = -2;  // -2: not active; -1: default (half)
    int status = -1;
};

}  // namespace

std::string hw_version_text(const BoardState &s) {
    return std::to_string(s.hw_major) + "." + std::to_string(s.hw_minor);
}

// Channel 1, index 3 gives 512 + 192 = 704. A channel repeats after 64 samples, and channels eight
// apart give the same values because 8 * 512 is the full 4096 range. Unsigned wrap of index does
// no harm, as 2^32 is a multiple of 4096.
uint16_t adc_sample(int ch, uint32_t index) {
    // 12-bit sawtooth, offset per channel, step 64 per sample.
    return static_cast<uint16_t>((static_cast<uint32_t>(ch) * 512u + index * 64u) & 0x0FFFu);
}

uint32_t crc32_ieee(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The subtraction turns the low bit into a mask: 1 gives all ones and applies the
        // polynomial, 0 gives zero and leaves only the shift.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Builds a reply in the layout parse_plain reads, with the same CRC order per link. A payload over
// 65535 bytes is cut to fit the 16-bit length field. p may be null when n is 0.
std::vector<uint8_t> build_plain(uint8_t link, uint8_t cls, uint8_t sub, const uint8_t *p,
                                 size_t n) {
    n = std::min<size_t>(n, 0xFFFF);
    std::vector<uint8_t> f;
    f.reserve(n + 8);
    // Replies on the serial link start with 0xFB (its probe looks for it);
    // network replies with 0xFA.
    f.push_back(link == 0x00 ? 0xFA : 0xFB);
    f.push_back(link);
    f.push_back(cls);
    f.push_back(sub);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
    if (n) f.insert(f.end(), p, p + n);
    // Must run before the CRC bytes are appended, since it covers everything in the vector so far,
    // start byte included.
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    if (link == 0x00) {
        f.push_back(static_cast<uint8_t>(crc >> 8));
        f.push_back(static_cast<uint8_t>(crc));
    } else {
        f.push_back(static_cast<uint8_t>(crc));
        f.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return f;
}

std::vector<uint8_t> build_usb(uint8_t key, uint8_t cls, uint8_t sub, const uint8_t *p, size_t n) {
    // B = N + 3 rounded up to 8, L = B + 2; the L field is 16 bits.
    n = std::min<size_t>(n, 0xFFFF - 2 - 8 - 3);
    // For n = 6 this gives b = 16 and l = 18, a frame of 24 bytes. The clamp above allows at most
    // n = 65522, which gives l = 65530 and still fits the length field.
    const size_t b = (n + 3 + 7) / 8 * 8;
    const size_t l = b + 2;
    std::vector<uint8_t> f(l + 6, 0);
    f[0] = 0xFA;
    f[1] = 0xFB;
    f[2] = static_cast<uint8_t>(l >> 8);
    f[3] = static_cast<uint8_t>(l);
    uint8_t *body = f.data() + 4;
    body[3] = cls;
    body[4] = sub;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(body + 5, p, n);
    encrypt(body, static_cast<int>(n), static_cast<uint32_t>(l), key);
    // Taken over the enciphered body, because parse_usb checks the CRC before it deciphers.
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(4 + l));
    f[4 + l] = static_cast<uint8_t>(crc >> 8);
    f[5 + l] = static_cast<uint8_t>(crc);
    return f;
}

// ---------------------------------------------------------------------------

Board::Board(int32_t sn, std::string model, std::string fw) {
    // These three must be set before factory_defaults, which carries them over and looks up the
    // pin count by model.
    st_.sn = sn;
    st_.model = std::move(model);
    st_.fw_version = std::move(fw);
    factory_defaults();
    last_advance_ = std::chrono::steady_clock::now();
}

int32_t Board::sn() const {
    std::lock_guard<std::mutex> g(mu_);
    return st_.sn;
}

// The observer runs inside handle with mu_ held, so it must not call back into the locking methods
// of this board: the mutex is not recursive and the thread would deadlock.
void Board::set_request_observer(RequestObserver observer) {
    std::lock_guard<std::mutex> g(mu_);
    observer_ = std::move(observer);
}

// Counts every call to handle, including those with empty or unreadable frames and those made
// while the board is away.
uint64_t Board::frames_handled() const {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
}

uint8_t Board::usb_key() const {
    std::lock_guard<std::mutex> g(mu_);
    return key_of(st_.sn);
}

// Replaces the whole state, keeping only serial number, model and firmware version. It takes no
// lock, so once the board is in use the caller must already hold mu_.
void Board::factory_defaults() {
    const int32_t sn = st_.sn;
    std::string model = st_.model, fw = st_.fw_version;
    st_ = BoardState{};
    st_.sn = sn;
    st_.model = model;
    st_.fw_version = fw;
    st_.pin_count = pin_count_for_model(model);
    // The 64 bytes get the values 0xA0 to 0xDF, so each one shows its own position.
    st_.data_block.resize(64);
    for (size_t i = 0; i < st_.data_block.size(); ++i)
        st_.data_block[i] = static_cast<uint8_t>(0xA0 + i);
    default_i2c_slaves(st_);
    default_rffe(st_);
    apply_power_on(st_);
}

// Brings time-driven state up to now. There is no timer: handle calls this before it reads a
// request, so handlers see counters and pulses as if they had run all along. It expects mu_ to be
// held.
void Board::advance() {
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - last_advance_).count();
    last_advance_ = now;
    if (dt <= 0) return;
    for (auto &c : st_.counters) {
        if (!c.running) continue;
        // The fraction is carried over so that frequent calls lose nothing: at 3 per second, half
        // a second adds 1.5, of which 1 is counted and 0.5 kept, and the next half second then
        // yields 2.
        c.frac += dt * c.rate_per_s;
        const auto whole = static_cast<int64_t>(c.frac);
        c.frac -= static_cast<double>(whole);
        c.value += whole;
    }
    for (auto &ch : st_.pwm) {
        // Channels without a pulse count run until something stops them; only counted ones are
        // used up here.
        if (!ch.running || !ch.counted) continue;
        ch.frac += dt * ch.frequency;
        const auto whole = static_cast<int64_t>(ch.frac);
        ch.frac -= static_cast<double>(whole);
        ch.remaining -= whole;
        // More time may have passed than the pulses needed, so remaining is held at 0. Clearing
        // the fraction keeps leftover time out of the next run.
        if (ch.remaining <= 0) {
            ch.remaining = 0;
            ch.running = false;
            ch.counted = false;
            ch.frac = 0;
        }
    }
}

// Models a restart, not a return to defaults: counters stop but this loop leaves their values, and
// serial number and data block are not cleared here. apply_power_on comes last so that it acts on
// the stopped state.
void Board::reset() {
    for (auto &c : st_.counters) {
        c.running = false;
        c.frac = 0;
    }
    for (auto &ch : st_.pwm) {
        ch.running = false;
        ch.counted = false;
        ch.remaining = 0;
        ch.list.clear();
    }
    for (auto &d : st_.dac) d.running = false;
    for (auto &u : st_.uart) u.fifo.clear();
    for (auto &sp : st_.spi) sp.loop.clear();
    for (auto &a : st_.adc) a.index = 0;
    st_.boot.in_boot = false;
    st_.resets++;
    apply_power_on(st_);
}

// Passes the request to its class's handler and returns whether a reply is due, with the reply
// payload in out. Handlers run with mu_ held, so handle_misc, which gets the board itself, must
// not use its locking methods.
bool Board::dispatch(uint8_t cls, uint8_t sub, const uint8_t *p, size_t n,
                     std::vector<uint8_t> &out) {
    bool reset_after = false;
    bool r = true;
    switch (cls) {
        case 0:
            r = handle_misc(*this, st_, sub, p, n, out, reset_after);
            break;
        case 1:
            r = handle_gpio(st_, sub, p, n, out);
            break;
        case 2:
            r = handle_pwron(st_, sub, p, n, out);
            break;
        case 3:
            r = handle_adc(st_, sub, p, n, out);
            break;
        case 4:
            r = handle_pwm(st_, sub, p, n, out);
            break;
        case 5:
            r = handle_spi(st_, sub, p, n, out);
            break;
        case 6:
            r = handle_iic(st_, sub, p, n, out);
            break;
        case 7:
            r = handle_uart(st_, sub, p, n, out);
            break;
        case 8:
            r = handle_counter_userdata(st_, sub, p, n, out);
            break;
        case 9:
            r = handle_iap(st_, sub, p, n, out);
            break;
        case 10:
            // This handler also receives the fault list. handle has finished walking and pruning
            // the rules by now, so a change made here first counts for the next request.
            r = handle_net(st_, faults_, sub, p, n, out);
            break;
        case 11:
            r = handle_mqtt(st_, sub, p, n, out);
            break;
        case 12:
            r = handle_rffe(st_, sub, p, n, out);
            break;
        case 13:
            r = handle_dac(st_, sub, p, n, out);
            break;
        default:
            out.assign(1, kStatusError);
            break;  // unknown class: refused
    }
    // Only noted here: handle carries out the reset once the reply has been built.
    if (reset_after) reset_pending_ = true;
    return r;
}

// Takes one whole frame and returns the bytes to send, under one lock from start to end. An empty
// response means silence. The order matters: parse, apply fault rules, run the handler, build the
// reply, damage it, then reset.
Response Board::handle(Framing f, const uint8_t *frame, size_t len) {
    std::lock_guard<std::mutex> g(mu_);
    Response resp;
    frames_++;
    if (frame == nullptr || len == 0) return resp;
    if (board_away(st_)) return resp;  // restarting after a jump: nobody answers
    advance();

    const uint8_t key = key_of(st_.sn);  // the key in force when the request came
    Request req;
    const bool ok =
        f == Framing::Usb ? parse_usb(frame, len, key, req) : parse_plain(frame, len, req);
    if (!ok) return resp;  // a board drops what it cannot read

    ActiveFaults af;
    for (auto &rule : faults_.rules) {
        // A remaining of 0 means spent, and a negative one never runs out. With skip = 2 and
        // remaining = 1, two matching requests pass untouched, the third is hit, and the rule is
        // then erased below.
        if (rule.remaining == 0 || !matches(rule, req.cls, req.sub)) continue;
        if (rule.skip > 0) {
            rule.skip--;
            continue;
        }
        if (rule.remaining > 0) rule.remaining--;
        switch (rule.kind) {
            case FaultKind::NoReply:
                af.no_reply = true;
                break;
            case FaultKind::Ignore:
                af.ignore = true;
                break;
            case FaultKind::Delay:
                af.delay_ms = rule.value >= 0 ? rule.value : kDefaultDelayMs;
                break;
            case FaultKind::BadCrc:
                af.bad_crc = true;
                break;
            case FaultKind::Noise:
                af.noise = rule.value > 0 ? rule.value : 7;
                af.noise_bytes = rule.bytes;
                break;
            case FaultKind::ForeignFrame:
                af.foreign = true;
                break;
            case FaultKind::BadHeader:
                af.bad_header = true;
                break;
            case FaultKind::WrongClassSub:
                af.wrong = true;
                break;
            case FaultKind::Short:
                af.short_len = rule.value;
                break;
            case FaultKind::OversizedLength:
                af.oversized = true;
                break;
            case FaultKind::Status:
                af.status = rule.value >= 0 ? (rule.value & 0xFF) : kStatusError;
                break;
            case FaultKind::CloseAfter:
                af.close_after = true;
                break;
            case FaultKind::ForeignCarrier:
                af.carrier = true;
                break;
        }
    }
    faults_.rules.erase(std::remove_if(faults_.rules.begin(), faults_.rules.end(),
                                       [](const FaultRule &r) { return r.remaining == 0; }),
                        faults_.rules.end());
    // Ignore leaves before dispatch, so the request changes no device state and is not recorded.
    // NoReply differs: the handler runs and only the answer is held back.
    if (af.ignore) return resp;

    st_.last_cls = req.cls;
    st_.last_sub = req.sub;
    st_.last_payload = req.payload;
    st_.last_frame.assign(frame, frame + len);
    if (observer_) observer_(req.cls, req.sub, req.payload);

    std::vector<uint8_t> out;
    const bool reply = dispatch(req.cls, req.sub, req.payload.data(), req.payload.size(), out);

    if (reply && !af.no_reply) {
        // The handler has already run, so a forced status changes what the reply says, not what
        // the board did.
        if (af.status >= 0) {
            if (out.empty())
                out.push_back(static_cast<uint8_t>(af.status));
            else
                out[0] = static_cast<uint8_t>(af.status);
        }
        uint8_t rcls = req.cls, rsub = req.sub;
        if (af.wrong) {
            rcls = static_cast<uint8_t>(req.cls + 1);
            rsub = static_cast<uint8_t>(req.sub + 1);
        }
        // Uses the key taken before dispatch, so a request that changes the serial number is still
        // answered under the key its sender used.
        auto build = [&](uint8_t c, uint8_t s, const std::vector<uint8_t> &pl) {
            return f == Framing::Usb ? build_usb(key, c, s, pl.data(), pl.size())
                                     : build_plain(req.link, c, s, pl.data(), pl.size());
        };
        std::vector<uint8_t> bytes = build(rcls, rsub, out);

        if (af.oversized) {
            if (f == Framing::Usb) {
                // The length claims 64 bytes more than are sent. The CRC is then recomputed over
                // the altered header, so it still matches the bytes present and only the length is
                // wrong.
                const size_t l = (static_cast<size_t>(bytes[2]) << 8 | bytes[3]) + 64;
                bytes[2] = static_cast<uint8_t>(l >> 8);
                bytes[3] = static_cast<uint8_t>(l);
                const size_t m = bytes.size() - 2;
                const uint16_t crc = CRC16MODBUS_Calc(bytes.data(), static_cast<uint32_t>(m));
                bytes[m] = static_cast<uint8_t>(crc >> 8);
                bytes[m + 1] = static_cast<uint8_t>(crc);
            } else {
                bytes[4] = 0xFF;
                bytes[5] = 0xFF;
            }
        }
        // Comes after the recomputation above, which would otherwise undo it. Flipping bits with a
        // nonzero mask guarantees a different byte.
        if (af.bad_crc) bytes.back() ^= 0x5A;
        if (af.bad_header) {
            bytes[0] = 0xAA;
            if (f == Framing::Usb) bytes[1] = 0x55;
        }
        if (af.short_len != -2) {
            // A value of -1 keeps half, so a 12-byte reply becomes 6 bytes. The min stops resize
            // from lengthening the reply with zeros when the rule asks for more than there is.
            size_t keep = af.short_len >= 0 ? static_cast<size_t>(af.short_len) : bytes.size() / 2;
            bytes.resize(std::min(keep, bytes.size()));
        }
        // Everything sent ahead of the reply collects here in the order noise, foreign frame,
        // carrier. Bytes given by the rule replace the built-in pattern, which repeats after ten.
        std::vector<uint8_t> pre;
        if (!af.noise_bytes.empty()) {
            pre = af.noise_bytes;
        } else {
            for (int i = 0; i < af.noise; ++i) pre.push_back(kNoise[i % sizeof kNoise]);
        }
        if (af.foreign) {
            // Picks 3, or 4 when the request itself is class 3, so the frame's class always
            // differs from the one asked for. It keeps the request's sub and has a valid CRC.
            const uint8_t fcls = static_cast<uint8_t>(req.cls == 3 ? 4 : 3);
            const std::vector<uint8_t> fp{0x00, 0x11, 0x22};
            auto ff = build(fcls, req.sub, fp);
            pre.insert(pre.end(), ff.begin(), ff.end());
        }
        if (af.carrier) {
            // A forged reply to this very request, hidden in another class's data.
            std::vector<uint8_t> forged_payload = out.empty() ? std::vector<uint8_t>{0x01} : out;
            // Flipping one bit makes the forged payload differ from the real one, so a caller that
            // picks up the wrong reply gets visibly different data.
            forged_payload.back() ^= 0x01;
            const auto forged =
                build_plain(req.link, rcls, rsub, forged_payload.data(), forged_payload.size());
            const uint8_t fcls = static_cast<uint8_t>(req.cls == 3 ? 4 : 3);
            auto carrier = build(fcls, req.sub, forged);
            pre.insert(pre.end(), carrier.begin(), carrier.end());
        }
        pre.insert(pre.end(), bytes.begin(), bytes.end());
        resp.bytes = std::move(pre);
        resp.delay_ms = af.delay_ms;
    }
    resp.close_after = af.close_after;

    // Runs even when the reply was suppressed. Waiting until now means the restart cannot disturb
    // the reply.
    if (reset_pending_) {
        reset_pending_ = false;
        reset();
    }
    return resp;
}

// ---------------------------------------------------------------------------

FrameSplitter::FrameSplitter(Framing f) : f_(f) {}

void FrameSplitter::feed(const uint8_t *p, size_t n) {
    if (p && n) buf_.insert(buf_.end(), p, p + n);
}

// Takes one complete frame out of the buffer, or returns false and keeps an incomplete one for
// later. One feed may hold several frames, so call it until it returns false.
bool FrameSplitter::next(std::vector<uint8_t> &frame) {
    for (;;) {
        // Skip anything before a start byte.
        size_t i = 0;
        while (i < buf_.size() && buf_[i] != 0xFA) ++i;
        if (i) buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i));
        if (buf_.size() < 4) return false;
        size_t total;
        if (f_ == Framing::Usb) {
            if (buf_[1] != 0xFB) {  // not a USB header: drop this start byte
                buf_.erase(buf_.begin());
                continue;
            }
            // The added 6 or 8 bytes of framing also ensure that total - 2 below cannot go
            // negative.
            total = ((static_cast<size_t>(buf_[2]) << 8) | buf_[3]) + 6;
        } else {
            if (buf_.size() < 6) return false;
            total = ((static_cast<size_t>(buf_[4]) << 8) | buf_[5]) + 8;
        }
        if (buf_.size() < total) return false;
        // A start byte inside noise is not a frame: without a matching CRC,
        // drop just that byte and look for the next start, as a board resyncs.
        const uint16_t crc = CRC16MODBUS_Calc(buf_.data(), static_cast<uint32_t>(total - 2));
        const uint16_t hi_first = static_cast<uint16_t>((buf_[total - 2] << 8) | buf_[total - 1]);
        const uint16_t lo_first = static_cast<uint16_t>((buf_[total - 1] << 8) | buf_[total - 2]);
        const bool crc_ok =
            f_ == Framing::Usb ? crc == hi_first : (crc == hi_first || crc == lo_first);
        if (!crc_ok) {
            // Dropping the whole supposed frame could lose a real one that starts inside it.
            buf_.erase(buf_.begin());
            continue;
        }
        frame.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
        return true;
    }
}

}  // namespace vksim

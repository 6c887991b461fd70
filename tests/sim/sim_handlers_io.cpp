// Pins (class 1), power-on store (class 2), PWM (class 4), counters and user
// data (class 8), from the board's side.
//
// Multi requests carry whole records; the board answers one status byte per
// record (or a status and the values read). A payload that is empty or not a
// whole number of records gets the single status kStatusBadLength.
#include <algorithm>
#include <cstring>

#include "sim_handlers.h"

namespace vksim::detail {

namespace {

bool whole_records(size_t n, size_t rec, Out &out) {
    if (n == 0 || n % rec != 0) {
        out.assign(1, kStatusBadLength);
        return false;
    }
    return true;
}

uint8_t input_level(const Pin &pin) {
    switch (pin.mode) {
        case 1:  // push-pull output reads back its latch
            return pin.out & 1;
        case 2:  // open drain: pulls low, else the line floats to what drives it
            if ((pin.out & 1) == 0) return 0;
            if (pin.ext_level >= 0) return pin.ext_level ? 1 : 0;
            return pin.pull == 2 ? 0 : 1;
        default:
            if (pin.ext_level >= 0) return pin.ext_level ? 1 : 0;
            return pin.pull == 1 ? 1 : 0;
    }
}

uint8_t pack_pwron(const PwrOnPin &p) {
    return static_cast<uint8_t>((p.mode & 3) | ((p.pull & 3) << 2) | ((p.state & 1) << 4));
}

bool pwm_values_ok(uint32_t freq, uint16_t duty, uint16_t phase) {
    return freq >= 1 && freq <= 1000000 && duty <= 1000 && phase <= 1000;
}

}  // namespace

}  // namespace vksim::detail

namespace vksim {

int pin_count_for_model(const std::string &model) {
    // The 80-pin board; the prefix keeps variants of it ("VK2480 Pro") alike.
    return model.rfind("VK2480", 0) == 0 ? kMaxPins : kPins;
}

}  // namespace vksim

namespace vksim::detail {

void apply_power_on(BoardState &s) {
    for (int i = 0; i < kMaxPins; ++i) {
        s.pins[i].mode = s.pwron.pins[i].mode;
        s.pins[i].pull = s.pwron.pins[i].pull;
        s.pins[i].out = s.pwron.pins[i].state;
    }
    for (int c = 0; c < kPwmChannels; ++c) {
        const auto &d = s.pwron.pwm[c];
        auto &ch = s.pwm[c];
        ch.frequency = d.frequency;
        ch.duty = d.duty;
        ch.phase = d.phase;
        ch.polarity = d.polarity;
        ch.configured = d.enable != 0;
        ch.running = d.enable != 0;
        ch.counted = false;
        ch.remaining = 0;
    }
    s.io_level = s.pwron.io_level;
}

bool handle_gpio(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // configure: pin, mode, pull
            if (!whole_records(n, 3, out)) return true;
            for (size_t i = 0; i < n; i += 3) {
                if (p[i] >= s.pin_count) {
                    out.push_back(kStatusError);
                    continue;
                }
                s.pins[p[i]].mode = p[i + 1];
                s.pins[p[i]].pull = p[i + 2];
                out.push_back(kStatusOk);
            }
            return true;
        case 1:  // read input levels: status, level per pin
        case 3:  // read output latches
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= s.pin_count) {
                    out.push_back(kStatusError);
                    out.push_back(0);
                    continue;
                }
                const Pin &pin = s.pins[p[i]];
                out.push_back(kStatusOk);
                out.push_back(sub == 1 ? input_level(pin) : static_cast<uint8_t>(pin.out & 1));
            }
            return true;
        case 2:  // write latches: pin, state
            if (!whole_records(n, 2, out)) return true;
            for (size_t i = 0; i < n; i += 2) {
                if (p[i] >= s.pin_count) {
                    out.push_back(kStatusError);
                    continue;
                }
                s.pins[p[i]].out = p[i + 1] ? 1 : 0;
                out.push_back(kStatusOk);
            }
            return true;
        default:
            out.assign(1, kStatusError);
            return true;
    }
}

bool handle_pwron(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // older form: pin, mode, pull, state
            if (!whole_records(n, 4, out)) return true;
            s.pwron.legacy_records.assign(p, p + n);
            for (size_t i = 0; i < n; i += 4) {
                if (p[i] >= s.pin_count) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &d = s.pwron.pins[p[i]];
                d.mode = p[i + 1] & 3;
                d.pull = p[i + 2] & 3;
                d.state = p[i + 3] & 1;
                out.push_back(kStatusOk);
            }
            return true;
        case 1:  // PWM: channel, enable, frequency(4), duty(2), phase(2), polarity
            if (!whole_records(n, 11, out)) return true;
            for (size_t i = 0; i < n; i += 11) {
                const uint8_t ch = p[i];
                const uint32_t freq = le32(p + i + 2);
                const uint16_t duty = le16(p + i + 6), phase = le16(p + i + 8);
                // A disabled channel is accepted whatever its values: switching
                // the power-on output off must not depend on fields it ignores.
                const bool enable = p[i + 1] != 0;
                if (ch >= kPwmChannels ||
                    (enable && (!pwm_values_ok(freq, duty, phase) || p[i + 10] > 1))) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &d = s.pwron.pwm[ch];
                d.enable = enable ? 1 : 0;
                d.frequency = freq;
                d.duty = duty;
                d.phase = phase;
                d.polarity = p[i + 10];
                out.push_back(kStatusOk);
            }
            return true;
        case 5:  // set power-on IO level (2 bytes, LSB first)
            if (n != 2) {
                out.assign(1, kStatusBadLength);
                return true;
            }
            s.pwron.io_level = le16(p);
            out.assign(1, kStatusOk);
            return true;
        case 6:  // read power-on IO level: status, level high byte, low byte
            out = {kStatusOk, static_cast<uint8_t>(s.pwron.io_level >> 8),
                   static_cast<uint8_t>(s.pwron.io_level)};
            return true;
        case 7:  // set pin states: pin, packed (mode bits 0-1, pull 2-3, state 4)
            if (!whole_records(n, 2, out)) return true;
            for (size_t i = 0; i < n; i += 2) {
                if (p[i] >= s.pin_count) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &d = s.pwron.pins[p[i]];
                d.mode = p[i + 1] & 3;
                d.pull = (p[i + 1] >> 2) & 3;
                d.state = (p[i + 1] >> 4) & 1;
                out.push_back(kStatusOk);
            }
            return true;
        case 8:  // read pin states: status, pin, packed
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= s.pin_count) {
                    out.insert(out.end(), {kStatusError, p[i], 0});
                    continue;
                }
                out.insert(out.end(), {kStatusOk, p[i], pack_pwron(s.pwron.pins[p[i]])});
            }
            return true;
        case 9:  // factory pin states
            s.pwron.pins = {};
            s.pwron.legacy_records.clear();
            out.assign(1, kStatusOk);
            return true;
        case 10:  // read PWM settings: status, channel, enable, freq(4), duty(2), phase(2),
                  // polarity
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= kPwmChannels) {
                    out.push_back(kStatusError);
                    out.push_back(p[i]);
                    out.insert(out.end(), 10, 0);
                    continue;
                }
                const auto &d = s.pwron.pwm[p[i]];
                out.push_back(kStatusOk);
                out.push_back(p[i]);
                out.push_back(d.enable);
                put_le32(out, d.frequency);
                put_le16(out, d.duty);
                put_le16(out, d.phase);
                out.push_back(d.polarity);
            }
            return true;
        case 11:  // factory PWM settings
            s.pwron.pwm = {};
            out.assign(1, kStatusOk);
            return true;
        default:
            out.assign(1, kStatusError);
            return true;
    }
}

bool handle_pwm(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // init: channel, frequency(4), duty(2), phase(2), polarity
            if (!whole_records(n, 10, out)) return true;
            for (size_t i = 0; i < n; i += 10) {
                const uint8_t c = p[i];
                const uint32_t freq = le32(p + i + 1);
                const uint16_t duty = le16(p + i + 5), phase = le16(p + i + 7);
                if (c >= kPwmChannels || !pwm_values_ok(freq, duty, phase) || p[i + 9] > 1) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &ch = s.pwm[c];
                ch.frequency = freq;
                ch.duty = duty;
                ch.phase = phase;
                ch.polarity = p[i + 9];
                ch.configured = true;
                out.push_back(kStatusOk);
            }
            return true;
        case 1:  // start: channel, pulse count(4, unsigned: 0..4294967295); 0 runs
                 // until stopped
            if (!whole_records(n, 5, out)) return true;
            for (size_t i = 0; i < n; i += 5) {
                const uint32_t count = le32(p + i + 1);
                if (p[i] >= kPwmChannels) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &ch = s.pwm[p[i]];
                ch.running = true;
                ch.counted = count > 0;
                ch.remaining = count;
                ch.frac = 0;
                out.push_back(kStatusOk);
            }
            return true;
        case 2:  // stop
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= kPwmChannels) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &ch = s.pwm[p[i]];
                ch.running = false;
                ch.counted = false;
                ch.remaining = 0;
                out.push_back(kStatusOk);
            }
            return true;
        case 3:  // duty: channel, duty(2)
        case 4:  // phase: channel, phase(2)
            if (!whole_records(n, 3, out)) return true;
            for (size_t i = 0; i < n; i += 3) {
                const uint16_t v = le16(p + i + 1);
                if (p[i] >= kPwmChannels || v > 1000) {
                    out.push_back(kStatusError);
                    continue;
                }
                (sub == 3 ? s.pwm[p[i]].duty : s.pwm[p[i]].phase) = v;
                out.push_back(kStatusOk);
            }
            return true;
        case 5:  // frequency: channel, frequency(4)
            if (!whole_records(n, 5, out)) return true;
            for (size_t i = 0; i < n; i += 5) {
                const uint32_t v = le32(p + i + 1);
                if (p[i] >= kPwmChannels || v < 1 || v > 1000000) {
                    out.push_back(kStatusError);
                    continue;
                }
                s.pwm[p[i]].frequency = v;
                out.push_back(kStatusOk);
            }
            return true;
        case 6: {  // start with a pulse list: channel, frequency(4), duty(2), phase(2)
            if (!whole_records(n, 9, out)) return true;
            std::vector<bool> cleared(kPwmChannels, false);
            for (size_t i = 0; i < n; i += 9) {
                const uint8_t c = p[i];
                const uint32_t freq = le32(p + i + 1);
                const uint16_t duty = le16(p + i + 5), phase = le16(p + i + 7);
                if (c >= kPwmChannels || !pwm_values_ok(freq, duty, phase)) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &ch = s.pwm[c];
                if (!cleared[c]) {
                    ch.list.clear();
                    cleared[c] = true;
                }
                ch.list.push_back({freq, duty, phase});
                ch.frequency = freq;
                ch.duty = duty;
                ch.phase = phase;
                ch.configured = true;
                ch.running = true;
                ch.counted = false;
                ch.remaining = 0;
                out.push_back(kStatusOk);
            }
            return true;
        }
        case 7:  // remaining pulses: status, count(4) per channel
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= kPwmChannels) {
                    out.push_back(kStatusError);
                    put_le32(out, 0);
                    continue;
                }
                out.push_back(kStatusOk);
                put_le32(out, static_cast<uint32_t>(s.pwm[p[i]].remaining));
            }
            return true;
        default:
            out.assign(1, kStatusError);
            return true;
    }
}

// Class 8 carries counters and user data with the same sub-command numbers.
// The board tells them apart by the payload's shape:
//   sub 0: exactly 1 byte                -> user data erase;
//          a whole number of 4-byte records -> counter init.
//   sub 1: at least 9 bytes whose bytes 4..7 (LSB first) equal the payload
//          length minus 8                -> user data write (offset, length, data);
//          otherwise                     -> counter start (channel bytes).
//   sub 2: exactly 8 bytes whose bytes 4..7 (LSB first) give a length of 1 to
//          the user-data size           -> user data read (offset, length);
//          otherwise                     -> counter stop (channel bytes).
//   sub 3, 4: counters only.
// Counter channels are 0..3, so channel lists that happen to have the user-data
// shape (bytes 5..7 zero and byte 4 equal to the count minus 8) do not occur in
// practice.
bool handle_counter_userdata(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    const size_t ud = s.user_data.size();
    if (sub == 0 && n == 1) {  // user data erase
        std::fill(s.user_data.begin(), s.user_data.end(), 0xFF);
        out.assign(1, kStatusOk);
        return true;
    }
    if (sub == 1 && n >= 9 && le32(p + 4) == n - 8) {  // user data write
        const uint64_t off = le32(p), len = le32(p + 4);
        if (off + len > ud) {
            out.assign(1, kStatusError);
            return true;
        }
        std::memcpy(s.user_data.data() + off, p + 8, len);
        out.assign(1, kStatusOk);
        return true;
    }
    if (sub == 2 && n == 8 && le32(p + 4) >= 1 && le32(p + 4) <= ud) {  // user data read
        const uint64_t off = le32(p), len = le32(p + 4);
        if (off + len > ud) {
            out.assign(1, kStatusError);
            return true;
        }
        out.push_back(kStatusOk);
        out.insert(out.end(), s.user_data.begin() + static_cast<std::ptrdiff_t>(off),
                   s.user_data.begin() + static_cast<std::ptrdiff_t>(off + len));
        return true;
    }
    switch (sub) {
        case 0:  // counter init: channel, three settings
            if (!whole_records(n, 4, out)) return true;
            for (size_t i = 0; i < n; i += 4) {
                if (p[i] >= kCounters) {
                    out.push_back(kStatusError);
                    continue;
                }
                auto &c = s.counters[p[i]];
                std::memcpy(c.setting, p + i + 1, 3);
                c.running = false;
                c.value = 0;
                c.frac = 0;
                out.push_back(kStatusOk);
            }
            return true;
        case 1:  // start
        case 2:  // stop
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= kCounters) {
                    out.push_back(kStatusError);
                    continue;
                }
                s.counters[p[i]].running = sub == 1;
                out.push_back(kStatusOk);
            }
            return true;
        case 3:  // read: status, value(4) per channel
            if (!whole_records(n, 1, out)) return true;
            for (size_t i = 0; i < n; ++i) {
                if (p[i] >= kCounters) {
                    out.push_back(kStatusError);
                    put_le32(out, 0);
                    continue;
                }
                out.push_back(kStatusOk);
                put_le32(out, static_cast<uint32_t>(s.counters[p[i]].value));
            }
            return true;
        case 4:  // write: channel, value(4)
            if (!whole_records(n, 5, out)) return true;
            for (size_t i = 0; i < n; i += 5) {
                if (p[i] >= kCounters) {
                    out.push_back(kStatusError);
                    continue;
                }
                s.counters[p[i]].value = static_cast<int32_t>(le32(p + i + 1));
                s.counters[p[i]].frac = 0;
                out.push_back(kStatusOk);
            }
            return true;
        default:
            out.assign(1, kStatusError);
            return true;
    }
}

}  // namespace vksim::detail

// Power-on defaults (class 2): the pin states, PWM settings and IO voltage
// level the board applies when it powers up. Band code -12000; each export
// names its rule (length only, or length and sign).
#include <cstring>

#include "cmd_util.h"

using namespace vkcmd;

// Builds the requests that set, read and reset the board's power-on pin, PWM and IO level
// defaults, and turns each reply into a return code. An export runs its body inside guarded,
// checks the caller's buffers where it takes any, fills a Payload, sends it with transfer under
// VK_CMD_PWRON and hands the outcome to one of two reply rules. Records are packed and unpacked
// field by field, so a wire size can differ from the struct size asserted here: a PWM setting
// takes 16 bytes in memory but 11 on the wire. Nothing is kept between calls.
static_assert(sizeof(vk_pwron_pin_t) == 4, "power-on pin state record layout");
static_assert(sizeof(vk_pwron_pin_readback_t) == 5, "power-on pin read-back record layout");
static_assert(sizeof(vk_pwron_pwm_t) == 16, "power-on PWM setting record layout");
static_assert(sizeof(vk_pwron_pwm_readback_t) == 16, "power-on PWM read-back record layout");

namespace {

constexpr uint8_t kSubIoLegacy = 0;
constexpr uint8_t kSubPwm = 1;
constexpr uint8_t kSubSetLevel = 5;
constexpr uint8_t kSubGetLevel = 6;
constexpr uint8_t kSubSetIo = 7;
constexpr uint8_t kSubGetIo = 8;
constexpr uint8_t kSubDefaultIo = 9;
constexpr uint8_t kSubGetPwm = 10;
constexpr uint8_t kSubDefaultPwm = 11;

// Must equal what put_pwm writes: 1 + 1 + 4 + 2 + 2 + 1 = 11 bytes.
constexpr size_t kPwmWire = 11;
// One status byte ahead of the 11 setting bytes.
constexpr size_t kPwmReadbackWire = 12;

// The single and the multi call share this, so both send the same record. The field order is the
// wire order, and PwrOn_GetPWM_Multi reads the fields back in the same order after its status
// byte.
void put_pwm(Payload &p, int channel, int enable, uint32_t frequency, int duty, int phase,
             int polarity) {
    p.u8(channel).u8(enable).u32(frequency).u16(duty).u16(phase).u8(polarity);
}

// A request with no payload whose reply is judged by the length-only rule.
int no_payload(int32_t sn, uint8_t sub) {
    Payload p;
    Reply r(kAnyReplyCap);
    return rule_len_only(transfer(sn, VK_CMD_PWRON, sub, p, r), r, 0, VK_ERR_PWRON);
}

}  // namespace

extern "C" {

VK_API int PwrOn_SetPortLevel(int32_t sn, int level) {
    return guarded([&] {
        Payload p(2);
        p.u16(static_cast<uint32_t>(level));
        Reply r(kAnyReplyCap);
        return rule_len_only(transfer(sn, VK_CMD_PWRON, kSubSetLevel, p, r), r, 0, VK_ERR_PWRON);
    });
}

VK_API int PwrOn_GetPortLevel(int32_t sn, int32_t *level) {
    return guarded([&] {
        if (!level) return VK_ERR_PARAM;
        Payload p;
        Reply r(3);
        int rc = rule_len_only(transfer(sn, VK_CMD_PWRON, kSubGetLevel, p, r), r, 3, VK_ERR_PWRON);
        // Bytes 0x0C, 0xE4 after the first give 12 * 256 + 228 = 3300. On a failure *level keeps
        // its old value.
        if (rc == 0) *level = r[1] * 256 + r[2];  // the board sends this one high byte first
        return rc;
    });
}

VK_API int PwrOn_IO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count) {
    return guarded([&] {
        // The 4 and the 1 are the request and reply bytes per pin. The check must stay ahead of
        // the size_t cast below, which would turn a negative count into a huge size.
        if (!multi_ok(count, 4, 1, pins, status)) return VK_ERR_PARAM;
        Payload p(4 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            p.u8(pins[i].pin).u8(pins[i].mode).u8(pins[i].pull).u8(pins[i].state);
        Reply r(count);
        int rc =
            rule_len_only(transfer(sn, VK_CMD_PWRON, kSubIoLegacy, p, r), r, r.cap(), VK_ERR_PWRON);
        // One status byte per pin, copied only on success; PwrOn_SetIO_Multi hands them out on a
        // weaker condition.
        if (rc == 0) std::memcpy(status, r.data(), r.len());
        return rc;
    });
}

VK_API int PwrOn_SetIO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, 2, 1, pins, status)) return VK_ERR_PARAM;
        Payload p(2 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const vk_pwron_pin_t &s = pins[i];
            // Second byte: mode in bits 0-1, pull in bits 2-3, state in bit 4. Mode 1, pull 2,
            // state 1 give 1 + 8 + 16 = 0x19. The masks stop an oversized value from spilling into
            // its neighbour's bits, so mode 5 goes out as 1.
            p.u8(s.pin).u8((s.mode & 3) | ((s.pull & 3) << 2) | ((s.state & 1) << 4));
        }
        Reply r(count);
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_PWRON, kSubSetIo, p, r), r, r.cap(), 1, VK_ERR_PWRON);
        // Depends on the length and not on rc, so when the rule reports an error for a full-length
        // reply the caller still gets the status byte of each pin.
        if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
        return rc;
    });
}

VK_API int PwrOn_GetIO_Multi(int32_t sn, const uint8_t *pins, vk_pwron_pin_readback_t *out,
                             int count) {
    return guarded([&] {
        if (!multi_ok(count, 1, 3, pins, out)) return VK_ERR_PARAM;
        Payload p(count);
        p.bytes(pins, count);
        Reply r(3 * static_cast<size_t>(count));
        // The 3 is the distance between status bytes: each pin answers with status, pin number and
        // one packed byte.
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_PWRON, kSubGetIo, p, r), r, r.cap(), 3, VK_ERR_PWRON);
        if (rc != 0) return rc;
        for (int i = 0; i < count; ++i) {
            // Same bit layout as PwrOn_SetIO_Multi packs: 0x19 splits into mode 1, pull 2, state
            // 1.
            const uint8_t packed = r[3 * i + 2];
            out[i].status = r[3 * i];
            out[i].pin = r[3 * i + 1];
            out[i].mode = packed & 3;
            out[i].pull = (packed >> 2) & 3;
            out[i].state = (packed >> 4) & 1;
        }
        return 0;
    });
}

VK_API int PwrOn_DefaultIO(int32_t sn) {
    return guarded([&] { return no_payload(sn, kSubDefaultIo); });
}

VK_API int PwrOn_PWM(int32_t sn, int channel, int enable, int32_t frequency, int duty, int phase,
                     int polarity) {
    return guarded([&] {
        Payload p(kPwmWire);
        put_pwm(p, channel, enable, static_cast<uint32_t>(frequency), duty, phase, polarity);
        Reply r(1);
        // Same sub-command as PwrOn_PWM_Multi, with a single record and so a single status byte.
        return rule_len_sign(transfer(sn, VK_CMD_PWRON, kSubPwm, p, r), r, 1, 1, VK_ERR_PWRON);
    });
}

VK_API int PwrOn_PWM_Multi(int32_t sn, const vk_pwron_pwm_t *settings, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, kPwmWire, 1, settings, status)) return VK_ERR_PARAM;
        Payload p(kPwmWire * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const vk_pwron_pwm_t &s = settings[i];
            put_pwm(p, s.channel, s.enable, s.frequency, s.duty, s.phase, s.polarity);
        }
        Reply r(count);
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_PWRON, kSubPwm, p, r), r, r.cap(), 1, VK_ERR_PWRON);
        // As in PwrOn_SetIO_Multi, the status bytes are handed out for a full-length reply even
        // when rc is an error.
        if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
        return rc;
    });
}

VK_API int PwrOn_GetPWM_Multi(int32_t sn, const uint8_t *channels, vk_pwron_pwm_readback_t *out,
                              int count) {
    return guarded([&] {
        if (!multi_ok(count, 1, kPwmReadbackWire, channels, out)) return VK_ERR_PARAM;
        Payload p(count);
        p.bytes(channels, count);
        Reply r(kPwmReadbackWire * static_cast<size_t>(count));
        int rc = rule_len_sign(transfer(sn, VK_CMD_PWRON, kSubGetPwm, p, r), r, r.cap(),
                               kPwmReadbackWire, VK_ERR_PWRON);
        if (rc != 0) return rc;
        for (int i = 0; i < count; ++i) {
            // Start of record i: for i = 2 it is 24, so the status is byte 24 and the frequency
            // begins at byte 27.
            const size_t at = kPwmReadbackWire * static_cast<size_t>(i);
            out[i].status = r[at];
            out[i].channel = r[at + 1];
            out[i].enable = r[at + 2];
            out[i].frequency = r.u32(at + 3);
            out[i].duty = r.u16(at + 7);
            out[i].phase = r.u16(at + 9);
            out[i].polarity = r[at + 11];
        }
        return 0;
    });
}

VK_API int PwrOn_DefaultPWM(int32_t sn) {
    return guarded([&] { return no_payload(sn, kSubDefaultPwm); });
}

}  // extern "C"

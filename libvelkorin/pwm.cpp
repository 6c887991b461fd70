// PWM commands (class 4). Replies are judged by the length and sign rule with
// the band code -7000; records are packed without gaps, little-endian.
#include <cstring>

#include "cmd_util.h"

using namespace vkcmd;

// These sizes are the in-memory layouts callers fill, not the wire sizes: 16, 4, 8 and 12 bytes
// here become 10, 3, 5 and 9 bytes when sent. That is why the code below packs field by field and
// never copies a whole record.
static_assert(sizeof(vk_pwm_config_t) == 16, "PWM configuration record layout");
static_assert(sizeof(vk_channel_value16_t) == 4, "channel/16-bit record layout");
static_assert(sizeof(vk_channel_value32_t) == 8, "channel/32-bit record layout");
static_assert(sizeof(vk_pwm_pulse_t) == 12, "pulse-list entry layout");

namespace {

// Single and multi-channel calls share these codes; a multi call sends the same record repeated,
// so only the payload length differs.
constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubStart = 1;
constexpr uint8_t kSubStop = 2;
constexpr uint8_t kSubDuty = 3;
constexpr uint8_t kSubPhase = 4;
constexpr uint8_t kSubFrequency = 5;
constexpr uint8_t kSubStartList = 6;
constexpr uint8_t kSubRemaining = 7;

// Sends one request that is answered by a single byte. The transfer result and that byte both go
// through the length and sign rule, whose verdict is returned unchanged.
int single(int32_t sn, uint8_t sub, const Payload &p) {
    Reply r(1);
    return rule_len_sign(transfer(sn, VK_CMD_PWM, sub, p, r), r, 1, 1, VK_ERR_PWM);
}

// Shared tail of the multi calls that get one status byte per record. The caller must have checked
// count and status already, because nothing is checked here.
int multi_status(int32_t sn, uint8_t sub, const Payload &p, uint8_t *status, int count) {
    Reply r(count);
    int rc = rule_len_sign(transfer(sn, VK_CMD_PWM, sub, p, r), r, r.cap(), 1, VK_ERR_PWM);
    // Done whatever rc says, so a full-length reply still shows the caller which record failed
    // when the call returns an error. With any other length, status keeps its old contents.
    if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
    return rc;
}

// Packs 3 bytes per record, channel then 16-bit value: two records make a 6-byte request and
// expect 2 status bytes.
int value16_multi(int32_t sn, uint8_t sub, const vk_channel_value16_t *recs, uint8_t *status,
                  int count) {
    // The 3 and 1 are the request and reply bytes per record and must match the packing below. The
    // check has to precede the size calculation, since a negative count cast to size_t becomes
    // huge.
    if (!multi_ok(count, 3, 1, recs, status)) return VK_ERR_PARAM;
    Payload p(3 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) p.u8(recs[i].channel).u16(recs[i].value);
    return multi_status(sn, sub, p, status, count);
}

// Same scheme with 5 bytes per record, for 32-bit values.
int value32_multi(int32_t sn, uint8_t sub, const vk_channel_value32_t *recs, uint8_t *status,
                  int count) {
    if (!multi_ok(count, 5, 1, recs, status)) return VK_ERR_PARAM;
    Payload p(5 * static_cast<size_t>(count));
    // The cast keeps the bit pattern, so a value of -1 goes out as FF FF FF FF.
    for (int i = 0; i < count; ++i) p.u8(recs[i].channel).u32(static_cast<uint32_t>(recs[i].value));
    return multi_status(sn, sub, p, status, count);
}

}  // namespace

extern "C" {

// The record is 1 + 4 + 2 + 2 + 1 = 10 bytes, in the same field order as PWM_InitMulti uses; keep
// the two in step.
VK_API int PWM_Init(int32_t sn, int channel, int32_t frequency, int duty, int phase, int polarity) {
    return guarded([&] {
        Payload p(10);
        p.u8(channel).u32(static_cast<uint32_t>(frequency)).u16(duty).u16(phase).u8(polarity);
        return single(sn, kSubInit, p);
    });
}

VK_API int PWM_Start(int32_t sn, int channel, int32_t pulse_count) {
    return guarded([&] {
        Payload p(5);
        p.u8(channel).u32(static_cast<uint32_t>(pulse_count));
        return single(sn, kSubStart, p);
    });
}

VK_API int PWM_Stop(int32_t sn, int channel) {
    return guarded([&] {
        Payload p(1);
        p.u8(channel);
        return single(sn, kSubStop, p);
    });
}

VK_API int PWM_SetDuty(int32_t sn, int channel, int duty) {
    return guarded([&] {
        Payload p(3);
        p.u8(channel).u16(duty);
        return single(sn, kSubDuty, p);
    });
}

VK_API int PWM_SetPhase(int32_t sn, int channel, int phase) {
    return guarded([&] {
        Payload p(3);
        p.u8(channel).u16(phase);
        return single(sn, kSubPhase, p);
    });
}

VK_API int PWM_SetFrequency(int32_t sn, int channel, int32_t frequency) {
    return guarded([&] {
        Payload p(5);
        p.u8(channel).u32(static_cast<uint32_t>(frequency));
        return single(sn, kSubFrequency, p);
    });
}

// The reply is 5 bytes, with the count in bytes 1 to 4. *count is zeroed before the exchange, so
// it reads 0 after a failure; use the return code to tell that from a real zero.
VK_API int PWM_GetNumberOfRemainingPulses(int32_t sn, int channel, int32_t *count) {
    return guarded([&] {
        if (!count) return VK_ERR_PARAM;
        *count = 0;
        Payload p(1);
        p.u8(channel);
        Reply r(5);
        int rc = rule_len_sign(transfer(sn, VK_CMD_PWM, kSubRemaining, p, r), r, 5, 5, VK_ERR_PWM);
        if (rc == 0) *count = static_cast<int32_t>(r.u32(1));
        return rc;
    });
}

// Status byte i answers configs[i].
VK_API int PWM_InitMulti(int32_t sn, const vk_pwm_config_t *configs, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, 10, 1, configs, status)) return VK_ERR_PARAM;
        Payload p(10 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const vk_pwm_config_t &c = configs[i];
            p.u8(c.channel).u32(c.frequency).u16(c.duty).u16(c.phase).u8(c.polarity);
        }
        return multi_status(sn, kSubInit, p, status, count);
    });
}

VK_API int PWM_StartMulti(int32_t sn, const vk_channel_value32_t *starts, uint8_t *status,
                          int count) {
    return guarded([&] { return value32_multi(sn, kSubStart, starts, status, count); });
}

// The channel list already has its wire form, one byte each, so it is copied as it is.
VK_API int PWM_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, 1, 1, channels, status)) return VK_ERR_PARAM;
        Payload p(count);
        p.bytes(channels, count);
        return multi_status(sn, kSubStop, p, status, count);
    });
}

VK_API int PWM_SetDutyMulti(int32_t sn, const vk_channel_value16_t *duties, uint8_t *status,
                            int count) {
    return guarded([&] { return value16_multi(sn, kSubDuty, duties, status, count); });
}

VK_API int PWM_SetPhaseMulti(int32_t sn, const vk_channel_value16_t *phases, uint8_t *status,
                             int count) {
    return guarded([&] { return value16_multi(sn, kSubPhase, phases, status, count); });
}

VK_API int PWM_SetFrequencyMulti(int32_t sn, const vk_channel_value32_t *frequencies,
                                 uint8_t *status, int count) {
    return guarded([&] { return value32_multi(sn, kSubFrequency, frequencies, status, count); });
}

// Unlike the status-returning multi calls, this one leaves counts untouched unless the whole reply
// passes the rule.
VK_API int PWM_GetNumberOfRemainingPulsesMulti(int32_t sn, const uint8_t *channels,
                                               vk_channel_value32_t *counts, int count) {
    return guarded([&] {
        if (!multi_ok(count, 1, 5, channels, counts)) return VK_ERR_PARAM;
        Payload p(count);
        p.bytes(channels, count);
        Reply r(5 * static_cast<size_t>(count));
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_PWM, kSubRemaining, p, r), r, r.cap(), 5, VK_ERR_PWM);
        if (rc != 0) return rc;
        for (int i = 0; i < count; ++i) {
            // Each reply record is 5 bytes, channel first: for i = 2 the channel is byte 10 and
            // the count bytes 11 to 14.
            counts[i].channel = r[5 * i];
            counts[i].value = static_cast<int32_t>(r.u32(5 * i + 1));
        }
        return 0;
    });
}

// Here count is the number of list entries, and status needs one byte for each entry.
VK_API int PWM_Start_withList(int32_t sn, const vk_pwm_pulse_t *entries, uint8_t *status,
                              int count) {
    return guarded([&] {
        if (!multi_ok(count, 9, 1, entries, status)) return VK_ERR_PARAM;
        Payload p(9 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const vk_pwm_pulse_t &e = entries[i];
            // Packed as 1 + 4 + 2 + 2 = 9 bytes, matching the 9 given to multi_ok and the payload
            // size.
            p.u8(e.channel).u32(e.frequency_width).u16(e.duty_width).u16(e.phase_width);
        }
        return multi_status(sn, kSubStartList, p, status, count);
    });
}

}  // extern "C"

// Counter commands (class 8, sub-commands 0..4). Replies are judged by the
// length and sign rule with the band code -10000. Values travel as 32-bit
// little-endian after the channel or status byte.
#include <cstring>

#include "cmd_util.h"

using namespace vkcmd;

// Packs counter requests into a byte payload, runs one exchange per call and turns the reply into
// 0 or a negative code. Start and stop go through one_channel or channels_multi, and the Multi
// calls that return only status bytes end in multi_status. The two reads differ: they pull 32-bit
// values out of 5-byte reply records. Bodies run inside guarded, and the Multi calls check their
// arguments before anything is sent.
static_assert(sizeof(vk_counter_config_t) == 4, "counter configuration record is 4 bytes");
// In memory a record takes 8 bytes because of padding, but on the wire it takes 5, so these
// records are packed and unpacked field by field, never copied whole.
static_assert(sizeof(vk_channel_value32_t) == 8, "channel/value record is {uint8, int32}");

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubStart = 1;
constexpr uint8_t kSubStop = 2;
constexpr uint8_t kSubRead = 3;
constexpr uint8_t kSubWrite = 4;

// Succeeds only on a one-byte reply with bit 7 clear: 0x05 gives 0, 0x80 gives -10000.
int one_channel(int32_t sn, uint8_t sub, int channel) {
    Payload p(1);
    p.u8(channel);
    Reply r(1);
    return rule_len_sign(transfer(sn, VK_CMD_COUNTER, sub, p, r), r, 1, 1, VK_ERR_COUNTER);
}

// Sends a request of `count` records and copies the count status bytes back
// whenever the reply has the expected length.
int multi_status(int32_t sn, uint8_t sub, const Payload &p, uint8_t *status, int count) {
    // Callers must have passed multi_ok first, so count is at least 1 and fits a frame.
    Reply r(count);
    int rc = rule_len_sign(transfer(sn, VK_CMD_COUNTER, sub, p, r), r, r.cap(), 1, VK_ERR_COUNTER);
    // A refused channel still gets its status byte copied, although rc is then -10000, so the
    // caller can see which one failed. A failed exchange leaves the length at 0, which never
    // equals the capacity here, and status stays untouched.
    if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
    return rc;
}

int channels_multi(int32_t sn, uint8_t sub, const uint8_t *channels, uint8_t *status, int count) {
    if (!multi_ok(count, 1, 1, channels, status)) return VK_ERR_PARAM;
    Payload p(count);
    p.bytes(channels, count);
    return multi_status(sn, sub, p, status, count);
}

}  // namespace

extern "C" {

VK_API int Counter_Init(int32_t sn, int channel, int setting1, int setting2, int setting3) {
    return guarded([&] {
        Payload p(4);
        // Each argument is cut to its low byte, so 256 goes out as 0.
        p.u8(channel).u8(setting1).u8(setting2).u8(setting3);
        Reply r(1);
        return rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubInit, p, r), r, 1, 1, VK_ERR_COUNTER);
    });
}

VK_API int Counter_InitMulti(int32_t sn, const vk_counter_config_t *configs, uint8_t *status,
                             int count) {
    return guarded([&] {
        // Four request bytes per record limit count to 16383.
        if (!multi_ok(count, 4, 1, configs, status)) return VK_ERR_PARAM;
        Payload p(4 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            p.u8(configs[i].channel);
            p.bytes(configs[i].setting, 3);
        }
        return multi_status(sn, kSubInit, p, status, count);
    });
}

VK_API int Counter_Start(int32_t sn, int channel) {
    return guarded([&] { return one_channel(sn, kSubStart, channel); });
}

VK_API int Counter_StartMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return guarded([&] { return channels_multi(sn, kSubStart, channels, status, count); });
}

VK_API int Counter_Stop(int32_t sn, int channel) {
    return guarded([&] { return one_channel(sn, kSubStop, channel); });
}

VK_API int Counter_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return guarded([&] { return channels_multi(sn, kSubStop, channels, status, count); });
}

VK_API int Counter_Read(int32_t sn, int channel, int32_t *value) {
    return guarded([&] {
        if (!value) return VK_ERR_PARAM;
        Payload p(1);
        p.u8(channel);
        Reply r(5);
        // Stride 5 tests byte 0 alone. The value bytes may have bit 7 set, as in -1 (FF FF FF FF),
        // and a stride of 1 would reject them.
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubRead, p, r), r, 5, 5, VK_ERR_COUNTER);
        if (rc == 0) *value = static_cast<int32_t>(r.u32(1));
        return rc;
    });
}

VK_API int Counter_ReadMulti(int32_t sn, const uint8_t *channels, vk_channel_value32_t *values,
                             int count) {
    return guarded([&] {
        // Here the reply sets the limit: 5 bytes per record allow at most 13107 channels.
        if (!multi_ok(count, 1, 5, channels, values)) return VK_ERR_PARAM;
        Payload p(count);
        p.bytes(channels, count);
        Reply r(5 * static_cast<size_t>(count));
        int rc = rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubRead, p, r), r, r.cap(), 5,
                               VK_ERR_COUNTER);
        // One bad status among bytes 0, 5, 10 and so on fails the whole read, and no element of
        // values is written.
        if (rc != 0) return rc;
        for (int i = 0; i < count; ++i) {
            // This is the reply's leading byte, the same one the rule tested for bit 7, not a copy
            // from channels.
            values[i].channel = r[5 * i];
            values[i].value = static_cast<int32_t>(r.u32(5 * i + 1));
        }
        return 0;
    });
}

VK_API int Counter_Write(int32_t sn, int channel, int32_t value) {
    return guarded([&] {
        Payload p(5);
        // Negative values travel as two's complement: -2 is sent as FE FF FF FF.
        p.u8(channel).u32(static_cast<uint32_t>(value));
        Reply r(1);
        return rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubWrite, p, r), r, 1, 1,
                             VK_ERR_COUNTER);
    });
}

VK_API int Counter_WriteMulti(int32_t sn, const vk_channel_value32_t *values, uint8_t *status,
                              int count) {
    return guarded([&] {
        if (!multi_ok(count, 5, 1, values, status)) return VK_ERR_PARAM;
        Payload p(5 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            p.u8(values[i].channel).u32(static_cast<uint32_t>(values[i].value));
        return multi_status(sn, kSubWrite, p, status, count);
    });
}

}  // extern "C"

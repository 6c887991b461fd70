// DAC commands (class 13): load a waveform, start and stop it. Signed-status
// rule with band -17000.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubStart = 1;
constexpr uint8_t kSubStop = 2;

// channel (1) + interval (4) + count (2) + 2 bytes per sample within a frame.
constexpr int kMaxSamples = static_cast<int>((kMaxPayload - 7) / 2);

int channel_only(int32_t sn, uint8_t sub, int channel) {
    Payload p(1);
    p.u8(channel);
    Reply r(1);
    return rule_signed(transfer(sn, VK_CMD_DAC, sub, p, r), r, 1, VK_ERR_DAC);
}

}  // namespace

extern "C" {

VK_API int DAC_Init(int32_t sn, int channel, int32_t interval, const int32_t *samples, int count) {
    return guarded([&] {
        if (count < 0 || count > kMaxSamples || (count && !samples)) return VK_ERR_PARAM;
        Payload p(7 + 2 * static_cast<size_t>(count));
        p.u8(channel).u32(static_cast<uint32_t>(interval)).u16(static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) p.u16(static_cast<uint32_t>(samples[i]));
        Reply r(1);
        return rule_signed(transfer(sn, VK_CMD_DAC, kSubInit, p, r), r, 1, VK_ERR_DAC);
    });
}

VK_API int DAC_Start(int32_t sn, int channel) {
    return guarded([&] { return channel_only(sn, kSubStart, channel); });
}

VK_API int DAC_Stop(int32_t sn, int channel) {
    return guarded([&] { return channel_only(sn, kSubStop, channel); });
}

}  // extern "C"

// ADC commands (class 3). Signed-status rule with band -6000: a status byte
// with bit 7 set gives -6000 plus that signed byte; a reply too short for the
// fields an export reads gives -6000.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubRead = 1;
constexpr uint8_t kSubReadBuffer = 2;

// Most samples one buffer read may ask for: 2 bytes each plus the 3-byte
// header must fit a frame's payload.
constexpr unsigned int kMaxSamples = (kMaxPayload - 3) / 2;

}  // namespace

extern "C" {

VK_API int ADC_Init(int32_t sn, int channel, int32_t setting) {
    return guarded([&] {
        Payload p(5);
        p.u8(channel).u32(static_cast<uint32_t>(setting));
        Reply r(1);
        return rule_signed(transfer(sn, VK_CMD_ADC, kSubInit, p, r), r, 1, VK_ERR_ADC);
    });
}

VK_API int ADC_Read(int32_t sn, int channel, int32_t *value) {
    return guarded([&] {
        if (!value) return VK_ERR_PARAM;
        Payload p(1);
        p.u8(channel);
        Reply r(3);
        int rc = rule_signed(transfer(sn, VK_CMD_ADC, kSubRead, p, r), r, 3, VK_ERR_ADC);
        if (rc == 0) *value = r.u16(1);
        return rc;
    });
}

VK_API int ADC_ReadBuffer(int32_t sn, int channel, int32_t *samples, unsigned int requested,
                          int32_t *delivered) {
    return guarded([&] {
        if (!delivered || requested > kMaxSamples || (requested && !samples)) return VK_ERR_PARAM;
        Payload p(3);
        p.u8(channel).u16(requested);
        Reply r(2 * static_cast<size_t>(requested) + 3);
        int rc = rule_signed(transfer(sn, VK_CMD_ADC, kSubReadBuffer, p, r), r, 3, VK_ERR_ADC);
        if (rc != 0) return rc;
        // The count the board announces is cut to what was asked for and to
        // the samples actually received.
        size_t c = r.u16(1);
        if (c > requested) c = requested;
        const size_t received = (r.len() - 3) / 2;
        if (c > received) c = received;
        for (size_t i = 0; i < c; ++i) samples[i] = r.u16(3 + 2 * i);
        *delivered = static_cast<int32_t>(c);
        return 0;
    });
}

}  // extern "C"

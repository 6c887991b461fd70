// SPI commands (class 5). Signed-status rule with band -8000: a status byte
// with bit 7 set gives s - 8000; a positive status is success; a reply too
// short for the bytes read gives -8000.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubWrite = 1;
constexpr uint8_t kSubRead = 2;
constexpr uint8_t kSubWriteRead = 3;

bool len_ok(int len, size_t fixed, const void *data) {
    if (len < 0 || (len > 0 && !data)) return false;
    return static_cast<size_t>(len) + fixed <= kMaxPayload;
}

}  // namespace

extern "C" {

VK_API int SPI_Init(int32_t sn, int channel, int mode, int32_t baud_rate, int cpha, int cpol,
                    int cs_polarity) {
    return guarded([&] {
        Payload p(9);
        p.u8(channel)
            .u8(mode)
            .u32(static_cast<uint32_t>(baud_rate))
            .u8(cpha)
            .u8(cpol)
            .u8(cs_polarity);
        Reply r(1);
        return rule_signed(transfer(sn, VK_CMD_SPI, kSubInit, p, r), r, 1, VK_ERR_SPI);
    });
}

VK_API int SPI_WriteBytes(int32_t sn, int channel, const int32_t *data, int length) {
    return guarded([&] {
        if (!len_ok(length, 5, data)) return VK_ERR_PARAM;
        Payload p(5 + static_cast<size_t>(length));
        p.u8(channel).u32(static_cast<uint32_t>(length)).low_bytes(data, length);
        Reply r(1);
        return rule_signed(transfer(sn, VK_CMD_SPI, kSubWrite, p, r), r, 1, VK_ERR_SPI);
    });
}

VK_API int SPI_ReadBytes(int32_t sn, int channel, int32_t *data, int length) {
    return guarded([&] {
        if (!len_ok(length, 1, data)) return VK_ERR_PARAM;
        Payload p(5);
        p.u8(channel).u32(static_cast<uint32_t>(length));
        // The data bytes are widened into `data` as they are taken from the
        // receive window, only when the rule below gives success.
        WideReply r(data, static_cast<size_t>(length), signed_status_ok);
        return rule_signed(transfer(sn, VK_CMD_SPI, kSubRead, p, r), r, r.cap(), VK_ERR_SPI);
    });
}

VK_API int SPI_WriteReadBytes(int32_t sn, int channel, const int32_t *write_data,
                              int32_t *read_data, int write_length, int read_length) {
    return guarded([&] {
        if (!len_ok(write_length, 9, write_data) || !len_ok(read_length, 1, read_data))
            return VK_ERR_PARAM;
        Payload p(9 + static_cast<size_t>(write_length));
        p.u8(channel)
            .u32(static_cast<uint32_t>(write_length))
            .u32(static_cast<uint32_t>(read_length));
        p.low_bytes(write_data, write_length);
        WideReply r(read_data, static_cast<size_t>(read_length), signed_status_ok);
        return rule_signed(transfer(sn, VK_CMD_SPI, kSubWriteRead, p, r), r, r.cap(), VK_ERR_SPI);
    });
}

}  // extern "C"

// I2C commands (class 6). Transfers follow the non-zero-status rule: a status
// byte s other than 0 gives s - 16000 (s signed), a reply too short for the
// bytes read gives -16000. IIC_Init returns the transfer result alone.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubWrite = 1;
constexpr uint8_t kSubRead = 2;
constexpr uint8_t kSubWriteRead = 3;

constexpr int kMaxLen16 = 65535;  // a 16-bit length field

bool len_ok(int len, size_t fixed, const void *data) {
    if (len < 0 || len > kMaxLen16) return false;
    if (len > 0 && !data) return false;
    return static_cast<size_t>(len) + fixed <= kMaxPayload;
}

// Probes one address with a one-byte write; 0 when it acknowledged.
int probe(int32_t sn, int channel, int address) {
    Payload p(10);
    p.u8(channel).u16(static_cast<uint32_t>(address)).u32(VK_PROBE_TIMEOUT_VALUE).u16(1).u8(0);
    Reply r(1);
    return rule_nonzero(transfer(sn, VK_CMD_IIC, kSubWrite, p, r), r, 1, VK_ERR_IIC);
}

}  // namespace

extern "C" {

VK_API int IIC_Init(int32_t sn, int channel, int mode, int address_length, int own_address,
                    int32_t frequency, int pull_up) {
    return guarded([&] {
        Payload p(10);
        p.u8(channel).u8(mode).u8(address_length).u16(static_cast<uint32_t>(own_address));
        p.u32(static_cast<uint32_t>(frequency)).u8(pull_up);
        Reply r(1);
        return transfer(sn, VK_CMD_IIC, kSubInit, p, r);
    });
}

VK_API int IIC_WriteBytes(int32_t sn, int channel, int address, const int32_t *data, int length,
                          int timeout_value) {
    return guarded([&] {
        if (!len_ok(length, 9, data)) return VK_ERR_PARAM;
        Payload p(9 + static_cast<size_t>(length));
        p.u8(channel).u16(static_cast<uint32_t>(address)).u32(static_cast<uint32_t>(timeout_value));
        p.u16(static_cast<uint32_t>(length)).low_bytes(data, length);
        Reply r(1);
        return rule_nonzero(transfer(sn, VK_CMD_IIC, kSubWrite, p, r), r, 1, VK_ERR_IIC);
    });
}

VK_API int IIC_ReadBytes(int32_t sn, int channel, int address, int32_t *data, int length,
                         int timeout_value) {
    return guarded([&] {
        if (!len_ok(length, 1, data)) return VK_ERR_PARAM;
        Payload p(9);
        p.u8(channel).u16(static_cast<uint32_t>(address)).u32(static_cast<uint32_t>(timeout_value));
        p.u16(static_cast<uint32_t>(length));
        // The data bytes are widened into `data` as they are taken from the
        // receive window, only when the rule below gives success.
        WideReply r(data, static_cast<size_t>(length), status_zero_ok);
        return rule_nonzero(transfer(sn, VK_CMD_IIC, kSubRead, p, r), r, r.cap(), VK_ERR_IIC);
    });
}

VK_API int IIC_WriteReadBytes(int32_t sn, int channel, int address, const int32_t *write_data,
                              int write_length, int32_t *read_data, int read_length,
                              int timeout_value) {
    return guarded([&] {
        if (!len_ok(write_length, 11, write_data) || !len_ok(read_length, 1, read_data))
            return VK_ERR_PARAM;
        Payload p(11 + static_cast<size_t>(write_length));
        p.u8(channel).u16(static_cast<uint32_t>(address)).u32(static_cast<uint32_t>(timeout_value));
        p.u16(static_cast<uint32_t>(write_length)).u16(static_cast<uint32_t>(read_length));
        p.low_bytes(write_data, write_length);
        WideReply r(read_data, static_cast<size_t>(read_length), status_zero_ok);
        return rule_nonzero(transfer(sn, VK_CMD_IIC, kSubWriteRead, p, r), r, r.cap(), VK_ERR_IIC);
    });
}

VK_API int IIC_GetSlaveAddress(int32_t sn, int channel, int width, int32_t *found) {
    return guarded([&] {
        if (!found) return VK_ERR_PARAM;
        const int last = width == 10 ? VK_IIC_PROBE_10BIT - 1 : VK_IIC_PROBE_7BIT - 1;
        int count = 0;
        int code = 0;
        for (int a = 0; a <= last; ++a) {
            code = probe(sn, channel, a);
            if (code == 0) {
                found[count++] = a;
                continue;
            }
            // A negative status means nobody acknowledged: go on. A refusal
            // (positive status) or a frame or transport failure ends the probe.
            if (code <= VK_ERR_IIC && code >= VK_ERR_IIC - 999) continue;
            break;
        }
        return count > 0 ? count : code;
    });
}

}  // extern "C"

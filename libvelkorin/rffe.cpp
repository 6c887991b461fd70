// MIPI RFFE commands (class 12). Every command follows the non-zero-status
// rule with band -15000: a status s other than 0 gives s - 15000 (s signed),
// an empty reply or one too short for the bytes read gives -15000. Init and
// the writes judge their status byte too, so a write the board refused is
// never reported as done.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubReg0Write = 1;
constexpr uint8_t kSubRegWrite = 2;
constexpr uint8_t kSubRegRead = 3;
constexpr uint8_t kSubExtWrite = 4;
constexpr uint8_t kSubExtRead = 5;

constexpr int kMaxExtLen = 255;  // one length byte

// Init and the writes: a reply of the status byte alone.
int status_only(int32_t sn, uint8_t sub, const Payload &p) {
    Reply r(1);
    return rule_nonzero(transfer(sn, VK_CMD_RFFE, sub, p, r), r, 1, VK_ERR_RFFE);
}

}  // namespace

extern "C" {

VK_API int RFFE_Init(int32_t sn, int channel, int32_t frequency) {
    return guarded([&] {
        Payload p(5);
        p.u8(channel).u32(static_cast<uint32_t>(frequency));
        return status_only(sn, kSubInit, p);
    });
}

VK_API int RFFE_Reg0_Write(int32_t sn, int channel, int slave_id, int data) {
    return guarded([&] {
        Payload p(3);
        p.u8(channel).u8(slave_id).u8(data);
        return status_only(sn, kSubReg0Write, p);
    });
}

VK_API int RFFE_Reg_Write(int32_t sn, int channel, int slave_id, int reg, int data) {
    return guarded([&] {
        Payload p(4);
        p.u8(channel).u8(slave_id).u8(reg).u8(data);
        return status_only(sn, kSubRegWrite, p);
    });
}

VK_API int RFFE_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *value) {
    return guarded([&] {
        if (!value) return VK_ERR_PARAM;
        Payload p(3);
        p.u8(channel).u8(slave_id).u8(reg);
        Reply r(2);
        int rc = rule_nonzero(transfer(sn, VK_CMD_RFFE, kSubRegRead, p, r), r, 2, VK_ERR_RFFE);
        if (rc == 0) *value = r[1];
        return rc;
    });
}

VK_API int RFFE_Ext_Reg_Write(int32_t sn, int channel, int slave_id, int reg, const int32_t *data,
                              int length) {
    return guarded([&] {
        if (length < 0 || length > kMaxExtLen || (length > 0 && !data)) return VK_ERR_PARAM;
        Payload p(4 + static_cast<size_t>(length));
        p.u8(channel).u8(slave_id).u8(reg).u8(length).low_bytes(data, length);
        return status_only(sn, kSubExtWrite, p);
    });
}

VK_API int RFFE_Ext_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *data,
                             int length) {
    return guarded([&] {
        if (length < 0 || length > kMaxExtLen || (length > 0 && !data)) return VK_ERR_PARAM;
        Payload p(4);
        p.u8(channel).u8(slave_id).u8(reg).u8(length);
        Reply r(1 + static_cast<size_t>(length));
        int rc =
            rule_nonzero(transfer(sn, VK_CMD_RFFE, kSubExtRead, p, r), r, r.cap(), VK_ERR_RFFE);
        if (rc == 0)
            for (int i = 0; i < length; ++i) data[i] = r[1 + static_cast<size_t>(i)];
        return rc;
    });
}

}  // extern "C"

// Firmware update through the boot loader (class 9): enter the boot loader,
// write the image block by block, verify it, start the application. Band
// -13000. Entering and leaving return the boot loader's status byte as it
// sent it (0 accepted, a refusal positive); block writes and the verification
// need status 0.
#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubJumpBoot = 0;
constexpr uint8_t kSubWrite = 1;
constexpr uint8_t kSubJumpApp = 2;
constexpr uint8_t kSubVerify = 3;

int returned(int32_t sn, uint8_t sub) {
    Payload p;
    Reply r(kAnyReplyCap);
    return rule_returned(transfer(sn, VK_CMD_IAP, sub, p, r), r, VK_ERR_IAP);
}

}  // namespace

extern "C" {

VK_API int iap_jump_boot(int32_t sn) {
    return guarded([&] { return returned(sn, kSubJumpBoot); });
}

VK_API int iap_jump_app(int32_t sn) {
    return guarded([&] { return returned(sn, kSubJumpApp); });
}

VK_API int iap_write_app(int32_t sn, uint32_t offset, const uint8_t *data, uint32_t length) {
    return guarded([&] {
        if ((length > 0 && !data) || length > kMaxPayload - 4) return VK_ERR_PARAM;
        Payload p(4 + static_cast<size_t>(length));
        p.u32(offset).bytes(data, length);
        Reply r(kAnyReplyCap);
        return rule_status_zero(transfer(sn, VK_CMD_IAP, kSubWrite, p, r, kIapWriteTimeoutMs), r, 1,
                                VK_ERR_IAP);
    });
}

VK_API int iap_verify_app(int32_t sn, uint32_t length, uint32_t crc) {
    return guarded([&] {
        Payload p(8);
        p.u32(length).u32(crc);
        Reply r(kAnyReplyCap);
        return rule_status_zero(transfer(sn, VK_CMD_IAP, kSubVerify, p, r, kIapVerifyTimeoutMs), r,
                                1, VK_ERR_IAP);
    });
}

}  // extern "C"

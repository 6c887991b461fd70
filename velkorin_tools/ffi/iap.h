// Bindings of the firmware update through the boot loader. Every one fails
// on any result but 0: the boot loader answers a refusal with a positive
// status, and a refused jump must not look like a started boot loader or
// application.
#pragma once

#include <cstdint>

namespace ffi {

void iap_jump_boot(int sn);
// `data` stays the caller's; nothing is copied.
void iap_write_app(int sn, std::uint32_t offset, const std::uint8_t *data, std::uint32_t length);
void iap_verify_app(int sn, std::uint32_t length, std::uint32_t crc);
void iap_jump_app(int sn);

}  // namespace ffi

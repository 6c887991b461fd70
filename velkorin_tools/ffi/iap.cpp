/*
 * Sends the boot loader commands, keeping no state between calls; checkZero is used because
 * checkResult lets positive results through, as the scan count shows.
 */
#include "ffi/iap.h"

#include "ffi/binding.h"

namespace ffi {

void iap_jump_boot(int sn) {
    withPrefix("iap_jump_boot error: ", [&] { checkZero(lookup(VKT_EXPORT(iap_jump_boot))(sn)); });
}

// The library reads through the caller's pointer, so data must cover length bytes until this
// returns.
void iap_write_app(int sn, std::uint32_t offset, const std::uint8_t *data, std::uint32_t length) {
    withPrefix("iap_write_app error: ",
               [&] { checkZero(lookup(VKT_EXPORT(iap_write_app))(sn, offset, data, length)); });
}

void iap_verify_app(int sn, std::uint32_t length, std::uint32_t crc) {
    withPrefix("iap_verify_app error: ",
               [&] { checkZero(lookup(VKT_EXPORT(iap_verify_app))(sn, length, crc)); });
}

void iap_jump_app(int sn) {
    withPrefix("iap_jump_app error: ", [&] { checkZero(lookup(VKT_EXPORT(iap_jump_app))(sn)); });
}

}  // namespace ffi

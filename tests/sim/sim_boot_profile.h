// How a simulated board's boot loader behaves during a firmware update, set
// from one text so that vksim (--boot) and the USB stand-in (VKUSB_SIM_BOOT)
// take the same profile:
//
//     boot=V4.1.0,app=4.8.0,key=<32 hex>,nonce=<24 hex>,reboot_ms=1500,
//     refuse=jump,refuse_write=256*2,verify=required
//
//   boot=TEXT          the version text the boot loader reports
//   app=TEXT           the firmware text the board reports once the written
//                      image runs
//   key=, nonce=       the AES-128 key and the 12-byte CTR nonce with which the
//                      boot loader deciphers the written image before it checks
//                      its CRC-32 (both or neither; test values only)
//   reboot_ms=N        after each accepted jump the board restarts and is away
//                      for N ms (0..60000): it answers nothing and no scan finds it
//   refuse=jump        the application refuses to enter the boot loader
//   refuse_write=O*T   a block written at offset O is refused T times, then taken
//   verify=required    only a verified image is started
//
// Items are separated by commas, in any order; each at most once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_board.h"

namespace vksim {

struct BootProfile {
    std::string boot_version;    // empty: the board's default
    std::string app_version;     // empty: the firmware text stays as it was
    std::vector<uint8_t> key;    // 16 bytes, or empty
    std::vector<uint8_t> nonce;  // 12 bytes, or empty
    int reboot_ms = 0;
    bool refuse_jump = false;
    int64_t refuse_write_offset = -1;
    int refuse_write_times = 0;
    bool require_verify = false;
};

// False (and why) for a text that breaks the rules above.
bool parse_boot_profile(const std::string &text, BootProfile *out, std::string *why);

// Sets the boot loader of `b` up by the profile. Takes b.mutex() itself.
void apply_boot_profile(Board &b, const BootProfile &profile);

// AES-128 in counter mode as the boot loaders decipher packages: block k is
// XORed with the cipher of the nonce followed by k (32 bits, high byte first).
std::vector<uint8_t> aes128_ctr(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                                const std::vector<uint8_t> &data);

// The boot loader's side of the profile (caller holds the board's mutex).
// A jump was accepted: the board restarts and is away for reboot_ms.
void restart_after_jump(BootLoader &bl);
// Whether a block written at `offset` is to be refused (counts the refusal).
bool refuse_this_block(BootLoader &bl, uint64_t offset);

}  // namespace vksim

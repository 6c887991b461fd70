// Discovery as a network board sees it: the port it listens on, the request it
// recognises, the keys of its JSON reply and the rule of its check code. The
// busy query is the same request and is answered with the same reply.
//
// Written out here on the board's side and never taken from the library's
// headers: a wrong text, key or rule in the library then shows up as a board
// that stays silent or a reply the library refuses, instead of both sides
// agreeing on the same mistake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vksim::discovery {

// UDP port of discovery and of the busy query.
constexpr uint16_t kPort = 5588;

// Request: the identification text (16 characters, no terminator), a zero
// byte, the code byte of the scan.
constexpr char kText[] = "VKLN-DISCOVER-01";
constexpr size_t kTextLen = 16;
constexpr size_t kZeroOffset = 16;
constexpr size_t kCodeOffset = 17;
constexpr size_t kRequestLen = 18;
static_assert(sizeof(kText) == kTextLen + 1, "the identification text has 16 characters");

// Keys of the reply.
constexpr char kKeySn[] = "sn";
constexpr char kKeyPort[] = "port";
constexpr char kKeyHeartbeat[] = "hbt";
constexpr char kKeyBusy[] = "busy";
constexpr char kKeyCheckCode[] = "cc";
constexpr char kKeyModel[] = "model";
constexpr char kKeySoftware[] = "sw";
constexpr char kKeyHardware[] = "hw";
constexpr char kKeyPeer[] = "peer";

// Check code, as the board firmware computes it: the character of kText that
// the code byte selects (index code mod 16) is added to (code XOR the CRC-8 of
// the serial number, four bytes, most significant first), modulo 256, and the
// sum is rotated left by (code mod 8).
constexpr unsigned kSelectMask = 0x0F;
constexpr unsigned kRotateMask = 0x07;

}  // namespace vksim::discovery

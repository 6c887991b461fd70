// Writes the seed corpus of every fuzz target from the simulator's own frame
// builders (independent of the library's encoders). Run once by hand after a
// wire format change:  make_seeds <tests/fuzz/corpus>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_board.h"
#include "sim_net.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set from the command line before the first put(), since every seed path is built below it.
fs::path g_root;

// Creates the target's folder when needed and replaces a seed of the same name; a file that cannot
// be opened is skipped and the run goes on.
void put(const char *target, const char *name, const Bytes &b) {
    fs::create_directories(g_root / target);
    FILE *f = std::fopen((g_root / target / name).string().c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Joins control byte, noise and frames in the given order, which matters because the targets take
// byte 0 as control and the rest as input.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `link` is 0 in the seeds for network records and 2 in those for serial ones.
Bytes plain(uint8_t link, uint8_t cls, uint8_t sub, const Bytes &p) {
    return vksim::build_plain(link, cls, sub, p.data(), p.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];

    // Plain frames: control byte (type bit 0, capacity index bits 1-3, read size bits 4-7).
    const Bytes payload = {0x00, 0x11, 0x22, 0x33};
    // 0x0A is binary 0000 1010: bit 0 clear picks a network record, capacity index 5 gives 64
    // bytes, and read size index 0 sets no chunk limit.
    put("fuzz_frame_plain", "net_ok", cat({{0x0A}, plain(0, 1, 2, payload)}));
    put("fuzz_frame_plain", "serial_ok", cat({{0x0B}, plain(2, 1, 2, payload)}));
    // The high nibble 1 limits each read to one byte, so the parser has to assemble the frame
    // piecemeal.
    put("fuzz_frame_plain", "net_bytewise", cat({{0x1A}, plain(0, 1, 2, payload)}));
    put("fuzz_frame_plain", "net_empty", cat({{0x0A}, plain(0, 1, 2, {})}));
    put("fuzz_frame_plain", "noise_then_ok",
        cat({{0x3A}, {0xFA, 0xFA, 0x00, 0x01, 0x13, 0xFB}, plain(0, 1, 2, payload)}));
    // The target asks for subcode 2, so the frame with subcode 7 answers a different request and
    // precedes the matching one.
    put("fuzz_frame_plain", "foreign_then_ok",
        cat({{0x0A}, plain(0, 1, 7, payload), plain(0, 1, 2, payload)}));
    // 0x04 gives capacity index 2, which is 4 bytes, against a 40-byte payload.
    put("fuzz_frame_plain", "over_capacity", cat({{0x04}, plain(0, 1, 2, Bytes(40, 0x5A))}));
    Bytes bad = plain(0, 1, 2, payload);
    // Flipping all bits guarantees that the last byte differs from the built one, whatever its
    // value was.
    bad.back() ^= 0xFF;
    put("fuzz_frame_plain", "bad_crc_then_ok", cat({{0x0A}, bad, plain(0, 1, 2, payload)}));

    // USB replies: capacity index, then the enciphered frame of board 20240611.
    vksim::Board usb_board(20240611);
    // The board number must equal the target's kSn, or these replies would be enciphered for
    // another board.
    const uint8_t key = usb_board.usb_key();
    put("fuzz_usb_reply", "ok",
        cat({{0x05}, vksim::build_usb(key, 1, 2, payload.data(), payload.size())}));
    put("fuzz_usb_reply", "empty", cat({{0x05}, vksim::build_usb(key, 1, 2, nullptr, 0)}));
    const Bytes big(200, 0xA5);
    put("fuzz_usb_reply", "long",
        cat({{0x06}, vksim::build_usb(key, 1, 2, big.data(), big.size())}));
    // The index is not shifted in this target: 2 means a capacity of 4 bytes, less than the 20
    // sent.
    put("fuzz_usb_reply", "over_capacity",
        cat({{0x02}, vksim::build_usb(key, 1, 2, big.data(), 20)}));
    put("fuzz_usb_reply", "other_sub",
        cat({{0x05}, vksim::build_usb(key, 1, 3, payload.data(), 4)}));
    // XOR with a nonzero value always yields a key other than the board's.
    put("fuzz_usb_reply", "other_key",
        cat({{0x05}, vksim::build_usb(key ^ 0x5A, 1, 2, payload.data(), 4)}));

    // Discovery replies: the request's code byte, then the JSON text.
    auto reply = [](uint8_t code, int32_t sn, int cc_delta, const std::string &extra) {
        // The mask keeps `cc` within a byte after the delta: 255 plus 1 becomes 0, still different
        // from the right code.
        std::string j =
            "{\"sn\":" + std::to_string(sn) + ",\"port\":5500,\"hbt\":3,\"busy\":0,\"cc\":" +
            std::to_string((vksim::sim_check_code(code, sn) + cc_delta) & 0xFF) +
            ",\"model\":\"VK2410\",\"sw\":\"4.7.1\",\"hw\":\"1.0\",\"peer\":\"\"" + extra + "}";
        Bytes b{code};
        b.insert(b.end(), j.begin(), j.end());
        return b;
    };
    put("fuzz_discovery", "ok", reply(0x3C, 1001, 0, ""));
    put("fuzz_discovery", "ok_code0", reply(0x00, 7, 0, ""));
    put("fuzz_discovery", "wrong_cc", reply(0x91, 1001, 1, ""));
    // Built separately because the helper above fixes busy at 0 and the peer text as empty.
    put("fuzz_discovery", "busy", [] {
        const uint8_t code = 0x42;
        std::string j = "{\"sn\":55,\"port\":5501,\"hbt\":0,\"busy\":1,\"cc\":" +
                        std::to_string(vksim::sim_check_code(code, 55)) +
                        ",\"model\":\"VK2410-LONG-MODEL-NAME\",\"sw\":\"4.7.1\",\"hw\":\"2.3\","
                        "\"peer\":\"10.213.7.9\"}";
        Bytes b{code};
        b.insert(b.end(), j.begin(), j.end());
        return b;
    }());
    // The text stops right after the colon, before any value or closing brace.
    put("fuzz_discovery", "not_json", Bytes{0x01, '{', '"', 's', 'n', '"', ':'});

    // Serial probe replies as they arrive on the port.
    const Bytes product = {'V', 'K', '2', '4', '1', '0'};
    const Bytes sn_reply = {0x00, 0x01, 0x35, 0x86, 0x0B};
    // No control byte here: this target queues its whole input as port data, so a prefix would
    // become part of the reply.
    put("fuzz_serial_probe", "product", plain(2, 0, 1, product));
    put("fuzz_serial_probe", "serial_number", plain(2, 0, 5, sn_reply));
    put("fuzz_serial_probe", "noise_after", cat({plain(2, 0, 5, sn_reply), {0xFB, 0x02, 0x00}}));
    put("fuzz_serial_probe", "too_long", plain(2, 0, 1, Bytes(60, 'K')));

    // Link settings: export selector and read size, then the reply frames.
    put("fuzz_link_settings", "get_ok",
        cat({{0x00}, plain(0, 0, 11, {0x00, 0x00, 0x01, 0xC2, 0x00, 0x02, 0x01, 0x01})}));
    // Bit 0 of 0x20 is clear, which picks the get call, and the high nibble 2 limits reads to two
    // bytes.
    put("fuzz_link_settings", "get_status", cat({{0x20}, plain(0, 0, 11, {0x01})}));
    // Three payload bytes, where the complete get reply above has eight.
    put("fuzz_link_settings", "get_short", cat({{0x00}, plain(0, 0, 11, {0x00, 0x00, 0x01})}));
    put("fuzz_link_settings", "set_ok", cat({{0x01}, plain(0, 0, 12, {0x00})}));
    // 0x11 picks the set call through bit 0 and one-byte reads through the high nibble.
    put("fuzz_link_settings", "set_refused", cat({{0x11}, plain(0, 0, 12, {0x01})}));
    return 0;
}

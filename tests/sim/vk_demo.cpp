// Demonstration: simulated boards attached in process, one per transport kind,
// each asked for its firmware version, model and serial number through the
// library's frame layer, then a pin written and read back.
#include <cstdio>
#include <cstring>
#include <string>

#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"

namespace {

const char *type_name(int type) {
    switch (type) {
        case VK_DEV_USB:
            return "USB";
        case VK_DEV_NET:
            return "network";
        case VK_DEV_SERIAL:
            return "serial link";
        default:
            return "?";
    }
}

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// One exchange, printed; returns the frame layer's code.
int exchange(int32_t sn, uint8_t cls, uint8_t sub, const uint8_t *payload, int len, uint8_t *reply,
             int cap, uint32_t *reply_len, const char *what) {
    *reply_len = 0;
    const int rc = frame_transfer(sn, cls, sub, payload, len, reply, cap, reply_len, 1000);
    std::printf("  %-22s class %2u sub %2u  request [%s]  -> rc %d, reply [%s]\n", what, cls, sub,
                hex(payload, static_cast<size_t>(len)).c_str(), rc,
                rc == 0 ? hex(reply, *reply_len).c_str() : "");
    return rc;
}

}  // namespace

int main() {
    std::printf("Simulated boards, attached in process, spoken to through frame_transfer.\n");
    int failures = 0;
    const int types[] = {VK_DEV_USB, VK_DEV_NET, VK_DEV_SERIAL};
    int32_t sn = 20240001;
    for (int type : types) {
        vksim::Board board(sn, "VK2410", "4.7.1");
        vksim::attach_inproc(board, type);
        std::printf("\nBoard %d over the %s framing:\n", static_cast<int>(sn), type_name(type));

        uint8_t reply[64];
        uint32_t n = 0;
        int rc =
            exchange(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, "firmware version");
        if (rc == 0)
            std::printf("    firmware \"%.*s\"\n", static_cast<int>(n),
                        reinterpret_cast<char *>(reply));
        failures += rc != 0;
        rc = exchange(sn, VK_CMD_MISC, 1, nullptr, 0, reply, sizeof reply, &n, "model");
        if (rc == 0)
            std::printf("    model \"%.*s\"\n", static_cast<int>(n),
                        reinterpret_cast<char *>(reply));
        failures += rc != 0;
        rc = exchange(sn, VK_CMD_MISC, 5, nullptr, 0, reply, sizeof reply, &n, "serial number");
        if (rc == 0 && n >= 5) {
            const uint32_t got = (uint32_t{reply[1]} << 24) | (uint32_t{reply[2]} << 16) |
                                 (uint32_t{reply[3]} << 8) | reply[4];
            std::printf("    serial number %u\n", got);
        }
        failures += rc != 0;

        const uint8_t cfg[] = {3, 1, 0};  // pin 3: output, no pull
        failures += exchange(sn, VK_CMD_GPIO, 0, cfg, sizeof cfg, reply, sizeof reply, &n,
                             "configure pin 3") != 0;
        const uint8_t wr[] = {3, 1};  // pin 3 high
        failures += exchange(sn, VK_CMD_GPIO, 2, wr, sizeof wr, reply, sizeof reply, &n,
                             "write pin 3 high") != 0;
        const uint8_t rd[] = {3};
        rc = exchange(sn, VK_CMD_GPIO, 1, rd, sizeof rd, reply, sizeof reply, &n, "read pin 3");
        if (rc == 0 && n == 2) std::printf("    pin 3 level %u\n", reply[1]);
        failures += rc != 0;

        vksim::detach_inproc(sn);
        std::printf("  frames the board handled: %llu\n",
                    static_cast<unsigned long long>(board.frames_handled()));
        ++sn;
    }
    std::printf("\n%s\n", failures == 0 ? "All exchanges succeeded." : "Some exchanges failed.");
    return failures == 0 ? 0 : 1;
}

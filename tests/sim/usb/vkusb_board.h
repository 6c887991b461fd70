// Puts a simulated board on the stand-in USB bus: its serial-number request
// answers the board's serial number, its bulk OUT feeds Board::handle with
// USB framing and its bulk IN gives back the board's enciphered reply.
#pragma once

#include <cstdio>
#include <string>

#include "sim_board.h"
#include "vkusb.h"

namespace vkusb {

// The USB serial-number text the boards carry: 8 hexadecimal digits, the model
// and the decimal serial number, joined by underscores.
inline std::string board_serial_text(vksim::Board &b, const char *prefix = "0123ABCD") {
    std::string model;
    {
        std::lock_guard<std::mutex> g(b.mutex());
        model = b.state().model;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(b.sn()));
    return std::string(prefix) + "_" + model + "_" + num;
}

// Adds the board as a device; fields of `spec` other than the serial number,
// serial-number text (filled when empty) and handler are kept. Returns its id.
// The board must outlive the device (reset() or remove_device() first).
inline int add_board(vksim::Board &b, DeviceSpec spec = {}) {
    spec.sn_word = static_cast<uint32_t>(b.sn());
    if (spec.serial_text.empty()) spec.serial_text = board_serial_text(b);
    vksim::Board *bp = &b;
    spec.handler = [bp](const uint8_t *data, size_t len) {
        vksim::Response r = bp->handle(vksim::Framing::Usb, data, len);
        Reply out;
        out.bytes = std::move(r.bytes);
        out.delay_ms = r.delay_ms;
        return out;
    };
    return add_device(spec);
}

}  // namespace vkusb

// Link settings of a board behind a CH343 serial link: read them, change them
// with the host side of the link following, and find the board again when it
// no longer answers where it was told to be.
#include <cstring>
#include <mutex>

#include "SerialPortDev.h"
#include "cmd_util.h"
#include "convert.h"
#include "frame.h"
#include "idebug.h"
#include "libvelkorin.h"
#include "utils.h"

namespace {

constexpr uint8_t kSubGetLink = 11;
constexpr uint8_t kSubSetLink = 12;
constexpr int kLinkTimeoutMs = 100;
constexpr int kReadBackTries = 3;
constexpr int kReadBackPauseMs = 40;
constexpr int kReopenPauseMs = 80;

constexpr uint32_t kValidBauds[] = {9600,   19200,  38400,   57600,   115200, 230400,
                                    460800, 500000, 1000000, 1500000, 2000000};

struct LinkValues {
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    bool operator==(const LinkValues &o) const {
        return baud == o.baud && parity == o.parity && stop == o.stop && flow == o.flow;
    }
};

// Reads the board's link settings over the frame layer. 0, -5000 or the frame code.
int read_link(int32_t sn, LinkValues *out) {
    vkcmd::Reply reply(8);
    const int rc = vkcmd::transfer(sn, VK_CMD_MISC, kSubGetLink, vkcmd::Payload(), reply);
    if (rc < 0) return rc;
    if (reply.len() < 8 || reply[0] != 0) return VK_ERR_MISC;
    out->baud = kx_Convert_MSBBytesToU32(reply.data() + 1);
    out->parity = reply[5];
    out->stop = reply[6];
    out->flow = reply[7];
    return 0;
}

// Type of the record of `sn`, or 0 when none is registered.
int record_type(int32_t sn) {
    std::lock_guard<std::mutex> reg(vk_registry_lock());
    vk_device_t *dev = vk_list_get_handle(sn);
    return dev != nullptr ? dev->type : 0;
}

void close_record_port(vk_device_t *dev) {
    if (dev->ser.port == nullptr) return;
    if (dev->ser.port->is_open != 0) {
        vuart_close(dev->ser.port);
    } else {
        vuart_release_dead_port(dev->ser.port);
    }
    dev->ser.port = nullptr;
}

}  // namespace

bool link_uart_params_valid(uint32_t baud, int32_t parity, int32_t stop, int32_t flow) {
    bool baud_ok = false;
    for (uint32_t b : kValidBauds) baud_ok = baud_ok || b == baud;
    return baud_ok && parity >= 0 && parity <= 2 && (stop == 1 || stop == 2) &&
           (flow == 0 || flow == 1);
}

int link_uart_apply(int32_t sn, uint32_t baud, int32_t parity, int32_t stop, int32_t flow) {
    if (!link_uart_params_valid(baud, parity, stop, flow)) return VK_ERR_PARAM;
    vk_locked_record rec(sn);
    vk_device_t *dev = rec.get();
    if (dev == nullptr || dev->type != VK_DEV_SERIAL) return VK_ERR_NOT_FOUND;
    rec.release_registry();
    dev->ser.config = ch343_link_to_config(baud, parity, stop, flow);
    dev->ser.config.read_timeout_ms = kLinkTimeoutMs;
    dev->ser.config.write_timeout_ms = kLinkTimeoutMs;
    close_record_port(dev);
    // Give the board time to switch over before the host side comes back.
    utils_sleep_ms(kReopenPauseMs);
    vuart_init();
    vuart_port_t *port = nullptr;
    const int rc = vuart_open(dev->ser.port_name, &dev->ser.config, &port);
    if (rc != 0) {
        VK_LOG(VK_LOG_ERROR, "reopen of %s failed: %d", dev->ser.port_name, rc);
        return VK_ERR_SERIAL_OPEN;
    }
    dev->ser.port = port;
    return 0;
}

int link_uart_detect(int32_t sn, uint32_t *baud, int32_t *parity, int32_t *stop, int32_t *flow) {
    char port_name[64] = {};
    {
        vk_locked_record rec(sn);
        vk_device_t *dev = rec.get();
        if (dev == nullptr || dev->type != VK_DEV_SERIAL) return VK_ERR_NOT_FOUND;
        std::memcpy(port_name, dev->ser.port_name, sizeof port_name - 1);
        close_record_port(dev);
    }
    vuart_init();
    vuart_config_t found{};
    int32_t found_sn = 0;
    if (ch343_match(port_name, &found, nullptr, &found_sn) != 0) return VK_ERR_SERIAL_READ;
    if (found_sn != sn) {
        // Another board answers on this port now: the record's board was not
        // found, and its settings are not the ones to follow.
        VK_LOG(VK_LOG_ERROR, "%s answers as board %u, not %u", port_name,
               static_cast<uint32_t>(found_sn), static_cast<uint32_t>(sn));
        return VK_ERR_SERIAL_READ;
    }

    vk_locked_record rec(sn);
    vk_device_t *dev = rec.get();
    if (dev == nullptr) return VK_ERR_NOT_FOUND;
    rec.release_registry();
    dev->ser.config = found;
    dev->ser.config.read_timeout_ms = kLinkTimeoutMs;
    dev->ser.config.write_timeout_ms = kLinkTimeoutMs;
    close_record_port(dev);  // another thread may have opened it meanwhile
    vuart_port_t *port = nullptr;
    if (vuart_open(dev->ser.port_name, &dev->ser.config, &port) != 0) return VK_ERR_SERIAL_OPEN;
    dev->ser.port = port;
    if (baud != nullptr && parity != nullptr && stop != nullptr && flow != nullptr)
        ch343_config_to_link(&found, baud, parity, stop, flow);
    return 0;
}

extern "C" {

VK_API int MISC_GetLinkUart(int32_t sn, uint32_t *baud, int32_t *parity, int32_t *stop_bits,
                            int32_t *flow) {
    return vk_guarded([&] {
        if (baud == nullptr || parity == nullptr || stop_bits == nullptr || flow == nullptr)
            return VK_ERR_PARAM;
        LinkValues v;
        const int rc = read_link(sn, &v);
        if (rc != 0) return rc;
        *baud = v.baud;
        *parity = v.parity;
        *stop_bits = v.stop;
        *flow = v.flow;
        return 0;
    });
}

VK_API int MISC_SetLinkUart(int32_t sn, uint32_t baud, int32_t parity, int32_t stop_bits,
                            int32_t flow) {
    return vk_guarded([&] {
        // Checked before anything is sent: a board switched to settings the
        // host then refuses to follow would be cut off.
        if (!link_uart_params_valid(baud, parity, stop_bits, flow)) return VK_ERR_PARAM;
        const int type = record_type(sn);
        if (type == 0) return VK_ERR_NOT_FOUND;

        vkcmd::Payload payload(7);
        payload.u32_be(baud).u8(parity).u8(stop_bits).u8(flow);
        vkcmd::Reply reply(1);
        int rc = vkcmd::transfer(sn, VK_CMD_MISC, kSubSetLink, payload, reply);
        if (rc < 0) return rc;
        if (reply.len() < 1 || reply[0] != 0) return VK_ERR_MISC;
        // A USB or network board took the settings for its serial side; the
        // host's link to it is not that port, so there is nothing to follow.
        if (type != VK_DEV_SERIAL) return 0;

        rc = link_uart_apply(sn, baud, parity, stop_bits, flow);
        if (rc < 0) return rc;

        const LinkValues wanted{baud, parity, stop_bits, flow};
        for (int i = 0; i < kReadBackTries; ++i) {
            LinkValues now;
            if (read_link(sn, &now) == 0 && now == wanted) return 0;
            utils_sleep_ms(kReadBackPauseMs);
        }
        VK_LOG(VK_LOG_WARNING, "board %u does not answer at the new link settings; probing",
               static_cast<uint32_t>(sn));
        LinkValues found;
        if (link_uart_detect(sn, &found.baud, &found.parity, &found.stop, &found.flow) == 0 &&
            found == wanted)
            return 0;
        return VK_ERR_MISC;
    });
}

}  // extern "C"

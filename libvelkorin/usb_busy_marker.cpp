// Pure helpers of the USB busy marker (see usb_busy_marker.h); the parts that
// act on the system are in windows/usb_busy_marker_windows.cpp.
#include "usb_busy_marker.h"

#include <cstdio>
#include <cstring>

#include "libvelkorin.h"
#include "vuart_win_parse.h"

int usb_busy_marker_name(uint8_t bus, uint8_t address, char *out, size_t cap) {
    if (out == nullptr || cap == 0) return VK_ERR_PARAM;
    const int n = std::snprintf(out, cap, "Local\\velkorin-usb-%u-%u", static_cast<unsigned>(bus),
                                static_cast<unsigned>(address));
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        out[0] = '\0';
        return VK_ERR_PARAM;
    }
    return n;
}

int usb_instance_id_last_component(const char *instance_id, char *out, size_t cap) {
    if (instance_id == nullptr || out == nullptr || cap == 0) return VK_ERR_PARAM;
    const char *slash = std::strrchr(instance_id, '\\');
    const char *tail = slash != nullptr ? slash + 1 : instance_id;
    size_t len = std::strlen(tail);
    if (len > cap - 1) len = cap - 1;
    std::memcpy(out, tail, len);
    out[len] = '\0';
    return static_cast<int>(len);
}

int usb_pick_instance(const usb_instance_candidate *list, int count, uint16_t vid, uint16_t pid,
                      uint32_t hub_port) {
    if (list == nullptr || count <= 0) return -1;
    int same_ids = 0, last_same = -1;
    int on_port = 0, last_on_port = -1;
    for (int i = 0; i < count; ++i) {
        uint16_t v = 0, p = 0;
        vuart_win_ids_from_hardware_id(list[i].hardware_id, &v, &p);
        if (list[i].instance_id == nullptr || v != vid || p != pid) continue;
        // Interfaces of a composite device carry the device's ids too; only
        // the device itself has the serial-number text.
        if (list[i].hardware_id == nullptr || std::strstr(list[i].hardware_id, "&MI_") != nullptr)
            continue;
        ++same_ids;
        last_same = i;
        if (hub_port != 0 && list[i].hub_port == hub_port) {
            ++on_port;
            last_on_port = i;
        }
    }
    if (on_port == 1) return last_on_port;
    if (on_port > 1) return -1;  // same port on different hubs: cannot tell
    if (same_ids == 1) return last_same;
    return -1;
}

// The USB busy marker (a named mutex per bus and address) and the look-up of
// a board's device instance identifier, Windows build.
// windows.h first: the other two build on its types.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
// clang-format on

#include <string>
#include <vector>

#include "idebug.h"
#include "usb_busy_marker.h"

namespace {

std::string to_ansi(const wchar_t *w) {
    if (w == nullptr || w[0] == L'\0') return {};
    const int need = ::WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return {};
    std::string s(static_cast<size_t>(need), '\0');
    if (::WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), need, nullptr, nullptr) <= 0) return {};
    s.resize(need - 1);
    return s;
}

struct DevInfoSet {
    HDEVINFO h;
    explicit DevInfoSet(HDEVINFO set) : h(set) {}
    ~DevInfoSet() {
        if (h != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(h);
    }
    DevInfoSet(const DevInfoSet &) = delete;
    DevInfoSet &operator=(const DevInfoSet &) = delete;
};

}  // namespace

int usb_busy_marker_acquire(uint8_t bus, uint8_t address, void **marker) {
    if (marker == nullptr) return VK_ERR_PARAM;
    *marker = nullptr;
    char name[64];
    if (usb_busy_marker_name(bus, address, name, sizeof name) < 0) return VK_ERR_USB_MARKER;
    ::SetLastError(ERROR_SUCCESS);
    HANDLE h = ::CreateMutexA(nullptr, TRUE, name);
    const DWORD err = ::GetLastError();
    if (h == nullptr) {
        // The name exists but belongs to a holder whose mutex this process
        // may not open: the board is taken all the same.
        if (err == ERROR_ACCESS_DENIED) return VK_ERR_USB_BUSY;
        VK_LOG(VK_LOG_ERROR, "CreateMutex %s failed (err=%lu)", name, err);
        return VK_ERR_USB_MARKER;
    }
    if (err == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return VK_ERR_USB_BUSY;
    }
    *marker = h;
    return 0;
}

void usb_busy_marker_release(void **marker) {
    if (marker == nullptr || *marker == nullptr) return;
    HANDLE h = static_cast<HANDLE>(*marker);
    *marker = nullptr;
    // Release the ownership taken at creation, then the handle; the name
    // vanishes with the last handle.
    ::ReleaseMutex(h);
    ::CloseHandle(h);
}

namespace {

int instance_id_tail(uint16_t vid, uint16_t pid, const uint8_t *port_path, int port_count,
                     char *out, size_t cap);

}  // namespace

int usb_instance_id_tail(uint16_t vid, uint16_t pid, const uint8_t *port_path, int port_count,
                         char *out, size_t cap) {
    if (out == nullptr || cap == 0) return VK_ERR_PARAM;
    out[0] = '\0';
    // The device list is gathered in strings and vectors; when memory runs
    // out the board simply gets no text (and a made-up serial number).
    try {
        return instance_id_tail(vid, pid, port_path, port_count, out, cap);
    } catch (...) {
        out[0] = '\0';
        return 0;
    }
}

namespace {

int instance_id_tail(uint16_t vid, uint16_t pid, const uint8_t *port_path, int port_count,
                     char *out, size_t cap) {
    DevInfoSet set(
        ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
    if (set.h == INVALID_HANDLE_VALUE) return 0;

    struct Entry {
        std::string instance_id;
        std::string hardware_id;
        uint32_t hub_port;
    };
    std::vector<Entry> entries;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof(dev);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.h, index, &dev); ++index) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (!::SetupDiGetDeviceInstanceIdW(set.h, &dev, id, MAX_DEVICE_ID_LEN, nullptr)) continue;
        wchar_t hw[258] = {};
        DWORD type = 0;
        if (!::SetupDiGetDeviceRegistryPropertyW(set.h, &dev, SPDRP_HARDWAREID, &type,
                                                 reinterpret_cast<BYTE *>(hw),
                                                 256 * sizeof(wchar_t), nullptr))
            continue;
        hw[256] = L'\0';
        // For a USB device the address property is its port number on the hub.
        DWORD port = 0;
        if (!::SetupDiGetDeviceRegistryPropertyW(set.h, &dev, SPDRP_ADDRESS, &type,
                                                 reinterpret_cast<BYTE *>(&port), sizeof(port),
                                                 nullptr) ||
            type != REG_DWORD)
            port = 0;
        entries.push_back({to_ansi(id), to_ansi(hw), port});
    }
    std::vector<usb_instance_candidate> candidates;
    candidates.reserve(entries.size());
    for (const Entry &e : entries)
        candidates.push_back({e.instance_id.c_str(), e.hardware_id.c_str(), e.hub_port});
    const uint32_t hub_port =
        (port_path != nullptr && port_count > 0) ? port_path[port_count - 1] : 0;
    const int pick = usb_pick_instance(candidates.data(), static_cast<int>(candidates.size()), vid,
                                       pid, hub_port);
    if (pick < 0) return 0;
    const int n =
        usb_instance_id_last_component(candidates[static_cast<size_t>(pick)].instance_id, out, cap);
    return n < 0 ? 0 : n;
}

}  // namespace

// Windows backend of the serial-port layer: ports found through the
// device-setup interface (class Ports) and the registry, driven through the
// communications API. Every decision that needs no system call is in
// vuart_win_parse.cpp, shared with the native tests.
#include "windows/vuart_windows.h"

// windows.h first: the other two build on its types.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "idebug.h"
#include "utils.h"
#include "vuart_win_parse.h"

namespace {

// The Ports (COM and LPT) device-setup class.
const GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr DWORD kTextMax = 256;  // wide characters read per device property
// Starting capacity of the port array; the enumeration doubles it when full, so 16 grows to 32,
// then 64.
constexpr int kInitialRecords = 16;

// Destroys the device-information set on every path.
struct DevInfoSet {
    // May hold INVALID_HANDLE_VALUE: whoever builds the guard tests h afterwards, and the
    // destructor then skips the release.
    HDEVINFO h;
    explicit DevInfoSet(HDEVINFO set) : h(set) {}
    ~DevInfoSet() {
        if (h != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(h);
    }
    DevInfoSet(const DevInfoSet &) = delete;
    DevInfoSet &operator=(const DevInfoSet &) = delete;
};

// Closes a registry key on every path. SetupDiOpenDevRegKey reports failure as
// INVALID_HANDLE_VALUE, not null, so both values count as no key. Copies are deleted because two
// owners would close the same key twice.
struct RegKey {
    HKEY h;
    explicit RegKey(HKEY key) : h(key) {}
    ~RegKey() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::RegCloseKey(h);
    }
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
};

// A wide text in the system's ANSI code page.
std::string to_ansi(const wchar_t *w) {
    if (w == nullptr || w[0] == L'\0') return {};
    // The length -1 makes the conversion include the terminator, so the first call returns one
    // byte more than the text: L"COM3" needs 5. The second call fills the string, and the final
    // resize cuts it back to 4.
    const int need = ::WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return {};
    std::string s(static_cast<size_t>(need), '\0');
    if (::WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), need, nullptr, nullptr) <= 0) return {};
    s.resize(std::strlen(s.c_str()));
    return s;
}

// A text property of a device (the first string of a multi-string), at most
// kTextMax wide characters; empty when the device has none.
std::string device_text(HDEVINFO set, SP_DEVINFO_DATA *dev, DWORD property) {
    // Zeroed, and longer than the size passed below, so the text ends even when the stored
    // property has no terminator.
    wchar_t buf[kTextMax + 2] = {};
    DWORD type = 0;
    // The size is in bytes: 256 wide characters are 512 bytes. A property that does not fit makes
    // the call fail, so it reads as empty, not as a shortened text.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, dev, property, &type,
                                             reinterpret_cast<BYTE *>(buf),
                                             kTextMax * sizeof(wchar_t), nullptr))
        return {};
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ) return {};
    buf[kTextMax] = L'\0';
    return to_ansi(buf);
}

// An id that cannot be read comes back empty, so the enumeration keeps the port and goes on to the
// other sources of a serial number.
std::string instance_id_of(HDEVINFO set, SP_DEVINFO_DATA *dev) {
    wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, dev, buf, MAX_DEVICE_ID_LEN, nullptr)) return {};
    return to_ansi(buf);
}

// Climbs one level in the device tree. The configuration manager returns its own CR_ codes, so
// GetLastError says nothing about a failure here.
std::string parent_instance_id_of(DEVINST inst) {
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, inst, 0) != CR_SUCCESS) return {};
    wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(parent, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return to_ansi(buf);
}

// The serial-number values of the device's hardware key, opened for reading only.
void registry_serials(HDEVINFO set, SP_DEVINFO_DATA *dev, std::string (&values)[4]) {
    RegKey key(::SetupDiOpenDevRegKey(set, dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (key.h == nullptr || key.h == INVALID_HANDLE_VALUE) return;
    // The four values are independent: one that is missing, too long or not a text leaves its
    // string empty, and the loop goes on with the next.
    for (int i = 0; i < 4; ++i) {
        char buf[257] = {};
        DWORD type = 0;
        DWORD size = 256;
        if (::RegQueryValueExA(key.h, VUART_WIN_SERIAL_VALUE_NAMES[i], nullptr, &type,
                               reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS)
            continue;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        // A registry text may be stored without its terminator, so one is added at the returned
        // size. A full read of 256 bytes puts it at buf[256], the spare byte the size above leaves
        // out.
        buf[size < 256 ? size : 256] = '\0';
        values[i] = buf;
    }
}

void copy_field(char *dst, size_t cap, const std::string &src) {
    copy_text(dst, cap, src.data(), src.size());
}

// Writes the mapped fields into the port's state; the other fields keep the
// port's values.
void apply_fields(DCB *dcb, const vuart_win_dcb_fields &f) {
    dcb->BaudRate = f.baud_rate;
    dcb->ByteSize = f.byte_size;
    dcb->Parity = f.parity;
    dcb->StopBits = f.stop_bits;
    dcb->fParity = f.parity_check;
    // Windows supports binary transfers only, so this flag must be TRUE.
    dcb->fBinary = TRUE;
    dcb->fDtrControl = f.dtr_control;
    dcb->fRtsControl = f.rts_control;
    dcb->fOutxCtsFlow = f.cts_flow;
    // The data must pass unchanged: software flow control would act on XON and XOFF characters,
    // fErrorChar would replace bytes with a parity error, and fNull would drop zero bytes.
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    // With this set, a line error would stop all reads and writes until ClearCommError is called.
    dcb->fAbortOnError = FALSE;
}

// All times are in milliseconds. The total limit of a transfer is the multiplier times the bytes
// asked for, plus the constant: multiplier 1 and constant 100 give 150 ms for 50 bytes.
COMMTIMEOUTS to_native(const vuart_win_timeouts &t) {
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = t.read_interval;
    ct.ReadTotalTimeoutMultiplier = t.read_multiplier;
    ct.ReadTotalTimeoutConstant = t.read_constant;
    ct.WriteTotalTimeoutMultiplier = t.write_multiplier;
    ct.WriteTotalTimeoutConstant = t.write_constant;
    return ct;
}

// Maps and writes settings and time-outs: 0, -2 refused, -11000 system failure.
int apply_settings(HANDLE h, const vuart_config_t *cfg, DCB *dcb) {
    vuart_win_dcb_fields f{};
    vuart_win_timeouts t{};
    // Both mappings run before anything is written, so refused settings leave the DCB and the port
    // as they were.
    if (vuart_win_map_settings(cfg, &f) != 0 || vuart_win_compute_timeouts(cfg, &t) != 0)
        return VK_ERR_PARAM;
    apply_fields(dcb, f);
    if (!::SetCommState(h, dcb)) {
        VK_LOG(VK_LOG_ERROR, "SetCommState failed (baud %ld, err=%lu)",
               static_cast<long>(cfg->baud_rate), ::GetLastError());
        return VK_ERR_UART;
    }
    COMMTIMEOUTS ct = to_native(t);
    // The line settings are already in force when this fails, which is why open puts back both
    // saved states on any error from here.
    if (!::SetCommTimeouts(h, &ct)) {
        VK_LOG(VK_LOG_ERROR, "SetCommTimeouts failed (err=%lu)", ::GetLastError());
        return VK_ERR_UART;
    }
    return 0;
}

// The gate for every operation on an open port. A fresh record from calloc has a null handle and
// close writes INVALID_HANDLE_VALUE, so both count as not open.
bool usable(const vuart_port_t *port) {
    return port != nullptr && port->is_open != 0 && port->handle != nullptr &&
           port->handle != INVALID_HANDLE_VALUE;
}

// Reads all the modem lines in one status word and reduces one of them to 0 or 1: status 0x30
// masked with MS_CTS_ON (0x10) gives 1. On failure *state is left untouched.
int modem_bit(vuart_port_t *port, DWORD bit, uint8_t *state) {
    if (!usable(port) || state == nullptr) return VK_ERR_PARAM;
    DWORD status = 0;
    if (!::GetCommModemStatus(port->handle, &status)) return VK_ERR_UART;
    *state = (status & bit) != 0 ? 1 : 0;
    return 0;
}

}  // namespace

// Lists the present ports in an array that the caller owns and that must be released with free.
// The outputs are cleared first, so a failure leaves a null list and a zero count.
int vuart_platform_enumerate_ports_win(vuart_port_info_t **list, uint32_t *count) {
    if (list == nullptr || count == nullptr) return VK_ERR_PARAM;
    *list = nullptr;
    *count = 0;
    uint32_t cap = kInitialRecords;
    // Owned until handed out: the texts are read through std::string, and an
    // allocation failure there must not leave the array behind.
    std::unique_ptr<vuart_port_info_t, void (*)(void *)> owned(
        static_cast<vuart_port_info_t *>(std::calloc(cap, sizeof(vuart_port_info_t))), std::free);
    if (!owned) return VK_ERR_NO_MEMORY;

    // DIGCF_PRESENT leaves out devices that were installed once but are not attached now.
    DevInfoSet set(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT));
    if (set.h == INVALID_HANDLE_VALUE) {
        VK_LOG(VK_LOG_ERROR, "SetupDiGetClassDevs failed (err=%lu)", ::GetLastError());
        return VK_ERR_UART;
    }
    uint32_t n = 0;
    SP_DEVINFO_DATA dev{};
    // The set-up API checks this size and refuses the structure without it.
    dev.cbSize = sizeof(dev);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.h, index, &dev); ++index) {
        const std::string friendly = device_text(set.h, &dev, SPDRP_FRIENDLYNAME);
        // A device without a friendly name, or whose name yields no port name, is skipped before
        // it takes a record, so the array has no gaps.
        if (friendly.empty()) continue;
        char port_name[VUART_WIN_PORT_NAME_MAX + 1];
        if (!vuart_win_port_from_friendly_name(friendly.c_str(), port_name, sizeof port_name))
            continue;
        if (n == cap) {
            // Doubles the array: with 16 records filled, the 17th port grows it to 32. This runs
            // before the reference to the record is taken, since realloc may move the array.
            const uint32_t grown = cap * 2;
            auto *bigger = static_cast<vuart_port_info_t *>(
                std::realloc(owned.get(), static_cast<size_t>(grown) * sizeof(vuart_port_info_t)));
            if (bigger == nullptr) return VK_ERR_NO_MEMORY;  // the old array is freed by `owned`
            (void)owned.release();
            // The old block already belongs to realloc; without the release above, reset would
            // free it a second time.
            owned.reset(bigger);
            // realloc does not clear the added part. Zeroing it gives the new records the same
            // start as the calloc ones, so a field that is never filled reads as zero or empty.
            std::memset(bigger + cap, 0,
                        static_cast<size_t>(grown - cap) * sizeof(vuart_port_info_t));
            cap = grown;
        }
        vuart_port_info_t &r = owned.get()[n];
        copy_text(r.path, sizeof r.path, port_name);
        copy_field(r.name, sizeof r.name, friendly);
        std::string description = device_text(set.h, &dev, SPDRP_DEVICEDESC);
        // Settled before the manufacturer is worked out, because that step takes the description
        // as well.
        if (description.empty()) description = friendly;
        copy_field(r.description, sizeof r.description, description);
        const std::string maker = device_text(set.h, &dev, SPDRP_MFG);
        vuart_win_manufacturer_text(maker.c_str(), description.c_str(), r.manufacturer,
                                    sizeof r.manufacturer);
        // A device lists several hardware ids, and device_text yields the first one only.
        const std::string hwid = device_text(set.h, &dev, SPDRP_HARDWAREID);
        vuart_win_ids_from_hardware_id(hwid.c_str(), &r.vid, &r.pid);

        const std::string instance = instance_id_of(set.h, &dev);
        if (!vuart_win_serial_from_instance_id(instance.c_str(), r.serial_number,
                                               sizeof r.serial_number)) {
            // Only when the id itself holds no serial number: the registry,
            // then the parent device (the USB device above the port).
            std::string values[4];
            registry_serials(set.h, &dev, values);
            // These pointers borrow from values, which must outlive the call below. Their order is
            // that of VUART_WIN_SERIAL_VALUE_NAMES, and a value not found is an empty string, not
            // null.
            const char *ptrs[4] = {values[0].c_str(), values[1].c_str(), values[2].c_str(),
                                   values[3].c_str()};
            const std::string parent = parent_instance_id_of(dev.DevInst);
            vuart_win_pick_serial(instance.c_str(), ptrs, parent.c_str(), r.serial_number,
                                  sizeof r.serial_number);
        }
        ++n;
    }
    // No ports is a success: the list stays null and the unused array is freed on return.
    if (n == 0) return 0;
    *list = owned.release();
    *count = n;
    return 0;
}

// On success the caller owns the port and gives it back through close. Every failure after the
// allocation frees the record, closes the handle if there is one, and leaves *out null.
int vuart_platform_open_win(const char *path, const vuart_config_t *cfg, vuart_port_t **out) {
    if (path == nullptr || cfg == nullptr || out == nullptr) return VK_ERR_PARAM;
    *out = nullptr;
    // The system gets this mapped name, while the caller's own path is kept for the log lines and
    // the port record.
    char device[64];
    if (!vuart_win_device_name(path, device, sizeof device)) return VK_ERR_PARAM;
    // Refuse settings before the port is touched.
    vuart_win_dcb_fields fields{};
    // These results serve only as a check; apply_settings maps the settings again when it writes
    // them.
    vuart_win_timeouts timeouts{};
    if (vuart_win_map_settings(cfg, &fields) != 0 ||
        vuart_win_compute_timeouts(cfg, &timeouts) != 0)
        return VK_ERR_PARAM;

    // Allocated as the portable layer expects, so it may release a dead port.
    auto *port = static_cast<vuart_port_t *>(std::calloc(1, sizeof(vuart_port_t)));
    if (port == nullptr) return VK_ERR_NO_MEMORY;
    // Share mode 0 makes the port exclusive, as Windows requires for communications devices: a
    // second open fails while this handle lives. Without the overlapped flag, reads and writes
    // block the calling thread, bounded by the time-outs set below.
    HANDLE h = ::CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        VK_LOG(VK_LOG_ERROR,
               "open %s failed (err=%lu). Please confirm the CH343 driver is installed and the "
               "port name is correct.",
               path, ::GetLastError());
        std::free(port);
        return VK_ERR_UART;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    // The port's current state is the base, so the members apply_fields does not set keep valid
    // values for the driver.
    if (!::GetCommState(h, &dcb)) {
        VK_LOG(VK_LOG_ERROR, "GetCommState %s failed (err=%lu)", path, ::GetLastError());
        ::CloseHandle(h);
        std::free(port);
        return VK_ERR_UART;
    }
    // Kept before any change, for the rollback below and for close, which hands the port back with
    // its former settings.
    port->saved_dcb = dcb;
    COMMTIMEOUTS old_timeouts{};
    if (!::GetCommTimeouts(h, &old_timeouts)) {
        ::CloseHandle(h);
        std::free(port);
        return VK_ERR_UART;
    }
    port->saved_timeouts = old_timeouts;
    const int rc = apply_settings(h, cfg, &dcb);
    if (rc != 0) {
        // Leave the port as it was found.
        ::SetCommState(h, &port->saved_dcb);
        ::SetCommTimeouts(h, &port->saved_timeouts);
        ::CloseHandle(h);
        std::free(port);
        return rc;
    }
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // Reached only when the settings are in force. Handle and is_open together make usable()
    // accept the port.
    copy_text(port->path, sizeof port->path, path);
    port->config = *cfg;
    port->handle = h;
    port->is_open = 1;
    *out = port;
    return 0;
}

int vuart_platform_close_win(vuart_port_t *port) {
    if (port == nullptr) return VK_ERR_PARAM;
    // A port without a handle skips the restore but is still freed. The pointer is dead after this
    // call either way.
    if (port->handle != nullptr && port->handle != INVALID_HANDLE_VALUE) {
        // Restoring is best effort: the device may be gone already.
        ::SetCommState(port->handle, &port->saved_dcb);
        ::SetCommTimeouts(port->handle, &port->saved_timeouts);
        ::CloseHandle(port->handle);
    }
    port->handle = INVALID_HANDLE_VALUE;
    port->is_open = 0;
    std::free(port);
    return 0;
}

int vuart_platform_configure_win(vuart_port_t *port, const vuart_config_t *cfg) {
    if (!usable(port) || cfg == nullptr) return VK_ERR_PARAM;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(port->handle, &dcb)) return VK_ERR_UART;
    const int rc = apply_settings(port->handle, cfg, &dcb);
    if (rc != 0) return rc;
    // Updated only after the system took the settings, since get_config reports this copy and
    // send_break takes its baud rate from it.
    port->config = *cfg;
    return 0;
}

int vuart_platform_get_config_win(vuart_port_t *port, vuart_config_t *cfg) {
    if (!usable(port) || cfg == nullptr) return VK_ERR_PARAM;
    *cfg = port->config;
    return 0;
}

// Blocks until all bytes are taken or the write time-out ends. Success means the whole buffer;
// anything less is VK_ERR_SEND.
int vuart_platform_write_win(vuart_port_t *port, const uint8_t *buf, uint32_t len,
                             uint32_t *written) {
    if (written != nullptr) *written = 0;
    if (!usable(port) || buf == nullptr || len == 0) return VK_ERR_PARAM;
    DWORD n = 0;
    const BOOL ok = ::WriteFile(port->handle, buf, len, &n, nullptr);
    // Stored before the result is judged, so the caller learns how many bytes went out even when
    // the call fails.
    if (written != nullptr) *written = n;
    if (!ok) {
        VK_LOG(VK_LOG_ERROR, "WriteFile %s failed (err=%lu)", port->path, ::GetLastError());
        return VK_ERR_SEND;
    }
    // The write time-out passed before every byte left: the frame is broken.
    if (n != len) {
        VK_LOG(VK_LOG_ERROR, "short write on %s: %lu of %lu bytes", port->path,
               static_cast<unsigned long>(n), static_cast<unsigned long>(len));
        return VK_ERR_SEND;
    }
    return 0;
}

// A time-out is not an error: ReadFile then succeeds with few or no bytes, so 0 with *got at 0
// means that nothing arrived in time.
int vuart_platform_read_win(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got) {
    if (got != nullptr) *got = 0;
    if (!usable(port) || buf == nullptr || cap == 0) return VK_ERR_PARAM;
    DWORD n = 0;
    if (!::ReadFile(port->handle, buf, cap, &n, nullptr)) {
        VK_LOG(VK_LOG_ERROR, "ReadFile %s failed (err=%lu)", port->path, ::GetLastError());
        return VK_ERR_RECEIVE;
    }
    if (n > cap) n = cap;
    if (got != nullptr) *got = n;
    return 0;
}

int vuart_platform_flush_input_win(vuart_port_t *port) {
    if (!usable(port)) return VK_ERR_PARAM;
    return ::PurgeComm(port->handle, PURGE_RXCLEAR) ? 0 : VK_ERR_UART;
}

// Discards the bytes still waiting to be sent; it does not wait for them to leave.
int vuart_platform_flush_output_win(vuart_port_t *port) {
    if (!usable(port)) return VK_ERR_PARAM;
    return ::PurgeComm(port->handle, PURGE_TXCLEAR) ? 0 : VK_ERR_UART;
}

int vuart_platform_bytes_available_win(vuart_port_t *port, int32_t *count) {
    if (!usable(port) || count == nullptr) return VK_ERR_PARAM;
    DWORD errors = 0;
    COMSTAT stat{};
    // This call is the way to read the queue length, and it also clears the port's pending error
    // flags. The unsigned count is capped at 2147483647 to fit the signed result.
    if (!::ClearCommError(port->handle, &errors, &stat)) return VK_ERR_UART;
    *count = stat.cbInQue > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(stat.cbInQue);
    return 0;
}

// Sets the line by hand, which Windows does not allow while DTR is under handshake control. A
// later configure sets the line again from its own dtr_control.
int vuart_platform_set_dtr_win(vuart_port_t *port, bool on) {
    if (!usable(port)) return VK_ERR_PARAM;
    return ::EscapeCommFunction(port->handle, on ? SETDTR : CLRDTR) ? 0 : VK_ERR_UART;
}

// The same limits hold here for RTS and its rts_control.
int vuart_platform_set_rts_win(vuart_port_t *port, bool on) {
    if (!usable(port)) return VK_ERR_PARAM;
    return ::EscapeCommFunction(port->handle, on ? SETRTS : CLRRTS) ? 0 : VK_ERR_UART;
}

int vuart_platform_get_cts_win(vuart_port_t *port, uint8_t *state) {
    return modem_bit(port, MS_CTS_ON, state);
}

int vuart_platform_get_dsr_win(vuart_port_t *port, uint8_t *state) {
    return modem_bit(port, MS_DSR_ON, state);
}

// Windows calls the carrier-detect line RLSD (receive line signal detect).
int vuart_platform_get_cd_win(vuart_port_t *port, uint8_t *state) {
    return modem_bit(port, MS_RLSD_ON, state);
}

int vuart_platform_get_ri_win(vuart_port_t *port, uint8_t *state) {
    return modem_bit(port, MS_RING_ON, state);
}

int vuart_platform_send_break_win(vuart_port_t *port, int32_t duration_ms) {
    if (!usable(port) || duration_ms < 0) return VK_ERR_PARAM;
    // The shortest break that still reads as one: two character times.
    int32_t ms = duration_ms;
    // A rate of zero or less would break the division below, so 115200 stands in for it.
    const int32_t baud = port->config.baud_rate > 0 ? port->config.baud_rate : 115200;
    // 24 bits times 1000 ms, divided by the rate and rounded up: 9600 baud gives 33599 / 9600 = 3
    // ms, and 115200 gives 1 ms. A requested duration of 0 therefore still sends a break.
    const int32_t two_chars = (24000 + baud - 1) / baud;
    if (ms < two_chars) ms = two_chars;
    // The line stays in the break state until it is cleared below, and the calling thread sleeps
    // for that whole time.
    if (!::SetCommBreak(port->handle)) return VK_ERR_UART;
    ::Sleep(static_cast<DWORD>(ms));
    return ::ClearCommBreak(port->handle) ? 0 : VK_ERR_UART;
}

namespace {
// The functions above reach the portable layer through this table. A member left out of the list
// would be a null pointer, so a new operation needs its entry here.
constexpr vuart_backend_ops kWindowsBackend = {
    .enumerate_ports = vuart_platform_enumerate_ports_win,
    .open = vuart_platform_open_win,
    .close = vuart_platform_close_win,
    .configure = vuart_platform_configure_win,
    .get_config = vuart_platform_get_config_win,
    .write = vuart_platform_write_win,
    .read = vuart_platform_read_win,
    .flush_input = vuart_platform_flush_input_win,
    .flush_output = vuart_platform_flush_output_win,
    .bytes_available = vuart_platform_bytes_available_win,
    .set_dtr = vuart_platform_set_dtr_win,
    .set_rts = vuart_platform_set_rts_win,
    .get_cts = vuart_platform_get_cts_win,
    .get_dsr = vuart_platform_get_dsr_win,
    .get_cd = vuart_platform_get_cd_win,
    .get_ri = vuart_platform_get_ri_win,
    .send_break = vuart_platform_send_break_win,
};
}  // namespace

// The table is constant and lives as long as the process, so the reference may be kept.
const vuart_backend_ops &vuart_backend() { return kWindowsBackend; }

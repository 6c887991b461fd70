// Loads libvelkorin.so the way the desktop tool does (by absolute path, every
// export resolved by name, nothing linked), lists the serial ports the library
// sees, scans every transport, and reports each board it finds on one line.
// Whatever boards it sees come from the environment it was started in:
// tests/sim/with_serial_boards.sh for serial-link boards,
// tests/sim/usb/with_usb_boards.sh for USB ones.
//
//   board_scan_probe LIBRARY
//
// Device_Scan broadcasts on every interface: the probe runs only inside the
// private test network.
//
// Output, one item a line:
//   port PATH vid=VVVV pid=PPPP   a serial port of vuart_enumerate_ports (hex ids)
//   ports RC                      the listing's result (or vuart_init's)
//   scan RC                       Device_Scan's result
//   board sn=SN type=T open=RC [model=M fw=F] close=RC
// Model and firmware are asked of each board that opens.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libvelkorin.h"
#include "sim_netns.h"

namespace {

void *g_lib = nullptr;
bool g_missing = false;

template <typename F>
F sym(const char *name) {
    void *p = dlsym(g_lib, name);
    if (p == nullptr) {
        std::fprintf(stderr, "board_scan_probe: no export %s\n", name);
        g_missing = true;
    }
    return reinterpret_cast<F>(p);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: board_scan_probe LIBRARY\n");
        return 2;
    }
    if (!vksim::in_private_test_network()) {
        std::fprintf(stderr,
                     "board_scan_probe: Device_Scan broadcasts: run me inside the private test "
                     "network (lo, vkhost, vklan) only\n");
        return 2;
    }
    g_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        std::fprintf(stderr, "board_scan_probe: %s\n", dlerror());
        return 1;
    }
    auto uart_init = sym<int (*)()>("vuart_init");
    auto list_ports = sym<int (*)(vuart_port_info_t **, uint32_t *)>("vuart_enumerate_ports");
    auto free_ports = sym<void (*)(vuart_port_info_t *)>("vuart_free_port_list");
    auto scan = sym<int (*)(int32_t *)>("Device_Scan");
    auto get_type = sym<int (*)(int32_t, int32_t *)>("Device_GetType");
    auto dev_open = sym<int (*)(int32_t)>("Device_Open");
    auto dev_close = sym<int (*)(int32_t)>("Device_Close");
    auto get_model = sym<int (*)(int32_t, char *)>("MISC_GetModel");
    auto get_fw = sym<int (*)(int32_t, char *)>("MISC_GetFwVersion");
    if (g_missing) return 1;

    vuart_port_info_t *ports = nullptr;
    uint32_t nports = 0;
    int lrc = uart_init();
    if (lrc == 0) lrc = list_ports(&ports, &nports);
    for (uint32_t i = 0; lrc == 0 && i < nports; ++i) {
        std::printf("port %s vid=%04x pid=%04x\n", ports[i].path, ports[i].vid, ports[i].pid);
    }
    std::printf("ports %d\n", lrc);
    if (ports != nullptr) free_ports(ports);

    std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
    const int n = scan(sns.data());
    std::printf("scan %d\n", n);
    for (int i = 0; i < n && i < VK_MAX_DEVICES; ++i) {
        const int32_t sn = sns[static_cast<size_t>(i)];
        int32_t type = -1;
        get_type(sn, &type);
        const int orc = dev_open(sn);
        std::printf("board sn=%d type=%d open=%d", static_cast<int>(sn), static_cast<int>(type),
                    orc);
        if (orc == 0) {
            char model[VK_TEXT_SIZE] = {}, fw[VK_TEXT_SIZE] = {};
            const int mrc = get_model(sn, model);
            const int frc = get_fw(sn, fw);
            std::printf(" model=%s fw=%s close=%d", mrc == 0 ? model : "-", frc == 0 ? fw : "-",
                        dev_close(sn));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    // Like the tool, the library stays loaded until the process ends.
    return 0;
}

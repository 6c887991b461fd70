// Loads libvelkorin.so the way the desktop tool does (by absolute path, every
// export resolved by name, nothing linked), scans, and reports each board it
// finds on one line. It links neither the library nor libusb, so which libusb
// the library gets is the dynamic loader's choice alone: test_usb_standin_env_ns
// starts it with the stand-in put first and the boards listed in
// VKUSB_SIM_BOARDS.
//
//   usb_standin_env_probe LIBRARY all|usb
//
//   all  Device_Scan: USB, then the network (broadcast on every interface, so
//        only inside the private test network), then serial links
//   usb  UsbDevice_Scan
//
// Output, one item a line:
//   libusb PATH                the file of the libusb the library was given
//   scan RC                    the scan's result
//   board sn=SN type=T         a board of another transport
//   board sn=SN type=T busy=B open=RC [model=M fw=F usb_sn=S pin=BEFORE,AFTER close=RC]
// For a board that opens, output pin 3 is read, set to 1 and read again.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
        std::fprintf(stderr, "usb_standin_env_probe: no export %s\n", name);
        g_missing = true;
    }
    return reinterpret_cast<F>(p);
}

// The file of the libusb the library was given.
void report_libusb() {
    void *usb = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    void *init = usb != nullptr ? dlsym(usb, "libusb_init") : nullptr;
    Dl_info info{};
    const bool known = init != nullptr && dladdr(init, &info) != 0 && info.dli_fname != nullptr;
    std::printf("libusb %s\n", known ? info.dli_fname : "-");
    if (usb != nullptr) dlclose(usb);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[2], "all") != 0 && std::strcmp(argv[2], "usb") != 0)) {
        std::fprintf(stderr, "usage: usb_standin_env_probe LIBRARY all|usb\n");
        return 2;
    }
    const bool all = std::strcmp(argv[2], "all") == 0;
    if (all && !vksim::in_private_test_network()) {
        std::fprintf(stderr,
                     "usb_standin_env_probe: Device_Scan broadcasts: run me inside the "
                     "private test network (lo, vkhost, vklan) only\n");
        return 2;
    }
    g_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        std::fprintf(stderr, "usb_standin_env_probe: %s\n", dlerror());
        return 1;
    }
    auto scan = sym<int (*)(int32_t *)>(all ? "Device_Scan" : "UsbDevice_Scan");
    auto get_type = sym<int (*)(int32_t, int32_t *)>("Device_GetType");
    auto is_busy = sym<int (*)(int32_t)>("UsbDevice_IsBusy");
    auto dev_open = sym<int (*)(int32_t)>("Device_Open");
    auto dev_close = sym<int (*)(int32_t)>("Device_Close");
    auto get_model = sym<int (*)(int32_t, char *)>("MISC_GetModel");
    auto get_fw = sym<int (*)(int32_t, char *)>("MISC_GetFwVersion");
    auto get_usb_sn = sym<int (*)(int32_t, char *)>("MISC_GetUsbSerialNumber");
    auto write_pin = sym<int (*)(int32_t, int, int)>("IO_WritePin");
    auto read_output = sym<int (*)(int32_t, int, int32_t *)>("IO_ReadOutputPin");
    if (g_missing) return 1;

    report_libusb();
    std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
    const int n = scan(sns.data());
    std::printf("scan %d\n", n);
    for (int i = 0; i < n && i < VK_MAX_DEVICES; ++i) {
        const int32_t sn = sns[static_cast<size_t>(i)];
        int32_t type = -1;
        get_type(sn, &type);
        std::printf("board sn=%d type=%d", static_cast<int>(sn), static_cast<int>(type));
        if (type != VK_DEV_USB) {
            std::printf("\n");
            continue;
        }
        const int orc = dev_open(sn);
        std::printf(" busy=%d open=%d", is_busy(sn), orc);
        if (orc == 0) {
            char model[VK_TEXT_SIZE] = {}, fw[VK_TEXT_SIZE] = {};
            char usb_sn[VK_USB_SN_TEXT_SIZE] = {};
            const int mrc = get_model(sn, model);
            const int frc = get_fw(sn, fw);
            const int src = get_usb_sn(sn, usb_sn);
            int32_t before = -1, after = -1;
            const int prc = read_output(sn, 3, &before) != 0 || write_pin(sn, 3, 1) != 0 ||
                            read_output(sn, 3, &after) != 0;
            std::printf(" model=%s fw=%s usb_sn=%s pin=%d,%d close=%d", mrc == 0 ? model : "-",
                        frc == 0 ? fw : "-", src >= 0 ? usb_sn : "-", prc == 0 ? before : -1,
                        prc == 0 ? after : -1, dev_close(sn));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    // Like the tool, the library stays loaded until the process ends: the
    // records of this scan stay in its registry, which unloading would strand.
    return 0;
}

// Demonstration: one simulated board on each transport, found by one
// Device_Scan, then opened, asked for its model and firmware, and closed.
//
//   USB          a board on the stand-in USB bus (this program links the
//                stand-in libusb, so the library's USB calls land there)
//   network      a board answering broadcast discovery at 10.213.7.2
//   serial link  a board on a pseudo-terminal, named like a CH343 port
//
// The network scan broadcasts on every interface, so the program runs only
// inside the private network namespace (lo plus the veth pair vkhost/vklan,
// as scripts/run makes it); elsewhere it says so and does nothing.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libvelkorin.h"
#include "posix/vuart_linux.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_netns.h"
#include "sim_serial.h"
#include "vkusb.h"
#include "vkusb_board.h"

namespace fs = std::filesystem;

namespace {

const char *type_name(int32_t t) {
    switch (t) {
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

}  // namespace

int main() {
    if (!vksim::in_private_test_network()) {
        std::printf(
            "vk_scan_all_demo: run me inside the private network namespace "
            "(lo, vkhost 10.213.7.1/24, vklan 10.213.7.2/24), as scripts/run does.\n");
        return 2;
    }

    // USB.
    vksim::Board usb_board(20240301, "VK2410");
    vkusb::reset();
    vkusb::add_board(usb_board);

    // Network.
    vksim::Board net_board(20240302, "VK2420");
    vksim::NetFront net;
    vksim::NetBoardOptions opt;
    opt.ip = "10.213.7.2";
    opt.tcp_port = 0;
    if (!net.add(net_board, opt) || !net.enable_broadcast()) {
        std::printf("cannot serve the network board\n");
        return 1;
    }
    net.start();

    // Serial link: the port search is pointed at the board's terminal, with
    // the adapter's ids where the system keeps them.
    vksim::Board ser_board(20240303, "VK2430");
    {
        std::lock_guard<std::mutex> g(ser_board.mutex());
        ser_board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
    }
    vksim::SerialFront ser(ser_board);
    if (!ser.ok()) {
        std::printf("cannot open a pseudo-terminal\n");
        return 1;
    }
    const fs::path sysroot =
        fs::temp_directory_path() / ("vk_demo_sysfs_" + std::to_string(getpid()));
    const fs::path uevent =
        sysroot / "class/tty" / fs::path(ser.path()).filename() / "device/uevent";
    fs::create_directories(uevent.parent_path());
    std::ofstream(uevent) << "DRIVER=ch343\nPRODUCT=1a86/55d3/445\n";
    vuart_linux_set_search({ser.path()}, sysroot.string());

    std::vector<int32_t> sns(VK_MAX_DEVICES);
    const int n = Device_Scan(sns.data());
    std::printf("Device_Scan: %d board(s)\n", n);
    int answered = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t sn = sns[static_cast<size_t>(i)];
        int32_t type = 0;
        Device_GetType(sn, &type);
        char model[VK_TEXT_SIZE] = "", fw[VK_TEXT_SIZE] = "";
        const int orc = Device_Open(sn);
        const int mrc = orc == 0 ? MISC_GetModel(sn, model) : orc;
        const int frc = orc == 0 ? MISC_GetFwVersion(sn, fw) : orc;
        if (orc == 0) Device_Close(sn);
        if (mrc == 0 && frc == 0) {
            ++answered;
            std::printf("  %-11s sn %d: model %s, firmware %s\n", type_name(type), sn, model, fw);
        } else {
            std::printf("  %-11s sn %d: open %d, model %d, firmware %d\n", type_name(type), sn, orc,
                        mrc, frc);
        }
    }

    vuart_linux_reset_search();
    std::error_code ec;
    fs::remove_all(sysroot, ec);
    ser.stop();
    net.stop();
    vkusb::reset();
    sns.assign(VK_MAX_DEVICES, 0);
    UsbDevice_Scan(sns.data());
    return (n == 3 && answered == 3) ? 0 : 1;
}

// Device_Scan over all three transports at once: USB boards on the stand-in
// bus, a network board answering broadcast discovery on the private test LAN,
// and a serial-link board on a pseudo-terminal found through the port search.
// The network scan broadcasts, so every test here runs only inside the private
// network namespace of scripts/test.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SerialPortDev.h"
#include "netdev.h"
#include "posix/vuart_linux.h"
#include "sim_net.h"
#include "sim_serial.h"
#include "system_env.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

namespace fs = std::filesystem;

namespace {

using usbtest::LogCapture;
using usbtest::UsbFixture;

using systest::own_lan;

class DeviceScan : public UsbFixture {
  protected:
    void SetUp() override {
        NET_REQUIRE_NAMESPACE();
        std::string why;
        if (!own_lan(&why)) GTEST_SKIP() << why;
        UsbFixture::SetUp();
        sysroot_ = fs::temp_directory_path() / ("vk_devscan_sysfs_" + std::to_string(getpid()));
        fs::remove_all(sysroot_);
        fs::create_directories(sysroot_);
        vuart_linux_set_search({}, sysroot_.string());  // no serial ports unless a test adds one
        ran_ = true;
    }
    void TearDown() override {
        if (!ran_) return;
        vuart_linux_reset_search();
        nettest::drop_net_records();
        {
            std::lock_guard<std::mutex> g(vk_registry_lock());
            vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
        }
        fs::remove_all(sysroot_);
        UsbFixture::TearDown();
    }

    // Makes the port search list one terminal, with the CH343 ids in sysfs.
    void serial_port(const std::string &path) {
        const fs::path uevent =
            sysroot_ / "class/tty" / fs::path(path).filename() / "device/uevent";
        fs::create_directories(uevent.parent_path());
        std::ofstream(uevent) << "DRIVER=ch343\nPRODUCT=1a86/55d3/445\n";
        vuart_linux_set_search({path}, sysroot_.string());
    }

    static std::vector<int32_t> device_scan(int *rc) {
        std::vector<int32_t> sns(VK_MAX_DEVICES + 1, 0x5A5A5A5A);
        *rc = Device_Scan(sns.data());
        EXPECT_EQ(sns[VK_MAX_DEVICES], 0x5A5A5A5A);
        sns.resize(static_cast<size_t>(std::max(*rc, 0)));
        return sns;
    }

    static int type_of(int32_t sn) {
        int32_t t = 0;
        return Device_GetType(sn, &t) == 0 ? t : -1;
    }

    fs::path sysroot_;
    bool ran_ = false;
};

// One network board on the namespace's LAN answering broadcast discovery.
struct LanBoard : systest::LanBoards {
    explicit LanBoard(int32_t sn) : systest::LanBoards({sn}) {}
};
using systest::PtyBoard;

TEST_F(DeviceScan, FindsEveryBoardOnEveryTransportSorted) {
    usbtest::FakeSysfs sysfs;  // no text for the busy board: it takes a running number
    add_board(5);
    const int busy = add_board(6);
    vkusb::script(busy, [](vkusb::Script &s) { s.held_elsewhere = true; });
    LanBoard lan(3);
    ASSERT_TRUE(lan.ok);
    PtyBoard pty(7);
    ASSERT_TRUE(pty.front.ok());
    serial_port(pty.front.path());

    int rc = 0;
    const auto sns = device_scan(&rc);
    ASSERT_EQ(rc, 4);
    EXPECT_EQ(sns, (std::vector<int32_t>{VK_USB_BUSY_SN_BASE, 3, 5, 7}));
    EXPECT_EQ(type_of(VK_USB_BUSY_SN_BASE), VK_DEV_USB);
    EXPECT_EQ(type_of(3), VK_DEV_NET);
    EXPECT_EQ(type_of(5), VK_DEV_USB);
    EXPECT_EQ(type_of(7), VK_DEV_SERIAL);
    char ip[VK_IP_TEXT_LEN] = {};
    EXPECT_EQ(Device_GetIP(3, ip), 0);
    EXPECT_STREQ(ip, "10.213.7.2");

    // Every board opens, answers a command through its own transport and closes.
    for (int32_t sn : {3, 5, 7}) {
        SCOPED_TRACE(sn);
        ASSERT_EQ(Device_Open(sn), 0);
        int frc = -1;
        EXPECT_EQ(nettest::firmware(sn, 1000, &frc), "4.7.1");
        EXPECT_EQ(frc, 0);
        EXPECT_EQ(Device_Close(sn), 0);
    }
}

TEST_F(DeviceScan, NothingAnywhereReturnsZeroAndLeavesTheArray) {
    std::vector<int32_t> sns(VK_MAX_DEVICES, 0x11);
    EXPECT_EQ(Device_Scan(sns.data()), 0);
    EXPECT_TRUE(std::all_of(sns.begin(), sns.end(), [](int32_t v) { return v == 0x11; }));
}

TEST_F(DeviceScan, OneBoardAndANullArray) {
    add_board(42);
    int rc = 0;
    EXPECT_EQ(device_scan(&rc), (std::vector<int32_t>{42}));
    EXPECT_EQ(rc, 1);

    // A null array is the USB scan's -2, and nothing is scanned: a record added
    // by address, which a network scan would drop, stays.
    int32_t sn = -1;
    ASSERT_EQ(Device_Add("10.213.7.77", &sn), 0);
    EXPECT_EQ(Device_Scan(nullptr), VK_ERR_PARAM);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 1);
}

TEST_F(DeviceScan, UsbFailureEndsTheScanBeforeTheOtherTransports) {
    const int bad = add_board(50);
    vkusb::script(bad, [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_IO}; });
    int32_t sn = -1;
    ASSERT_EQ(Device_Add("10.213.7.77", &sn), 0);
    int rc = 0;
    device_scan(&rc);
    EXPECT_EQ(rc, VK_ERR_USB + LIBUSB_ERROR_IO);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 1) << "the network scan did not run";
}

// A USB board this user may not open is left out with a log line; the network
// and serial-link boards are still found.
TEST_F(DeviceScan, BoardWithoutPermissionDoesNotHideTheOthers) {
    const int denied = add_board(60);
    vkusb::script(denied, [](vkusb::Script &s) { s.open_denied = true; });
    LanBoard lan(61);
    ASSERT_TRUE(lan.ok);
    PtyBoard pty(62);
    ASSERT_TRUE(pty.front.ok());
    serial_port(pty.front.path());

    int rc = 0;
    EXPECT_EQ(device_scan(&rc), (std::vector<int32_t>{61, 62}));
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(LogCapture::count("permission denied", 1), 1);
}

}  // namespace

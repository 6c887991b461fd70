// Device-level exports that dispatch on the record's transport: USB boards on
// the stand-in bus, a network board on a loopback address of its own, a
// serial-link board on a pseudo-terminal. Nothing here scans the network.
#include "SerialPortDev.h"
#include "netdev.h"
#include "sim_net.h"
#include "sim_serial.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

namespace {

using usbtest::UsbFixture;

// Takes USB, network and serial-link boards through the Device_* calls and checks that each call
// acts by the transport stored in the board's record. Records enter the registry through a USB
// scan or Device_Add, and later calls find them by serial number. The registry outlives a single
// test, so teardown drops the network and serial records before the USB fixture cleans up. Its
// lock is held only for the inner block and is free again when the base teardown runs.
class DeviceExports : public UsbFixture {
  protected:
    void TearDown() override {
        nettest::drop_net_records();
        {
            std::lock_guard<std::mutex> g(vk_registry_lock());
            vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
        }
        UsbFixture::TearDown();
    }
};

std::string ip_of(int32_t sn) {
    // The filler text exposes a call that returns 0 without writing an address, since the caller's
    // comparison then fails.
    char ip[VK_IP_TEXT_LEN] = "junk";
    EXPECT_EQ(Device_GetIP(sn, ip), 0);
    return ip;
}

TEST_F(DeviceExports, UnknownSerialNumbersAndNullOutputs) {
    // 77 and "keep" are markers: a failed lookup must leave the caller's outputs as they were.
    int32_t type = 77;
    char ip[VK_IP_TEXT_LEN] = "keep";
    EXPECT_EQ(Device_GetType(424242, &type), VK_ERR_NOT_FOUND);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(Device_GetIP(424242, ip), VK_ERR_NOT_FOUND);
    EXPECT_STREQ(ip, "keep");
    EXPECT_EQ(Device_Open(424242), VK_ERR_NOT_FOUND);
    EXPECT_EQ(Device_Close(424242), VK_ERR_NOT_FOUND);
    EXPECT_EQ(Device_SetEventCallback(424242, nullptr, nullptr), VK_ERR_NOT_FOUND);

    // With a registered board the null output is the only thing wrong with the call, so the
    // expected code cannot be confused with an unknown serial number.
    add_board(8);
    ASSERT_EQ(scan().size(), 1u);
    EXPECT_EQ(Device_GetType(8, nullptr), VK_ERR_PARAM);
    EXPECT_EQ(Device_GetIP(8, nullptr), VK_ERR_PARAM);

    int32_t sn = 5;
    EXPECT_EQ(Device_Add(nullptr, &sn), VK_ERR_PARAM);
    EXPECT_EQ(Device_Add("", &sn), VK_ERR_PARAM);
    EXPECT_EQ(Device_Add("10.1.2.3", nullptr), VK_ERR_PARAM);
    EXPECT_EQ(sn, 5);
}

TEST_F(DeviceExports, UsbBoardsDispatchToTheCountedOpen) {
    const int id = add_board(8);
    const int busy = add_board(9);
    // A board held elsewhere still gets a record, so the scan reports two, but it is reached by
    // the running number and not by 9.
    vkusb::script(busy, [](vkusb::Script &s) { s.held_elsewhere = true; });
    ASSERT_EQ(scan().size(), 2u);
    const int32_t busy_sn = VK_USB_BUSY_SN_BASE;  // no text found for it

    int32_t type = 0;
    EXPECT_EQ(Device_GetType(8, &type), 0);
    EXPECT_EQ(type, VK_DEV_USB);
    EXPECT_EQ(ip_of(8), "0.0.0.0");

    // Opens are counted: two opens share one handle, the first close leaves it open and the second
    // brings the count to 0.
    EXPECT_EQ(Device_Open(8), 0);
    EXPECT_EQ(Device_Open(8), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 1);
    EXPECT_EQ(Device_Close(8), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 1);
    EXPECT_EQ(Device_Close(8), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 0);
    EXPECT_EQ(Device_Open(busy_sn), VK_ERR_USB_BUSY);
    // Closing succeeds even though the open just before it failed.
    EXPECT_EQ(Device_Close(busy_sn), 0);

    // Events exist for network boards only.
    auto cb = [](int32_t, int32_t, void *) {};
    EXPECT_EQ(Device_SetEventCallback(8, cb, this), 0);
    // Taken after the last Device_* call, because a std::mutex must not be locked again by the
    // thread that holds it. It covers the direct reads of the record.
    std::lock_guard<std::mutex> g(vk_registry_lock());
    EXPECT_EQ(vk_list_get_handle(8)->net.event_cb, nullptr);
    EXPECT_EQ(vk_list_get_handle(8)->net.event_user, nullptr);
}

TEST_F(DeviceExports, AddByAddressGivesSerialNumberZeroToTheLatest) {
    int32_t sn = -1;
    // No board is simulated at this address, so adding has to succeed from the text alone.
    ASSERT_EQ(Device_Add("192.168.1.10", &sn), 0);
    EXPECT_EQ(sn, 0);
    EXPECT_EQ(ip_of(0), "192.168.1.10");
    int32_t type = 0;
    EXPECT_EQ(Device_GetType(0, &type), 0);
    EXPECT_EQ(type, VK_DEV_NET);
    // Reset so that the 0 checked below must come from the second call.
    sn = -1;
    ASSERT_EQ(Device_Add("10.213.7.44", &sn), 0);
    EXPECT_EQ(sn, 0);
    EXPECT_EQ(ip_of(0), "10.213.7.44") << "serial number 0 names the board added last";
    // The earlier record is still in the list, although looking up 0 now gives the newer one.
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 2);

    auto cb = [](int32_t, int32_t, void *) {};
    int user = 0;
    EXPECT_EQ(Device_SetEventCallback(0, cb, &user), 0);
    std::lock_guard<std::mutex> g(vk_registry_lock());
    EXPECT_EQ(vk_list_get_handle(0)->net.event_user, &user);
}

// Texts that are not four numbers of at most 255 go to the serial link, which
// takes only absolute paths to character devices here.
TEST_F(DeviceExports, TextsThatAreNotAddressesArePortNames) {
    for (const char *text : {"256.1.1.1", "1.2.3.4x", "COM7", "1.2.3", "1..2.3", "1.2.3.4.5",
                             " 1.2.3.4", "1.2.3.0004"}) {
        SCOPED_TRACE(text);
        int32_t sn = 5;
        EXPECT_EQ(Device_Add(text, &sn), VK_ERR_PARAM);
        EXPECT_EQ(sn, 5);
    }
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 0);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_SERIAL), 0);
}

TEST_F(DeviceExports, AddressAddedBoardOpensExchangesAndCloses) {
    vksim::Board board(0x7007);
    vksim::NetFront front;
    vksim::NetBoardOptions opt;
    opt.ip = nettest::random_loopback();
    // Device_Add gets only the address, so the board has to listen on the port the library picks
    // by itself.
    opt.tcp_port = 5500;
    ASSERT_TRUE(front.add(board, opt));
    front.start();

    int32_t sn = -1;
    ASSERT_EQ(Device_Add(opt.ip.c_str(), &sn), 0);
    ASSERT_EQ(sn, 0);
    EXPECT_EQ(ip_of(0), opt.ip);
    ASSERT_EQ(Device_Open(0), 0);
    int rc = -1;
    EXPECT_EQ(nettest::firmware(0, 1000, &rc), "4.7.1");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Device_Close(0), 0);
    // The simulator counts under the board's own number, 0x7007, while the library's record stays
    // at 0. One accepted connection served both the open and the command.
    EXPECT_EQ(front.stats(0x7007).accepted, 1);
    front.stop();
}

TEST_F(DeviceExports, PortAddedBoardOpensExchangesAndCloses) {
    vksim::Board board(0x5151, "VK2410");
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};  // the probe's first try
    }
    vksim::SerialFront front(board);
    ASSERT_TRUE(front.ok());

    int32_t sn = -1;
    ASSERT_EQ(Device_Add(front.path().c_str(), &sn), 0);
    // Unlike an address, a port yields the board's real serial number at once.
    EXPECT_EQ(sn, 0x5151);
    int32_t type = 0;
    EXPECT_EQ(Device_GetType(sn, &type), 0);
    EXPECT_EQ(type, VK_DEV_SERIAL);
    EXPECT_EQ(ip_of(sn), "0.0.0.0");
    ASSERT_EQ(Device_Open(sn), 0);
    int rc = -1;
    EXPECT_EQ(nettest::firmware(sn, 1000, &rc), "4.7.1");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Device_Close(sn), 0);
    EXPECT_EQ(Device_SetEventCallback(
                  sn, [](int32_t, int32_t, void *) {}, nullptr),
              0);
    front.stop();
}

}  // namespace

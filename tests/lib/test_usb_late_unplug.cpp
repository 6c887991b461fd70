// USB boards that answer late, are unplugged while open and come back at a
// new address, or vanish while a scan lists them: against simulated boards on
// the stand-in USB bus.
#include "idebug.h"
#include "test_usb_fixture.h"

namespace {

using usbtest::LogCapture;
using usbtest::UsbFixture;

using UsbLateUnplug = UsbFixture;

constexpr int kPinHigh = 3;
constexpr int kPinLow = 4;

void drive(vksim::Board &b, int pin, int level) {
    std::lock_guard<std::mutex> g(b.mutex());
    b.state().pins[pin].ext_level = level;
}

}  // namespace

// The first pin read's reply comes 1.5 s after its request (each attempt
// waits 1 s), so it is still in the endpoint when the retry is sent. Neither
// the retry nor any later exchange takes a reply meant for another request:
// a polled pair of pins reads as it is, in step.
TEST_F(UsbLateUnplug, LateReplyLeftInTheEndpointIsNeverTakenForAnotherRequest) {
    vksim::Board &board = make_board(31020601);
    ids_.push_back(vkusb::add_board(board));
    ASSERT_EQ(scan(), (std::vector<int32_t>{31020601}));
    drive(board, kPinHigh, 1);
    drive(board, kPinLow, 0);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().once(vksim::FaultKind::Delay, VK_CMD_GPIO, 1, 1500);
    }
    int32_t level = -1;
    const int first = IO_ReadPin(31020601, kPinHigh, &level);
    if (first == 0) {
        EXPECT_EQ(level, 1);
    } else {
        EXPECT_EQ(first, VK_ERR_USB_TIMEOUT);
    }
    for (int pin : {kPinLow, kPinHigh, kPinLow, kPinHigh}) {
        SCOPED_TRACE(pin);
        level = -1;
        ASSERT_EQ(IO_ReadPin(31020601, pin, &level), 0);
        EXPECT_EQ(level, pin == kPinHigh ? 1 : 0);
    }
    // Held open, the same holds.
    ASSERT_EQ(UsbDevice_Open(31020601), 0);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().once(vksim::FaultKind::Delay, VK_CMD_GPIO, 1, 1500);
    }
    (void)IO_ReadPin(31020601, kPinLow, &level);
    level = -1;
    ASSERT_EQ(IO_ReadPin(31020601, kPinHigh, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(UsbDevice_Close(31020601), 0);
}

// Open, unplugged, plugged in again at another address and found by a scan:
// closing the serial number gives back the handle and the device reference
// of the record the unplugged board left behind, not only the new one's.
TEST_F(UsbLateUnplug, ClosingABoardFoundAgainAtANewAddressLeavesNoHandle) {
    vksim::Board &board = make_board(31020602);
    const int first = vkusb::add_board(board);
    ids_.push_back(first);
    ASSERT_EQ(scan(), (std::vector<int32_t>{31020602}));
    ASSERT_EQ(UsbDevice_Open(31020602), 0);
    EXPECT_EQ(vkusb::counters(first).open_handles, 1);

    vkusb::remove_device(first);
    vkusb::DeviceSpec moved;
    moved.address = static_cast<uint8_t>(vkusb::address_of(first) + 7);
    const int again = vkusb::add_board(board, moved);
    ids_.push_back(again);
    ASSERT_NE(vkusb::address_of(again), vkusb::address_of(first));
    ASSERT_EQ(scan(), (std::vector<int32_t>{31020602}));
    uint8_t reply[32];
    uint32_t n = 0;
    EXPECT_EQ(frame_transfer(31020602, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 500), 0)
        << "the board answers at its new address";

    EXPECT_EQ(UsbDevice_Close(31020602), 0);
    EXPECT_EQ(vkusb::counters(first).open_handles, 0) << "the unplugged board's handle";
    EXPECT_EQ(vkusb::counters(first).refs, 0) << "the unplugged board's device reference";
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_USB), 1);
    EXPECT_EQ(UsbDevice_Close(31020602), 0) << "a second close finds nothing more to do";
}

// A board unplugged between the device list and its open is left out like a
// board refused for permission; the boards still on the bus are registered
// and the scan reports them (it used to end with the open's code, -1004).
TEST_F(UsbLateUnplug, BoardVanishingBeforeItsOpenIsSkipped) {
    const int gone = add_board(31020603);
    add_board(31020604);
    add_board(31020605);
    vkusb::script(gone, [](vkusb::Script &s) { s.unplug_on_open = true; });
    int rc = 0;
    const std::vector<int32_t> found = scan(&rc);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(found, (std::vector<int32_t>{31020604, 31020605}));
    EXPECT_EQ(LogCapture::count("went away", VK_LOG_WARNING), 1);
    EXPECT_EQ(vkusb::counters(gone).open_handles, 0);
}

// Serial-link boards on a pseudo-terminal that answer late, and a serial-link
// scan while a board is open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "posix/vuart_linux.h"
#include "sim_board.h"
#include "sim_serial.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSn = 31020501;
constexpr int kPinHigh = 3;
constexpr int kPinLow = 4;

class SerialFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(front.ok());
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
        board.state().pins[kPinHigh].ext_level = 1;
        board.state().pins[kPinLow].ext_level = 0;
    }
    void TearDown() override {
        vuart_linux_reset_search();
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
    }
    void add_and_open() {
        int32_t sn = 0;
        ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
        ASSERT_EQ(sn, kSn);
        ASSERT_EQ(SerialPortDev_Open(sn), 0);
    }

    vksim::Board board{kSn, "VK2410"};
    vksim::SerialFront front{board};
};

}  // namespace

// The board answers the next two pin reads 1.5 s late (the exchange waits
// 1 s per attempt): the replies of the first read arrive while later
// exchanges wait. Whatever the first read gives, it never gives another pin's
// level, and the read of the other pin gives that pin's own level.
TEST_F(SerialFaults, LateReplyIsNeverTakenForALaterRequest) {
    add_and_open();
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().add(vksim::FaultKind::Delay, 2, VK_CMD_GPIO, 1, 1500);
    }
    int32_t level = -1;
    const int first = IO_ReadPin(kSn, kPinHigh, &level);
    if (first == 0) {
        EXPECT_EQ(level, 1);
    } else {
        EXPECT_EQ(first, VK_ERR_FRAME_TIMEOUT);
    }
    level = -1;
    ASSERT_EQ(IO_ReadPin(kSn, kPinLow, &level), 0);
    EXPECT_EQ(level, 0);
    // In step again: each read gets its own pin.
    for (int pin : {kPinHigh, kPinLow, kPinHigh}) {
        level = -1;
        ASSERT_EQ(IO_ReadPin(kSn, pin, &level), 0);
        EXPECT_EQ(level, pin == kPinHigh ? 1 : 0);
    }
}

// A silent board fails after its two attempts, never early and never later
// than their time-outs and a margin; a reply that comes late to the first
// attempt, while the second one waits, answers the request.
TEST_F(SerialFaults, SilentBoardTimingAndALateReplyToAnEarlierAttempt) {
    add_and_open();
    auto pin_read = [&](int pin, int timeout_ms, int *level) {
        uint8_t req[1] = {static_cast<uint8_t>(pin)};
        uint8_t reply[8] = {};
        uint32_t n = 0;
        const int rc =
            frame_transfer(kSn, VK_CMD_GPIO, 1, req, 1, reply, sizeof reply, &n, timeout_ms);
        *level = rc == 0 && n >= 2 ? reply[1] : -1;
        return rc;
    };
    int level = -1;
    ASSERT_EQ(pin_read(kPinHigh, 300, &level), 0);
    ASSERT_EQ(level, 1);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().always(vksim::FaultKind::NoReply, VK_CMD_GPIO, 1);
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pin_read(kPinHigh, 300, &level), VK_ERR_FRAME_TIMEOUT);
    auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(590));
    EXPECT_LT(spent, std::chrono::milliseconds(700));

    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().clear();
    }
    // Nothing more is owed once the time for the silent request's reply has
    // passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().add(vksim::FaultKind::Delay, 2, VK_CMD_GPIO, 1, 450);
    }
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pin_read(kPinHigh, 300, &level), 0);
    spent = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(level, 1);
    EXPECT_GE(spent, std::chrono::milliseconds(400));  // the first attempt's reply
    EXPECT_LT(spent, std::chrono::milliseconds(600));
    // The second attempt's reply is still owed: another pin's read is not
    // answered by it.
    EXPECT_EQ(pin_read(kPinLow, 300, &level), 0);
    EXPECT_EQ(level, 0);
}

// A board opened by the program stays open and usable across a serial-link
// scan; its port is not probed again while open, and the scan still reports
// it. Once closed, the next scan builds its record afresh.
TEST_F(SerialFaults, ScanKeepsAnOpenBoardUsable) {
    const fs::path root = fs::temp_directory_path() / ("vk_keep_sysfs_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path uevent =
        root / "class/tty" / fs::path(front.path()).filename() / "device/uevent";
    fs::create_directories(uevent.parent_path());
    std::ofstream(uevent) << "DRIVER=ch343\nPRODUCT=1a86/55d3/445\n";
    vuart_linux_set_search({front.path()}, root.string());

    add_and_open();
    vk_device_t *before = nullptr;
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        before = vk_list_get_handle(kSn);
    }
    front.clear_seen();
    int32_t sns[VK_MAX_DEVICES];
    std::fill(std::begin(sns), std::end(sns), -1);
    ASSERT_EQ(CH343Dev_Scan(sns), 1);
    EXPECT_EQ(sns[0], kSn);
    EXPECT_TRUE(front.seen().empty()) << "the open port was probed";
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        EXPECT_EQ(vk_list_get_handle(kSn), before);
        EXPECT_EQ(vk_list_get_sn(nullptr, 0, VK_DEV_SERIAL), 1);
    }
    int32_t level = -1;
    ASSERT_EQ(IO_ReadPin(kSn, kPinHigh, &level), 0);
    EXPECT_EQ(level, 1);

    // Closed: dropped by the next scan and found again by its probe.
    ASSERT_EQ(SerialPortDev_Close(kSn), 0);
    std::fill(std::begin(sns), std::end(sns), -1);
    ASSERT_EQ(CH343Dev_Scan(sns), 1);
    EXPECT_EQ(sns[0], kSn);
    EXPECT_FALSE(front.seen().empty());
    EXPECT_EQ(IO_ReadPin(kSn, kPinHigh, &level), -14008);  // built closed
    fs::remove_all(root);
}

// Serial-link boards against the simulated board on a pseudo-terminal: the
// probe, frames over the link, open and close, link-settings changes with the
// host following, and the checks made before anything is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "sim_serial.h"
#include "vuart.h"

namespace {

constexpr int32_t kSn = 0x1234ABCD;

void set_link(vksim::Board &b, uint32_t baud, uint8_t parity, uint8_t stop, uint8_t flow) {
    std::lock_guard<std::mutex> g(b.mutex());
    b.state().link = vksim::LinkSettings{baud, parity, stop, flow};
}

vksim::LinkSettings board_link(vksim::Board &b) {
    std::lock_guard<std::mutex> g(b.mutex());
    return b.state().link;
}

// The record's stored settings (copied under the registry lock).
bool record_config(int32_t sn, vuart_config_t *out, bool *open = nullptr) {
    std::lock_guard<std::mutex> reg(vk_registry_lock());
    vk_device_t *d = vk_list_get_handle(sn);
    if (d == nullptr) return false;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    *out = d->ser.config;
    if (open != nullptr) *open = d->ser.port != nullptr && d->ser.port->is_open != 0;
    return true;
}

void drop_serial_records() {
    std::lock_guard<std::mutex> reg(vk_registry_lock());
    vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
}

class SerialLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(front.ok());
        // The first probe combination: 2000000 baud, even parity, 1 stop bit, RTS/CTS.
        set_link(board, 2000000, 2, 1, 1);
    }
    void TearDown() override { drop_serial_records(); }

    int32_t add_and_open() {
        int32_t sn = 0;
        EXPECT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
        EXPECT_EQ(sn, kSn);
        EXPECT_EQ(SerialPortDev_Open(sn), 0);
        return sn;
    }

    vksim::Board board{kSn, "VK2410"};
    vksim::SerialFront front{board};
};

// The board answers only at (115200, odd, two stop bits, no flow control),
// combination 24 of the table: every earlier combination is tried first, in
// the table's order, and the record stores what answered.
TEST_F(SerialLink, ProbeTriesTheTableInOrderUntilTheBoardAnswers) {
    set_link(board, 115200, 1, 2, 0);
    int32_t sn = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
    EXPECT_EQ(sn, kSn);

    // Settings seen by the board, one entry per query; consecutive table
    // entries always differ in what the board can see, so repeated views are
    // one combination (the matching one carries both queries).
    std::vector<vksim::SerialLineView> views;
    for (const auto &v : front.seen()) {
        if (views.empty() || views.back().baud != v.baud || views.back().two_stop != v.two_stop ||
            views.back().rtscts != v.rtscts || views.back().odd != v.odd)
            views.push_back(v);
    }
    ASSERT_EQ(views.size(), 24u);
    for (int i = 0; i < 24; ++i) {
        uint32_t baud = 0;
        int32_t parity = 0, stop = 0, flow = 0;
        ASSERT_TRUE(ch343_probe_combination(i, &baud, &parity, &stop, &flow));
        EXPECT_EQ(views[i].baud, baud) << i;
        EXPECT_EQ(views[i].two_stop, stop == 2) << i;
        EXPECT_EQ(views[i].rtscts, flow == 1) << i;
        EXPECT_EQ(views[i].odd, parity == 1) << i;
    }
    EXPECT_EQ(front.answered(), 2u);  // the product string and the serial number

    vuart_config_t c{};
    bool open = true;
    ASSERT_TRUE(record_config(sn, &c, &open));
    EXPECT_FALSE(open);
    EXPECT_EQ(c.baud_rate, 115200);
    EXPECT_EQ(c.data_bits, 8);
    EXPECT_EQ(c.stop_bits, 3);
    EXPECT_EQ(c.parity, 1);
    EXPECT_EQ(c.flow_control, 0);
    EXPECT_EQ(c.read_timeout_ms, 100);
    EXPECT_EQ(c.write_timeout_ms, 100);
}

TEST_F(SerialLink, FramesFlowOnlyWhileThePortIsOpen) {
    int32_t sn = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
    uint32_t baud = 0;
    int32_t parity = -1, stop = -1, flow = -1;
    // Never opened: the frame is refused before anything is sent.
    const uint64_t handled = board.frames_handled();
    EXPECT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), -14008);
    EXPECT_EQ(board.frames_handled(), handled);

    ASSERT_EQ(SerialPortDev_Open(sn), 0);
    ASSERT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);
    EXPECT_EQ(baud, 2000000u);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(flow, 1);
    EXPECT_EQ(MISC_GetLinkUart(sn, &baud, &parity, nullptr, &flow), -2);

    ASSERT_EQ(SerialPortDev_Close(sn), 0);
    EXPECT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), -14008);
    EXPECT_EQ(SerialPortDev_Close(sn), 0);  // closing a closed record is harmless
    EXPECT_EQ(SerialPortDev_Open(0x7777), -3);
    EXPECT_EQ(SerialPortDev_Close(0x7777), -3);
}

// A second open keeps the one port; after the close nothing holds the node
// (the layer opens exclusively, so a leaked descriptor would refuse the open).
TEST_F(SerialLink, ReopenKeepsOnePortAndCloseReleasesIt) {
    const int32_t sn = add_and_open();
    ASSERT_EQ(SerialPortDev_Open(sn), 0);
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    EXPECT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);

    vuart_port_t *other = nullptr;
    EXPECT_EQ(vuart_open(front.path().c_str(), nullptr, &other), -11000);
    // Adding the port again while it is open answers with its board, unprobed.
    const size_t seen = front.seen().size();
    int32_t again = 0;
    EXPECT_EQ(CH343Dev_Add(front.path().c_str(), &again), 0);
    EXPECT_EQ(again, sn);
    EXPECT_EQ(front.seen().size(), seen);
    EXPECT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);
    ASSERT_EQ(SerialPortDev_Close(sn), 0);
    ASSERT_EQ(vuart_open(front.path().c_str(), nullptr, &other), 0);
    EXPECT_EQ(vuart_close(other), 0);
}

// A record holding a port object that is no longer open reports it and drops it.
TEST_F(SerialLink, CloseDropsADeadPortObject) {
    int32_t sn = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        vk_device_t *d = vk_list_get_handle(sn);
        ASSERT_NE(d, nullptr);
        auto *dead = static_cast<vuart_port_t *>(std::calloc(1, sizeof(vuart_port_t)));
        ASSERT_NE(dead, nullptr);
        dead->fd = -1;
        d->ser.port = dead;
    }
    EXPECT_EQ(SerialPortDev_Close(sn), -14005);
    EXPECT_EQ(SerialPortDev_Close(sn), 0);  // nothing left to close
    EXPECT_EQ(SerialPortDev_Open(sn), 0);
}

TEST_F(SerialLink, AddAcceptsOnlyAnAbsolutePathToACharacterDevice) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("vk_not_a_tty_" + std::to_string(getpid())))
            .string();
    std::ofstream(file) << "x";
    const std::string too_long = "/dev/" + std::string(70, 'a');
    const char *names[] = {"",           "ttyCH343USB0",      "dev/pts/0",
                           file.c_str(), "/nonexistent/tty0", too_long.c_str(),
                           "/tmp"};
    static std::vector<std::string> lines;
    lines.clear();
    idebug_set_log_cb([](int, const char *line) {
        lines.emplace_back(line);
        return 0;
    });
    idebug_set_log_level(1);
    for (const char *n : names) {
        int32_t sn = 5;
        const size_t before = lines.size();
        EXPECT_EQ(CH343Dev_Add(n, &sn), -2) << n;
        EXPECT_EQ(sn, 5) << n;
        // Every refused name except the empty one says why.
        if (n[0] != '\0') {
            EXPECT_GT(lines.size(), before) << n;
        }
    }
    idebug_set_log_cb(nullptr);
    idebug_set_log_level(0);
    bool said_absolute = false;
    for (const auto &l : lines)
        said_absolute |= l.find("absolute device path") != std::string::npos;
    EXPECT_TRUE(said_absolute);
    int32_t sn = 0;
    EXPECT_EQ(CH343Dev_Add(nullptr, &sn), -2);
    EXPECT_EQ(CH343Dev_Add(front.path().c_str(), nullptr), -2);
    EXPECT_EQ(front.seen().size(), 0u);  // no port was probed
    std::filesystem::remove(file);
}

// Commands from several threads share the one port: the record lock keeps
// each request and its reply together, so every exchange succeeds.
TEST_F(SerialLink, ConcurrentCommandsDoNotInterleave) {
    const int32_t sn = add_and_open();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                uint32_t baud = 0;
                int32_t parity = 0, stop = 0, flow = 0;
                if (MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow) != 0 || baud != 2000000u)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(front.answered(), 2u + 160u);  // the probe's two queries, then every command
}

// Adding a board that is already registered keeps one record and takes the
// settings just probed: the next open talks at what the board uses now.
TEST_F(SerialLink, AddOfAKnownBoardTakesTheFreshSettings) {
    int32_t sn = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
    set_link(board, 115200, 1, 2, 0);
    int32_t again = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &again), 0);
    EXPECT_EQ(again, sn);
    EXPECT_EQ(vk_list_get_sn(nullptr, 0, VK_DEV_SERIAL), 1);

    vuart_config_t c{};
    ASSERT_TRUE(record_config(sn, &c));
    EXPECT_EQ(c.baud_rate, 115200);
    EXPECT_EQ(c.parity, 1);
    EXPECT_EQ(c.stop_bits, 3);
    EXPECT_EQ(c.flow_control, 0);
    ASSERT_EQ(SerialPortDev_Open(sn), 0);
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ASSERT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);
    EXPECT_EQ(baud, 115200u);
}

TEST_F(SerialLink, SettingsChangeReconnectsAtTheNewSettings) {
    const int32_t sn = add_and_open();
    ASSERT_EQ(MISC_SetLinkUart(sn, 460800, 1, 2, 0), 0);

    const vksim::LinkSettings now = board_link(board);
    EXPECT_EQ(now.baud, 460800u);
    EXPECT_EQ(now.parity, 1);
    EXPECT_EQ(now.stop, 2);
    EXPECT_EQ(now.flow, 0);
    vuart_config_t c{};
    bool open = false;
    ASSERT_TRUE(record_config(sn, &c, &open));
    EXPECT_TRUE(open);
    EXPECT_EQ(c.baud_rate, 460800);
    EXPECT_EQ(c.parity, 1);
    EXPECT_EQ(c.stop_bits, 3);
    EXPECT_EQ(c.flow_control, 0);
    EXPECT_EQ(c.read_timeout_ms, 100);
    vksim::SerialLineView view;
    ASSERT_TRUE(front.line_view(&view));
    EXPECT_EQ(view.baud, 460800u);
    EXPECT_TRUE(view.two_stop);
    EXPECT_FALSE(view.rtscts);

    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ASSERT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);
    EXPECT_EQ(baud, 460800u);
    EXPECT_EQ(stop, 2);
}

// The board says yes but keeps its old settings: the read-backs at the new
// settings go unanswered, the probe finds the board where it still is, the
// host follows it there, and the caller learns the change did not happen.
TEST_F(SerialLink, BoardKeepingItsOldSettingsIsFoundAgain) {
    const int32_t sn = add_and_open();
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link_ignore_set = true;
    }
    EXPECT_EQ(MISC_SetLinkUart(sn, 57600, 0, 1, 0), -5000);

    vuart_config_t c{};
    bool open = false;
    ASSERT_TRUE(record_config(sn, &c, &open));
    EXPECT_TRUE(open);
    EXPECT_EQ(c.baud_rate, 2000000);
    EXPECT_EQ(c.stop_bits, 1);
    EXPECT_EQ(c.flow_control, 1);
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ASSERT_EQ(MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow), 0);
    EXPECT_EQ(baud, 2000000u);
}

// The board takes the new settings but every read-back goes unanswered: the
// probe finds it at exactly the settings asked for, so the change stands.
TEST_F(SerialLink, LostReadBacksThenTheProbeFindsTheRequestedSettings) {
    const int32_t sn = add_and_open();
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().always(vksim::FaultKind::NoReply, VK_CMD_MISC, 11);
    }
    // Even parity: the board side of a pseudo-terminal cannot tell it from
    // none, so the probe's first answering combination is exactly this one.
    EXPECT_EQ(MISC_SetLinkUart(sn, 2000000, 2, 1, 0), 0);
    EXPECT_EQ(board_link(board).flow, 0);
    vuart_config_t c{};
    bool open = false;
    ASSERT_TRUE(record_config(sn, &c, &open));
    EXPECT_TRUE(open);
    EXPECT_EQ(c.baud_rate, 2000000);
    EXPECT_EQ(c.parity, 2);
    EXPECT_EQ(c.flow_control, 0);
    vksim::SerialLineView view;
    ASSERT_TRUE(front.line_view(&view));
    EXPECT_FALSE(view.rtscts);
}

// The probe after failed read-backs finds another board on the record's port
// (the adapter was moved to another board meanwhile): the record's own board
// was not found, so its settings are not taken and its port stays closed.
TEST_F(SerialLink, ProbeFindingAnotherBoardOnThePortIsNotASuccess) {
    const int32_t sn = add_and_open();
    vksim::Board stranger{0x00C0FFEE, "VK2410"};
    set_link(stranger, 115200, 0, 1, 0);
    vksim::SerialFront elsewhere{stranger};
    ASSERT_TRUE(elsewhere.ok());
    {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        vk_device_t *d = vk_list_get_handle(sn);
        ASSERT_NE(d, nullptr);
        std::lock_guard<std::recursive_mutex> g(d->lock);
        std::snprintf(d->ser.port_name, sizeof d->ser.port_name, "%s", elsewhere.path().c_str());
    }
    uint32_t baud = 0;
    int32_t parity = -1, stop = -1, flow = -1;
    EXPECT_EQ(link_uart_detect(sn, &baud, &parity, &stop, &flow), -14006);
    EXPECT_EQ(elsewhere.answered(), 2u);  // the stranger did answer the probe
    EXPECT_EQ(baud, 0u);

    vuart_config_t c{};
    bool open = true;
    ASSERT_TRUE(record_config(sn, &c, &open));
    EXPECT_FALSE(open);
    EXPECT_EQ(c.baud_rate, 2000000);  // not the stranger's 115200
    // Nothing holds the stranger's port.
    vuart_port_t *port = nullptr;
    ASSERT_EQ(vuart_open(elsewhere.path().c_str(), nullptr, &port), 0);
    EXPECT_EQ(vuart_close(port), 0);
}

// Values the host could not follow are refused before the board hears of them.
TEST_F(SerialLink, InvalidLinkValuesAreRefusedBeforeAnythingIsSent) {
    const int32_t sn = add_and_open();
    const struct {
        uint32_t baud;
        int32_t parity, stop, flow;
    } bad[] = {{14400, 0, 1, 0},  {0, 0, 1, 0},      {115200, 3, 1, 0}, {115200, -1, 1, 0},
               {115200, 0, 0, 0}, {115200, 0, 3, 0}, {115200, 0, 1, 2}, {4000000, 0, 1, 0}};
    const uint64_t handled = board.frames_handled();
    for (const auto &b : bad)
        EXPECT_EQ(MISC_SetLinkUart(sn, b.baud, b.parity, b.stop, b.flow), -2) << b.baud;
    EXPECT_EQ(board.frames_handled(), handled);
    EXPECT_EQ(board_link(board).baud, 2000000u);
    EXPECT_EQ(MISC_SetLinkUart(0x7777, 115200, 0, 1, 0), -3);
}

// A board reached another way takes the settings for its own serial side; the
// export reports the board's answer.
TEST(SerialLinkOtherTransports, NetworkBoardReportsTheBoardsAnswer) {
    vksim::Board net{0x0BADCAFE, "VK2410"};
    ASSERT_NE(vksim::attach_inproc(net, VK_DEV_NET), nullptr);
    EXPECT_EQ(MISC_SetLinkUart(0x0BADCAFE, 230400, 2, 1, 1), 0);
    {
        std::lock_guard<std::mutex> g(net.mutex());
        EXPECT_EQ(net.state().link.baud, 230400u);
        EXPECT_EQ(net.state().link.flow, 1);
        net.faults().once(vksim::FaultKind::Status, VK_CMD_MISC, 12, 1);
    }
    EXPECT_EQ(MISC_SetLinkUart(0x0BADCAFE, 9600, 0, 1, 0), -5000);
    vksim::detach_inproc(0x0BADCAFE);
}

}  // namespace

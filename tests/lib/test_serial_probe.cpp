// Pieces of the serial-link probe: the reply check, the reply reader on a
// terminal fed byte by byte from the board side, the identification queries
// against the simulated board, the settings builder and the scan's bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SerialPortDev.h"
#include "crc.h"
#include "dev_list.h"
#include "libvelkorin.h"
#include "posix/vuart_linux.h"
#include "sim_board.h"
#include "sim_serial.h"
#include "vuart.h"

namespace fs = std::filesystem;

namespace {

// A probe reply: FB, link, class 0, sub, length (high first), payload, CRC low first.
std::vector<uint8_t> reply(uint8_t sub, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> f = {
        0xFB, 0x02, 0x00, sub, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC covers the header and the payload, so it is taken before its own two bytes are
    // appended. A payload of n bytes gives a frame of n + 8 bytes.
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    f.push_back(uint8_t(crc & 0xFF));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// Pins both query constants byte for byte. They differ in the fourth byte, 0x01 for the product
// string and 0x05 for the serial number, and so in their CRC; ch343_check_reply is given the same
// number to match a reply to its query.
TEST(SerialProbe, QueriesAreTheFixedFrames) {
    const uint8_t product[] = {0xFA, 0x02, 0x00, 0x01, 0x00, 0x00, 0x3C, 0x41};
    const uint8_t sn[] = {0xFA, 0x02, 0x00, 0x05, 0x00, 0x00, 0x7D, 0x80};
    EXPECT_EQ(0, std::memcmp(CH343_QUERY_PRODUCT, product, 8));
    EXPECT_EQ(0, std::memcmp(CH343_QUERY_SN, sn, 8));
    // Their CRC is the CRC-16/MODBUS of the first six bytes, low byte first.
    const uint16_t crc = CRC16MODBUS_Calc(product, 6);
    EXPECT_EQ(product[6], crc & 0xFF);
    EXPECT_EQ(product[7], crc >> 8);
}

TEST(SerialProbe, ReplyCheck) {
    // Four payload bytes make a 12-byte frame: header at 0 to 5, payload at 6 to 9, CRC at 10 and
    // 11. The offsets in the damage table below rely on this layout.
    const std::vector<uint8_t> good = reply(1, {'V', 'K', '2', '4'});
    EXPECT_TRUE(ch343_check_reply(good.data(), uint32_t(good.size()), 1));
    EXPECT_FALSE(ch343_check_reply(good.data(), uint32_t(good.size()), 5));      // other query
    EXPECT_FALSE(ch343_check_reply(good.data(), uint32_t(good.size() - 1), 1));  // cut short
    // Seven bytes cannot hold even an empty reply, which takes 6 header bytes and 2 CRC bytes.
    EXPECT_FALSE(ch343_check_reply(good.data(), 7, 1));
    EXPECT_FALSE(ch343_check_reply(nullptr, 16, 1));
    struct Damage {
        size_t at;
        uint8_t value;
    } damages[] = {{0, 0xFA}, {2, 0x01}, {6, 'X'}, {10, 0x00}};
    for (const auto &d : damages) {
        // Each case starts from a fresh copy, so exactly one byte differs from the good frame: the
        // start byte, the class, the first payload byte or the low CRC byte.
        std::vector<uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_FALSE(ch343_check_reply(bad.data(), uint32_t(bad.size()), 1)) << d.at;
    }
    // A payload of 57 bytes is more than a probe reply may carry.
    const std::vector<uint8_t> big = reply(1, std::vector<uint8_t>(57, 'V'));
    EXPECT_FALSE(ch343_check_reply(big.data(), uint32_t(big.size()), 1));
    // The limit is inclusive: 56 payload bytes, a 64-byte frame, still pass, while the 57 above do
    // not.
    const std::vector<uint8_t> most = reply(1, std::vector<uint8_t>(56, 'V'));
    EXPECT_TRUE(ch343_check_reply(most.data(), uint32_t(most.size()), 1));
}

TEST(SerialProbe, SettingsBuilderAndTable) {
    const vuart_config_t c = ch343_link_to_config(115200, 0, 2, 0);
    EXPECT_EQ(c.baud_rate, 115200);
    EXPECT_EQ(c.data_bits, 8);
    // Two stop bits on the link are stored as 3 in vuart_config_t. ch343_config_to_link undoes
    // this, so the round trip below gives 2 again.
    EXPECT_EQ(c.stop_bits, 3);
    EXPECT_EQ(c.parity, 0);
    EXPECT_EQ(c.flow_control, 0);
    EXPECT_EQ(c.read_timeout_ms, 20);
    EXPECT_EQ(c.write_timeout_ms, 100);
    // Each value outside its range is replaced on its own rather than failing the call: baud 14400
    // becomes 115200, parity 7 becomes 0, stop 9 becomes 1 and flow 5 becomes 1.
    EXPECT_EQ(ch343_link_to_config(14400, 7, 9, 5).baud_rate, 115200);
    EXPECT_EQ(ch343_link_to_config(14400, 7, 9, 5).parity, 0);
    EXPECT_EQ(ch343_link_to_config(14400, 7, 9, 5).stop_bits, 1);
    EXPECT_EQ(ch343_link_to_config(14400, 7, 9, 5).flow_control, 1);
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ch343_config_to_link(&c, &baud, &parity, &stop, &flow);
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(stop, 2);

    ASSERT_TRUE(ch343_probe_combination(0, &baud, &parity, &stop, &flow));
    EXPECT_EQ(baud, 2000000u);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(flow, 1);
    ASSERT_TRUE(ch343_probe_combination(19, &baud, &parity, &stop, &flow));
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(stop, 2);
    EXPECT_EQ(flow, 0);
    // Indexes start at 0 and 131 is the last one, so the table has 132 entries; the index just
    // past either end returns false, which lets a caller loop until then.
    ASSERT_TRUE(ch343_probe_combination(131, &baud, &parity, &stop, &flow));
    EXPECT_EQ(baud, 1500000u);
    EXPECT_EQ(parity, 1);
    EXPECT_FALSE(ch343_probe_combination(132, &baud, &parity, &stop, &flow));
    EXPECT_FALSE(ch343_probe_combination(-1, &baud, &parity, &stop, &flow));

    // The wait grows as the baud rate falls. The samples sit on both sides of each step: 40 ms
    // down to 500000, 60 ms from 460800 to 115200, and 100 ms at 57600.
    EXPECT_EQ(ch343_reply_wait_ms(2000000), 40);
    EXPECT_EQ(ch343_reply_wait_ms(500000), 40);
    EXPECT_EQ(ch343_reply_wait_ms(460800), 60);
    EXPECT_EQ(ch343_reply_wait_ms(115200), 60);
    EXPECT_EQ(ch343_reply_wait_ms(57600), 100);
}

// The reader on a terminal whose other side the test writes.
class ReplyReader : public ::testing::Test {
  protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The terminal side can be opened only after grantpt and unlockpt have succeeded on the
        // master, so vuart_open comes last.
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char name[128] = {};
        ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
        vuart_init();
        const vuart_config_t c = ch343_link_to_config(2000000, 2, 1, 1);
        ASSERT_EQ(vuart_open(name, &c, &port), 0);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so either handle may still hold
        // its initial value.
        if (port != nullptr) vuart_close(port);
        if (master >= 0) ::close(master);
    }
    void feed(const std::vector<uint8_t> &b) {
        // A short write counts as a failure too. The assertion leaves only this function, so the
        // calling test carries on after it.
        ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    int master = -1;
    vuart_port_t *port = nullptr;
};

TEST_F(ReplyReader, TakesAReplyInPiecesAndStopsAtItsEnd) {
    const std::vector<uint8_t> r = reply(5, {0, 0x12, 0x34, 0x56, 0x78});
    // Three bytes end before the length field at offsets 4 and 5, so the reader has to wait for
    // more before it can know where the reply ends.
    feed(std::vector<uint8_t>(r.begin(), r.begin() + 3));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<uint8_t> rest(r.begin() + 3, r.end());
        rest.push_back(0xEE);  // a byte after the reply stays unread
        feed(rest);
    });
    uint8_t buf[CH343_REPLY_MAX];
    uint32_t got = 0;
    EXPECT_EQ(ch343_read_reply(port, buf, &got, 500), 0);
    // The thread uses r by reference and writes to the master, so it is joined before the results
    // are checked and before TearDown closes the descriptor.
    later.join();
    EXPECT_EQ(got, r.size());
    EXPECT_TRUE(ch343_check_reply(buf, got, 5));
    int32_t left = 0;
    ASSERT_EQ(vuart_bytes_available(port, &left), 0);
    EXPECT_EQ(left, 1);
}

TEST_F(ReplyReader, RefusesAnOverlongLengthAtOnceAndEndsAtTheTimeLimit) {
    feed(reply(1, std::vector<uint8_t>(57, 'V')));
    uint8_t buf[CH343_REPLY_MAX];
    uint32_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ch343_read_reply(port, buf, &got, 2000), -1);
    // Returning well inside the 2000 ms limit shows that the length itself was refused, not that
    // the reader ran out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(got, 6u);  // only the header was taken

    // The refused frame leaves its 57 payload bytes and 2 CRC bytes unread. Without the flush the
    // next read would start in the middle of them instead of at 0xFB.
    ASSERT_EQ(vuart_flush_input(port), 0);
    feed({0xFB, 0x02});
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ch343_read_reply(port, buf, &got, 60), -1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(got, 2u);
    EXPECT_GE(ms, 55);
    EXPECT_LT(ms, 1000);
}

// The identification queries against the board at its own settings.
TEST(SerialProbeBoard, QueryInfoReadsProductAndSerialAndRefusesAForeignModel) {
    vksim::Board board(0x01020304, "VK2410");
    vksim::SerialFront front(board);
    ASSERT_TRUE(front.ok());
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{230400, 0, 1, 0};
    }
    vuart_init();
    const vuart_config_t c = ch343_link_to_config(230400, 0, 1, 0);
    vuart_port_t *port = nullptr;
    ASSERT_EQ(vuart_open(front.path().c_str(), &c, &port), 0);
    char product[128] = {};
    int32_t sn = 0;
    ASSERT_EQ(ch343_query_info(port, &c, product, &sn), 0);
    EXPECT_STREQ(product, "VK2410");
    EXPECT_EQ(sn, 0x01020304);

    // At other settings the board stays silent.
    const vuart_config_t wrong = ch343_link_to_config(115200, 0, 1, 0);
    // The port is still the one opened at 230400, so it is the configuration passed to the query
    // that decides the line settings used.
    EXPECT_EQ(ch343_query_info(port, &wrong, product, &sn), -1);

    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().model = "XY100";
    }
    // The settings match the board again, so this failure comes from the model name alone.
    EXPECT_EQ(ch343_query_info(port, &c, product, &sn), -1);
    EXPECT_EQ(vuart_close(port), 0);
}

// The scan writes no more serial numbers than the caller's room.
TEST(SerialProbeBoard, ScanWritesWithinItsBound) {
    vksim::Board a(0x700, "VK2410"), b(0x600, "VK2410");
    vksim::SerialFront fa(a), fb(b);
    ASSERT_TRUE(fa.ok() && fb.ok());
    for (vksim::Board *x : {&a, &b}) {
        std::lock_guard<std::mutex> g(x->mutex());
        x->state().link = vksim::LinkSettings{2000000, 2, 1, 1};
    }
    const fs::path root =
        fs::temp_directory_path() / ("vk_bound_sysfs_" + std::to_string(getpid()));
    for (const std::string &p : {fa.path(), fb.path()}) {
        const fs::path ue = root / "class/tty" / fs::path(p).filename() / "device/uevent";
        fs::create_directories(ue.parent_path());
        std::ofstream(ue) << "PRODUCT=1a86/55d3/445\n";
    }
    vuart_linux_set_search({fa.path(), fb.path()}, root.string());
    int32_t sns[3] = {-1, -1, -1};
    int n = 0;
    {
        // The scan expects the registry lock to be held by its caller. The records it adds are
        // cleared under the same lock, so none is left for later tests.
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        n = ch343_scan_locked(sns, 1);
        vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
    }
    vuart_linux_reset_search();
    fs::remove_all(root);
    EXPECT_EQ(n, 1);
    // Boards are reported in search order, not by number: 0x700 comes first because its port is
    // listed first.
    EXPECT_EQ(sns[0], 0x700);
    EXPECT_EQ(sns[1], -1);
    EXPECT_TRUE(fb.seen().empty());  // no room left: not probed either
}

}  // namespace

// UART_* exports (the board's own UART channels) against the simulated board,
// including the bytes kept across reads when the caller's buffer is too small.
#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;

namespace {

class UartTest : public CmdTest {
  protected:
    void SetUp() override {
        CmdTest::SetUp();
        with_state([](vksim::BoardState &s) {
            s.uart_read_max = 4096;
            return 0;
        });
    }
    // Kept bytes belong to the process, not to the fixture: leave none behind.
    void TearDown() override {
        for (int ch = 0; ch < vksim::kUartChannels; ++ch) UART_Clear(kSn, ch);
        CmdTest::TearDown();
    }
    size_t reads_sent() {
        size_t n = 0;
        for (auto &r : sent()) n += r.cls == 7 && r.sub == 4;
        return n;
    }
};

TEST_F(UartTest, RequestLayoutsAndLoopback) {
    ASSERT_EQ(UART_Init(kSn, 1, 115200, 8, 1, 2, 1), 0);
    EXPECT_EQ(last().cls, 7);
    EXPECT_EQ(last().sub, 0);
    EXPECT_EQ(last().payload, (Bytes{1, 0x00, 0xC2, 0x01, 0x00, 8, 1, 2, 1}));

    const uint8_t msg[3] = {'a', 'b', 'c'};
    ASSERT_EQ(UART_Write(kSn, 1, msg, 3), 0);
    EXPECT_EQ(last().sub, 1);
    EXPECT_EQ(last().payload, (Bytes{1, 3, 0, 0, 0, 'a', 'b', 'c'}));

    uint8_t buf[256];
    int32_t n = -1;
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, sizeof buf), 0);
    EXPECT_EQ(last().sub, 4);
    EXPECT_EQ(last().payload, Bytes{1});
    ASSERT_EQ(n, 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{'a', 'b', 'c'}));

    ASSERT_EQ(UART_Clear(kSn, 1), 0);
    EXPECT_EQ(last().sub, 5);
    EXPECT_EQ(last().payload, Bytes{1});
}

// The one-byte rule: the length decides, not the status byte.
TEST_F(UartTest, ReplyLengthRule) {
    const uint8_t msg[1] = {1};
    status_once(7, 1, 0xFF);
    EXPECT_EQ(UART_Write(kSn, 0, msg, 1), 0);
    script({});
    EXPECT_EQ(UART_Write(kSn, 0, msg, 1), -11000);
    script({0x00, 0x00});
    EXPECT_EQ(UART_Init(kSn, 0, 9600, 8, 1, 0, 0), -11000);
    script({});
    EXPECT_EQ(UART_Clear(kSn, 0), -11000);

    uint8_t buf[256];
    int32_t n = -1;
    script({0, 0, 0, 0, 0});  // header only: no data
    EXPECT_EQ(UART_Read(kSn, 0, buf, &n, 256), 0);
    EXPECT_EQ(n, 0);
    n = -1;
    script({0, 0, 0, 0});  // shorter than the header
    EXPECT_EQ(UART_Read(kSn, 0, buf, &n, 256), -11000);
    EXPECT_EQ(n, 0);
}

// Bytes beyond the capacity are handed out by the next reads, in order, and
// nothing is lost.
TEST_F(UartTest, SurplusKeptForNextRead) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(UART_Write(kSn, 2, data.data(), static_cast<int>(data.size())), 0);
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.uart[2].fifo.size(), 300u);
        return 0;
    });

    Bytes got;
    uint8_t buf[100];
    for (int i = 0; i < 3; ++i) {
        int32_t n = -1;
        ASSERT_EQ(UART_Read(kSn, 2, buf, &n, sizeof buf), 0);
        ASSERT_EQ(n, 100);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(reads_sent(), 1u);  // one exchange carried all 300 bytes

    int32_t n = -1;
    ASSERT_EQ(UART_Read(kSn, 2, buf, &n, sizeof buf), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(reads_sent(), 2u);

    // A capacity of 0 keeps everything for later.
    const uint8_t more[2] = {9, 8};
    ASSERT_EQ(UART_Write(kSn, 2, more, 2), 0);
    ASSERT_EQ(UART_Read(kSn, 2, nullptr, &n, 0), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(UART_Read(kSn, 2, buf, &n, sizeof buf), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[1], 8);
}

TEST_F(UartTest, SurplusIsPerChannelAndClearedWithTheBoard) {
    Bytes a(50, 0xA1), b(50, 0xB2);
    ASSERT_EQ(UART_Write(kSn, 0, a.data(), 50), 0);
    ASSERT_EQ(UART_Write(kSn, 1, b.data(), 50), 0);
    uint8_t buf[10];
    int32_t n = 0;
    ASSERT_EQ(UART_Read(kSn, 0, buf, &n, 10), 0);  // keeps 40 of channel 0
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, 10), 0);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(buf[0], 0xB2);

    ASSERT_EQ(UART_Clear(kSn, 0), 0);
    const size_t before = reads_sent();
    ASSERT_EQ(UART_Read(kSn, 0, buf, &n, 10), 0);
    EXPECT_EQ(n, 0);  // nothing kept, nothing left on the board
    EXPECT_EQ(reads_sent(), before + 1);
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, 10), 0);
    EXPECT_EQ(n, 10);  // channel 1 still has its own
    EXPECT_EQ(buf[9], 0xB2);

    // A failed clear leaves the kept bytes in place.
    script({});
    EXPECT_EQ(UART_Clear(kSn, 1), -11000);
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, 10), 0);
    EXPECT_EQ(n, 10);
}

// Concurrent readers of one channel share the data without loss, duplication
// or reordering within any reader.
TEST_F(UartTest, ConcurrentReadersLoseNothing) {
    Bytes data(250);
    std::iota(data.begin(), data.end(), 0);
    ASSERT_EQ(UART_Write(kSn, 3, data.data(), 250), 0);
    std::atomic<int> total{0};
    std::vector<Bytes> per(4);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t) {
        th.emplace_back([&, t] {
            for (int round = 0; round < 200 && total.load() < 250; ++round) {
                uint8_t buf[7];
                int32_t n = 0;
                if (UART_Read(kSn, 3, buf, &n, 7) != 0) return;
                per[t].insert(per[t].end(), buf, buf + n);
                total += n;
            }
        });
    }
    for (auto &x : th) x.join();
    Bytes all;
    for (auto &p : per) {
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        all.insert(all.end(), p.begin(), p.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, data);
}

TEST_F(UartTest, InvalidArgumentsMakeNoExchange) {
    uint8_t buf[4] = {};
    int32_t n = 0;
    const std::function<int()> calls[] = {
        [&] { return UART_Write(kSn, 0, buf, -1); },
        [&] { return UART_Write(kSn, 0, nullptr, 2); },
        [&] { return UART_Write(kSn, 0, buf, 65531); },
        [&] { return UART_Read(kSn, 0, buf, nullptr, 4); },
        [&] { return UART_Read(kSn, 0, buf, &n, -1); },
        [&] { return UART_Read(kSn, 0, nullptr, &n, 4); },
    };
    int i = 0;
    for (const auto &call : calls) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), -2);
    }
    EXPECT_EQ(sent_count(), 0u);
}

}  // namespace

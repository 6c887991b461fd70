// Pin (IO_*) and counter (Counter_*) exports against the simulated board.
#include <chrono>
#include <functional>
#include <thread>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;
using cmdtest::LayoutCase;

namespace {

class PinTest : public CmdTest {};

// Every single-record export: class, sub-command and exact payload bytes.
TEST_F(PinTest, RequestLayouts) {
    int32_t v = 0;
    uint32_t m = 0;
    const LayoutCase cases[] = {
        {"IO_InitPin", [](int32_t sn) { return IO_InitPin(sn, 5, 1, 2); }, 1, 0, {5, 1, 2}},
        {"IO_ReadPin", [&](int32_t sn) { return IO_ReadPin(sn, 7, &v); }, 1, 1, {7}},
        {"IO_ReadOutputPin", [&](int32_t sn) { return IO_ReadOutputPin(sn, 9, &v); }, 1, 3, {9}},
        {"IO_WritePin", [](int32_t sn) { return IO_WritePin(sn, 4, 1); }, 1, 2, {4, 1}},
        {"Counter_Init",
         [](int32_t sn) { return Counter_Init(sn, 1, 2, 3, 4); },
         8,
         0,
         {1, 2, 3, 4}},
        {"Counter_Start", [](int32_t sn) { return Counter_Start(sn, 2); }, 8, 1, {2}},
        {"Counter_Stop", [](int32_t sn) { return Counter_Stop(sn, 3); }, 8, 2, {3}},
        {"Counter_Read", [&](int32_t sn) { return Counter_Read(sn, 1, &v); }, 8, 3, {1}},
        {"Counter_Write",
         [](int32_t sn) { return Counter_Write(sn, 2, 0x12345678); },
         8,
         4,
         {2, 0x78, 0x56, 0x34, 0x12}},
    };
    expect_layouts(cases);

    // The bit exports address all 32 pins in one frame.
    clear_sent();
    ASSERT_EQ(IO_WritePin_Bit(kSn, 0x00000005), 0);
    ASSERT_EQ(sent_count(), 1u);
    Bytes expect;
    for (int k = 0; k < 32; ++k) {
        expect.push_back(static_cast<uint8_t>(k));
        expect.push_back(k == 0 || k == 2 ? 1 : 0);
    }
    EXPECT_EQ(last().payload, expect);
    ASSERT_EQ(IO_ReadOutputPin_Bit(kSn, &m), 0);
    Bytes pins;
    for (int k = 0; k < 32; ++k) pins.push_back(static_cast<uint8_t>(k));
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(last().payload, pins);
    EXPECT_EQ(m, 0x5u);
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.pins[0].out, 1);
        EXPECT_EQ(s.pins[1].out, 0);
        EXPECT_EQ(s.pins[2].out, 1);
        EXPECT_EQ(s.pins[31].out, 0);
        return 0;
    });
}

TEST_F(PinTest, MultiRequestsAndDecoding) {
    const vk_pin_config_t cfg[2] = {{3, 0, 1}, {4, 1, 0}};
    uint8_t st[2] = {0xAA, 0xAA};
    ASSERT_EQ(IO_InitMultiPin(kSn, cfg, st, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{3, 0, 1, 4, 1, 0}));
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[1], 0);

    const vk_pin_write_t w[2] = {{4, 1}, {6, 0}};
    ASSERT_EQ(IO_WriteMultiPin(kSn, w, st, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{4, 1, 6, 0}));

    with_state([](vksim::BoardState &s) {
        s.pins[5].ext_level = 1;
        return 0;
    });
    const uint8_t pins[3] = {3, 4, 5};  // input with pull-up, output high, driven high
    vk_pin_result_t res[3] = {};
    ASSERT_EQ(IO_ReadMultiPin(kSn, pins, res, 3), 0);
    EXPECT_EQ(last().payload, (Bytes{3, 4, 5}));
    for (auto &r : res) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.level, 1);
    }
    ASSERT_EQ(IO_ReadMultiOutputPin(kSn, pins, res, 3), 0);
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(res[0].level, 0);
    EXPECT_EQ(res[1].level, 1);

    int32_t level = -1;
    ASSERT_EQ(IO_ReadPin(kSn, 5, &level), 0);
    EXPECT_EQ(level, 1);
    uint32_t mask = 0;
    ASSERT_EQ(IO_ReadPin_Bit(kSn, &mask), 0);
    EXPECT_EQ(mask & 0x38u, 0x38u);  // pins 3, 4 and 5
}

// Length and sign rule: statuses 0 and 0x01 pass, 0xFF fails with the band.
TEST_F(PinTest, StatusRule) {
    struct Case {
        int status;
        int pin_rc;
        int counter_rc;
    } cases[] = {
        {0x00, 0, 0}, {0x01, 0, 0}, {0x7F, 0, 0}, {0x80, -3000, -10000}, {0xFF, -3000, -10000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        status_once(1, 2, c.status);
        EXPECT_EQ(IO_WritePin(kSn, 1, 1), c.pin_rc);
        status_once(8, 4, c.status);
        EXPECT_EQ(Counter_Write(kSn, 1, 7), c.counter_rc);
    }
    // A negative status of the second record of a Multi request fails the whole
    // call and is reported in the status array.
    script({0x00, 0xFF});
    const vk_pin_write_t w[2] = {{1, 1}, {2, 1}};
    uint8_t st[2] = {};
    EXPECT_EQ(IO_WriteMultiPin(kSn, w, st, 2), -3000);
    EXPECT_EQ(st[1], 0xFF);
}

// Replies of the wrong length never pass, and a failed read leaves its output.
TEST_F(PinTest, WrongLengthReplies) {
    int32_t level = 42;
    script({0x00});  // status only, no level byte
    EXPECT_EQ(IO_ReadPin(kSn, 1, &level), -3000);
    EXPECT_EQ(level, 42);
    // One byte more than the reply room: the frame layer refuses it (on both
    // attempts), and the level stays untouched.
    script({0x00, 0x01, 0x00});
    script({0x00, 0x01, 0x00});
    EXPECT_LT(IO_ReadPin(kSn, 1, &level), 0);
    EXPECT_EQ(level, 42);
    // A multi-record reply with a record missing.
    const uint8_t two[2] = {1, 2};
    vk_pin_result_t res[2];
    script({0x00, 0x01});
    EXPECT_EQ(IO_ReadMultiPin(kSn, two, res, 2), -3000);
    script({});  // empty reply
    EXPECT_EQ(IO_WritePin(kSn, 1, 1), -3000);

    uint32_t mask = 0xFFFFFFFF;
    script(Bytes(63, 0x01));
    EXPECT_EQ(IO_ReadPin_Bit(kSn, &mask), -3000);
    EXPECT_EQ(mask, 0u);

    int32_t value = 9;
    script({0x00, 0x01, 0x02, 0x03});  // value cut short
    EXPECT_EQ(Counter_Read(kSn, 1, &value), -10000);
    EXPECT_EQ(value, 9);
}

// Count 0, negative or oversized counts and missing pointers: -2, nothing sent.
TEST_F(PinTest, InvalidArgumentsMakeNoExchange) {
    uint8_t st[4] = {};
    uint8_t pins[4] = {0, 1, 2, 3};
    vk_pin_config_t cfg[1] = {{0, 0, 0}};
    vk_pin_write_t w[1] = {{0, 0}};
    vk_pin_result_t res[4];
    vk_counter_config_t ccfg[1] = {{0, {0, 0, 0}}};
    vk_channel_value32_t vals[1] = {{0, 0}};
    int32_t v = 0;
    const std::function<int()> calls[] = {
        [&] { return IO_InitMultiPin(kSn, cfg, st, 0); },
        [&] { return IO_InitMultiPin(kSn, cfg, st, -1); },
        [&] { return IO_InitMultiPin(kSn, nullptr, st, 1); },
        [&] { return IO_InitMultiPin(kSn, cfg, nullptr, 1); },
        [&] { return IO_ReadMultiPin(kSn, pins, res, 0); },
        [&] { return IO_ReadMultiPin(kSn, pins, res, 40000); },  // reply above a frame
        [&] { return IO_ReadMultiOutputPin(kSn, pins, nullptr, 2); },
        [&] { return IO_WriteMultiPin(kSn, w, st, 0); },
        [&] { return IO_WriteMultiPin(kSn, w, st, 40000); },  // request above a frame
        [&] { return IO_ReadPin(kSn, 0, nullptr); },
        [&] { return IO_ReadOutputPin(kSn, 0, nullptr); },
        [&] { return IO_ReadPin_Bit(kSn, nullptr); },
        [&] { return IO_ReadOutputPin_Bit(kSn, nullptr); },
        [&] { return Counter_InitMulti(kSn, ccfg, st, 0); },
        [&] { return Counter_StartMulti(kSn, pins, st, 0); },
        [&] { return Counter_StopMulti(kSn, pins, st, 0); },
        [&] { return Counter_ReadMulti(kSn, pins, vals, 0); },
        [&] { return Counter_ReadMulti(kSn, pins, vals, 20000); },
        [&] { return Counter_WriteMulti(kSn, vals, st, 0); },
        [&] { return Counter_WriteMulti(kSn, vals, nullptr, 1); },
        [&] { return Counter_Read(kSn, 0, nullptr); },
    };
    int i = 0;
    for (const auto &call : calls) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), -2);
    }
    EXPECT_EQ(sent_count(), 0u);
    (void)v;
}

TEST_F(PinTest, PerformanceTests) {
    // Zero or negative counts make no exchange.
    EXPECT_GE(IO_WritePerformanceTest(kSn, 0), 0);
    EXPECT_GE(IO_ReadPerformanceTest(kSn, -5), 0);
    EXPECT_EQ(sent_count(), 0u);

    // The write test toggles pin 0 low, high, low, ... one frame per step.
    EXPECT_GE(IO_WritePerformanceTest(kSn, 6), 0);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 6u);
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].sub, 2);
        EXPECT_EQ(reqs[i].payload, (Bytes{0, static_cast<uint8_t>(i & 1)}));
    }
    clear_sent();
    EXPECT_GE(IO_ReadPerformanceTest(kSn, 4), 0);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 4u);
    for (auto &r : reqs) EXPECT_EQ(r.payload, Bytes{0});

    // The first failing exchange ends the test with its code.
    clear_sent();
    for (int i = 0; i < 4; ++i) script_board();
    script({0xFF});
    EXPECT_EQ(IO_WritePerformanceTest(kSn, 1000), -3000);
    EXPECT_EQ(sent_count(), 5u);

    clear_sent();
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().always(vksim::FaultKind::BadCrc);
    }
    EXPECT_EQ(IO_ReadPerformanceTest(kSn, 1000), VK_ERR_FRAME_CRC);
    EXPECT_LE(sent_count(), 2u);  // one exchange, sent at most twice
}

class CounterTest : public CmdTest {};

TEST_F(CounterTest, CountsWhileRunning) {
    ASSERT_EQ(Counter_Init(kSn, 1, 0, 0, 0), 0);
    ASSERT_EQ(Counter_Start(kSn, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(Counter_Stop(kSn, 1), 0);
    int32_t a = 0, b = 0;
    ASSERT_EQ(Counter_Read(kSn, 1, &a), 0);
    EXPECT_GT(a, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Counter_Read(kSn, 1, &b), 0);
    EXPECT_EQ(a, b);
}

TEST_F(CounterTest, MultiExports) {
    const vk_counter_config_t cfg[2] = {{1, {9, 8, 7}}, {2, {6, 5, 4}}};
    uint8_t st[2] = {0xAA, 0xAA};
    ASSERT_EQ(Counter_InitMulti(kSn, cfg, st, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{1, 9, 8, 7, 2, 6, 5, 4}));
    EXPECT_EQ(st[0], 0);

    const vk_channel_value32_t vals[2] = {{1, 1000}, {2, -2}};
    ASSERT_EQ(Counter_WriteMulti(kSn, vals, st, 2), 0);
    EXPECT_EQ(last().sub, 4);
    EXPECT_EQ(last().payload, (Bytes{1, 0xE8, 0x03, 0, 0, 2, 0xFE, 0xFF, 0xFF, 0xFF}));

    const uint8_t ch[2] = {1, 2};
    vk_channel_value32_t out[2] = {};
    ASSERT_EQ(Counter_ReadMulti(kSn, ch, out, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{1, 2}));
    EXPECT_EQ(out[0].channel, 0);  // the status of channel 1
    EXPECT_EQ(out[0].value, 1000);
    EXPECT_EQ(out[1].value, -2);

    ASSERT_EQ(Counter_StartMulti(kSn, ch, st, 2), 0);
    EXPECT_EQ(last().sub, 1);
    EXPECT_EQ(last().payload, (Bytes{1, 2}));
    ASSERT_EQ(Counter_StopMulti(kSn, ch, st, 2), 0);
    EXPECT_EQ(last().sub, 2);
    with_state([](vksim::BoardState &s) {
        EXPECT_FALSE(s.counters[1].running);
        return 0;
    });

    // A channel the board rejects (status 0xFF) fails the call; its status shows.
    const uint8_t bad[2] = {1, 9};
    EXPECT_EQ(Counter_StartMulti(kSn, bad, st, 2), -10000);
    EXPECT_EQ(st[0], 0x00);
    EXPECT_EQ(st[1], 0xFF);
}

// Frame and transport codes pass through unchanged.
TEST_F(CounterTest, TransportCodesPassThrough) {
    vksim::detach_inproc(kSn);
    EXPECT_EQ(Counter_Start(kSn, 0), VK_ERR_NOT_FOUND);
    dev = vksim::attach_inproc(board, VK_DEV_NET);  // TearDown detaches again
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().add(vksim::FaultKind::BadCrc, 2);
    }
    EXPECT_EQ(Counter_Start(kSn, 0), VK_ERR_FRAME_CRC);
}

}  // namespace

// User data (UserData_*) and firmware update (iap_*) against the simulated board.
#include <functional>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;

namespace {

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UserDataTest : public CmdTest {};

TEST_F(UserDataTest, ChunkedWriteAndRead) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_EQ(UserData_Write(kSn, 1000, 300, data.data()), 0);
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    const uint32_t offs[3] = {1000, 1128, 1256}, lens[3] = {128, 128, 44};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].cls, 8);
        EXPECT_EQ(reqs[i].sub, 1);
        const Bytes chunk(data.begin() + (offs[i] - 1000),
                          data.begin() + (offs[i] - 1000) + lens[i]);
        EXPECT_EQ(reqs[i].payload, cat(cat(le32(offs[i]), le32(lens[i])), chunk));
    }
    with_state([&](vksim::BoardState &s) {
        EXPECT_TRUE(std::equal(data.begin(), data.end(), s.user_data.begin() + 1000));
        return 0;
    });

    clear_sent();
    Bytes back(300, 0);
    ASSERT_EQ(UserData_Read(kSn, 1000, 300, back.data()), 0);
    EXPECT_EQ(back, data);
    reqs = sent();
    ASSERT_EQ(reqs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].sub, 2);
        EXPECT_EQ(reqs[i].payload, cat(le32(offs[i]), le32(lens[i])));
    }

    // A count of 0 makes no exchange.
    clear_sent();
    EXPECT_EQ(UserData_Write(kSn, 0, 0, nullptr), 0);
    EXPECT_EQ(UserData_Read(kSn, 0, 0, nullptr), 0);
    EXPECT_EQ(sent_count(), 0u);
}

TEST_F(UserDataTest, FailuresStopTheTransfer) {
    Bytes data(300, 0x5A);
    // The second chunk fails: its code is returned and no third chunk goes out.
    script_board();
    script({});
    EXPECT_EQ(UserData_Write(kSn, 0, 300, data.data()), -10000);
    EXPECT_EQ(sent_count(), 2u);

    // A frame failure of the first chunk of a read is returned as it is.
    clear_sent();
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().add(vksim::FaultKind::BadCrc, 2);
    }
    Bytes back(300);
    EXPECT_EQ(UserData_Read(kSn, 0, 300, back.data()), VK_ERR_FRAME_CRC);
    EXPECT_EQ(sent_count(), 2u);  // chunk 1 and its one retry
}

// A refusal by the board is no longer reported as success.
TEST_F(UserDataTest, RefusalsAndShortReplies) {
    const int size = vksim::kUserDataSize;
    Bytes data(16, 1);
    // Beyond the end of the area: the board answers status 0xFF.
    EXPECT_EQ(UserData_Write(kSn, size - 8, 16, data.data()), -10000);
    Bytes back(16, 0xEE);
    EXPECT_EQ(UserData_Read(kSn, size - 8, 16, back.data()), -10000);
    EXPECT_EQ(back, Bytes(16, 0xEE));  // nothing unreceived was copied

    script({0x00, 1, 2, 3});  // 3 of 16 bytes
    EXPECT_EQ(UserData_Read(kSn, 0, 16, back.data()), -10000);
    EXPECT_EQ(back, Bytes(16, 0xEE));
    script({});
    EXPECT_EQ(UserData_Write(kSn, 0, 16, data.data()), -10000);
    script({});
    EXPECT_EQ(UserData_Erase(kSn), -10000);
    status_once(8, 0, 0xFF);
    EXPECT_EQ(UserData_Erase(kSn), -10000);
}

TEST_F(UserDataTest, Erase) {
    with_state([](vksim::BoardState &s) {
        std::fill(s.user_data.begin(), s.user_data.end(), 0x00);
        return 0;
    });
    ASSERT_EQ(UserData_Erase(kSn), 0);
    EXPECT_EQ(last().cls, 8);
    EXPECT_EQ(last().sub, 0);
    EXPECT_EQ(last().payload, Bytes{0x00});
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.user_data.front(), 0xFF);
        EXPECT_EQ(s.user_data.back(), 0xFF);
        return 0;
    });
}

TEST_F(UserDataTest, InvalidArgumentsMakeNoExchange) {
    uint8_t buf[4] = {};
    const std::function<int()> calls[] = {
        [&] { return UserData_Write(kSn, -1, 4, buf); },
        [&] { return UserData_Write(kSn, 0, 4, nullptr); },
        [&] { return UserData_Write(kSn, 0x7FFFFFFF, 0xFFFFFFFFu, buf); },  // beyond 32 bits
        [&] { return UserData_Read(kSn, -128, 4, buf); },
        [&] { return UserData_Read(kSn, 0, 1, nullptr); },
    };
    for (const auto &call : calls) EXPECT_EQ(call(), -2);
    EXPECT_EQ(sent_count(), 0u);
}

class IapTest : public CmdTest {};

TEST_F(IapTest, FullUpdateSequence) {
    with_state([](vksim::BoardState &s) {
        s.boot.require_verify = true;
        s.boot.app_version = "4.8.0";
        return 0;
    });
    Bytes image(1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 3));

    ASSERT_EQ(iap_jump_boot(kSn), 0);
    EXPECT_EQ(last().cls, 9);
    EXPECT_EQ(last().sub, 0);
    char fw[VK_TEXT_SIZE];
    ASSERT_EQ(MISC_GetFwVersion(kSn, fw), 0);
    EXPECT_STREQ(fw, "4.0.2");  // the boot loader answers

    clear_sent();
    for (uint32_t off = 0; off < image.size(); off += 128) {
        const uint32_t n = std::min<uint32_t>(128, static_cast<uint32_t>(image.size()) - off);
        ASSERT_EQ(iap_write_app(kSn, off, image.data() + off, n), 0) << off;
    }
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 8u);
    EXPECT_EQ(reqs[1].sub, 1);
    EXPECT_EQ(reqs[1].payload, cat(le32(128), Bytes(image.begin() + 128, image.begin() + 256)));

    // A wrong CRC is refused, and the unverified image is not started.
    const uint32_t crc = vksim::crc32_ieee(image.data(), image.size());
    EXPECT_EQ(iap_verify_app(kSn, 1000, crc ^ 1), -13000);
    EXPECT_EQ(iap_jump_app(kSn), 1);  // the refusal stays positive

    ASSERT_EQ(iap_verify_app(kSn, 1000, crc), 0);
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(last().payload, cat(le32(1000), le32(crc)));
    ASSERT_EQ(iap_jump_app(kSn), 0);
    EXPECT_EQ(last().sub, 2);
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.boot.app_starts, 1u);
        EXPECT_FALSE(s.boot.in_boot);
        return 0;
    });
    ASSERT_EQ(MISC_GetFwVersion(kSn, fw), 0);
    EXPECT_STREQ(fw, "4.8.0");

    // Outside boot mode a block write is refused.
    EXPECT_EQ(iap_write_app(kSn, 0, image.data(), 16), -13000);
}

TEST_F(IapTest, StatusRules) {
    for (int status : {0x00, 0x01, 0xFF}) {
        SCOPED_TRACE(status);
        status_once(9, 0, status);
        EXPECT_EQ(iap_jump_boot(kSn), status);
        status_once(9, 1, status);
        const uint8_t b[1] = {0};
        EXPECT_EQ(iap_write_app(kSn, 0, b, 1), status ? -13000 : 0);
    }
    script({});
    EXPECT_EQ(iap_jump_app(kSn), -13000);
    script({});
    EXPECT_EQ(iap_verify_app(kSn, 1, 2), -13000);
    EXPECT_EQ(iap_write_app(kSn, 0, nullptr, 4), -2);
    EXPECT_EQ(iap_write_app(kSn, 0, reinterpret_cast<const uint8_t *>("x"), 65532), -2);
}

// Block writes wait up to 3000 ms and the verification up to 10000 ms, where
// other commands give up after 1000 ms.
TEST_F(IapTest, LongTimeouts) {
    ASSERT_EQ(iap_jump_boot(kSn), 0);
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.faults().once(vksim::FaultKind::Delay, 9, 1, 1300);
        board.faults().once(vksim::FaultKind::Delay, 9, 3, 3200);
    }
    clear_sent();
    EXPECT_EQ(iap_write_app(kSn, 0, block, 8), 0);
    EXPECT_EQ(iap_verify_app(kSn, 8, vksim::crc32_ieee(block, 8)), 0);
    EXPECT_EQ(sent_count(), 2u);  // neither was sent a second time
}

}  // namespace

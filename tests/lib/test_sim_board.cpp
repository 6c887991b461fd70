// Tests of the board simulator itself: its framing against fixed wire bytes and
// the library's frame layer, and the board behaviours other tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "crc.h"
#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"

using vksim::Board;
using vksim::FaultKind;
using vksim::Framing;
using Bytes = std::vector<uint8_t>;

namespace {

// Plain request as the library sends it (CRC high first on link 0, low first otherwise).
Bytes plain_request(uint8_t link, uint8_t cls, uint8_t sub, const Bytes &p = {}) {
    Bytes f{
        0xFA, link, cls, sub, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    f.insert(f.end(), p.begin(), p.end());
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    if (link == 0) {
        f.push_back(static_cast<uint8_t>(crc >> 8));
        f.push_back(static_cast<uint8_t>(crc));
    } else {
        f.push_back(static_cast<uint8_t>(crc));
        f.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return f;
}

// Payload of a well-formed plain reply on link 0, or nullopt-like empty+false.
bool plain_reply_payload(const Bytes &r, uint8_t cls, uint8_t sub, Bytes &payload) {
    if (r.size() < 8 || r[0] != 0xFA || r[1] != 0 || r[2] != cls || r[3] != sub) return false;
    const size_t n = (static_cast<size_t>(r[4]) << 8) | r[5];
    if (r.size() != n + 8) return false;
    const uint16_t crc = CRC16MODBUS_Calc(r.data(), static_cast<uint32_t>(6 + n));
    if (r[6 + n] != (crc >> 8) || r[7 + n] != (crc & 0xFF)) return false;
    payload.assign(r.begin() + 6, r.begin() + 6 + static_cast<std::ptrdiff_t>(n));
    return true;
}

// One command straight through Board::handle on the network framing.
Bytes ask(Board &b, uint8_t cls, uint8_t sub, const Bytes &p = {}) {
    const Bytes req = plain_request(0, cls, sub, p);
    const auto r = b.handle(Framing::Plain, req.data(), req.size());
    Bytes payload;
    EXPECT_TRUE(plain_reply_payload(r.bytes, cls, sub, payload))
        << "class " << int(cls) << " sub " << int(sub);
    return payload;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Fixed wire bytes: the heartbeat exchange and the serial-link probe queries.
TEST(SimFraming, GoldenFramesFromTheBoardsSide) {
    Board b(12345678);
    const Bytes hb{0xFA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x99, 0x17};
    auto r = b.handle(Framing::Plain, hb.data(), hb.size());
    EXPECT_EQ(r.bytes, (Bytes{0xFA, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x9E, 0xD8}));

    // Serial link: the reply starts with 0xFB, carries link byte 2 and its CRC low byte first.
    const Bytes sn_query{0xFA, 0x02, 0x00, 0x05, 0x00, 0x00, 0x7D, 0x80};
    r = b.handle(Framing::Plain, sn_query.data(), sn_query.size());
    ASSERT_EQ(r.bytes.size(), 13u);
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 6),
              (Bytes{0xFB, 0x02, 0x00, 0x05, 0x00, 0x05}));
    EXPECT_EQ(Bytes(r.bytes.begin() + 6, r.bytes.begin() + 11),
              (Bytes{0x00, 0x00, 0xBC, 0x61, 0x4E}));
    const uint16_t crc = CRC16MODBUS_Calc(r.bytes.data(), 11);
    EXPECT_EQ(r.bytes[11], crc & 0xFF);
    EXPECT_EQ(r.bytes[12], crc >> 8);

    // A request whose CRC is in the wrong order for its link is dropped.
    Bytes swapped = sn_query;
    std::swap(swapped[6], swapped[7]);
    EXPECT_TRUE(b.handle(Framing::Plain, swapped.data(), swapped.size()).bytes.empty());
}

// The library's frame layer (its own encoder and the library cipher) against
// the board over every framing, through the in-process transport.
class SimInproc : public ::testing::TestWithParam<int> {};

TEST_P(SimInproc, LibraryFrameLayerTalksToBoard) {
    const int32_t sn = 0x5A000000 + GetParam();
    Board b(sn, "VK2410", "4.7.1");
    vksim::attach_inproc(b, GetParam());
    uint8_t reply[300];
    uint32_t n = 0;
    ASSERT_EQ(frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 500), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), n), "4.7.1");

    // 13-byte payload (two cipher blocks on USB) and a long reply: I2C write then read back.
    const uint8_t w[] = {0, 0x50, 0, 0xE8, 3, 0, 0, 4, 0, 0x00, 0x10, 0xC0, 0xDE};
    ASSERT_EQ(frame_transfer(sn, VK_CMD_IIC, 1, w, sizeof w, reply, 1, &n, 500), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(reply[0], 0);
    const uint8_t wr[] = {0, 0x50, 0, 0xE8, 3, 0, 0, 2, 0, 200, 0, 0x00, 0x10};
    ASSERT_EQ(frame_transfer(sn, VK_CMD_IIC, 3, wr, sizeof wr, reply, sizeof reply, &n, 500), 0);
    ASSERT_EQ(n, 201u);
    EXPECT_EQ(reply[1], 0xC0);
    EXPECT_EQ(reply[2], 0xDE);
    EXPECT_EQ(reply[3], 0xFF);
    {
        std::lock_guard<std::mutex> g(b.mutex());
        EXPECT_EQ(b.state().last_payload, Bytes(wr, wr + sizeof wr));
    }
    vksim::detach_inproc(sn);
    EXPECT_EQ(frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 100),
              VK_ERR_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(AllFramings, SimInproc,
                         ::testing::Values(VK_DEV_USB, VK_DEV_NET, VK_DEV_SERIAL));

TEST(SimFaults, OneShotActsOnceOnMatchingCommandOnly) {
    Board b(77);
    b.faults().once(FaultKind::BadCrc, 0, 1);
    b.faults().once(FaultKind::Status, 1, 0, 0x80);
    // A heartbeat does not consume a switch that names no class.
    b.faults().once(FaultKind::NoReply);
    const Bytes hb = plain_request(0, 10, 0);
    EXPECT_FALSE(b.handle(Framing::Plain, hb.data(), hb.size()).bytes.empty());

    Bytes p;
    const Bytes fw = plain_request(0, 0, 0);
    EXPECT_TRUE(b.handle(Framing::Plain, fw.data(), fw.size()).bytes.empty());  // the NoReply
    EXPECT_EQ(ask(b, 0, 0), Bytes({'4', '.', '7', '.', '1'}));

    const Bytes model = plain_request(0, 0, 1);
    auto r = b.handle(Framing::Plain, model.data(), model.size());
    EXPECT_FALSE(plain_reply_payload(r.bytes, 0, 1, p));  // bad CRC, once
    EXPECT_EQ(ask(b, 0, 1), Bytes({'V', 'K', '2', '4', '1', '0'}));

    EXPECT_EQ(ask(b, 1, 0, {3, 1, 0}), Bytes{0x80});
    EXPECT_EQ(ask(b, 1, 0, {3, 1, 0}), Bytes{0x00});
    EXPECT_TRUE(b.faults().rules.empty());

    b.faults().always(FaultKind::Delay, 3, -1, 250);
    for (int i = 0; i < 2; ++i) {
        const Bytes req = plain_request(0, 3, 1, {0});
        EXPECT_EQ(b.handle(Framing::Plain, req.data(), req.size()).delay_ms, 250);
    }
    EXPECT_EQ(b.faults().rules.size(), 1u);
}

// Faults as the library's frame layer sees them, over the network framing.
TEST(SimFaults, FrameLayerSeesEachFault) {
    const int32_t sn = 4242;
    Board b(sn);
    vksim::attach_inproc(b, VK_DEV_NET);
    uint8_t reply[64];
    uint32_t n = 0;
    auto fw = [&](int timeout = 300) {
        return frame_transfer(sn, 0, 0, nullptr, 0, reply, sizeof reply, &n, timeout);
    };

    b.faults().once(FaultKind::Noise, -1, -1, 20);
    b.faults().once(FaultKind::ForeignFrame);
    EXPECT_EQ(fw(), 0);
    EXPECT_EQ(n, 5u);

    b.faults().add(FaultKind::BadCrc, 2);  // both attempts
    EXPECT_EQ(fw(), VK_ERR_FRAME_CRC);

    b.faults().add(FaultKind::OversizedLength, 2);
    EXPECT_EQ(fw(), VK_ERR_NO_MEMORY);

    const uint64_t before = b.frames_handled();
    b.faults().add(FaultKind::Ignore, 2);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fw(100), VK_ERR_FRAME_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_EQ(b.frames_handled(), before + 2);  // sent twice

    b.faults().once(FaultKind::CloseAfter);
    EXPECT_EQ(fw(), 0);
    EXPECT_EQ(fw(), 0);  // the dropped link costs one attempt, the retry gets through
    EXPECT_EQ(fw(), 0);
    vksim::detach_inproc(sn);
}

TEST(SimI2c, EepromPagesWrapAndReadsAreSequential) {
    Board b(1);
    // channel 0, address, time-out 1000, length, data
    auto write = [&](uint16_t addr, const Bytes &d) {
        Bytes p{0, uint8_t(addr),     uint8_t(addr >> 8),    0xE8, 3, 0,
                0, uint8_t(d.size()), uint8_t(d.size() >> 8)};
        return ask(b, 6, 1, cat(p, d));
    };
    auto read = [&](uint16_t addr, uint16_t len) {
        return ask(
            b, 6, 2,
            {0, uint8_t(addr), uint8_t(addr >> 8), 0xE8, 3, 0, 0, uint8_t(len), uint8_t(len >> 8)});
    };
    // 2-byte addressing, 32-byte pages: 4 bytes at 0x001E wrap to 0x0000.
    EXPECT_EQ(write(0x50, {0x00, 0x1E, 1, 2, 3, 4}), Bytes{0});
    EXPECT_EQ(write(0x50, {0x00, 0x1E}), Bytes{0});
    EXPECT_EQ(read(0x50, 3), (Bytes{0, 1, 2, 0xFF}));  // 0x1E, 0x1F, then 0x20 untouched
    EXPECT_EQ(write(0x50, {0x00, 0x00}), Bytes{0});
    EXPECT_EQ(read(0x50, 2), (Bytes{0, 3, 4}));
    EXPECT_EQ(read(0x50, 1), (Bytes{0, 0xFF}));  // the pointer went on to 0x0002
    // 1-byte addressing, 8-byte pages; reads wrap at the end of the memory.
    EXPECT_EQ(write(0x51, {0xFE, 0xAA, 0xBB, 0xCC}), Bytes{0});
    EXPECT_EQ(write(0x51, {0xFE}), Bytes{0});
    EXPECT_EQ(read(0x51, 3), (Bytes{0, 0xAA, 0xBB, 0xFF}));  // 0xFE, 0xFF, then 0x00
    EXPECT_EQ(write(0x51, {0xF8}), Bytes{0});
    EXPECT_EQ(read(0x51, 1), (Bytes{0, 0xCC}));  // 0xCC wrapped to the page start 0xF8
    // Nobody at 0x52: no acknowledge.
    EXPECT_EQ(read(0x52, 1), Bytes{0xFF});
}

TEST(SimBoard, CountersCountAndPwmPulsesRunDown) {
    Board b(2);
    EXPECT_EQ(ask(b, 8, 0, {1, 0, 0, 0}), Bytes{0});  // counter init, channel 1
    {
        std::lock_guard<std::mutex> g(b.mutex());
        b.state().counters[1].rate_per_s = 10000;
    }
    EXPECT_EQ(ask(b, 8, 1, {1}), Bytes{0});
    EXPECT_EQ(ask(b, 4, 0, cat(cat({2}, le32(100)), {0xF4, 1, 0, 0, 0})),
              Bytes{0});                                    // PWM 2 at 100 Hz
    EXPECT_EQ(ask(b, 4, 1, cat({2}, le32(50))), Bytes{0});  // 50 pulses
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    Bytes c1 = ask(b, 8, 3, {1});
    Bytes p1 = ask(b, 4, 7, {2});
    ASSERT_EQ(c1.size(), 5u);
    ASSERT_EQ(p1.size(), 5u);
    const uint32_t v1 = c1[1] | c1[2] << 8 | c1[3] << 16 | uint32_t(c1[4]) << 24;
    const uint32_t r1 = p1[1] | p1[2] << 8;
    EXPECT_GE(v1, 1000u);
    EXPECT_LT(r1, 50u);
    EXPECT_GT(r1, 0u);
    EXPECT_EQ(ask(b, 8, 2, {1}), Bytes{0});  // stop
    const Bytes c2 = ask(b, 8, 3, {1});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ask(b, 8, 3, {1}), c2);  // stopped counters hold
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ask(b, 4, 7, {2}), (Bytes{0, 0, 0, 0, 0}));
    std::lock_guard<std::mutex> g(b.mutex());
    EXPECT_FALSE(b.state().pwm[2].running);
}

// Class 8 carries counters and user data: the board tells them apart by shape.
TEST(SimBoard, CounterAndUserDataShareClass8) {
    Board b(3);
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ask(b, 8, 1, cat(cat(le32(1000), le32(9)), data)), Bytes{0});  // user data write
    EXPECT_EQ(ask(b, 8, 2, cat(le32(1000), le32(9))), cat({0}, data));       // user data read
    EXPECT_EQ(ask(b, 8, 1, {0, 1, 2, 3}), (Bytes{0, 0, 0, 0}));              // counters 0..3 start
    EXPECT_EQ(ask(b, 8, 2, cat(le32(4090), le32(9))), Bytes{0xFF});          // past the end
    EXPECT_EQ(ask(b, 8, 0, {0}), Bytes{0});                                  // erase
    EXPECT_EQ(ask(b, 8, 2, cat(le32(1000), le32(2))), (Bytes{0, 0xFF, 0xFF}));
    std::lock_guard<std::mutex> g(b.mutex());
    EXPECT_TRUE(b.state().counters[3].running);
}

TEST(SimBoard, PowerOnStoreSurvivesResetAndFactoryDefaultsRestore) {
    Board b(4);
    EXPECT_EQ(ask(b, 2, 7, {5, 0x19}), Bytes{0});     // pin 5: output, pull down, high
    EXPECT_EQ(ask(b, 2, 5, {0x2C, 0x01}), Bytes{0});  // power-on level 300
    EXPECT_EQ(ask(b, 1, 0, {5, 0, 0}), Bytes{0});     // now an input
    EXPECT_EQ(ask(b, 0, 6), Bytes{0});                // reset
    EXPECT_EQ(ask(b, 1, 3, {5}), (Bytes{0, 1}));      // output latch from the store
    EXPECT_EQ(ask(b, 2, 8, {5}), (Bytes{0, 5, 0x19}));
    EXPECT_EQ(ask(b, 2, 6), (Bytes{0, 0x01, 0x2C}));
    EXPECT_EQ(ask(b, 0, 8), (Bytes{0, 0x2C, 0x01}));  // the level in force after reset
    EXPECT_EQ(ask(b, 2, 9), Bytes{0});
    EXPECT_EQ(ask(b, 2, 8, {5}), (Bytes{0, 5, 0x00}));
    std::lock_guard<std::mutex> g(b.mutex());
    EXPECT_EQ(b.state().resets, 1u);
}

TEST(SimBoard, BootLoaderVerifiesImageCrcBeforeStartingIt) {
    Board b(5);
    Bytes image(300);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    EXPECT_EQ(ask(b, 9, 1, cat(le32(0), {1, 2})), Bytes{1});  // not in boot mode
    EXPECT_EQ(ask(b, 9, 0), Bytes{0});
    for (size_t off = 0; off < image.size(); off += 128) {
        const size_t len = std::min<size_t>(128, image.size() - off);
        EXPECT_EQ(
            ask(b, 9, 1,
                cat(le32(uint32_t(off)), Bytes(image.begin() + off, image.begin() + off + len))),
            Bytes{0});
    }
    const uint32_t crc = vksim::crc32_ieee(image.data(), image.size());
    EXPECT_EQ(ask(b, 0, 0), Bytes({'4', '.', '0', '.', '2'}));  // the boot loader's version
    EXPECT_EQ(ask(b, 9, 3, cat(le32(300), le32(crc ^ 1))), Bytes{1});
    EXPECT_EQ(ask(b, 9, 2), Bytes{1});                             // a failed image is not started
    EXPECT_EQ(ask(b, 9, 3, cat(le32(301), le32(crc))), Bytes{1});  // longer than written
    EXPECT_EQ(ask(b, 9, 3, cat(le32(300), le32(crc))), Bytes{0});
    EXPECT_EQ(ask(b, 9, 2), Bytes{0});
    EXPECT_EQ(ask(b, 0, 0), Bytes({'4', '.', '7', '.', '1'}));
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(vksim::crc32_ieee(check, 9), 0xCBF43926u);
}

TEST(SimFraming, SplitterSkipsGarbageAndWaitsForWholeFrames) {
    vksim::FrameSplitter s(Framing::Plain);
    const Bytes a = plain_request(0, 1, 2, {3, 4});
    const Bytes b = plain_request(2, 0, 5);
    Bytes stream{0x00, 0x13, 0x37};
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    Bytes f;
    s.feed(stream.data(), 5);
    EXPECT_FALSE(s.next(f));
    s.feed(stream.data() + 5, stream.size() - 5);
    ASSERT_TRUE(s.next(f));
    EXPECT_EQ(f, a);
    ASSERT_TRUE(s.next(f));
    EXPECT_EQ(f, b);
    EXPECT_FALSE(s.next(f));
}

TEST(SimFraming, SplitterResyncsAfterAFalseStartByte) {
    // A stray 0xFA whose "length" covers the real request must not swallow it.
    vksim::FrameSplitter s(Framing::Plain);
    const Bytes a = plain_request(0, 1, 2, {3, 4});
    Bytes stream{0xFA, 0x00, 0x01, 0x02, 0x00, 0x01};
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), 8, 0x00);  // enough bytes to cover any false length
    s.feed(stream.data(), stream.size());
    Bytes f;
    ASSERT_TRUE(s.next(f));
    EXPECT_EQ(f, a);
}

// Every handler copes with any payload: a well-formed reply (or none), never a
// read past the request. Run under the sanitizers this catches unchecked lengths.
TEST(SimBoard, HandlersCopeWithArbitraryPayloads) {
    Board b(6);
    uint32_t seed = 12345;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 4000; ++round) {
        const uint8_t cls = uint8_t(rnd() % 15), sub = uint8_t(rnd() % 24);
        size_t n = rnd() % 40;
        if (round % 7 == 0) n = rnd() % 1200;
        Bytes p(n);
        for (auto &x : p) x = uint8_t(rnd() % 4 == 0 ? 0 : rnd());
        // Now and then make an embedded length field agree with the payload.
        if (n >= 9 && round % 3 == 0) {
            p[7] = uint8_t(n - 9);
            p[8] = uint8_t((n - 9) >> 8);
            p[1] = uint8_t(rnd() % 2 ? (n - 5) : (n - 8));
            p[2] = p[3] = p[4] = 0;
        }
        if (cls == 10 && sub == 0) continue;
        const Bytes req = plain_request(0, cls, sub, p);
        const auto r = b.handle(Framing::Plain, req.data(), req.size());
        Bytes payload;
        ASSERT_TRUE(plain_reply_payload(r.bytes, cls, sub, payload))
            << int(cls) << "/" << int(sub) << " n=" << n;
        if (cls == 0 && sub == 6) continue;
        EXPECT_FALSE(payload.empty() && !(cls == 0 && sub <= 1)) << int(cls) << "/" << int(sub);
    }
    // USB frames with a valid CRC around random bodies: the deciphered pad count
    // is mostly nonsense and must be refused, never used.
    for (int round = 0; round < 2000; ++round) {
        const size_t l = 10 + 8 * (rnd() % 6);
        Bytes f{0xFA, 0xFB, uint8_t(l >> 8), uint8_t(l)};
        for (size_t i = 0; i < l; ++i) f.push_back(uint8_t(rnd()));
        const uint16_t crc = CRC16MODBUS_Calc(f.data(), uint32_t(f.size()));
        f.push_back(uint8_t(crc >> 8));
        f.push_back(uint8_t(crc));
        const auto r = b.handle(Framing::Usb, f.data(), f.size());
        if (!r.bytes.empty()) {
            ASSERT_GE(r.bytes.size(), 16u);
            EXPECT_EQ(r.bytes[0], 0xFA);
            EXPECT_EQ(r.bytes[1], 0xFB);
            EXPECT_EQ(r.bytes.size(), size_t((r.bytes[2] << 8 | r.bytes[3]) + 6));
        }
    }
}

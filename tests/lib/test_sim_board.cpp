// Tests of the board simulator itself: its framing against fixed wire bytes and
// the library's frame layer, and the board behaviours other tests rely on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"
#include "dev_list.h"
#include "encrypt.h"
#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_netns.h"
#include "sim_serial.h"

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

// ---------------------------------------------------------------------------
// The simulator must refuse what a board refuses, and deliver replies as the
// real link does, so that a library fault shows up instead of being smoothed
// over.
// ---------------------------------------------------------------------------

namespace {

// A USB request frame whose body is `b_len` bytes of cipher blocks (B), the
// padding filled with `pad_fill`; the board's own rule is B = N + 3 rounded up.
Bytes usb_request(Board &b, uint8_t cls, uint8_t sub, const Bytes &p, size_t b_len,
                  uint8_t pad_fill = 0) {
    const size_t l = b_len + 2;
    Bytes f(l + 6, 0);
    f[0] = 0xFA;
    f[1] = 0xFB;
    f[2] = static_cast<uint8_t>(l >> 8);
    f[3] = static_cast<uint8_t>(l);
    uint8_t *body = f.data() + 4;
    body[3] = cls;
    body[4] = sub;
    std::copy(p.begin(), p.end(), body + 5);
    for (size_t i = 5 + p.size(); i < l; ++i) body[i] = pad_fill;
    encrypt(body, static_cast<int>(p.size()), static_cast<uint32_t>(l), b.usb_key());
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(l + 4));
    f[4 + l] = static_cast<uint8_t>(crc >> 8);
    f[5 + l] = static_cast<uint8_t>(crc);
    return f;
}

// I2C write-then-read of `count` bytes from the EEPROM at 0x50: a reply
// payload of count + 1 bytes, so its USB frame is round8(count + 4) + 8 bytes.
Bytes i2c_read_payload(uint8_t count) {
    return {0, 0x50, 0, 0xE8, 3, 0, 0, 2, 0, count, 0, 0x00, 0x10};
}

}  // namespace

TEST(SimFraming, UsbRequestsWithPaddingOtherThanTheRuleAreDropped) {
    Board b(0x1234567);
    const Bytes fw{};
    struct Case {
        const char *name;
        size_t b_len;
        uint8_t fill;
        bool answered;
    } cases[] = {
        {"B = N + 3 rounded up", 8, 0x00, true},
        {"one cipher block too many", 16, 0x00, false},
        {"padding not zero", 8, 0x5A, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes req = usb_request(b, 0, 0, fw, c.b_len, c.fill);
        EXPECT_EQ(!b.handle(Framing::Usb, req.data(), req.size()).bytes.empty(), c.answered);
    }
}

// The in-process transport reads a USB reply the way one bulk IN transfer of
// 64-byte packets does: a packet that does not fit the buffer ends the
// transfer with libusb's overflow (code - 1000) and the reply is lost; a
// buffer filled at a packet boundary leaves the rest for the next read.
TEST(SimInprocUsb, BulkInDeliversPacketsAndOverflowsLikeTheBus) {
    const int32_t sn = 0x5A0000F1;
    Board b(sn);
    vk_device_t *dev = vksim::attach_inproc(b, VK_DEV_USB);
    ASSERT_NE(dev, nullptr);
    struct Case {
        const char *name;
        uint8_t count;  // bytes read from the EEPROM: a frame of round8(count + 4) + 8
        uint32_t cap;
        int rc;
        uint32_t got;
        int next_rc;  // the read after it
        uint32_t next_got;
    } cases[] = {
        {"reply fits", 200, 300, 0, 216, -1007, 0},
        {"packet overflows the buffer", 200, 100, -1008, 64, -1007, 0},
        {"buffer full on a packet boundary", 200, 128, 0, 128, 0, 88},
        {"one full packet, then its zero-length packet", 49, 64, 0, 64, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes req = usb_request(b, VK_CMD_IIC, 3, i2c_read_payload(c.count), 16);
        uint32_t written = 0;
        std::lock_guard<std::recursive_mutex> lk(dev->lock);
        ASSERT_EQ(
            dev->ops->write(dev, req.data(), static_cast<uint32_t>(req.size()), &written, 100), 0);
        Bytes buf(400);
        uint32_t got = 0;
        EXPECT_EQ(dev->ops->read(dev, buf.data(), c.cap, &got, 100), c.rc);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(dev->ops->read(dev, buf.data(), 300, &got, 30), c.next_rc);
        EXPECT_EQ(got, c.next_got);
    }

    // Through the frame layer: a reply far beyond the caller's capacity fails
    // every attempt with the overflow and leaves nothing behind for the next
    // exchange.
    uint8_t reply[64];
    uint32_t n = 0;
    const Bytes big = i2c_read_payload(200);
    EXPECT_EQ(frame_transfer(sn, VK_CMD_IIC, 3, big.data(), static_cast<int>(big.size()), reply, 1,
                             &n, 100),
              -1008);
    const uint64_t before = b.frames_handled();
    ASSERT_EQ(frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 100), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), n), "4.7.1");
    EXPECT_EQ(b.frames_handled(), before + 1) << "answered at the first attempt";
    vksim::detach_inproc(sn);
}

// A board reads each bulk OUT transfer as one request, and a plain frame only
// on its own link byte: the in-process transport must not mend a request the
// board would never see.
TEST(SimInprocFraming, RequestsABoardWouldNotReadGetNoReply) {
    const auto usb_fw = [](Board &b) { return usb_request(b, 0, 0, {}, 8); };
    struct Case {
        const char *name;
        int type;
        std::function<Bytes(Board &)> frame;
        bool split;  // written in two halves
        bool answered;
        uint64_t frames;  // frames the board was handed
    } cases[] = {
        {"USB frame in one write", VK_DEV_USB, usb_fw, false, true, 1},
        {"USB frame split over two writes", VK_DEV_USB, usb_fw, true, false, 2},
        {"network frame, link 0", VK_DEV_NET, [](Board &) { return plain_request(0, 0, 0); }, false,
         true, 1},
        {"network frame split over two writes", VK_DEV_NET,
         [](Board &) { return plain_request(0, 0, 0); }, true, true, 1},
        {"network frame with the serial link byte", VK_DEV_NET,
         [](Board &) { return plain_request(2, 0, 0); }, false, false, 0},
        {"serial frame, link 2", VK_DEV_SERIAL, [](Board &) { return plain_request(2, 0, 0); },
         false, true, 1},
        {"serial frame with the network link byte", VK_DEV_SERIAL,
         [](Board &) { return plain_request(0, 0, 0); }, false, false, 0},
    };
    int32_t sn = 0x5A0000A0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b(++sn);
        vk_device_t *dev = vksim::attach_inproc(b, c.type);
        ASSERT_NE(dev, nullptr);
        const Bytes req = c.frame(b);
        uint32_t written = 0, got = 0;
        Bytes buf(128);
        int rc;
        {
            std::lock_guard<std::recursive_mutex> lk(dev->lock);
            const uint32_t first = static_cast<uint32_t>(c.split ? req.size() / 2 : req.size());
            ASSERT_EQ(dev->ops->write(dev, req.data(), first, &written, 100), 0);
            if (c.split) {
                ASSERT_EQ(dev->ops->write(dev, req.data() + first,
                                          static_cast<uint32_t>(req.size()) - first, &written, 100),
                          0);
            }
            rc = dev->ops->read(dev, buf.data(), static_cast<uint32_t>(buf.size()), &got, 50);
        }
        EXPECT_EQ(got > 0, c.answered) << "rc " << rc;
        EXPECT_EQ(b.frames_handled(), c.frames);
        vksim::detach_inproc(b.sn());
    }
}

namespace {

// A loopback address of this process's own, so parallel test programs never
// share a port.
std::string own_loopback() {
    const unsigned p = static_cast<unsigned>(::getpid());
    return "127.91." + std::to_string((p >> 8) & 0xFF) + "." + std::to_string(2 + (p & 0xFF) % 250);
}

// Bytes that arrive on `fd` within `ms` milliseconds.
Bytes drain(int fd, int ms) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

}  // namespace

// The network and serial fronts read only frames of their own link byte.
TEST(SimFronts, EachFrontAnswersOnlyItsOwnLinkByte) {
    Board b(0x5A0000C1);
    {
        vksim::NetFront front;
        vksim::NetBoardOptions o;
        o.ip = own_loopback();
        o.tcp_port = 0;
        ASSERT_TRUE(front.add(b, o)) << o.ip;
        front.start();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(front.tcp_port(b.sn()));
        ASSERT_EQ(inet_pton(AF_INET, o.ip.c_str(), &a.sin_addr), 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        const Bytes serial_fw = plain_request(2, 0, 0), net_fw = plain_request(0, 0, 0);
        ASSERT_EQ(::write(fd, serial_fw.data(), serial_fw.size()), ssize_t(serial_fw.size()));
        EXPECT_TRUE(drain(fd, 150).empty());
        ASSERT_EQ(::write(fd, net_fw.data(), net_fw.size()), ssize_t(net_fw.size()));
        Bytes payload;
        EXPECT_TRUE(plain_reply_payload(drain(fd, 150), 0, 0, payload));
        EXPECT_EQ(payload, Bytes({'4', '.', '7', '.', '1'}));
        ::close(fd);
        front.stop();
    }
    {
        vksim::SerialFront front(b);
        ASSERT_TRUE(front.ok());
        const int fd = ::open(front.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CRTSCTS);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        const Bytes net_fw = plain_request(0, 0, 0), serial_fw = plain_request(2, 0, 0);
        ASSERT_EQ(::write(fd, net_fw.data(), net_fw.size()), ssize_t(net_fw.size()));
        EXPECT_TRUE(drain(fd, 150).empty());
        ASSERT_EQ(::write(fd, serial_fw.data(), serial_fw.size()), ssize_t(serial_fw.size()));
        const Bytes r = drain(fd, 150);
        ASSERT_EQ(r.size(), 13u);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{0xFB, 0x02, 0x00, 0x00, 0x00, 0x05}));
        ::close(fd);
    }
}

// vksim's command line: bad input ends with exit code 2 and a line that names
// the fault; good input runs.
TEST(SimProgram, CommandLineErrorsAreNamed) {
    struct Case {
        const char *args;
        int exit_code;
        const char *says;
    } cases[] = {
        {"--boards abc", 2, "--boards takes a number of boards from 1 to 64, not 'abc'"},
        {"--boards 5x", 2, "not '5x'"},
        {"--boards 0", 2, "not '0'"},
        {"--boards", 2, "option --boards needs a value"},
        {"--sn 99999999999", 2, "--sn takes a 32-bit signed serial number"},
        {"--sn 2147483647 --boards 2", 2, "leave the 32-bit range"},
        {"--tcp-port 70000 --net 127.0.0.1", 2, "--tcp-port takes a port"},
        {"--hbt -1", 2, "--hbt takes seconds"},
        {"--net 1.2.3", 2, "--net takes an IPv4 address"},
        {"--net 127.0.0.255 --boards 2", 2, "leaves no room for 2 board address(es)"},
        {"--model 0123456789abcdefg", 2, "--model takes a text of 1 to 15 characters"},
        {"--broadcast", 2, "--broadcast needs --net"},
        {"--frobnicate", 2, "unknown option '--frobnicate'"},
        {"--check --boards 2 --sn -5", 0, "board -4: firmware query rc 0"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Off loopback the program serves only inside the private test network.
    if (!vksim::in_private_test_network())
        all.push_back(
            {"--net 10.213.7.2 --broadcast", 2, "run it inside the private test network"});
    for (const Case &c : all) {
        SCOPED_TRACE(c.args);
        // Bounded: a program that took bad input and went on serving is ended.
        const std::string cmd = "timeout -s KILL 5 " + std::string(VK_TEST_BUILD_DIR) +
                                "/tests/sim/vksim " + c.args + " </dev/null 2>&1";
        FILE *p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        const int status = ::pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.exit_code == 2) {
            EXPECT_EQ(out.find(", firmware "), std::string::npos) << "no board made";
        }
    }
}

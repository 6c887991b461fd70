// The frame layer over the simulated board (in-process transport) and, for
// transport codes the board cannot produce, over a small scripted link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dev_list.h"
#include "encrypt.h"
#include "frame.h"
#include "idebug.h"
#include "libvelkorin.h"
#include "netdev.h"
#include "sim_board.h"
#include "sim_transport_ops.h"
#include "vk_ref_cipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- a scripted link ----------------------------------------------------------

struct ReadStep {
    int rc = 0;
    Bytes bytes;
    int sleep_ms = 0;
};

struct Fake {
    vk_device_t dev;
    std::vector<Bytes> writes;
    std::vector<int> read_timeouts;
    std::deque<ReadStep> reads;
    std::function<void(Fake &, const Bytes &)> on_write;  // queues the reply to a request
    int write_rc = 0;
    int open_rc = 0, close_rc = 0, prepare_rc = 0;
    int opens = 0, closes = 0, prepares = 0;
    int idle_rc = 0;  // what a read with nothing queued returns after waiting its time-out
};

Fake *g_fake = nullptr;

int f_open(vk_device_t *) { return ++g_fake->opens, g_fake->open_rc; }
int f_close(vk_device_t *) { return ++g_fake->closes, g_fake->close_rc; }
int f_prepare(vk_device_t *) { return ++g_fake->prepares, g_fake->prepare_rc; }
int f_write(vk_device_t *, const uint8_t *buf, uint32_t len, uint32_t *written, int) {
    Bytes frame(buf, buf + len);
    g_fake->writes.push_back(frame);
    if (g_fake->write_rc < 0) return g_fake->write_rc;
    if (g_fake->on_write) g_fake->on_write(*g_fake, frame);
    if (written) *written = len;
    return 0;
}
int f_read(vk_device_t *, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms) {
    *got = 0;
    g_fake->read_timeouts.push_back(timeout_ms);
    if (g_fake->reads.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return g_fake->idle_rc;
    }
    ReadStep st = g_fake->reads.front();
    g_fake->reads.pop_front();
    if (st.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(st.sleep_ms));
    if (st.rc < 0) return st.rc;
    size_t n = std::min<size_t>(cap, st.bytes.size());
    std::memcpy(buf, st.bytes.data(), n);
    if (n < st.bytes.size()) {  // the rest stays for the next read
        ReadStep rest;
        rest.bytes.assign(st.bytes.begin() + long(n), st.bytes.end());
        g_fake->reads.push_front(rest);
    }
    *got = uint32_t(n);
    return 0;
}

class FrameScripted : public ::testing::Test {
  protected:
    void SetUp() override { g_fake = &fake_; }
    void TearDown() override {
        encrypt_set_random_source(nullptr, nullptr);
        idebug_set_log_cb(nullptr);
        idebug_set_log_level(0);
        g_fake = nullptr;
    }
    vk_device_t *link(int type, int32_t sn = 4660) {
        fake_.dev.sn = sn;
        fake_.dev.type = type;
        fake_ops_ = *vksim::transport_ops(type);
        fake_ops_.open = f_open;
        fake_ops_.close = f_close;
        fake_ops_.wr_prepare = type == VK_DEV_SERIAL ? f_prepare : nullptr;
        fake_ops_.write = f_write;
        fake_ops_.read = f_read;
        fake_.dev.ops = &fake_ops_;
        return &fake_.dev;
    }
    Fake fake_;
    vk_dev_ops_t fake_ops_{};
};

Bytes plain(uint8_t start, uint8_t link, uint8_t cls, uint8_t sub, const Bytes &p, bool low_first) {
    Bytes f{start, link, cls, sub, uint8_t(p.size() >> 8), uint8_t(p.size())};
    f.insert(f.end(), p.begin(), p.end());
    uint16_t c = vkref::crc16(f.data(), f.size());
    if (low_first) {
        f.push_back(uint8_t(c));
        f.push_back(uint8_t(c >> 8));
    } else {
        f.push_back(uint8_t(c >> 8));
        f.push_back(uint8_t(c));
    }
    return f;
}

std::mutex log_mu;
std::vector<std::string> log_lines;
int collect(int, const char *line) {
    std::lock_guard<std::mutex> lk(log_mu);
    log_lines.push_back(line);
    return 0;
}
void start_log_capture() {
    {
        std::lock_guard<std::mutex> lk(log_mu);
        log_lines.clear();
    }
    idebug_set_log_cb(collect);
    idebug_set_log_level(4);
}
int count_lines(const std::string &needle) {
    std::lock_guard<std::mutex> lk(log_mu);
    int n = 0;
    for (auto &l : log_lines) n += l.find(needle) != std::string::npos;
    return n;
}

struct Fixed {
    uint8_t r0, r1;
};
void fixed_source(uint8_t *r0, uint8_t *r1, void *u) {
    *r0 = static_cast<Fixed *>(u)->r0;
    *r1 = static_cast<Fixed *>(u)->r1;
}

}  // namespace

// --- plain framing on the scripted link ----------------------------------------

TEST_F(FrameScripted, RequestFramesMatchTheExamples) {
    // Heartbeat to a network board; both serial-link identification queries.
    struct Case {
        int type;
        uint8_t cls, sub;
        Bytes want;
    };
    const Case cases[] = {
        {VK_DEV_NET, 10, 0, {0xFA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x99, 0x17}},
        {VK_DEV_SERIAL, 0, 1, {0xFA, 0x02, 0x00, 0x01, 0x00, 0x00, 0x3C, 0x41}},
        {VK_DEV_SERIAL, 0, 5, {0xFA, 0x02, 0x00, 0x05, 0x00, 0x00, 0x7D, 0x80}},
    };
    for (const auto &c : cases) {
        fake_.writes.clear();
        vk_device_t *d = link(c.type);
        uint8_t reply[8];
        uint32_t n = 99;
        EXPECT_EQ(frame_comm_transfer(d, c.cls, c.sub, nullptr, 0, reply, 8, &n, 30),
                  VK_ERR_FRAME_TIMEOUT);
        ASSERT_EQ(fake_.writes.size(), 2u);  // sent again after the silent first attempt
        EXPECT_EQ(fake_.writes[0], c.want);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(fake_.prepares, 4);  // the serial link purges before each write
}

TEST_F(FrameScripted, HeartbeatReplyAndCrcInEitherOrder) {
    struct Case {
        int type;
        bool low_first;
        uint8_t start;
    };
    const Case cases[] = {{VK_DEV_NET, false, 0xFA},
                          {VK_DEV_NET, true, 0xFB},
                          {VK_DEV_SERIAL, true, 0xFB},
                          {VK_DEV_SERIAL, false, 0xFA}};
    for (const auto &c : cases) {
        vk_device_t *d = link(c.type);
        uint8_t lk = c.type == VK_DEV_SERIAL ? 0x02 : 0x00;
        fake_.reads = {{0, plain(c.start, lk, 10, 0, {0x00}, c.low_first)}};
        uint8_t reply[4] = {0xEE};
        uint32_t n = 0;
        EXPECT_EQ(frame_comm_transfer(d, 10, 0, nullptr, 0, reply, 4, &n, 200), 0);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(reply[0], 0x00);
    }
    // The example reply itself, byte for byte.
    vk_device_t *d = link(VK_DEV_NET);
    fake_.reads = {{0, {0xFA, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x9E, 0xD8}}};
    uint8_t reply[1];
    uint32_t n = 0;
    EXPECT_EQ(frame_comm_transfer(d, 10, 0, nullptr, 0, reply, 1, &n, 200), 0);
    EXPECT_EQ(n, 1u);
}

TEST_F(FrameScripted, ZeroLengthReplyCompletesAfterItsCrc) {
    vk_device_t *d = link(VK_DEV_NET);
    fake_.reads = {{0, plain(0xFA, 0, 4, 2, {}, false)}};
    uint32_t n = 7;
    EXPECT_EQ(frame_comm_transfer(d, 4, 2, nullptr, 0, nullptr, 0, &n, 200), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fake_.writes.size(), 1u);
}

TEST_F(FrameScripted, ByteAtATimeAndLinkByteMismatch) {
    vk_device_t *d = link(VK_DEV_NET);
    // A reply for the serial link byte is not ours; the right one follows, fed
    // one byte per read.
    Bytes wrong = plain(0xFA, 0x02, 1, 1, {5}, false);
    Bytes good = plain(0xFA, 0x00, 1, 1, {1, 2, 3}, false);
    for (uint8_t b : wrong) fake_.reads.push_back({0, {b}});
    for (uint8_t b : good) fake_.reads.push_back({0, {b}});
    uint8_t reply[3];
    uint32_t n = 0;
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 3, &n, 500), 0);
    EXPECT_EQ(Bytes(reply, reply + n), (Bytes{1, 2, 3}));
}

TEST_F(FrameScripted, ConnectionCodesStopAtOnceOthersRetryOnce) {
    start_log_capture();
    // A TCP send failure ends the exchange without a second frame.
    vk_device_t *d = link(VK_DEV_NET);
    fake_.write_rc = VK_ERR_NET_SEND;  // -13108
    uint8_t reply[4];
    uint32_t n = 0;
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), VK_ERR_NET_SEND);
    EXPECT_EQ(fake_.writes.size(), 1u);
    EXPECT_EQ(count_lines("retry: "), 0);

    // The same for a read that reports a connection code.
    fake_.write_rc = 0;
    fake_.writes.clear();
    fake_.reads = {{VK_ERR_NET_SOCKET, {}}};
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), VK_ERR_NET_SOCKET);
    EXPECT_EQ(fake_.writes.size(), 1u);

    // A failed receive (-13109) is retried once, with the retry logged.
    fake_.writes.clear();
    fake_.reads = {{VK_ERR_NET_RECV, {}}, {VK_ERR_NET_RECV, {}}};
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), VK_ERR_NET_RECV);
    EXPECT_EQ(fake_.writes.size(), 2u);
    EXPECT_EQ(count_lines("[frame_comm_transfer] retry: 1\n"), 1);

    // A failing purge of the serial link is retried like a failed write.
    vk_device_t *s = link(VK_DEV_SERIAL);
    fake_.writes.clear();
    fake_.prepare_rc = -14006;
    EXPECT_EQ(frame_comm_transfer(s, 1, 1, nullptr, 0, reply, 4, &n, 100), -14006);
    EXPECT_EQ(fake_.prepares, 2);
    EXPECT_TRUE(fake_.writes.empty());
}

TEST_F(FrameScripted, ReadsWaitOnlyForTheTimeLeft) {
    vk_device_t *d = link(VK_DEV_NET);
    // A stream of noise, one byte every 40 ms: the exchange must end near its
    // deadline, each read asked to wait no longer than what is left.
    for (int i = 0; i < 200; ++i) fake_.reads.push_back({0, {0x55}, 40});
    uint8_t reply[4];
    uint32_t n = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 300), VK_ERR_FRAME_TIMEOUT);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 2 * 300 + 200);
    ASSERT_GE(fake_.read_timeouts.size(), 6u);
    // Within the first attempt the allowance shrinks as time passes.
    EXPECT_LE(fake_.read_timeouts[0], 300);
    EXPECT_LT(fake_.read_timeouts[4], fake_.read_timeouts[0] - 100);
    EXPECT_EQ(fake_.writes.size(), 2u);
}

TEST_F(FrameScripted, NoiseAndForeignFramesBeyondTheOldBufferStillSucceed) {
    vk_device_t *d = link(VK_DEV_SERIAL);
    // Far more bytes before the reply than capacity + 8.
    Bytes pre(300, 0x33);
    for (int i = 0; i < 5; ++i) {
        Bytes f = plain(0xFB, 0x02, 7, 4, Bytes(20, uint8_t(i)), true);
        pre.insert(pre.end(), f.begin(), f.end());
    }
    Bytes good = plain(0xFB, 0x02, 1, 1, {9}, true);
    pre.insert(pre.end(), good.begin(), good.end());
    fake_.reads = {{0, pre}};
    uint8_t reply[1];
    uint32_t n = 0;
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 1, &n, 300), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(reply[0], 9);
    EXPECT_EQ(fake_.writes.size(), 1u);
}

// A foreign frame whose data holds a reply-shaped frame comes in two reads:
// the forged reply is whole before the foreign frame is, yet the search that
// went on behind the unfinished frame holds it only while the link is quiet.
// The rest follows at once, the foreign frame proves valid, and the real
// reply behind it is taken.
TEST_F(FrameScripted, ReplyInsideAForeignFrameStillComingIsNotTaken) {
    vk_device_t *d = link(VK_DEV_NET);
    const Bytes forged = plain(0xFA, 0x00, 1, 1, {7}, false);
    const Bytes carrier = plain(0xFA, 0x00, 3, 1, forged, false);
    const Bytes good = plain(0xFA, 0x00, 1, 1, {9}, false);
    Bytes first(carrier.begin(), carrier.end() - 2);  // all but the carrier's CRC
    Bytes rest(carrier.end() - 2, carrier.end());
    rest.insert(rest.end(), good.begin(), good.end());
    fake_.reads = {{0, first}, {0, rest, 5}};
    uint8_t reply[1] = {0};
    uint32_t n = 0;
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 1, &n, 300), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(reply[0], 9);
    EXPECT_EQ(fake_.writes.size(), 1u);
}

// A long reply is checked piece by piece as it arrives: a byte broken in a
// piece that came early still fails the check of the whole, behind noise and
// a foreign frame as well; the unbroken reply comes out whole.
TEST_F(FrameScripted, LongReplyInPiecesIsCheckedWhole) {
    vk_device_t *d = link(VK_DEV_NET);
    Bytes payload(5000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13 + 1);
    const Bytes good = plain(0xFA, 0, 5, 2, payload, false);
    const Bytes foreign = plain(0xFA, 0, 1, 1, {9, 9}, false);
    struct Case {
        const char *what;
        Bytes before;
        long broken;  // offset in the reply's frame of a flipped byte, -1: none
        int rc;
    };
    const Case cases[] = {
        {"whole", {}, -1, 0},
        {"broken early", {}, 100, VK_ERR_FRAME_CRC},
        {"first data byte broken", {}, 6, VK_ERR_FRAME_CRC},
        {"behind noise and a foreign frame", foreign, -1, 0},
        {"broken behind noise", foreign, 1500, VK_ERR_FRAME_CRC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream = {0x00, 0xFB};
        stream.insert(stream.end(), c.before.begin(), c.before.end());
        Bytes frame = good;
        if (c.broken >= 0) frame[size_t(c.broken)] ^= 0x40;
        stream.insert(stream.end(), frame.begin(), frame.end());
        fake_.reads.clear();
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (size_t at = 0; at < stream.size(); at += 700) {
                const size_t n = std::min<size_t>(700, stream.size() - at);
                fake_.reads.push_back(
                    {0, Bytes(stream.begin() + long(at), stream.begin() + long(at + n))});
            }
        }
        Bytes reply(payload.size());
        uint32_t n = 0;
        EXPECT_EQ(
            frame_comm_transfer(d, 5, 2, nullptr, 0, reply.data(), int(reply.size()), &n, 200),
            c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(n, payload.size());
            EXPECT_EQ(reply, payload);
        }
    }
}

TEST_F(FrameScripted, OversizedLengthAndBadCrc) {
    start_log_capture();
    vk_device_t *d = link(VK_DEV_NET);
    uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t n = 0;
    // A length field above the capacity: -1 on both attempts, nothing copied.
    fake_.reads = {{0, plain(0xFA, 0, 1, 1, Bytes(5, 1), false)},
                   {0, plain(0xFA, 0, 1, 1, Bytes(5, 1), false)}};
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), VK_ERR_NO_MEMORY);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reply[0], 0xEE);
    EXPECT_EQ(count_lines("[frame_comm_transfer] error: -1\n"), 2);

    // A bad CRC is retried; a good second reply wins.
    Bytes bad = plain(0xFA, 0, 1, 1, {1}, false);
    bad.back() ^= 1;
    fake_.writes.clear();
    fake_.reads = {{0, bad}, {0, plain(0xFA, 0, 1, 1, {2}, false)}};
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), 0);
    EXPECT_EQ(reply[0], 2);
    EXPECT_EQ(fake_.writes.size(), 2u);
    fake_.reads = {{0, bad}, {0, bad}};
    EXPECT_EQ(frame_comm_transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 100), VK_ERR_FRAME_CRC);
}

TEST_F(FrameScripted, InvalidArgumentsSendNothing) {
    for (int type : {VK_DEV_NET, VK_DEV_USB}) {
        vk_device_t *d = link(type);
        uint8_t buf[8] = {};
        uint32_t n = 0;
        auto call = [&](const uint8_t *p, int len, uint8_t *r, int cap, uint32_t *out) {
            return type == VK_DEV_USB ? UsbFrame_Transfer(d, 1, 1, p, len, r, cap, out, 50)
                                      : frame_comm_transfer(d, 1, 1, p, len, r, cap, out, 50);
        };
        EXPECT_EQ(call(buf, -1, buf, 8, &n), VK_ERR_PARAM);
        EXPECT_EQ(call(buf, 1, buf, -1, &n), VK_ERR_PARAM);
        EXPECT_EQ(call(nullptr, 3, buf, 8, &n), VK_ERR_PARAM);
        EXPECT_EQ(call(buf, 0, nullptr, 8, &n), VK_ERR_PARAM);
        EXPECT_EQ(call(buf, 0, buf, 8, nullptr), VK_ERR_PARAM);
        Bytes big(70000);
        EXPECT_EQ(call(big.data(), 65536, buf, 8, &n), VK_ERR_PARAM);
        if (type == VK_DEV_USB) {
            // The USB length field also carries the cipher's header and padding.
            EXPECT_EQ(call(big.data(), 65526, buf, 8, &n), VK_ERR_PARAM);
        }
        EXPECT_TRUE(fake_.writes.empty());
        EXPECT_EQ(fake_.opens, 0);
    }
    uint8_t buf[4];
    uint32_t n = 0;
    EXPECT_EQ(frame_transfer(4660, 1, 1, buf, -5, buf, 4, &n, 50), VK_ERR_PARAM);
    EXPECT_EQ(frame_transfer(4660, 1, 1, nullptr, 2, buf, 4, &n, 50), VK_ERR_PARAM);
}

// --- USB framing on the scripted link -------------------------------------------

namespace {

// A USB reply body from the board with a chosen pad count.
Bytes usb_reply(int32_t sn, uint8_t cls, uint8_t sub, const Bytes &payload, int pad = -1,
                int l_field = -1, uint8_t r1 = 0x21) {
    Bytes body = vkref::plain_body(cls, sub, payload, 0x5C, r1);
    if (pad >= 0) body[2] = uint8_t(pad);
    vkref::encipher_body(body, vkref::key_byte(sn));
    return vkref::usb_frame(body, l_field);
}

}  // namespace

TEST_F(FrameScripted, UsbRequestFrameMatchesReference) {
    Fixed fx{0x9D, 0x0B};
    encrypt_set_random_source(fixed_source, &fx);
    struct Case {
        size_t n;
        size_t frame;
    };
    // 13 payload bytes: B = 16, L = 18, pad count 2, a 24-byte frame; 0 and 5
    // bytes make 16-byte frames, 6 bytes a 24-byte frame.
    const Case cases[] = {{13, 24}, {0, 16}, {5, 16}, {6, 24}, {14, 32}};
    for (const auto &c : cases) {
        vk_device_t *d = link(VK_DEV_USB, 0x12345678);
        fake_.writes.clear();
        Bytes payload(c.n);
        for (size_t i = 0; i < c.n; ++i) payload[i] = uint8_t(0xA0 + i);
        fake_.on_write = [](Fake &f, const Bytes &) {
            f.reads.push_back({0, usb_reply(0x12345678, 6, 1, {0x00})});
        };
        uint8_t reply[4];
        uint32_t n = 0;
        ASSERT_EQ(UsbFrame_Transfer(d, 6, 1, payload.data(), int(c.n), reply, 4, &n, 100), 0);
        ASSERT_EQ(fake_.writes.size(), 1u);
        Bytes body = vkref::plain_body(6, 1, payload, fx.r0, fx.r1);
        vkref::encipher_body(body, vkref::key_byte(0x12345678));
        Bytes want = vkref::usb_frame(body);
        EXPECT_EQ(fake_.writes[0], want) << c.n;
        EXPECT_EQ(want.size(), c.frame);
        if (c.n == 13) {
            EXPECT_EQ(want[2], 0x00);
            EXPECT_EQ(want[3], 18);
        }
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(fake_.opens, fake_.closes);
    }
}

TEST_F(FrameScripted, UsbReplyShapeChecks) {
    const int32_t sn = 0x0BADF00D;
    const Bytes p3{1, 2, 3};
    Bytes good = usb_reply(sn, 3, 1, p3);  // L = 10
    Bytes long_l = good;                   // L claims 8 more bytes than arrived
    long_l[3] = 18;
    {
        uint16_t c = vkref::crc16(long_l.data(), long_l.size() - 2);
        long_l[long_l.size() - 2] = uint8_t(c >> 8);
        long_l[long_l.size() - 1] = uint8_t(c);
    }
    Bytes body11(11, 0);  // L - 2 not a multiple of 8, consistent with the bytes received
    body11[2] = 2;
    Bytes odd = vkref::usb_frame(body11);
    Bytes tiny = vkref::usb_frame(Bytes{0, 0});  // L = 2
    Bytes bad_crc = good;
    bad_crc.back() ^= 0xFF;
    Bytes bad_hdr = good;
    bad_hdr[1] = 0xFA;

    struct Case {
        const char *what;
        Bytes reply;
        int want;
        int writes;
    };
    const Case cases[] = {
        {"five bytes", Bytes(good.begin(), good.begin() + 5), VK_ERR_FRAME_SHORT, 3},
        {"header", bad_hdr, VK_ERR_FRAME_HEADER, 3},
        {"crc", bad_crc, VK_ERR_FRAME_CRC, 3},
        {"length beyond received", long_l, VK_ERR_FRAME_HEADER, 3},
        {"length not 2 mod 8", odd, VK_ERR_FRAME_HEADER, 3},
        {"length below 10", tiny, VK_ERR_FRAME_HEADER, 3},
        {"pad 0", usb_reply(sn, 3, 1, p3, 0), VK_ERR_FRAME_HEADER, 3},
        {"pad 1", usb_reply(sn, 3, 1, p3, 1), VK_ERR_FRAME_HEADER, 3},
        {"pad L-2", usb_reply(sn, 3, 1, p3, 8), VK_ERR_FRAME_HEADER, 3},
        {"pad 255", usb_reply(sn, 3, 1, p3, 255), VK_ERR_FRAME_HEADER, 3},
        {"class", usb_reply(sn, 4, 1, p3), VK_ERR_FRAME_MISMATCH, 3},
        {"sub-command", usb_reply(sn, 3, 2, p3), VK_ERR_FRAME_MISMATCH, 3},
        {"payload over capacity", usb_reply(sn, 3, 1, Bytes(13, 7)), VK_ERR_NO_MEMORY, 1},
    };
    for (const auto &c : cases) {
        vk_device_t *d = link(VK_DEV_USB, sn);
        fake_.writes.clear();
        fake_.reads.clear();
        Bytes reply_bytes = c.reply;
        fake_.on_write = [reply_bytes](Fake &f, const Bytes &) {
            f.reads.push_back({0, reply_bytes});
        };
        uint8_t reply[8 + 4];
        std::memset(reply, 0xEE, sizeof reply);
        uint32_t n = 77;
        EXPECT_EQ(UsbFrame_Transfer(d, 3, 1, nullptr, 0, reply, 8, &n, 50), c.want) << c.what;
        EXPECT_EQ(int(fake_.writes.size()), c.writes) << c.what;
        EXPECT_EQ(n, 0u) << c.what;
        for (int i = 8; i < 12; ++i) EXPECT_EQ(reply[i], 0xEE) << c.what;
    }

    // A pad count of L - 3 is a valid empty reply; a payload of exactly the
    // capacity is copied whole.
    vk_device_t *d = link(VK_DEV_USB, sn);
    fake_.on_write = [sn](Fake &f, const Bytes &) {
        f.reads.push_back({0, usb_reply(sn, 3, 1, {}, 7)});
    };
    uint8_t reply[8];
    uint32_t n = 77;
    EXPECT_EQ(UsbFrame_Transfer(d, 3, 1, nullptr, 0, reply, 8, &n, 50), 0);
    EXPECT_EQ(n, 0u);
    Bytes eight{8, 7, 6, 5, 4, 3, 2, 1};
    fake_.on_write = [sn, eight](Fake &f, const Bytes &) {
        f.reads.push_back({0, usb_reply(sn, 3, 1, eight)});
    };
    EXPECT_EQ(UsbFrame_Transfer(d, 3, 1, nullptr, 0, reply, 8, &n, 50), 0);
    EXPECT_EQ(Bytes(reply, reply + n), eight);
}

TEST_F(FrameScripted, UsbOpenCloseAndTransportFailures) {
    const int32_t sn = 99;
    vk_device_t *d = link(VK_DEV_USB, sn);
    uint8_t reply[4];
    uint32_t n = 0;
    // A busy board's open failure ends the exchange with nothing sent.
    fake_.open_rc = VK_ERR_USB_BUSY;
    EXPECT_EQ(UsbFrame_Transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 50), VK_ERR_USB_BUSY);
    EXPECT_TRUE(fake_.writes.empty());
    EXPECT_EQ(fake_.closes, 0);
    fake_.open_rc = 0;
    fake_.opens = 0;

    // Failed writes and reads close the device and try again, three times.
    fake_.write_rc = -1007;
    EXPECT_EQ(UsbFrame_Transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 50), -1007);
    EXPECT_EQ(fake_.writes.size(), 3u);
    EXPECT_EQ(fake_.opens, fake_.closes);
    fake_.write_rc = 0;
    fake_.writes.clear();
    fake_.idle_rc = -1007;
    EXPECT_EQ(UsbFrame_Transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 20), -1007);
    EXPECT_EQ(fake_.writes.size(), 3u);
    EXPECT_EQ(fake_.opens, fake_.closes);

    // A failing close after a good reply is returned at once.
    fake_.idle_rc = 0;
    fake_.writes.clear();
    fake_.close_rc = -1004;
    fake_.on_write = [](Fake &f, const Bytes &) {
        f.reads.push_back({0, usb_reply(99, 1, 1, {0})});
    };
    EXPECT_EQ(UsbFrame_Transfer(d, 1, 1, nullptr, 0, reply, 4, &n, 50), -1004);
    EXPECT_EQ(fake_.writes.size(), 1u);
}

// --- frame_transfer: look-up, on-demand connection, idle time --------------------

namespace {

std::atomic<int> hook_calls{0};
int hook_rc = 0;
int connect_hook(int32_t sn) {
    ++hook_calls;
    if (hook_rc < 0) return hook_rc;
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_device_t *d = vk_list_get_handle(sn);
    if (d != nullptr) {
        std::lock_guard<std::recursive_mutex> rl(d->lock);
        d->ops->open(d);
    }
    return 0;
}

class FrameOverSim : public ::testing::Test {
  protected:
    void TearDown() override {
        netdev_set_connect_hook(nullptr);
        idebug_set_log_cb(nullptr);
        idebug_set_log_level(0);
        for (int32_t sn : attached_) vksim::detach_inproc(sn);
    }
    vk_device_t *attach(vksim::Board &b, int type) {
        attached_.push_back(b.sn());
        return vksim::attach_inproc(b, type);
    }
    static std::string fw(int32_t sn, int timeout = 300, int *rc_out = nullptr) {
        uint8_t reply[64];
        uint32_t n = 0;
        int rc = frame_transfer(sn, 0, 0, nullptr, 0, reply, sizeof reply, &n, timeout);
        if (rc_out) *rc_out = rc;
        return rc == 0 ? std::string(reinterpret_cast<char *>(reply), n) : std::string();
    }
    std::vector<int32_t> attached_;
};

}  // namespace

TEST_F(FrameOverSim, ExchangeOverEveryFraming) {
    vksim::Board usb(1001), net(1002), ser(1003);
    attach(usb, VK_DEV_USB);
    attach(net, VK_DEV_NET);
    attach(ser, VK_DEV_SERIAL);
    for (int32_t sn : {1001, 1002, 1003}) EXPECT_EQ(fw(sn), "4.7.1") << sn;
    std::lock_guard<std::mutex> g(ser.mutex());
    EXPECT_EQ(ser.state().last_frame, (Bytes{0xFA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x6D, 0x81}));
}

TEST_F(FrameOverSim, NoiseAndForeignFrameBeforeTheReply) {
    vksim::Board net(2001), ser(2002);
    attach(net, VK_DEV_NET);
    attach(ser, VK_DEV_SERIAL);
    for (vksim::Board *b : {&net, &ser}) {
        {
            std::lock_guard<std::mutex> g(b->mutex());
            b->faults().once(vksim::FaultKind::Noise, 10, 0, 10);
            b->faults().once(vksim::FaultKind::ForeignFrame, 10, 0);
        }
        // The heartbeat reply is one byte: the noise and the foreign frame
        // before it are more than capacity + 8 bytes, and are skipped.
        uint8_t reply[1] = {0xEE};
        uint32_t n = 0;
        uint64_t f0 = b->frames_handled();
        EXPECT_EQ(frame_transfer(b->sn(), 10, 0, nullptr, 0, reply, 1, &n, 300), 0);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(b->frames_handled() - f0, 1u);  // no second attempt was needed
        {
            std::lock_guard<std::mutex> g(b->mutex());
            b->faults().once(vksim::FaultKind::Noise);
            b->faults().once(vksim::FaultKind::ForeignFrame);
        }
        EXPECT_EQ(fw(b->sn()), "4.7.1");
    }
}

TEST_F(FrameOverSim, PlainRetriesAndTheirLimits) {
    vksim::Board net(3001);
    attach(net, VK_DEV_NET);
    start_log_capture();
    auto frames = [&] { return net.frames_handled(); };

    // A silent first attempt: the frame goes out again and the retry is logged.
    {
        std::lock_guard<std::mutex> g(net.mutex());
        net.faults().once(vksim::FaultKind::NoReply);
    }
    uint64_t f0 = frames();
    EXPECT_EQ(fw(3001, 100), "4.7.1");
    EXPECT_EQ(frames() - f0, 2u);
    EXPECT_EQ(count_lines("[frame_comm_transfer] retry: 1\n"), 1);

    struct Case {
        vksim::FaultKind kind;
        int want;
    };
    const Case cases[] = {{vksim::FaultKind::NoReply, VK_ERR_FRAME_TIMEOUT},
                          {vksim::FaultKind::BadCrc, VK_ERR_FRAME_CRC},
                          {vksim::FaultKind::OversizedLength, VK_ERR_NO_MEMORY},
                          {vksim::FaultKind::WrongClassSub, VK_ERR_FRAME_TIMEOUT}};
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> g(net.mutex());
            net.faults().add(c.kind, 2);
        }
        f0 = frames();
        int rc = 0;
        fw(3001, 100, &rc);
        EXPECT_EQ(rc, c.want) << int(c.kind);
        EXPECT_EQ(frames() - f0, 2u) << int(c.kind);
        {
            std::lock_guard<std::mutex> g(net.mutex());
            net.faults().clear();
        }
    }
    // One bad reply is forgiven.
    {
        std::lock_guard<std::mutex> g(net.mutex());
        net.faults().once(vksim::FaultKind::BadCrc);
    }
    EXPECT_EQ(fw(3001, 100), "4.7.1");
}

TEST_F(FrameOverSim, UsbRetriesAndReplyShapes) {
    vksim::Board usb(4001);
    attach(usb, VK_DEV_USB);
    struct Case {
        vksim::FaultKind kind;
        int value;
        int want;
    };
    const Case cases[] = {{vksim::FaultKind::BadCrc, -1, VK_ERR_FRAME_CRC},
                          {vksim::FaultKind::BadHeader, -1, VK_ERR_FRAME_HEADER},
                          {vksim::FaultKind::WrongClassSub, -1, VK_ERR_FRAME_MISMATCH},
                          {vksim::FaultKind::OversizedLength, -1, VK_ERR_FRAME_HEADER},
                          {vksim::FaultKind::Short, 4, VK_ERR_FRAME_SHORT},
                          {vksim::FaultKind::Short, 12, VK_ERR_FRAME_CRC},
                          {vksim::FaultKind::NoReply, -1, VK_ERR_USB_TIMEOUT}};
    for (const auto &c : cases) {
        // Two bad replies are retried away; three are not.
        {
            std::lock_guard<std::mutex> g(usb.mutex());
            usb.faults().add(c.kind, 2, -1, -1, c.value);
        }
        uint64_t f0 = usb.frames_handled();
        EXPECT_EQ(fw(4001, 100), "4.7.1") << int(c.kind);
        EXPECT_EQ(usb.frames_handled() - f0, 3u);
        {
            std::lock_guard<std::mutex> g(usb.mutex());
            usb.faults().add(c.kind, 3, -1, -1, c.value);
        }
        int rc = 0;
        fw(4001, 100, &rc);
        EXPECT_EQ(rc, c.want) << int(c.kind);
        {
            std::lock_guard<std::mutex> g(usb.mutex());
            usb.faults().clear();
        }
    }
}

TEST_F(FrameOverSim, UnknownSerialNumberAndOnDemandConnection) {
    uint8_t reply[8];
    uint32_t n = 0;
    EXPECT_EQ(frame_transfer(0x7EEEEEEE, 0, 0, nullptr, 0, reply, 8, &n, 50), VK_ERR_NOT_FOUND);

    vksim::Board net(5001);
    vk_device_t *d = attach(net, VK_DEV_NET);
    {
        std::lock_guard<std::recursive_mutex> rl(d->lock);
        d->net.sock = VK_INVALID_SOCKET;
        d->net.idle_ms = 800;
    }
    // No network transport to connect it: the socket code, nothing sent.
    uint64_t f0 = net.frames_handled();
    EXPECT_EQ(frame_transfer(5001, 10, 0, nullptr, 0, reply, 8, &n, 100), VK_ERR_NET_SOCKET);
    // A connect that fails returns its code.
    hook_calls = 0;
    hook_rc = VK_ERR_NET_CONNECT;
    netdev_set_connect_hook(connect_hook);
    EXPECT_EQ(frame_transfer(5001, 10, 0, nullptr, 0, reply, 8, &n, 100), VK_ERR_NET_CONNECT);
    EXPECT_EQ(net.frames_handled(), f0);
    // A connect that works: the exchange goes on and clears the idle time.
    hook_rc = 0;
    EXPECT_EQ(frame_transfer(5001, 10, 0, nullptr, 0, reply, 8, &n, 100), 0);
    EXPECT_EQ(hook_calls.load(), 2);
    EXPECT_EQ(net.frames_handled(), f0 + 1);
    std::lock_guard<std::recursive_mutex> rl(d->lock);
    EXPECT_NE(d->net.sock, VK_INVALID_SOCKET);
    EXPECT_EQ(d->net.idle_ms, 0);
}

TEST_F(FrameOverSim, ParallelExchangesWithDifferentBoards) {
    vksim::Board a(6001), b(6002), c(6003);
    attach(a, VK_DEV_USB);
    attach(b, VK_DEV_NET);
    attach(c, VK_DEV_SERIAL);
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int32_t sn : {6001, 6002, 6003, 6001, 6002, 6003}) {
        ts.emplace_back([sn, &failures] {
            for (int i = 0; i < 40; ++i)
                if (fw(sn) != "4.7.1") ++failures;
        });
    }
    for (auto &t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Frame exchanges and bulk transfers of the USB transport, against simulated
// boards on the stand-in USB bus.
#include <atomic>
#include <chrono>
#include <thread>

#include "crc8.h"
#include "encrypt.h"
#include "test_usb_fixture.h"

namespace {

using usbtest::LogCapture;
using usbtest::UsbFixture;

using UsbIo = UsbFixture;

// The cipher key is a CRC-8 over the serial number's four bytes, lowest byte first: 0x01020304 is
// fed in as 04 03 02 01. The shifts fix that order whatever the host's byte order, and going
// through uint32_t keeps a negative serial number well defined.
uint8_t key_of(int32_t sn) {
    const auto u = static_cast<uint32_t>(sn);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    return kx_CRC8_Calc(b, 4);
}

// Returns exactly the n reply bytes as text, so the reply needs no terminator. The exchange's
// result goes out through rc, which callers preset to a value that cannot pass for the one they
// expect.
std::string fw_version(int32_t sn, int *rc) {
    uint8_t reply[64] = {};
    uint32_t n = 0;
    *rc = frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 500);
    return std::string(reinterpret_cast<char *>(reply), n);
}

TEST_F(UsbIo, FramesFlowEncipheredBothWays) {
    const int32_t sn = 0x01020304;
    const int id = add_board(sn);
    ASSERT_EQ(scan(), (std::vector<int32_t>{sn}));
    int rc = -1;
    EXPECT_EQ(fw_version(sn, &rc), "4.7.1");
    EXPECT_EQ(rc, 0);

    // What went over the bus: a USB frame whose body only the board's key opens.
    std::vector<uint8_t> wire;
    {
        // The frame is copied under the board's mutex, which is released before the checks, so
        // they work on a private copy.
        vksim::Board &b = *boards_.back();
        std::lock_guard<std::mutex> g(b.mutex());
        wire = b.state().last_frame;
    }
    // 16 bytes are 4 in front, a 10-byte enciphered body and 2 behind; the slice below cuts off
    // both ends.
    ASSERT_EQ(wire.size(), 16u);
    EXPECT_EQ(wire[0], 0xFA);
    EXPECT_EQ(wire[1], 0xFB);
    std::vector<uint8_t> body(wire.begin() + 4, wire.end() - 2);
    int32_t n = -1;
    // Deciphers in place with the key worked out from the serial number alone. The length n comes
    // back as 0 because the request carried no payload; body[3] and body[4] then show the command
    // and sub-command given to frame_transfer.
    decrypt(body.data(), &n, static_cast<uint32_t>(body.size()), key_of(sn));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(body[3], VK_CMD_MISC);
    EXPECT_EQ(body[4], 0);

    // Without a counted open every exchange opens, claims, releases and closes.
    const vkusb::Counters k = vkusb::counters(id);
    EXPECT_EQ(k.opens, 2);  // the scan and the exchange
    EXPECT_EQ(k.open_handles, 0);
    EXPECT_EQ(k.bulk_out, 1);
    EXPECT_EQ(k.bulk_in, 1);
}

TEST_F(UsbIo, CountedOpenKeepsTheBoardOpenAcrossExchanges) {
    const int id = add_board(777);
    ASSERT_EQ(scan().size(), 1u);
    ASSERT_EQ(UsbDevice_Open(777), 0);
    // Sampled after the counted open, so any open made by one of the five exchanges below would
    // show as a difference.
    const long opens = vkusb::counters(id).opens;
    for (int i = 0; i < 5; ++i) {
        int rc = -1;
        EXPECT_EQ(fw_version(777, &rc), "4.7.1");
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(vkusb::counters(id).opens, opens);
    EXPECT_EQ(vkusb::counters(id).open_handles, 1);
    EXPECT_EQ(UsbDevice_Close(777), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 0);
}

TEST_F(UsbIo, BadRepliesAreRetriedThenReported) {
    add_board(4242);
    ASSERT_EQ(scan().size(), 1u);
    vksim::Board &b = *boards_.back();
    {
        std::lock_guard<std::mutex> g(b.mutex());
        // Two faults spoil the first two attempts and leave the third a good reply. They are used
        // up by then, so the three added further down hit all three attempts of the next exchange.
        b.faults().add(vksim::FaultKind::BadCrc, 2);
    }
    int rc = -1;
    EXPECT_EQ(fw_version(4242, &rc), "4.7.1") << "the third attempt succeeds";
    EXPECT_EQ(rc, 0);
    {
        std::lock_guard<std::mutex> g(b.mutex());
        b.faults().add(vksim::FaultKind::BadCrc, 3);
    }
    fw_version(4242, &rc);
    EXPECT_EQ(rc, VK_ERR_FRAME_CRC);
}

TEST_F(UsbIo, ExchangeFailsCleanlyWhenTheBoardIsUnplugged) {
    const int id = add_board(31337);
    ASSERT_EQ(scan().size(), 1u);
    ASSERT_EQ(UsbDevice_Open(31337), 0);
    // The board goes while its handle is still open. The exchange reports -1000 plus libusb's -4,
    // that is -1004, and the close must still succeed and give the handle back.
    vkusb::remove_device(id);
    int rc = 0;
    fw_version(31337, &rc);
    EXPECT_EQ(rc, VK_ERR_USB + LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(UsbDevice_Close(31337), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 0);
}

// A reply frame of exactly one full packet (64 bytes) ends only with the
// board's zero-length packet; without it the read times out, as on a real bus.
TEST_F(UsbIo, ReplyFrameOfOneFullPacket) {
    const int id = add_board(2468);
    ASSERT_EQ(scan().size(), 1u);
    vksim::Board &b = *boards_.back();
    {
        std::lock_guard<std::mutex> g(b.mutex());
        b.state().data_block.assign(49, 0xA5);  // status + 49 bytes: a 64-byte frame
    }
    auto read_block = [](int *rc) {
        // Asks for the 49 bytes stored above, with the count in the last of four bytes. The reply
        // is then the status byte plus 49, so 50 bytes are expected.
        const uint8_t cap[4] = {0, 0, 0, 49};
        uint8_t reply[128];
        uint32_t n = 0;
        *rc = frame_transfer(2468, VK_CMD_MISC, 3, cap, 4, reply, sizeof reply, &n, 40);
        return n;
    };
    int rc = -1;
    EXPECT_EQ(read_block(&rc), 50u);
    EXPECT_EQ(rc, 0);
    // From here the 64-byte reply has no end marker, so each attempt runs into its 40 ms time-out;
    // the short time-out keeps the three attempts to about 120 ms.
    vkusb::script(id, [](vkusb::Script &s) { s.zlp = false; });
    read_block(&rc);
    EXPECT_EQ(rc, VK_ERR_USB_TIMEOUT);
    EXPECT_EQ(LogCapture::count("timeout with partial packet: -1007"), 3) << "three attempts";
}

// Bulk reads against scripted replies: the read time-out rule and the
// transport codes.
TEST_F(UsbIo, BulkReadRules) {
    // The handler holds this by reference, so each case sets its reply size without adding another
    // device.
    std::atomic<size_t> reply_len{0};
    vkusb::DeviceSpec spec;
    spec.sn_word = 600;
    spec.handler = [&reply_len](const uint8_t *, size_t) {
        vkusb::Reply r;
        r.bytes.assign(reply_len.load(), 0x5A);
        return r;
    };
    const int id = add_raw(spec);
    ASSERT_EQ(scan(), (std::vector<int32_t>{600}));
    ASSERT_EQ(UsbDevice_Open(600), 0);
    // The cases call usbdev_write and usbdev_read on the record directly, because replies of plain
    // 0x5A bytes are no valid frames. That needs the board opened first.
    vk_device_t *dev = record(600);
    ASSERT_NE(dev, nullptr);

    struct Case {
        const char *name;
        size_t reply;
        std::function<void(vkusb::Script &)> edit;
        int rc;
        // Bytes received count even when the read fails. For the 300-byte reply, three 64-byte
        // packets make 192 of the 200 bytes; the fourth does not fit in the remaining 8, so the
        // read overflows with 192 reported.
        uint32_t got;
    } cases[] = {
        {"short reply", 70, [](vkusb::Script &) {}, 0, 70},
        {"time-out after a short packet", 70, [](vkusb::Script &s) { s.timeout_after_short = 1; },
         0, 70},
        {"full packet then zero-length packet", 64, [](vkusb::Script &s) { s.zlp = true; }, 0, 64},
        {"full packet, no zero-length packet", 64, [](vkusb::Script &s) { s.zlp = false; },
         VK_ERR_USB_TIMEOUT, 64},
        {"two full packets, no zero-length packet", 128, [](vkusb::Script &s) { s.zlp = false; },
         VK_ERR_USB_TIMEOUT, 128},
        {"no reply", 0, [](vkusb::Script &) {}, VK_ERR_USB_TIMEOUT, 0},
        {"i/o error", 0, [](vkusb::Script &s) { s.in_results = {LIBUSB_ERROR_IO}; },
         VK_ERR_USB + LIBUSB_ERROR_IO, 0},
        {"reply larger than the buffer", 300, [](vkusb::Script &) {},
         VK_ERR_USB + LIBUSB_ERROR_OVERFLOW, 192},
    };
    const uint8_t req[16] = {0xFA, 0xFB};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vkusb::script(id, [&](vkusb::Script &s) {
            // Set back before each edit, so a case that turns the zero-length packet off does not
            // change the next one.
            s.zlp = true;
            c.edit(s);
        });
        reply_len = c.reply;
        uint32_t written = 0;
        ASSERT_EQ(usbdev_write(dev, req, sizeof req, &written, 100), 0);
        EXPECT_EQ(written, sizeof req);
        uint8_t buf[200];
        // An unlikely start value shows that the read sets the count itself, also to 0 when
        // nothing arrives.
        uint32_t got = 12345;
        EXPECT_EQ(usbdev_read(dev, buf, sizeof buf, &got, 30), c.rc);
        EXPECT_EQ(got, c.got);
    }
    EXPECT_EQ(LogCapture::count("timeout with short packet, treat as success"), 1);
    // The two cases ending on a full packet without a zero-length one. The "no reply" case also
    // times out, but with no bytes received it must not log this line.
    EXPECT_EQ(LogCapture::count("timeout with partial packet: -1007"), 2);

    // Writes: a failure is libusb's code - 1000; nothing to send sends nothing.
    vkusb::script(id, [](vkusb::Script &s) { s.out_results = {LIBUSB_ERROR_PIPE}; });
    uint32_t written = 7;
    EXPECT_EQ(usbdev_write(dev, req, sizeof req, &written, 100), VK_ERR_USB + LIBUSB_ERROR_PIPE);
    EXPECT_EQ(written, 0u);
    // Taken after the failed write, so the two empty writes below must leave the transfer count
    // unchanged.
    const long outs = vkusb::counters(id).bulk_out;
    EXPECT_EQ(usbdev_write(dev, req, 0, &written, 100), 0);
    EXPECT_EQ(usbdev_write(dev, nullptr, 16, &written, 100), 0);
    EXPECT_EQ(vkusb::counters(id).bulk_out, outs);
    uint32_t got = 9;
    EXPECT_EQ(usbdev_read(dev, nullptr, 16, &got, 100), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(UsbDevice_Close(600), 0);
}

TEST_F(UsbIo, ParallelExchangesWithTwoBoardsAndScans) {
    add_board(1001);
    add_board(1002);
    ASSERT_EQ(scan().size(), 2u);
    // Only 1001 is held open, which keeps its record through the scans; 1002 is opened anew for
    // each exchange. Both workers are joined before the close, since 1001 would lose that
    // protection while still in use.
    ASSERT_EQ(UsbDevice_Open(1001), 0);
    std::atomic<int> failures{0};
    auto worker = [&failures](int32_t sn) {
        for (int i = 0; i < 50; ++i) {
            int rc = -1;
            // A concurrent scan may drop the closed board's record for a
            // moment; only the open board must never fail.
            if (fw_version(sn, &rc) != "4.7.1" && sn == 1001) ++failures;
        }
    };
    std::thread t1(worker, 1001), t2(worker, 1002);
    for (int i = 0; i < 10; ++i) scan();
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(UsbDevice_Close(1001), 0);
}

}  // namespace

// A silent board fails after its three attempts, never early and never later
// than their time-outs and a margin (no wait for a late reply between the
// attempts of one request).
TEST_F(UsbIo, SilentBoardFailsWithinItsAttempts) {
    const int32_t sn = 0x01020308;
    add_board(sn);
    ASSERT_EQ(scan(), (std::vector<int32_t>{sn}));
    {
        vksim::Board &b = *boards_.back();
        std::lock_guard<std::mutex> g(b.mutex());
        b.faults().always(vksim::FaultKind::NoReply);
    }
    uint8_t reply[64] = {};
    uint32_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(frame_transfer(sn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 300),
              VK_ERR_USB_TIMEOUT);
    const auto spent = std::chrono::steady_clock::now() - t0;
    // Three attempts of 300 ms make 900 ms: the lower bound allows 10 ms for timer rounding, the
    // upper one 100 ms of overhead.
    EXPECT_GE(spent, std::chrono::milliseconds(890));
    EXPECT_LT(spent, std::chrono::milliseconds(1000));
}

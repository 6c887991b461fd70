// Frame parsing of replies on the plain framing, over the real network and
// serial-link fronts of the simulator: a complete, valid frame of another
// class is passed over whole, so a reply-shaped run of bytes inside its data
// is never taken for the reply.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "libvelkorin.h"
#include "netdev_heartbeat.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_serial.h"
#include "test_net_fixture.h"

namespace {

constexpr int32_t kSn = 31020401;
constexpr int kPin = 3;

// One simulated board reached over one transport.
struct Link {
    virtual ~Link() = default;
    virtual bool ready() = 0;         // the record is registered and reachable
    virtual uint8_t link_byte() = 0;  // of the transport's frames
    vksim::Board board{kSn, "VK2410", "4.7.1"};
};

struct NetLink : Link {
    NetLink() {
        vksim::NetBoardOptions o;
        o.ip = nettest::random_loopback();
        o.tcp_port = 0;
        ok = front.add(board, o);
        front.start();
        if (ok) ok = nettest::register_board(kSn, o.ip, front.tcp_port(kSn), 0) == 0;
    }
    ~NetLink() override {
        nettest::drop_net_records();
        heartbeat_join_stopped();
        front.stop();
    }
    bool ready() override { return ok; }
    uint8_t link_byte() override { return 0x00; }
    vksim::NetFront front;
    bool ok = false;
};

struct SerialLink : Link {
    SerialLink() {
        {
            std::lock_guard<std::mutex> g(board.mutex());
            board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
        }
        front = std::make_unique<vksim::SerialFront>(board);
        int32_t sn = 0;
        ok = front->ok() && CH343Dev_Add(front->path().c_str(), &sn) == 0 && sn == kSn &&
             SerialPortDev_Open(sn) == 0;
    }
    ~SerialLink() override {
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
    }
    bool ready() override { return ok; }
    uint8_t link_byte() override { return 0x02; }
    std::unique_ptr<vksim::SerialFront> front;
    bool ok = false;
};

struct TransportCase {
    const char *name;
    std::function<std::unique_ptr<Link>()> make;
};

const TransportCase kTransports[] = {
    {"network", [] { return std::unique_ptr<Link>(new NetLink); }},
    {"serial link", [] { return std::unique_ptr<Link>(new SerialLink); }},
};

void drive_pin(vksim::Board &b, int level) {
    std::lock_guard<std::mutex> g(b.mutex());
    b.state().pins[kPin].ext_level = level;
}

void add_fault(vksim::Board &b, vksim::FaultKind kind, int cls, int sub) {
    std::lock_guard<std::mutex> g(b.mutex());
    b.faults().once(kind, cls, sub);
}

}  // namespace

// The board first sends a valid frame of another class whose data holds a
// whole, valid reply to the pin read with the other level; the pin's own
// reply follows. Only the real reply counts, at either level.
TEST(FrameForeign, ReplyShapedBytesInsideAnotherFrameAreNeverTheReply) {
    for (const auto &t : kTransports) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<Link> link = t.make();
        ASSERT_TRUE(link->ready());
        for (int level : {0, 1}) {
            SCOPED_TRACE(level);
            drive_pin(link->board, level);
            add_fault(link->board, vksim::FaultKind::ForeignCarrier, VK_CMD_GPIO, 1);
            int32_t got = -1;
            ASSERT_EQ(IO_ReadPin(kSn, kPin, &got), 0);
            EXPECT_EQ(got, level);
        }
        // A foreign frame with plain data before the reply is passed over too,
        // and a reply with a broken check is still refused.
        drive_pin(link->board, 1);
        add_fault(link->board, vksim::FaultKind::ForeignFrame, VK_CMD_GPIO, 1);
        int32_t got = -1;
        EXPECT_EQ(IO_ReadPin(kSn, kPin, &got), 0);
        EXPECT_EQ(got, 1);
        {
            std::lock_guard<std::mutex> g(link->board.mutex());
            link->board.faults().add(vksim::FaultKind::BadCrc, 2, VK_CMD_GPIO, 1);
        }
        EXPECT_EQ(IO_ReadPin(kSn, kPin, &got), VK_ERR_FRAME_CRC);
    }
}

// Noise ending in a start byte and the link byte, then a whole, valid frame
// of another class, then the reply: read as one header, the noise and the
// frame's start would claim a length far beyond what comes. That header is
// no frame (its check never holds), so the search moves on and finds the
// foreign frame and, behind it, the reply, on the first attempt.
TEST(FrameForeign, NoiseLikeAHeaderThenAForeignFrameThenTheReply) {
    for (const auto &t : kTransports) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<Link> link = t.make();
        ASSERT_TRUE(link->ready());
        for (int level : {0, 1}) {
            SCOPED_TRACE(level);
            drive_pin(link->board, level);
            {
                std::lock_guard<std::mutex> g(link->board.mutex());
                link->board.faults().once(vksim::FaultKind::Noise, VK_CMD_GPIO, 1).bytes = {
                    0x13, 0x37, 0xFA, link->link_byte()};
                link->board.faults().once(vksim::FaultKind::ForeignFrame, VK_CMD_GPIO, 1);
            }
            const uint64_t f0 = link->board.frames_handled();
            int32_t got = -1;
            ASSERT_EQ(IO_ReadPin(kSn, kPin, &got), 0);
            EXPECT_EQ(got, level);
            EXPECT_EQ(link->board.frames_handled() - f0, 1u);  // found on the first attempt
        }
    }
}

// Network records against simulated boards on loopback: connection on demand,
// dead and late connections, the busy query, heartbeat events and threads,
// and the connect racing a registry rebuild.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include "test_net_fixture.h"

using namespace std::chrono_literals;
using nettest::firmware;
using nettest::with_record;

namespace {

class NetDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        ip = nettest::random_loopback();
        board = std::make_unique<vksim::Board>(kSn, "VK2410", "4.7.1");
        vksim::NetBoardOptions o;
        o.ip = ip;
        o.tcp_port = 0;
        ASSERT_TRUE(front.add(*board, o)) << ip;
        front.start();
        port = front.tcp_port(kSn);
    }
    void TearDown() override {
        nettest::drop_net_records();
        heartbeat_join_stopped();
        front.stop();
    }
    void add_record(int hbt = 0) { ASSERT_EQ(nettest::register_board(kSn, ip, port, hbt), 0); }

    static constexpr int32_t kSn = 31007001;
    std::string ip;
    uint16_t port = 0;
    std::unique_ptr<vksim::Board> board;
    vksim::NetFront front;
};

}  // namespace

TEST_F(NetDevice, FirstFrameConnectsAndLaterFramesReuseTheConnection) {
    add_record();
    EXPECT_EQ(firmware(kSn), "4.7.1");
    EXPECT_EQ(firmware(kSn), "4.7.1");
    EXPECT_EQ(front.stats(kSn).accepted, 1);
    EXPECT_EQ(NetDevice_Close(kSn), 0);
    EXPECT_EQ(NetDevice_Close(kSn), 0);  // closing an unconnected record is fine
}

// The board closes after a reply, or drops the connection while a request is
// waiting: the dead connection is never reused, the next frame works.
TEST_F(NetDevice, ConnectionClosedByTheBoardIsRemadeOnTheNextFrame) {
    add_record();
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().once(vksim::FaultKind::CloseAfter);
    }
    EXPECT_EQ(firmware(kSn), "4.7.1");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(firmware(kSn), "4.7.1");
    EXPECT_EQ(front.stats(kSn).accepted, 2);

    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().once(vksim::FaultKind::Delay, -1, -1, 2000);
    }
    auto dropper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        front.drop_connections(kSn);
    });
    int rc = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(firmware(kSn, 1500, &rc), "");
    dropper.get();
    // Receive failed (-13109), or the retry found the connection gone (-13107).
    EXPECT_TRUE(rc == -13109 || rc == -13107) << rc;
    EXPECT_LT(std::chrono::steady_clock::now() - t0,
              1000ms);  // gave up at the close, not the time-out
    bool closed = false;
    with_record(kSn, [&](vk_device_t *d) { closed = d->net.sock == VK_INVALID_SOCKET; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(firmware(kSn), "4.7.1");
    EXPECT_EQ(front.stats(kSn).accepted, 3);
}

// A reply that comes after its exchange gave up must never be taken as the
// answer of a later request with the same class and sub-command.
TEST_F(NetDevice, LateReplyIsNeverTakenForALaterRequest) {
    add_record();
    ASSERT_EQ(firmware(kSn), "4.7.1");
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().once(vksim::FaultKind::Delay, 0, 0, 300);
    }
    int rc = 0;
    // The first attempt gives up before the reply; whatever the retry gives,
    // the late reply is still on its way.
    firmware(kSn, 100, &rc);
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->state().fw_version = "9.9.9";
    }
    // Sent before the late replies arrive: they must not answer it.
    EXPECT_EQ(firmware(kSn), "9.9.9");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(firmware(kSn), "9.9.9");
}

// The read waits only for the time the frame has left.
TEST_F(NetDevice, SilentBoardFailsWithinTheFrameTimeout) {
    add_record();
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().always(vksim::FaultKind::NoReply, 0, 0);
    }
    int rc = 0;
    const auto t0 = std::chrono::steady_clock::now();
    firmware(kSn, 150, &rc);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(rc == -13109 || rc == VK_ERR_FRAME_TIMEOUT) << rc;
    EXPECT_LT(spent, 2000ms);  // two attempts of 150 ms, never the 5 s socket time-out
}

// A silent board fails after its two attempts, never early and never later
// than their time-outs and a margin; a reply that comes late to the first
// attempt, while the second one waits, answers the request.
TEST_F(NetDevice, SilentBoardTimingAndALateReplyToAnEarlierAttempt) {
    add_record();
    ASSERT_EQ(firmware(kSn), "4.7.1");
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().always(vksim::FaultKind::NoReply, 0, 0);
    }
    int rc = 0;
    auto t0 = std::chrono::steady_clock::now();
    firmware(kSn, 300, &rc);
    auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(rc == -13109 || rc == VK_ERR_FRAME_TIMEOUT) << rc;
    EXPECT_GE(spent, 590ms);
    EXPECT_LT(spent, 700ms);

    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().clear();
        board->faults().add(vksim::FaultKind::Delay, 2, 0, 0, 450);
    }
    std::this_thread::sleep_for(50ms);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(firmware(kSn, 300, &rc), "4.7.1");
    spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, 400ms);  // the first attempt's reply, 450 ms after it
    EXPECT_LT(spent, 600ms);
    // The second attempt's reply is still owed: the next request is not
    // answered by it.
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->state().fw_version = "9.9.9";
    }
    EXPECT_EQ(firmware(kSn), "9.9.9");
}

TEST_F(NetDevice, BusyBoardIsRefusedWithItsPeerTextThenAcceptedWhenFree) {
    add_record();
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().busy = true;
        board->faults().busy_peer = "10.213.7.9:50123";
    }
    EXPECT_EQ(NetDevice_Open(kSn), VK_ERR_NET_BUSY);
    char model[16], sw[16], peer[32];
    int32_t busy = -1;
    ASSERT_EQ(NetDevice_GetBroadcastInfo(kSn, model, sw, &busy, peer), 0);
    EXPECT_EQ(busy, 1);
    EXPECT_STREQ(peer, "10.213.7.9:50123");
    EXPECT_STREQ(model, "VK2410");
    EXPECT_EQ(front.stats(kSn).accepted, 0);
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().busy = false;
    }
    EXPECT_EQ(NetDevice_Open(kSn), 0);
    ASSERT_EQ(NetDevice_GetBroadcastInfo(kSn, nullptr, nullptr, &busy, peer), 0);
    EXPECT_EQ(busy, 0);
    EXPECT_STREQ(peer, "");
    EXPECT_EQ(NetDevice_Open(kSn), 0);  // already connected: no second connection
    for (int i = 0; i < 50 && front.stats(kSn).accepted == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(front.stats(kSn).accepted, 1);
    EXPECT_EQ(NetDevice_Close(kSn), 0);
}

// Threads connecting the same record at once keep exactly one connection;
// the surplus sockets are closed, not leaked.
TEST_F(NetDevice, ConcurrentOpensKeepOneConnection) {
    add_record();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (netdev_connect_by_sn(kSn) == 0) ++ok;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(firmware(kSn), "4.7.1");
    const int accepted = front.stats(kSn).accepted;
    for (int i = 0; i < 100 && front.stats(kSn).open_connections != 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(accepted, 1);
    EXPECT_EQ(front.stats(kSn).open_connections, 1);
}

// A send on a connection the peer reset fails with a code; the process is
// not killed by SIGPIPE.
TEST_F(NetDevice, SendOnResetConnectionRaisesNoSigpipe) {
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(vs_init(), 0);
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_NE(s, VS_INVALID_SOCKET);
    ASSERT_EQ(vs_tcp_connect(s, ip.c_str(), port), 0);
    for (int i = 0; i < 50 && front.stats(kSn).open_connections == 0; ++i)
        std::this_thread::sleep_for(10ms);
    front.drop_connections(kSn);
    std::this_thread::sleep_for(50ms);
    const uint8_t junk[64] = {1};
    int rc = 0;
    for (int i = 0; i < 20 && rc >= 0; ++i) {
        rc = vs_tcp_send(s, junk, sizeof(junk));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(rc, VS_ERR_SEND);
    vs_socket_close(s);
}

TEST_F(NetDevice, SetEventCallbackNeedsANetworkRecord) {
    EXPECT_EQ(NetDevice_SetEventCallback(kSn, nullptr, nullptr), VK_ERR_NOT_FOUND);
    add_record();
    EXPECT_EQ(NetDevice_SetEventCallback(kSn, nullptr, nullptr), 0);
    auto *usb = new vk_device_t();
    usb->sn = kSn + 1;
    usb->type = VK_DEV_USB;
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_list_add(usb);
    }
    EXPECT_EQ(NetDevice_SetEventCallback(kSn + 1, nullptr, nullptr), VK_ERR_NOT_FOUND);
    char model[16] = "x", peer[32] = "x";
    int32_t busy = 7;
    EXPECT_EQ(NetDevice_GetBroadcastInfo(kSn + 1, model, nullptr, &busy, peer), 0);
    EXPECT_STREQ(model, "");
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(NetDevice_GetBroadcastInfo(kSn + 2, model, nullptr, &busy, peer), VK_ERR_NOT_FOUND);
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_list_remove(usb, nullptr);
}

namespace {

// Whether another thread could take the record's lock while its transport
// operation runs (it must not: a frame exchange on that record holds only the
// record lock, and would otherwise share the transport state with it).
std::atomic<int> g_lock_free_during_op{-1};
bool record_lock_free_elsewhere(vk_device_t *d) {
    return std::async(std::launch::async,
                      [d] {
                          std::unique_lock<std::recursive_mutex> rec(d->lock, std::try_to_lock);
                          return rec.owns_lock();
                      })
        .get();
}
int probe_open(vk_device_t *d) {
    g_lock_free_during_op = record_lock_free_elsewhere(d) ? 1 : 0;
    return 0;
}
int probe_close(vk_device_t *d) {
    g_lock_free_during_op = record_lock_free_elsewhere(d) ? 1 : 0;
    return 0;
}

}  // namespace

// NetDevice_Open / _Close on another transport's record run that record's own
// operation, under the record's lock.
TEST_F(NetDevice, OpenAndCloseOfAnotherTransportRunItsOperationUnderTheRecordLock) {
    auto *other = new vk_device_t();
    other->sn = kSn + 5;
    other->type = VK_DEV_SERIAL;
    static const vk_dev_ops_t probe_ops = [] {
        vk_dev_ops_t o = vk_no_ops;
        o.open = probe_open;
        o.close = probe_close;
        return o;
    }();
    other->ops = &probe_ops;
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_list_add(other);
    }
    g_lock_free_during_op = -1;
    EXPECT_EQ(NetDevice_Open(kSn + 5), 0);
    EXPECT_EQ(g_lock_free_during_op.load(), 0) << "open ran without the record lock";
    g_lock_free_during_op = -1;
    EXPECT_EQ(NetDevice_Close(kSn + 5), 0);
    EXPECT_EQ(g_lock_free_during_op.load(), 0) << "close ran without the record lock";
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_list_remove(other, nullptr);
}

// ---------------------------------------------------------------------------
// Heartbeat
// ---------------------------------------------------------------------------

namespace {

struct EventLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> events;
    bool locks_free = true;
    int32_t sn = 0;

    bool wait_for_count(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [&] { return events.size() >= n; });
    }
};

void on_event(int32_t sn, int32_t event, void *user) {
    auto *log = static_cast<EventLog *>(user);
    // From another thread: neither the registry lock nor the record lock may be
    // held by the thread that calls back.
    bool free = std::async(std::launch::async, [sn] {
                    std::unique_lock<std::mutex> vk(vk_registry_lock(), std::try_to_lock);
                    if (!vk.owns_lock()) return false;
                    vk_device_t *d = vk_list_get_handle(sn);
                    if (d == nullptr) return true;
                    std::unique_lock<std::recursive_mutex> rec(d->lock, std::try_to_lock);
                    return rec.owns_lock();
                }).get();
    // And the library may be called from the callback.
    int32_t busy = 0;
    const bool reentrant = NetDevice_GetBroadcastInfo(sn, nullptr, nullptr, &busy, nullptr) == 0;
    std::lock_guard<std::mutex> g(log->m);
    log->locks_free = log->locks_free && free && reentrant;
    log->sn = sn;
    log->events.push_back(event);
    log->cv.notify_all();
}

}  // namespace

TEST_F(NetDevice, HeartbeatLostAndBackEventsWithNoLockHeld) {
    add_record(1);
    EventLog log;
    ASSERT_EQ(NetDevice_SetEventCallback(kSn, on_event, &log), 0);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    EXPECT_EQ(heartbeat_live_threads(), 1);
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().no_heartbeat = true;
    }
    ASSERT_TRUE(log.wait_for_count(1, 5000ms));
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().no_heartbeat = false;
    }
    ASSERT_TRUE(log.wait_for_count(2, 5000ms));
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> g(log.m);
    EXPECT_EQ(log.events, (std::vector<int>{VK_EVENT_HEARTBEAT_LOST, VK_EVENT_HEARTBEAT_BACK}));
    EXPECT_EQ(log.sn, kSn);
    EXPECT_TRUE(log.locks_free);
    uint32_t beats = 0;
    {
        std::lock_guard<std::mutex> bg(board->mutex());
        beats = board->state().heartbeats;
    }
    EXPECT_GE(beats, 1u);
}

TEST_F(NetDevice, TrafficKeepsTheHeartbeatSilent) {
    add_record(1);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    {
        std::lock_guard<std::mutex> g(board->mutex());
        board->faults().no_heartbeat = true;
    }
    EventLog log;
    ASSERT_EQ(NetDevice_SetEventCallback(kSn, on_event, &log), 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(firmware(kSn), "4.7.1");
        std::this_thread::sleep_for(500ms);
    }
    std::lock_guard<std::mutex> bg(board->mutex());
    EXPECT_EQ(board->state().heartbeats, 0u);
    std::lock_guard<std::mutex> g(log.m);
    EXPECT_TRUE(log.events.empty());
}

// The board closes an idle connection between two heartbeats: the next
// heartbeat finds the close before it goes out and is sent on a new
// connection, so no heartbeat is missed ("hbt" 1 would report the board lost
// at the first miss).
TEST_F(NetDevice, HeartbeatRemakesAConnectionTheBoardClosedWhileIdle) {
    add_record(1);
    EventLog log;
    ASSERT_EQ(NetDevice_SetEventCallback(kSn, on_event, &log), 0);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    auto beats = [&] {
        std::lock_guard<std::mutex> g(board->mutex());
        return board->state().heartbeats;
    };
    auto wait_beats = [&](uint32_t n) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (beats() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return beats() >= n;
    };
    ASSERT_TRUE(wait_beats(1));
    ASSERT_EQ(front.stats(kSn).accepted, 1);
    for (int round = 0; round < 2; ++round) {
        // Well before the next heartbeat (about 1.2 s after the last).
        std::this_thread::sleep_for(200ms);
        front.drop_connections(kSn);
        ASSERT_TRUE(wait_beats(beats() + 1)) << "round " << round;
        EXPECT_EQ(front.stats(kSn).accepted, 2 + round);
    }
    ASSERT_TRUE(wait_beats(beats() + 1));
    std::lock_guard<std::mutex> g(log.m);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(NetDevice, CloseAndReopenLeavesExactlyOneHeartbeatThread) {
    add_record(2);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    ASSERT_EQ(NetDevice_Open(kSn), 0);  // a second open keeps the one watch
    EXPECT_EQ(heartbeat_join_stopped(), 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(NetDevice_Close(kSn), 0);
        ASSERT_EQ(NetDevice_Open(kSn), 0);
    }
    EXPECT_EQ(heartbeat_join_stopped(), 1);
    ASSERT_EQ(NetDevice_Close(kSn), 0);
    EXPECT_EQ(heartbeat_join_stopped(), 0);
}

TEST_F(NetDevice, HeartbeatOfADroppedRecordNeverAdoptsItsSuccessor) {
    add_record(1);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    ASSERT_EQ(heartbeat_live_threads(), 1);
    nettest::drop_net_records();
    add_record(1);  // same serial number, new record, not opened
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(heartbeat_join_stopped(), 0);
    bool running = true;
    ASSERT_TRUE(with_record(kSn, [&](vk_device_t *d) { running = d->net.hb_running != 0; }));
    EXPECT_FALSE(running);

    // Dropped and rebuilt again, and the successor opened at once, before the
    // old thread's next tick: the successor gets its own watch and the old
    // thread still ends.
    nettest::drop_net_records();
    add_record(1);
    ASSERT_EQ(NetDevice_Open(kSn), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(heartbeat_join_stopped(), 1);
    int threads = 0;
    ASSERT_TRUE(with_record(kSn, [&](vk_device_t *d) {
        running = d->net.hb_running != 0;
        threads = d->net.hb_threads;
    }));
    EXPECT_TRUE(running);
    EXPECT_EQ(threads, 1);
}

// A frame connecting on demand while another thread rebuilds the network
// records: the connection goes only into the record it was made for, and no
// freed record is touched (run under AddressSanitizer / ThreadSanitizer).
TEST_F(NetDevice, ConnectOnDemandRacingARegistryRebuildIsSafe) {
    add_record();
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, other{0};
    std::thread user([&] {
        while (!stop) {
            int rc = 0;
            firmware(kSn, 500, &rc);
            if (rc == 0)
                ++ok;
            else if (rc == VK_ERR_NOT_FOUND || (rc <= VK_ERR_NET_SOCKET && rc >= -13109))
                ++other;
            else
                ADD_FAILURE() << "unexpected code " << rc;
            NetDevice_Close(kSn);
        }
    });
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        nettest::drop_net_records();
        add_record();
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    user.join();
    EXPECT_GT(ok.load(), 0);
    // Every socket that was made is owned by a record or closed: the board
    // sees no connection left open once the records are gone.
    nettest::drop_net_records();
    for (int i = 0; i < 50 && front.stats(kSn).open_connections > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(front.stats(kSn).open_connections, 0);
}

// Every open board's heartbeat is served by one thread: a board that never
// answers (each heartbeat awaits its reply for a second) holds back neither
// the heartbeats nor the events of the others.
TEST(HeartbeatService, SilentBoardHoldsBackNoOtherBoard) {
    const std::string ip = nettest::random_loopback();
    constexpr int32_t kSilent = 31007101;
    constexpr int kHealthy = 3;
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    for (int i = 0; i <= kHealthy; ++i) {
        boards.push_back(std::make_unique<vksim::Board>(kSilent + i, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = ip;
        o.tcp_port = 0;
        ASSERT_TRUE(front.add(*boards.back(), o)) << ip;
    }
    boards[0]->faults().no_heartbeat = true;
    front.start();
    EventLog silent, healthy;
    for (int i = 0; i <= kHealthy; ++i) {
        const int32_t sn = kSilent + i;
        // Each board its own port: the discovery reply's ports differ.
        ASSERT_EQ(nettest::register_board(sn, ip, front.tcp_port(sn), 1), 0);
        ASSERT_EQ(NetDevice_SetEventCallback(sn, on_event, i == 0 ? &silent : &healthy), 0);
        ASSERT_EQ(NetDevice_Open(sn), 0);
    }
    EXPECT_EQ(heartbeat_live_threads(), kHealthy + 1);
    // The silent board is reported lost at its first missed heartbeat
    // ("hbt" 1), some 2.2 s after opening; meanwhile and after it, the
    // others keep their own pace (one heartbeat about every 1.2 s).
    ASSERT_TRUE(silent.wait_for_count(1, 5000ms));
    std::this_thread::sleep_for(2500ms);
    {
        std::lock_guard<std::mutex> g(silent.m);
        EXPECT_EQ(silent.events, std::vector<int>{VK_EVENT_HEARTBEAT_LOST});
    }
    {
        std::lock_guard<std::mutex> g(healthy.m);
        EXPECT_TRUE(healthy.events.empty());
    }
    for (int i = 1; i <= kHealthy; ++i) {
        std::lock_guard<std::mutex> g(boards[i]->mutex());
        EXPECT_GE(boards[i]->state().heartbeats, 3u) << "board " << i;
    }
    for (int i = 0; i <= kHealthy; ++i) NetDevice_Close(kSilent + i);
    EXPECT_EQ(heartbeat_join_stopped(), 0);
    nettest::drop_net_records();
    front.stop();
}

// ---------------------------------------------------------------------------
// One heartbeat exchange and the event decision, on their own
// ---------------------------------------------------------------------------

TEST(Heartbeat, ReplyMustBeExactlyTheExpectedFrameInOneReceive) {
    ASSERT_EQ(vs_init(), 0);
    const std::vector<uint8_t> right(heartbeat_recv_data, heartbeat_recv_data + 9);
    std::vector<uint8_t> longer = right;
    longer.insert(longer.end(), {0xFA, 0x00});
    std::vector<uint8_t> status1 = right;
    status1[6] = 0x01;
    struct Case {
        const char *name;
        std::vector<uint8_t> first, second;  // second part sent 100 ms later
        int expect;
    } cases[] = {
        {"exact", right, {}, 0},
        {"followed by more bytes", longer, {}, 0},
        {"status not 0", status1, {}, 1},
        {"split over two receives",
         {right.begin(), right.begin() + 5},
         {right.begin() + 5, right.end()},
         1},
        {"preceded by another byte",
         [&] {
             std::vector<uint8_t> v{0x00};
             v.insert(v.end(), right.begin(), right.end());
             return v;
         }(),
         {},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        vk_device_t dev;
        dev.sn = 77;
        dev.type = VK_DEV_NET;
        dev.net.sock = sv[0];
        std::thread board([&] {
            uint8_t req[8];
            ASSERT_EQ(::read(sv[1], req, sizeof(req)), 8);
            EXPECT_EQ(std::memcmp(req, heartbeat_send_data, 8), 0);
            ASSERT_EQ(::write(sv[1], c.first.data(), c.first.size()),
                      static_cast<ssize_t>(c.first.size()));
            if (!c.second.empty()) {
                std::this_thread::sleep_for(100ms);
                ASSERT_EQ(::write(sv[1], c.second.data(), c.second.size()),
                          static_cast<ssize_t>(c.second.size()));
            }
        });
        {
            std::lock_guard<std::recursive_mutex> rec(dev.lock);
            EXPECT_EQ(heartbeat_send(&dev), c.expect);
        }
        board.join();
        NetDev_Del_CallBack(&dev);  // closes sv[0]
        ::close(sv[1]);
    }
    vk_device_t unconnected;
    unconnected.type = VK_DEV_NET;
    EXPECT_EQ(heartbeat_send(&unconnected), 2);
}

TEST(Heartbeat, LostAtTheMissThatReachesTheTimeOutAndBackOnce) {
    vk_device_t dev;
    dev.type = VK_DEV_NET;
    dev.net.hb_timeout_ms = 3000;
    hb_counter_t c;
    heartbeat_init(&c);
    const struct {
        bool failed;
        int event;
    } steps[] = {{true, 0},
                 {true, 0},
                 {true, VK_EVENT_HEARTBEAT_LOST},
                 {true, 0},
                 {false, VK_EVENT_HEARTBEAT_BACK},
                 {false, 0},
                 {true, 0}};
    for (const auto &s : steps) {
        int event = -1;
        heartbeat_note(&dev, &c, s.failed, &event);
        EXPECT_EQ(event, s.event);
    }
    vk_device_t zero;
    zero.type = VK_DEV_NET;
    hb_counter_t z;
    heartbeat_init(&z);
    int event = -1;
    heartbeat_note(&zero, &z, true, &event);
    EXPECT_EQ(zero.net.hb_timeout_ms, 10000);
    EXPECT_EQ(event, 0);
}

// Network scans inside the private network namespace of scripts/test: the
// broadcast pass over the veth pair and the unicast sweep over loopback
// addresses, against simulated boards. Skips outside that namespace. A case
// whose boards answer broadcast discovery first moves into a namespace of its
// own: other programs of the suite scan beside it and count what they find.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "own_lan.h"
#include "test_net_fixture.h"

using namespace std::chrono_literals;

namespace {

struct Fleet {
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;

    bool add(int32_t sn, const std::string &ip, bool broadcast, int hbt = 0) {
        boards.push_back(
            std::make_unique<vksim::Board>(sn, "VK2410", "4.7." + std::to_string(sn % 10)));
        vksim::NetBoardOptions o;
        o.ip = ip;
        o.tcp_port = 0;
        o.hbt = hbt;
        o.answer_broadcast = broadcast;
        return front.add(*boards.back(), o);
    }
};

std::string loopback_subnet(std::string *first_host) {
    // 127.b.c.d -> "127.b.c" and hosts 2 and 3 of it.
    std::string ip = nettest::random_loopback();
    std::string net = ip.substr(0, ip.rfind('.'));
    *first_host = net + ".2";
    return net;
}

}  // namespace

TEST(NetScanNs, FindsEveryBoardByBroadcastAndSweepWithoutDuplicates) {
    NET_REQUIRE_NAMESPACE();
    std::string why;
    if (!systest::own_lan(&why)) GTEST_SKIP() << why;
    std::string host2;
    const std::string net = loopback_subnet(&host2);
    const std::string host3 = net + ".3";
    const std::string single = nettest::random_loopback();
    Fleet f;
    // Two boards on the veth LAN (broadcast), two on a swept /24, one swept by
    // its host entry.
    ASSERT_TRUE(f.add(61000001, "10.213.7.2", true, 3));
    ASSERT_TRUE(f.add(61000002, "10.213.7.1", true));
    ASSERT_TRUE(f.add(61000003, host2, false));
    ASSERT_TRUE(f.add(61000004, host3, false));
    ASSERT_TRUE(f.add(61000005, single, false));
    {
        std::lock_guard<std::mutex> g(f.boards[1]->mutex());
        f.boards[1]->faults().busy = true;
        f.boards[1]->faults().busy_peer = "10.213.7.77";
    }
    ASSERT_TRUE(f.front.enable_broadcast());
    f.front.start();

    NetDevice_SetScanSubnet((net + ";" + single + ";300.1.1;abc").c_str());
    int32_t sns[64];
    std::fill(std::begin(sns), std::end(sns), -1);
    const int n = NetDevice_Scan(sns);
    ASSERT_GE(n, 5);
    ASSERT_LE(n, 32);
    std::set<int32_t> seen(sns, sns + n);
    EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << "duplicate serial numbers";
    EXPECT_TRUE(std::is_sorted(sns, sns + n));
    EXPECT_EQ(sns[n], -1);  // nothing written past the count
    for (int32_t sn : {61000001, 61000002, 61000003, 61000004, 61000005})
        EXPECT_TRUE(seen.count(sn)) << sn;

    char model[16], sw[16], peer[32];
    int32_t busy = -1;
    ASSERT_EQ(NetDevice_GetBroadcastInfo(61000002, model, sw, &busy, peer), 0);
    EXPECT_EQ(busy, 1);
    EXPECT_STREQ(peer, "10.213.7.77");
    ASSERT_EQ(NetDevice_GetBroadcastInfo(61000004, model, sw, &busy, peer), 0);
    EXPECT_STREQ(model, "VK2410");
    EXPECT_STREQ(sw, "4.7.4");
    EXPECT_EQ(busy, 0);
    nettest::with_record(61000001, [](vk_device_t *d) {
        EXPECT_EQ(d->net.hb_timeout_ms, 3000);
        EXPECT_EQ(d->net.ip[3], 2);
    });

    // A scanned board works: busy refused, a free one opens and answers. The
    // refusal rests on the board's answer to the busy query within its 200 ms;
    // a board that does not answer counts as free, and on a loaded machine
    // this process's board thread can miss that once: up to three tries.
    int busyOpen = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        busyOpen = NetDevice_Open(61000002);
        if (busyOpen != 0) break;
        NetDevice_Close(61000002);
    }
    EXPECT_EQ(busyOpen, VK_ERR_NET_BUSY);
    EXPECT_EQ(NetDevice_Open(61000003), 0);
    EXPECT_EQ(nettest::firmware(61000003), "4.7.3");
    EXPECT_EQ(NetDevice_Close(61000003), 0);

    // A null array registers and counts.
    EXPECT_GE(NetDevice_Scan(nullptr), 5);
    NetDevice_SetScanSubnet(nullptr);
    nettest::drop_net_records();
    f.front.stop();
}

// A scan (which drops and rebuilds every network record) while other threads
// exchange frames with a scanned board and open / close it: no freed record
// is used (AddressSanitizer, ThreadSanitizer).
TEST(NetScanNs, ScanWhileAnotherThreadExchangesFramesIsSafe) {
    NET_REQUIRE_NAMESPACE();
    const std::string ip = nettest::random_loopback();
    Fleet f;
    ASSERT_TRUE(f.add(62000001, ip, false, 1));
    f.front.start();
    NetDevice_SetScanSubnet(ip.c_str());
    int32_t sns[64];
    ASSERT_GE(NetDevice_Scan(sns), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> ok{0};
    auto worker = [&](bool open_close) {
        while (!stop) {
            if (open_close) NetDevice_Open(62000001);
            int rc = 0;
            nettest::firmware(62000001, 300, &rc);
            if (rc == 0) ++ok;
            if (open_close) NetDevice_Close(62000001);
        }
    };
    std::thread a(worker, false), b(worker, true);
    for (int i = 0; i < 3; ++i) {
        int n = NetDevice_Scan(sns);
        EXPECT_GE(n, 1);
        std::this_thread::sleep_for(50ms);
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_GT(ok.load(), 0);
    NetDevice_SetScanSubnet(nullptr);
    nettest::drop_net_records();
    EXPECT_EQ(heartbeat_join_stopped(), 0);
    f.front.stop();
}

// A board that keeps repeating its (valid) answer to one discovery request:
// each repetition would prolong the reply window by the quiet time, so without
// a limit the scan, holding the registry lock, lasts as long as the peer
// keeps talking. The collection ends at its hard limit instead.
TEST(NetScanNs, RepeatedRepliesDoNotHoldTheScanOpen) {
    NET_REQUIRE_NAMESPACE();
    std::string why;
    if (!systest::own_lan(&why)) GTEST_SKIP() << why;
    constexpr int32_t kChatty = 63000001;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(NETDEV_DISCOVERY_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread chatty([&] {
        // Answers every request seen, each again every 20 ms, for up to 4 s.
        struct Asker {
            sockaddr_in from;
            std::string json;
        };
        std::vector<Asker> askers;
        const auto until = std::chrono::steady_clock::now() + 4s;
        while (!stop && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, askers.empty() ? 100 : 0) > 0) {
                uint8_t req[64];
                sockaddr_in from{};
                socklen_t fl = sizeof(from);
                ssize_t n =
                    ::recvfrom(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n != NETDEV_DISCOVERY_LEN || askers.size() >= 16) continue;
                const uint8_t cc = vksim::sim_check_code(req[17], kChatty);
                askers.push_back({from, "{\"sn\":" + std::to_string(kChatty) +
                                            ",\"cc\":" + std::to_string(cc) + "}"});
            }
            for (const Asker &a : askers)
                if (::sendto(fd, a.json.data(), a.json.size(), 0,
                             reinterpret_cast<const sockaddr *>(&a.from), sizeof(a.from)) > 0)
                    ++sent;
            if (!askers.empty()) std::this_thread::sleep_for(20ms);
        }
    });

    NetDevice_SetScanSubnet(nullptr);
    int32_t sns[64];
    const auto t0 = std::chrono::steady_clock::now();
    const int n = NetDevice_Scan(sns);
    const auto spent = std::chrono::steady_clock::now() - t0;
    stop = true;
    chatty.join();
    ::close(fd);
    ASSERT_GT(sent.load(), 0) << "the request never reached the repeating board";
    ASSERT_GE(n, 1);
    EXPECT_NE(std::find(sns, sns + std::min(n, 64), kChatty), sns + std::min(n, 64));
    EXPECT_LT(spent, 2s) << "the repeated replies held the scan open";
    nettest::drop_net_records();
}

// Scans against hostile discovery peers on private loopback addresses (each
// swept by a host entry) and against simulated boards behind the scan-subnet
// forms: what one scan registers stays bounded and unambiguous whatever the
// peers send. Runs inside the private network namespace of scripts/test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "idebug.h"
#include "test_net_fixture.h"

using namespace std::chrono_literals;

namespace {

int udp_socket(const std::string &ip, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One datagram a peer sends back: its text and whether it leaves from the
// discovery port or from another port of the same address.
struct Answer {
    std::string json;
    bool from_discovery_port = true;
};

// A peer on ip:5588 that answers the first discovery request it gets with a
// scripted list of datagrams, built once the request's code byte is known.
class HostilePeer {
  public:
    using Script = std::function<std::vector<Answer>(uint8_t code)>;

    // `paced`: a short pause after every 16 datagrams, so that the scanner's
    // receive queue never overflows; unpaced, they go out back to back.
    HostilePeer(std::string ip, Script script, bool paced = true)
        : ip_(std::move(ip)), script_(std::move(script)), paced_(paced) {
        fd_ = udp_socket(ip_, NETDEV_DISCOVERY_PORT);
        other_ = udp_socket(ip_, 0);
        if (ok()) th_ = std::thread([this] { run(); });
    }
    ~HostilePeer() {
        stop_ = true;
        if (th_.joinable()) th_.join();
        if (fd_ >= 0) ::close(fd_);
        if (other_ >= 0) ::close(other_);
    }
    bool ok() const { return fd_ >= 0 && other_ >= 0; }
    const std::string &ip() const { return ip_; }
    int sent() const { return sent_.load(); }

  private:
    void run() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t req[64];
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            ssize_t n =
                ::recvfrom(fd_, req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n != NETDEV_DISCOVERY_LEN) continue;
            int k = 0;
            for (const Answer &a : script_(req[17])) {
                const int via = a.from_discovery_port ? fd_ : other_;
                if (::sendto(via, a.json.data(), a.json.size(), 0,
                             reinterpret_cast<sockaddr *>(&from), fl) > 0)
                    ++sent_;
                if (paced_ && ++k % 16 == 0) std::this_thread::sleep_for(1ms);
            }
            return;  // one request answered
        }
    }

    std::string ip_;
    Script script_;
    bool paced_ = true;
    int fd_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread th_;
};

std::string reply(int32_t sn, uint8_t code, const std::string &model = "VK2410") {
    return "{\"sn\":" + std::to_string(sn) + ",\"model\":\"" + model +
           "\",\"cc\":" + std::to_string(vksim::sim_check_code(code, sn)) + "}";
}

// Every registered network record's serial number.
std::vector<int32_t> net_records() {
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    const int n = vk_list_get_sn(nullptr, 0, VK_DEV_NET);
    std::vector<int32_t> sns(static_cast<size_t>(n));
    vk_list_get_sn(sns.data(), n, VK_DEV_NET);
    return sns;
}

size_t records_of(int32_t sn) {
    const auto all = net_records();
    return static_cast<size_t>(std::count(all.begin(), all.end(), sn));
}

std::mutex g_log_mu;
std::vector<std::string> g_log;
int log_cb(int, const char *line) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log.emplace_back(line);
    return 0;
}

class HostileScan : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log.clear();
        }
        idebug_set_log_cb(log_cb);
        idebug_set_log_level(VK_LOG_INFO);
    }
    void TearDown() override {
        idebug_set_log_level(0);
        idebug_set_log_cb(nullptr);
        NetDevice_SetScanSubnet(nullptr);
        nettest::drop_net_records();
    }
    // Log lines holding every one of the given texts.
    static size_t lines_with(std::initializer_list<std::string> parts) {
        std::lock_guard<std::mutex> g(g_log_mu);
        return static_cast<size_t>(
            std::count_if(g_log.begin(), g_log.end(), [&](const std::string &l) {
                return std::all_of(parts.begin(), parts.end(), [&](const std::string &p) {
                    return l.find(p) != std::string::npos;
                });
            }));
    }
};

}  // namespace

// One peer repeating one serial number 400 times and another sending 300
// distinct ones: the first keeps one record, refreshed by its last answer;
// the second grows the registry to the public device limit and no further,
// with a warning. (Before: one record per datagram, without limit.)
TEST_F(HostileScan, RepeatedAndFloodedSerialNumbersStayBounded) {
    NET_REQUIRE_NAMESPACE();
    constexpr int32_t kRepeated = 71000001;
    constexpr int32_t kFloodBase = 72000000;
    HostilePeer repeater(nettest::random_loopback(), [](uint8_t code) {
        std::vector<Answer> a;
        for (int i = 0; i < 399; ++i) a.push_back({reply(kRepeated, code, "VK2410")});
        a.push_back({reply(kRepeated, code, "VK-LAST")});
        return a;
    });
    HostilePeer flooder(nettest::random_loopback(), [](uint8_t code) {
        std::vector<Answer> a;
        for (int i = 0; i < 300; ++i) a.push_back({reply(kFloodBase + i, code)});
        return a;
    });
    ASSERT_TRUE(repeater.ok());
    ASSERT_TRUE(flooder.ok());
    NetDevice_SetScanSubnet((repeater.ip() + "," + flooder.ip()).c_str());
    int32_t sns[VK_MAX_DEVICES];
    const int n = NetDevice_Scan(sns);
    ASSERT_EQ(repeater.sent(), 400) << "the request never reached the repeating peer";
    ASSERT_EQ(flooder.sent(), 300) << "the request never reached the flooding peer";
    EXPECT_GE(n, 1);
    EXPECT_LE(n, NETDEV_MAX_FOUND);

    EXPECT_EQ(records_of(kRepeated), 1u);
    char model[16] = {};
    ASSERT_EQ(NetDevice_GetBroadcastInfo(kRepeated, model, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(model, "VK-LAST");

    const auto all = net_records();
    EXPECT_EQ(all.size(), static_cast<size_t>(VK_MAX_DEVICES));
    const auto flooded = std::count_if(all.begin(), all.end(), [](int32_t sn) {
        return sn >= kFloodBase && sn < kFloodBase + 300;
    });
    EXPECT_GT(flooded, 200);
    EXPECT_LT(flooded, 300);
    EXPECT_EQ(lines_with({"More than 256 network devices answered"}), 1u);
}

// Two addresses claiming one serial number in one scan: the first keeps it,
// and one warning names both. A reply leaving from another port than the
// discovery port is no answer at all. (Before: two records, the later one
// winning every look-up; the reply from the other port registered a board.)
TEST_F(HostileScan, FirstClaimOfASerialNumberWinsAndOnlyTheDiscoveryPortCounts) {
    NET_REQUIRE_NAMESPACE();
    constexpr int32_t kClaimed = 73000001;
    constexpr int32_t kOtherPort = 73000002;
    auto claim = [](uint8_t code) {
        return std::vector<Answer>{{reply(kClaimed, code)}, {reply(kClaimed, code)}};
    };
    HostilePeer first(nettest::random_loopback(), claim);
    HostilePeer second(nettest::random_loopback(), claim);
    HostilePeer sideways(nettest::random_loopback(), [](uint8_t code) {
        return std::vector<Answer>{{reply(kOtherPort, code), false}};
    });
    ASSERT_TRUE(first.ok() && second.ok() && sideways.ok());
    NetDevice_SetScanSubnet((first.ip() + ";" + second.ip() + ";" + sideways.ip()).c_str());
    int32_t sns[VK_MAX_DEVICES];
    NetDevice_Scan(sns);
    ASSERT_EQ(first.sent(), 2);
    ASSERT_EQ(second.sent(), 2);
    ASSERT_EQ(sideways.sent(), 1);

    EXPECT_EQ(records_of(kClaimed), 1u);
    char ip[16] = {};
    ASSERT_EQ(Device_GetIP(kClaimed, ip), 0);
    EXPECT_EQ(std::string(ip), first.ip());
    EXPECT_EQ(lines_with({"73000001", first.ip(), second.ip()}), 1u);
    EXPECT_EQ(records_of(kOtherPort), 0u);
    EXPECT_EQ(Device_GetIP(kOtherPort, ip), VK_ERR_NOT_FOUND);
}

// Entry forms: a text that is not a host address but starts with three
// numbers up to 255 sweeps that /24 (a board there is found); anything else is
// skipped with a line naming it. (Before: a.b.c.300 or a.b.c.0/24 were
// skipped silently and their boards never found.)
TEST_F(HostileScan, SubnetEntriesThatAreNoHostSweepTheirSlash24OrAreNamedWhenSkipped) {
    NET_REQUIRE_NAMESPACE();
    std::string base = nettest::random_loopback();
    base = base.substr(0, base.rfind('.'));  // 127.b.c
    struct Case {
        std::string entry;
        int32_t sn;  // a board at base.9 of this entry's /24, 0 for none
        bool swept;
    };
    // Two distinct /24s next to each other: base and base with c +/- 1.
    const std::string c_str = base.substr(base.rfind('.') + 1);
    const int c = std::stoi(c_str);
    const std::string other =
        base.substr(0, base.rfind('.') + 1) + std::to_string(c == 255 ? 254 : c + 1);
    const Case cases[] = {
        {base + ".300", 74000001, true},
        {other + ".0/24", 74000002, true},
        {"300.1.1", 0, false},
        {"abc", 0, false},
        {"127.1", 0, false},
    };
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    std::string list;
    for (const Case &k : cases) {
        list += k.entry + ";";
        if (k.sn == 0) continue;
        const std::string net =
            k.entry.substr(0, k.entry.find('.', k.entry.find('.', k.entry.find('.') + 1) + 1));
        boards.push_back(std::make_unique<vksim::Board>(k.sn, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = net + ".9";
        o.tcp_port = 0;
        o.answer_broadcast = false;
        ASSERT_TRUE(front.add(*boards.back(), o)) << o.ip;
    }
    front.start();
    NetDevice_SetScanSubnet(list.c_str());
    int32_t sns[VK_MAX_DEVICES];
    int n = 0;
    // A sweep listens 800 ms after its last request: on a machine loaded by
    // the tests beside this one, the simulated board's answer can come later.
    // Which /24s are swept is the point here, so a scan that missed a board is
    // repeated (twice at most) and the last one is checked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log.clear();
        }
        n = NetDevice_Scan(sns);
        const bool all_found = std::all_of(std::begin(cases), std::end(cases), [&](const Case &k) {
            return !k.swept || std::find(sns, sns + std::min(n, VK_MAX_DEVICES), k.sn) !=
                                   sns + std::min(n, VK_MAX_DEVICES);
        });
        if (all_found) break;
    }
    front.stop();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.entry);
        if (k.swept) {
            EXPECT_NE(std::find(sns, sns + std::min(n, VK_MAX_DEVICES), k.sn),
                      sns + std::min(n, VK_MAX_DEVICES));
            EXPECT_EQ(records_of(k.sn), 1u);
            EXPECT_EQ(lines_with({"Skipping scan subnet " + k.entry + ":"}), 0u);
        } else {
            EXPECT_EQ(lines_with({"Skipping scan subnet " + k.entry + ":"}), 1u);
        }
    }
    EXPECT_EQ(lines_with({"Unicast discovery " + base + ".1 .. 254"}), 1u);
    EXPECT_EQ(lines_with({"Unicast discovery " + other + ".1 .. 254"}), 1u);
}

// A board answering each discovery request 3,000 times, back to back, while
// the debug log goes to a file, ahead of honest boards on the same swept
// subnet: every honest board is still listed. The replies are read as fast as
// they come (only a bounded share of them is logged line by line, the rest
// counted) into a large receive buffer. (Before: writing every reply's lines
// to the file held the reading back until the honest replies were dropped.)
TEST_F(HostileScan, FloodingBoardWithTheLogInAFileHidesNoHonestBoard) {
    NET_REQUIRE_NAMESPACE();
    const std::string ip = nettest::random_loopback();
    const std::string net = ip.substr(0, ip.rfind('.'));
    constexpr int32_t kFlooder = 73000000;
    constexpr int kHonest = 17;
    HostilePeer flooder(
        net + ".2",
        [](uint8_t code) {
            return std::vector<Answer>(3000, Answer{reply(kFlooder, code), true});
        },
        false);
    ASSERT_TRUE(flooder.ok());
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    for (int i = 0; i < kHonest; ++i) {
        boards.push_back(std::make_unique<vksim::Board>(73000001 + i, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = net + "." + std::to_string(3 + i);
        o.tcp_port = 0;
        o.answer_broadcast = false;
        ASSERT_TRUE(front.add(*boards.back(), o)) << o.ip;
    }
    front.start();
    const std::string path = "/tmp/vk_flood_scan_" + std::to_string(::getpid()) + ".log";
    std::remove(path.c_str());
    idebug_set_log_cb(nullptr);
    idebug_set_log_file(path.c_str());
    idebug_set_log_level(VK_LOG_DEBUG);
    NetDevice_SetScanSubnet(net.c_str());
    int32_t sns[VK_NET_MAX_SCAN];
    const int n = NetDevice_Scan(sns);
    idebug_set_log_level(0);
    idebug_set_log_file(nullptr);
    front.stop();
    ASSERT_EQ(flooder.sent(), 3000) << "the request never reached the flooding board";
    std::vector<int32_t> found(sns, sns + std::max(0, std::min(n, VK_NET_MAX_SCAN)));
    for (int i = 0; i < kHonest; ++i)
        EXPECT_NE(std::find(found.begin(), found.end(), 73000001 + i), found.end())
            << "honest board " << 73000001 + i << " not listed";
    EXPECT_NE(std::find(found.begin(), found.end(), kFlooder), found.end());
    // The lines of the replies not logged one by one are counted at the end.
    std::ifstream in(path);
    std::string line, count_line;
    size_t flooder_lines = 0;
    while (std::getline(in, line)) {
        if (line.find("replies received but not logged") != std::string::npos) count_line = line;
        if (line.find("sn: 73000000") != std::string::npos) ++flooder_lines;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(count_line.empty()) << "no count of the replies not logged";
    EXPECT_LT(flooder_lines, 1000u);
}

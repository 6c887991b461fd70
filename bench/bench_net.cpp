// Network transport benchmarks.
//
// FrameExchange: one command frame through the library (frame layer, network
// transport, socket layer) to a simulated board over loopback TCP, side by
// side with RawTcpPingPong: the same request bytes written and the same reply
// bytes read on a plain socket to the same board. The difference is the
// library's overhead (target: within 10% of the raw round trip).
//
// NetworkScan32: a full network scan answered by 32 simulated boards reached
// over the veth LAN of the private network namespace (target: the 200 ms reply window
// plus 20 ms). Skipped outside that namespace.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crc.h"
#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "netdev.h"
#include "sim_net.h"
#include "vsockets.h"

namespace {

constexpr int32_t kSn = 41000001;

std::string bench_loopback() {
    std::mt19937 gen{std::random_device{}()};
    char buf[16];
    std::snprintf(buf, sizeof(buf), "127.%d.%d.%d", 64 + static_cast<int>(gen() % 64),
                  static_cast<int>(gen() % 256), 2 + static_cast<int>(gen() % 250));
    return buf;
}

// One board on loopback, registered as discovery would register it.
struct LoopbackBoard {
    std::string ip = bench_loopback();
    vksim::Board board{kSn, "VK2410", "4.7.1"};
    vksim::NetFront front;
    uint16_t port = 0;
    bool ok = false;

    LoopbackBoard() {
        vksim::NetBoardOptions o;
        o.ip = ip;
        o.tcp_port = 0;
        if (!front.add(board, o)) return;
        front.start();
        port = front.tcp_port(kSn);
        netdev_module_init();
        const uint8_t code = 0x33;
        char json[160];
        std::snprintf(json, sizeof(json), "{\"sn\":%d,\"port\":%u,\"cc\":%u}", kSn, port,
                      static_cast<unsigned>(vksim::sim_check_code(code, kSn)));
        uint32_t addr = 0;
        vs_parse_ipv4(ip.c_str(), &addr);
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        int32_t sn = 0;
        ok = netdev_get_info(json, std::strlen(json), addr, code, &sn) == 0;
    }
    ~LoopbackBoard() {
        {
            std::lock_guard<std::mutex> vk(vk_registry_lock());
            vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
        }
        front.stop();
    }
};

// The firmware query frame as the library sends it to a network board.
std::vector<uint8_t> firmware_request() {
    std::vector<uint8_t> f = {0xFA, 0x00, VK_CMD_MISC, 0x00, 0x00, 0x00};
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

void BM_FrameExchange(benchmark::State& state) {
    LoopbackBoard b;
    if (!b.ok) {
        state.SkipWithError("cannot serve a board on loopback");
        return;
    }
    uint8_t reply[64];
    uint32_t n = 0;
    if (frame_transfer(kSn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof(reply), &n, 1000) != 0) {
        state.SkipWithError("no reply from the board");
        return;
    }
    for (auto _ : state) {
        int rc = frame_transfer(kSn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof(reply), &n, 1000);
        if (rc != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["reply_bytes"] = n + 8;
}
BENCHMARK(BM_FrameExchange)->UseRealTime();

void BM_RawTcpPingPong(benchmark::State& state) {
    LoopbackBoard b;
    if (!b.ok) {
        state.SkipWithError("cannot serve a board on loopback");
        return;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(b.port);
    inet_pton(AF_INET, b.ip.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        state.SkipWithError("cannot connect");
        return;
    }
    const std::vector<uint8_t> req = firmware_request();
    uint8_t buf[256];
    // Learn the reply's length once; each round then reads exactly that much.
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ssize_t first = ::recv(fd, buf, sizeof(buf), 0);
    const size_t reply_len = first >= 6 ? static_cast<size_t>(8 + ((buf[4] << 8) | buf[5])) : 0;
    if (reply_len == 0) {
        ::close(fd);
        state.SkipWithError("no reply from the board");
        return;
    }
    for (auto _ : state) {
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < reply_len) {
            ssize_t r = ::recv(fd, buf + got, sizeof(buf) - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(buf);
    }
    state.counters["reply_bytes"] = static_cast<double>(reply_len);
    ::close(fd);
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

bool in_private_namespace() {
    std::set<std::string> names;
    FILE* f = std::fopen("/proc/net/dev", "r");
    if (f == nullptr) return false;
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        *colon = '\0';
        char* p = line;
        while (*p == ' ') ++p;
        names.insert(p);
    }
    std::fclose(f);
    return names == std::set<std::string>{"lo", "vkhost", "vklan"};
}

void BM_NetworkScan32(benchmark::State& state) {
    if (!in_private_namespace()) {
        state.SkipWithError("needs the private network namespace of scripts/test (lo, vkhost, vklan only)");
        return;
    }
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    for (int i = 0; i < 32; ++i) {
        const std::string ip = "10.213.7." + std::to_string(100 + i);
        // On the loopback interface as host addresses: reachable from the
        // LAN's broadcast through the wildcard socket, but not listed as LAN
        // interfaces of their own (which would multiply the broadcasts).
        const std::string cmd = "ip addr add " + ip + "/32 dev lo 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) { /* already present */ }
        boards.push_back(std::make_unique<vksim::Board>(42000000 + i, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = ip;
        o.tcp_port = 0;
        if (!front.add(*boards.back(), o)) {
            state.SkipWithError("cannot serve a board on the veth LAN");
            return;
        }
    }
    if (!front.enable_broadcast()) {
        state.SkipWithError("cannot take broadcast requests");
        return;
    }
    front.start();
    NetDevice_SetScanSubnet(nullptr);
    int32_t sns[64];
    int found = 0;
    for (auto _ : state) {
        found = NetDevice_Scan(sns);
        benchmark::DoNotOptimize(sns);
    }
    state.counters["boards_found"] = found;
    front.stop();
}
BENCHMARK(BM_NetworkScan32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

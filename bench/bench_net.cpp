// Network transport benchmarks.
//
// FrameExchange: one command frame through the library (frame layer, network
// transport, socket layer) to a simulated board over loopback TCP, side by
// side with RawTcpPingPong: the same request bytes written and the same reply
// bytes read on a plain socket to the same board (one shared simulated board),
// made with the same options and waited for in the same way (poll, then
// recv). The difference is the library's overhead (target: within 10% of the
// raw round trip). FrameVsRawInterleaved alternates the two in one loop and
// reports both means and the overhead in per cent.
//
// NetworkScan32: a full network scan answered by 32 simulated boards reached
// over the veth LAN of the private network namespace (target: the 200 ms reply window
// plus 20 ms). Skipped outside that namespace.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
#include "sim_netns.h"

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
        ok = register_record();
    }
    // Registers the board's record as an accepted discovery reply does (again
    // after a scan dropped it).
    bool register_record() {
        const uint8_t code = 0x33;
        char json[160];
        std::snprintf(json, sizeof(json), "{\"sn\":%d,\"port\":%u,\"cc\":%u}", kSn, port,
                      static_cast<unsigned>(vksim::sim_check_code(code, kSn)));
        uint32_t addr = 0;
        vs_parse_ipv4(ip.c_str(), &addr);
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        if (vk_list_get_handle(kSn) != nullptr) return true;
        int32_t sn = 0;
        return netdev_get_info(json, std::strlen(json), addr, code, &sn) == 0;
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

// One board for both sides of the comparison: the same simulated peer, on the
// same address, served by the same simulator thread.
LoopbackBoard* g_board = nullptr;
LoopbackBoard* shared_board() {
    if (g_board == nullptr) g_board = new LoopbackBoard();
    return g_board->ok && g_board->register_record() ? g_board : nullptr;
}

// The raw side: a socket made and connected exactly as the library makes the
// connection of a network record (same socket layer calls, so the same
// options: address reuse, close-on-exec, 5000 ms send and receive time-outs,
// no TCP_NODELAY), then used with plain system calls in the library's wait
// style: one send of the request, then for each chunk a poll() for
// readability bounded by the time left and one recv().
class RawPeer {
public:
    explicit RawPeer(const LoopbackBoard& b) : req_(firmware_request()) {
        fd_ = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
        if (fd_ == VS_INVALID_SOCKET) return;
        vs_socket_set_timeout(fd_, NETDEV_SOCK_TIMEOUT_MS);
        if (vs_tcp_connect_timeout(fd_, b.ip.c_str(), b.port, NETDEV_SOCK_TIMEOUT_MS) != 0) return;
        // Learn the reply's length from one whole reply.
        if (!send_request()) return;
        size_t got = 0;
        while (got < 6) {
            int r = recv_some(buf_ + got, sizeof(buf_) - got, 1000);
            if (r <= 0) return;
            got += static_cast<size_t>(r);
        }
        const size_t len = 8 + ((static_cast<size_t>(buf_[4]) << 8) | buf_[5]);
        if (len > sizeof(buf_)) return;
        while (got < len) {
            int r = recv_some(buf_ + got, sizeof(buf_) - got, 1000);
            if (r <= 0) return;
            got += static_cast<size_t>(r);
        }
        if (got != len) return;
        reply_len_ = len;
    }
    ~RawPeer() {
        if (fd_ != VS_INVALID_SOCKET) vs_socket_close(fd_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool ok() const { return reply_len_ > 0; }
    size_t reply_len() const { return reply_len_; }

    // One round trip: false when the peer failed to answer in full.
    bool round_trip(int timeout_ms = 1000) {
        if (!send_request()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t got = 0;
        while (got < reply_len_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            int r = recv_some(buf_ + got, sizeof(buf_) - got, static_cast<int>(left));
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(buf_);
        return got == reply_len_;
    }

private:
    bool send_request() {
        size_t off = 0;
        while (off < req_.size()) {
            ssize_t n = ::send(static_cast<int>(fd_), req_.data() + off, req_.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    int recv_some(uint8_t* p, size_t cap, int timeout_ms) {
        pollfd pf{static_cast<int>(fd_), POLLIN, 0};
        if (::poll(&pf, 1, timeout_ms) <= 0) return -1;
        return static_cast<int>(::recv(static_cast<int>(fd_), p, cap, 0));
    }

    vs_socket_t fd_ = VS_INVALID_SOCKET;
    std::vector<uint8_t> req_;
    uint8_t buf_[256] = {};
    size_t reply_len_ = 0;
};

bool library_exchange(uint32_t* n) {
    uint8_t reply[64];
    return frame_transfer(kSn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof(reply), n, 1000) == 0;
}

void BM_FrameExchange(benchmark::State& state) {
    LoopbackBoard* b = shared_board();
    if (b == nullptr) {
        state.SkipWithError("cannot serve a board on loopback");
        return;
    }
    uint32_t n = 0;
    if (!library_exchange(&n)) {
        state.SkipWithError("no reply from the board");
        return;
    }
    for (auto _ : state) {
        if (!library_exchange(&n)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.counters["reply_bytes"] = n + 8;
}
BENCHMARK(BM_FrameExchange)->UseRealTime();

void BM_RawTcpPingPong(benchmark::State& state) {
    LoopbackBoard* b = shared_board();
    if (b == nullptr) {
        state.SkipWithError("cannot serve a board on loopback");
        return;
    }
    RawPeer raw(*b);
    if (!raw.ok()) {
        state.SkipWithError("no reply from the board on a raw connection");
        return;
    }
    for (auto _ : state) {
        if (!raw.round_trip()) {
            state.SkipWithError("raw round trip failed");
            break;
        }
    }
    state.counters["reply_bytes"] = static_cast<double>(raw.reply_len());
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

// Both sides alternated in one loop, so that they share the moment (CPU
// frequency, scheduler, cache state) as well as the peer: the counters give
// each side's mean round trip and the library's overhead over the raw one.
void BM_FrameVsRawInterleaved(benchmark::State& state) {
    LoopbackBoard* b = shared_board();
    if (b == nullptr) {
        state.SkipWithError("cannot serve a board on loopback");
        return;
    }
    RawPeer raw(*b);
    uint32_t n = 0;
    if (!raw.ok() || !library_exchange(&n)) {
        state.SkipWithError("no reply from the board");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration lib{}, plain{};
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool lib_ok = library_exchange(&n);
        const auto t1 = Clock::now();
        const bool raw_ok = raw.round_trip();
        const auto t2 = Clock::now();
        if (!lib_ok || !raw_ok) {
            state.SkipWithError("exchange failed");
            break;
        }
        lib += t1 - t0;
        plain += t2 - t1;
        ++rounds;
    }
    if (rounds > 0) {
        const double lib_ns = std::chrono::duration<double, std::nano>(lib).count() / static_cast<double>(rounds);
        const double raw_ns = std::chrono::duration<double, std::nano>(plain).count() / static_cast<double>(rounds);
        state.counters["library_ns"] = lib_ns;
        state.counters["raw_ns"] = raw_ns;
        state.counters["overhead_pct"] = raw_ns > 0 ? (lib_ns / raw_ns - 1.0) * 100.0 : 0.0;
    }
}
BENCHMARK(BM_FrameVsRawInterleaved)->UseRealTime();

void BM_NetworkScan32(benchmark::State& state) {
    if (!vksim::in_private_test_network()) {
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_board;  // its records and simulator thread end before exit
    g_board = nullptr;
    return 0;
}

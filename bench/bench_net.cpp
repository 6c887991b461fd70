// Network transport benchmarks.
//
// Every ratio comes from one interleaved loop (see pair.h) against a lean
// loopback peer (see lean_peer.h), never the simulator: the peer answers each
// request at once with a reply built once, so the time of an exchange is the
// transport's and the caller's own.
//
// NetExchangeVsRaw: the firmware-version query through the library (export,
// frame layer, network transport, socket layer) on an open, connected record
// against a raw TCP round trip of the very same request and reply bytes on a
// socket made with the same options, to the same peer. The raw side writes the
// request and reads exactly the reply, waiting with poll() as the library
// does; it drains nothing, since a clean connection needs no drain.
// Goal: library / raw <= 1.05.
//
// Eeprom8KVsRaw: an 8 KiB read of a 24C64-style EEPROM (two address bytes
// written, 8192 bytes read in one I2C write-read) through the library's
// export, against the raw round trip of the same 21-byte request and the same
// 8201-byte reply. Goal: library / raw <= 1.2.
//
// NetExchangeVsMinimal: the same exchange against the minimal correct client:
// one send, then blocking receives under the socket's receive time-out (two
// system calls per exchange, no readiness wait). Goal: library / minimal <=
// 1.05.
//
// Spi64KVsRaw: a 64 KiB SPI read (65534 data bytes and the status byte)
// through the library's export against the raw round trip of the same
// request and reply. Goal: library / raw <= 1.10 (and the same for the 8 KiB
// read).
//
// Crc16Of8KiBReply: the CRC-16 of that reply alone (the library's function).
//
// RawVsRawCalibration: two raw connections paired the same way, the noise
// floor of the method (its ratio should be 1).
//
// Each pair runs five times; the report takes the median.
//
// NetworkScan32: a full network scan answered by 32 simulated boards reached
// over the veth LAN of the private network namespace (target: the 200 ms reply
// window plus 20 ms). Skipped outside that namespace. It drops every network
// record, so it runs last.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lean_peer.h"
#include "libvelkorin.h"
#include "pair.h"
#include "sim_net.h"
#include "sim_netns.h"

namespace {

constexpr uint16_t kAddedTcpPort = 5500;  // the port NetDevice_AddWithIp gives a board
constexpr uint16_t kQueryPort = 5588;     // discovery and busy query
constexpr uint8_t kSubFwVersion = 0;      // class VK_CMD_MISC
constexpr uint8_t kSubWriteRead = 3;      // class VK_CMD_IIC
constexpr int kEepromBytes = 8192;
constexpr int kEepromAddress = 0x50;
constexpr uint8_t kSubSpiRead = 2;  // class VK_CMD_SPI
constexpr int kSpiBytes = 65534;    // the largest read: its reply payload is 65535 bytes

// The busy query of NetDevice_Open: "not busy", with the check code that
// proves the answer is to this very request (the record's serial number is 0,
// as NetDevice_AddWithIp registers it).
std::string busy_reply(const uint8_t *req, size_t n) {
    if (n < 18) return {};
    char json[96];
    std::snprintf(json, sizeof json, "{\"sn\":0,\"busy\":0,\"cc\":%u}",
                  static_cast<unsigned>(vksim::sim_check_code(req[17], 0)));
    return json;
}

std::vector<uint8_t> eeprom_reply_payload() {
    std::vector<uint8_t> p(1 + kEepromBytes);
    p[0] = 0;  // status: done
    for (int i = 0; i < kEepromBytes; ++i)
        p[1 + static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    return p;
}

// The lean peer and one record of the library on it: added by address, then
// opened (busy query and TCP connection), as a program does it.
struct Rig {
    std::string ip = lean::random_loopback();
    lean::Peer peer;
    int32_t sn = -1;
    bool ok = false;

    Rig() {
        peer.replies.set(VK_CMD_MISC, kSubFwVersion, {'4', '.', '7', '.', '1'});
        peer.replies.set(VK_CMD_IIC, kSubWriteRead, eeprom_reply_payload());
        std::vector<uint8_t> spi(1 + kSpiBytes);
        for (size_t i = 1; i < spi.size(); ++i) spi[i] = static_cast<uint8_t>(i * 13 + 1);
        peer.replies.set(VK_CMD_SPI, kSubSpiRead, std::move(spi));
        if (!peer.listen_tcp(ip, kAddedTcpPort) || !peer.listen_udp(ip, kQueryPort, busy_reply))
            return;
        peer.start();
        ok = NetDevice_AddWithIp(ip.c_str(), &sn) == 0 && NetDevice_Open(sn) == 0;
    }
    ~Rig() {
        if (ok) NetDevice_Close(sn);
        peer.stop();
    }
};

Rig *g_rig = nullptr;
Rig *rig() {
    if (g_rig == nullptr) g_rig = new Rig();
    return g_rig->ok ? g_rig : nullptr;
}

// The raw side: a socket made by the socket layer's exports as the library
// makes the connection of a network record (address reuse, close-on-exec,
// 5000 ms send and receive time-outs, no TCP_NODELAY), then used with plain
// system calls: one send of the request, then poll() and recv() until the
// whole reply is in.
class RawConn {
  public:
    RawConn(const std::string &ip, uint16_t port, std::vector<uint8_t> request, size_t reply_len)
        : req_(std::move(request)), buf_(reply_len + 64), reply_len_(reply_len) {
        fd_ = vs_socket_create(0, nullptr, 0);
        if (fd_ == -1) return;
        vs_socket_set_timeout(fd_, 5000);
        if (vs_tcp_connect(fd_, ip.c_str(), port) != 0) {
            vs_socket_close(fd_);
            fd_ = -1;
        }
    }
    ~RawConn() {
        if (fd_ != -1) vs_socket_close(fd_);
    }
    RawConn(const RawConn &) = delete;
    RawConn &operator=(const RawConn &) = delete;

    bool ok() const { return fd_ != -1 && !req_.empty() && reply_len_ > 0; }

    // The minimal correct client: one send, then blocking receives under the
    // socket's receive time-out, no readiness wait.
    bool round_trip_minimal() {
        const int fd = static_cast<int>(fd_);
        if (!minimal_) {
            if (vs_socket_set_timeout(fd_, 1000) != 0) return false;
            minimal_ = true;
        }
        if (!lean::write_all(fd, req_.data(), req_.size(), true)) return false;
        size_t got = 0;
        while (got < reply_len_) {
            const ssize_t r = ::recv(fd, buf_.data() + got, buf_.size() - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(buf_.data());
        return got == reply_len_;
    }

    bool round_trip() {
        const int fd = static_cast<int>(fd_);
        if (!lean::write_all(fd, req_.data(), req_.size(), true)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        size_t got = 0;
        while (got < reply_len_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd pf{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
            const ssize_t r = ::recv(fd, buf_.data() + got, buf_.size() - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(buf_.data());
        return got == reply_len_;
    }

  private:
    intptr_t fd_ = -1;
    std::vector<uint8_t> req_;
    std::vector<uint8_t> buf_;
    size_t reply_len_;
    bool minimal_ = false;
};

// Runs the pair: `library` once first (its request is the one the raw side
// replays), then both interleaved.
template <typename Library>
void library_vs_raw(benchmark::State &state, uint8_t cls, uint8_t sub, Library &&library,
                    bool minimal = false) {
    Rig *r = rig();
    if (r == nullptr) {
        state.SkipWithError("cannot serve the lean peer on loopback, or the record did not open");
        return;
    }
    if (!library()) {
        state.SkipWithError("no reply through the library");
        return;
    }
    const std::vector<uint8_t> *reply = r->peer.replies.reply(lean::kLinkNet, cls, sub);
    RawConn raw(r->ip, kAddedTcpPort, r->peer.replies.request(cls, sub), reply->size());
    if (!raw.ok() || !raw.round_trip()) {
        state.SkipWithError("no reply on the raw connection");
        return;
    }
    if (minimal) {
        pair::interleave(state, library, [&] { return raw.round_trip_minimal(); });
    } else {
        pair::interleave(state, library, [&] { return raw.round_trip(); });
    }
    state.counters["request_bytes"] = static_cast<double>(r->peer.replies.request(cls, sub).size());
    state.counters["reply_bytes"] = static_cast<double>(reply->size());
}

void BM_NetExchangeVsRaw(benchmark::State &state) {
    char version[VK_TEXT_SIZE];
    library_vs_raw(state, VK_CMD_MISC, kSubFwVersion,
                   [&] { return MISC_GetFwVersion(rig()->sn, version) == 0; });
}
BENCHMARK(BM_NetExchangeVsRaw)->UseRealTime()->Repetitions(5);

void BM_NetExchangeVsMinimal(benchmark::State &state) {
    char version[VK_TEXT_SIZE];
    library_vs_raw(
        state, VK_CMD_MISC, kSubFwVersion,
        [&] { return MISC_GetFwVersion(rig()->sn, version) == 0; }, true);
}
BENCHMARK(BM_NetExchangeVsMinimal)->UseRealTime()->Repetitions(5);

void BM_Eeprom8KVsRaw(benchmark::State &state) {
    const int32_t address[2] = {0, 0};
    std::vector<int32_t> data(kEepromBytes);
    library_vs_raw(state, VK_CMD_IIC, kSubWriteRead, [&] {
        return IIC_WriteReadBytes(rig()->sn, 0, kEepromAddress, address, 2, data.data(),
                                  kEepromBytes, 1000) == 0;
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kEepromBytes);
}
BENCHMARK(BM_Eeprom8KVsRaw)->UseRealTime()->Repetitions(5);

void BM_Spi64KVsRaw(benchmark::State &state) {
    std::vector<int32_t> data(kSpiBytes);
    library_vs_raw(state, VK_CMD_SPI, kSubSpiRead,
                   [&] { return SPI_ReadBytes(rig()->sn, 0, data.data(), kSpiBytes) == 0; });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSpiBytes);
}
BENCHMARK(BM_Spi64KVsRaw)->UseRealTime()->Repetitions(5);

// The CRC-16 check of the 8 KiB read's reply alone, with the library's own
// function: the share of the read that is checksum work.
void BM_Crc16Of8KiBReply(benchmark::State &state) {
    const std::vector<uint8_t> reply =
        lean::plain_frame(lean::kLinkNet, VK_CMD_IIC, kSubWriteRead, eeprom_reply_payload());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CRC16MODBUS_Calc(reply.data(), static_cast<uint32_t>(reply.size() - 2)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(reply.size() - 2));
}
BENCHMARK(BM_Crc16Of8KiBReply);

// The method's own check: two raw connections to the same peer, paired the
// same way. Its ratio shows how far from 1 a pair lands by position and noise
// alone on this machine.
void BM_RawVsRawCalibration(benchmark::State &state) {
    Rig *r = rig();
    char version[VK_TEXT_SIZE];
    if (r == nullptr || MISC_GetFwVersion(r->sn, version) != 0) {
        state.SkipWithError("cannot serve the lean peer on loopback");
        return;
    }
    const std::vector<uint8_t> request = r->peer.replies.request(VK_CMD_MISC, kSubFwVersion);
    const size_t reply_len =
        r->peer.replies.reply(lean::kLinkNet, VK_CMD_MISC, kSubFwVersion)->size();
    RawConn first(r->ip, kAddedTcpPort, request, reply_len);
    RawConn second(r->ip, kAddedTcpPort, request, reply_len);
    if (!first.ok() || !second.ok()) {
        state.SkipWithError("no raw connection");
        return;
    }
    pair::interleave(
        state, [&] { return first.round_trip(); }, [&] { return second.round_trip(); });
}
BENCHMARK(BM_RawVsRawCalibration)->UseRealTime()->Repetitions(5);

void BM_NetworkScan32(benchmark::State &state) {
    if (!vksim::in_private_test_network()) {
        state.SkipWithError(
            "needs the private network namespace of scripts/test (lo, vkhost, vklan only)");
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
        if (std::system(cmd.c_str()) != 0) { /* already present */
        }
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

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_rig;  // its record closes and its peer thread ends before exit
    g_rig = nullptr;
    return 0;
}

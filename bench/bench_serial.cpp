// Serial link on pseudo-terminals.
//
// SerialExchangeVsRaw: the firmware-version query through the library (export,
// frame layer, serial-link transport, serial-port layer) on an open record,
// interleaved in one loop (see pair.h) with a raw exchange of the very same
// request and reply bytes. Both talk to one lean peer (see lean_peer.h; one
// thread, one pseudo-terminal each, since the library opens its port for
// itself alone). The raw side does what the serial link requires of every
// request, as the library does: it discards what waits in both directions
// (tcflush of input and output), writes the request, then reads until the
// whole reply is in, with the terminal set up as the library sets it up (raw,
// reads return what is there or wait at most 100 ms). Goal: library / raw
// <= 1.05. The pair runs five times; the report takes the median.
//
// The probe: the time to find a simulated board at the first and at the last
// combination of the probe table, from opening the port to the answer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "lean_peer.h"
#include "libvelkorin.h"
#include "pair.h"
#include "sim_board.h"
#include "sim_serial.h"

namespace {

constexpr int32_t kSn = 0x00C0FFEE;
constexpr uint8_t kSubFwVersion = 0;  // class VK_CMD_MISC
constexpr uint8_t kSubModel = 1;      // the probe's identification queries
constexpr uint8_t kSubSn = 5;

// The lean peer, registered through the library's own add (its probe finds
// the peer at the first combination: a pseudo-terminal has no line settings
// to mismatch) and opened.
struct LeanRig {
    lean::Peer peer;
    std::string lib_path, raw_path;
    int32_t sn = -1;
    bool ok = false;

    LeanRig() {
        peer.replies.set(VK_CMD_MISC, kSubModel, {'V', 'K', '2', '4', '1', '0'});
        peer.replies.set(
            VK_CMD_MISC, kSubSn,
            {0, uint8_t(kSn >> 24), uint8_t(kSn >> 16), uint8_t(kSn >> 8), uint8_t(kSn)});
        peer.replies.set(VK_CMD_MISC, kSubFwVersion, {'4', '.', '7', '.', '1'});
        lib_path = peer.add_pty();
        raw_path = peer.add_pty();
        if (lib_path.empty() || raw_path.empty()) return;
        peer.start();
        ok = CH343Dev_Add(lib_path.c_str(), &sn) == 0 && sn == kSn && SerialPortDev_Open(sn) == 0;
    }
    ~LeanRig() {
        if (ok) SerialPortDev_Close(sn);
        peer.stop();
    }
};

// The raw side on its own pseudo-terminal, with plain system calls.
class RawPort {
  public:
    RawPort(const std::string &path, std::vector<uint8_t> request, size_t reply_len)
        : req_(std::move(request)), buf_(reply_len + 64), reply_len_(reply_len) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return;
        // As the library sets up its port: raw bytes, a read returns what is
        // there or waits at most 100 ms. Rate, parity and handshake mean
        // nothing on a pseudo-terminal (it refuses some of them), so they are
        // left as they are.
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) {
            close_fd();
            return;
        }
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 1;
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) close_fd();
    }
    ~RawPort() { close_fd(); }
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;

    bool ok() const { return fd_ >= 0 && !req_.empty() && reply_len_ > 0; }

    bool exchange() {
        if (::tcflush(fd_, TCIFLUSH) != 0 || ::tcflush(fd_, TCOFLUSH) != 0) return false;
        if (!lean::write_all(fd_, req_.data(), req_.size(), false)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        size_t got = 0;
        while (got < reply_len_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const ssize_t r = ::read(fd_, buf_.data() + got, buf_.size() - got);
            if (r < 0) return false;
            got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(buf_.data());
        return got == reply_len_;
    }

  private:
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::vector<uint8_t> req_;
    std::vector<uint8_t> buf_;
    size_t reply_len_;
};

LeanRig *g_rig = nullptr;

void BM_SerialExchangeVsRaw(benchmark::State &state) {
    if (g_rig == nullptr) g_rig = new LeanRig();
    LeanRig &rig = *g_rig;
    if (!rig.ok) {
        state.SkipWithError("the library did not add and open the lean peer's terminal");
        return;
    }
    char version[VK_TEXT_SIZE];
    auto library = [&] { return MISC_GetFwVersion(rig.sn, version) == 0; };
    if (!library()) {
        state.SkipWithError("no reply through the library");
        return;
    }
    const std::vector<uint8_t> request = rig.peer.replies.request(VK_CMD_MISC, kSubFwVersion);
    const std::vector<uint8_t> *reply =
        rig.peer.replies.reply(lean::kLinkSerial, VK_CMD_MISC, kSubFwVersion);
    RawPort raw(rig.raw_path, request, reply->size());
    if (!raw.ok() || !raw.exchange()) {
        state.SkipWithError("no reply on the raw terminal");
        return;
    }
    pair::interleave(state, library, [&] { return raw.exchange(); });
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["reply_bytes"] = static_cast<double>(reply->size());
}
BENCHMARK(BM_SerialExchangeVsRaw)->UseRealTime()->Repetitions(5);

// A simulated board on its serial front, for the probe.
struct SimRig {
    SimRig() : board(kSn, "VK2410"), front(board) {}
    void set(uint32_t baud, uint8_t parity, uint8_t stop, uint8_t flow) {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{baud, parity, stop, flow};
    }
    vksim::Board board;
    vksim::SerialFront front;
};

SimRig &sim_rig() {
    static SimRig r;
    return r;
}

// The probe, from opening the port to the answer at combination `index`.
void probe_at(benchmark::State &state, int index) {
    SimRig &r = sim_rig();
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ch343_probe_combination(index, &baud, &parity, &stop, &flow);
    r.set(baud, static_cast<uint8_t>(parity), static_cast<uint8_t>(stop),
          static_cast<uint8_t>(flow));
    vuart_init();
    for (auto _ : state) {
        vuart_config_t found{};
        int32_t sn = 0;
        if (ch343_match(r.front.path().c_str(), &found, nullptr, &sn) != 0 || sn != kSn) {
            state.SkipWithError("probe did not find the board");
            break;
        }
    }
    state.counters["combinations"] = index + 1;
}

void BM_ProbeFirstCombination(benchmark::State &state) { probe_at(state, 0); }
BENCHMARK(BM_ProbeFirstCombination)->Unit(benchmark::kMillisecond);

// The board at 1500000 baud, odd parity, two stop bits, no flow control: the
// last of the 132 combinations.
void BM_ProbeLastCombination(benchmark::State &state) {
    probe_at(state, CH343_PROBE_COMBINATIONS - 1);
}
BENCHMARK(BM_ProbeLastCombination)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_rig;  // its port closes and its peer thread ends before exit
    g_rig = nullptr;
    return 0;
}

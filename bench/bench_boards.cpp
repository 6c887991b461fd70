// Cost of open network boards left idle: with 8, 32, 128 and 512 boards open
// (each announcing a heartbeat time-out, so the library watches every one and
// sends it a heartbeat after each second without traffic), the share of a
// processor core the library uses while the program itself does nothing, the
// resident memory each open board adds and the library's threads. The boards
// run in a child process on loopback addresses of their own, so that only the
// library's processor time and memory show in this one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dev_list.h"
#include "libvelkorin.h"
#include "netdev.h"
#include "netdev_heartbeat.h"
#include "proc_stats.h"
#include "sim_net.h"
#include "vsockets.h"

namespace {

constexpr int32_t kFirstSn = 47000000;
// Boards announce 3 s: a heartbeat goes out after about 1.2 s without traffic.
constexpr int kHbtSeconds = 3;
// Heartbeats under way before the measurement starts, then the measured idle time.
constexpr auto kSettle = std::chrono::milliseconds(2500);
constexpr auto kIdle = std::chrono::milliseconds(5000);

std::string board_ip(int i) {
    return "127.91." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250);
}

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void raise_file_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// The boards, served by a child process until the parent closes its end of
// `keep`; the child writes one byte to `out` once they answer and, when told
// to stop, the number of heartbeats its boards answered.
struct BoardProcess {
    pid_t pid = -1;
    int out_fd = -1;
    int keep_fd = -1;
    std::vector<uint16_t> ports;

    bool start(int n) {
        int out[2], keep[2], port_pipe[2];
        if (pipe(out) != 0 || pipe(keep) != 0 || pipe(port_pipe) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid != 0) {
            close(out[1]);
            close(keep[0]);
            close(port_pipe[1]);
            out_fd = out[0];
            keep_fd = keep[1];
            ports.resize(static_cast<size_t>(n));
            size_t want = ports.size() * sizeof(uint16_t), got = 0;
            auto *p = reinterpret_cast<char *>(ports.data());
            while (got < want) {
                ssize_t r = read(port_pipe[0], p + got, want - got);
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            close(port_pipe[0]);
            char c = 0;
            return got == want && read(out_fd, &c, 1) == 1;
        }
        close(out[0]);
        close(keep[1]);
        close(port_pipe[0]);
        raise_file_limit();
        std::vector<std::unique_ptr<vksim::Board>> boards;
        vksim::NetFront front;
        std::vector<uint16_t> tcp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            boards.push_back(std::make_unique<vksim::Board>(kFirstSn + i, "VK2410", "4.7.1"));
            vksim::NetBoardOptions o;
            o.ip = board_ip(i);
            o.tcp_port = 0;
            o.hbt = kHbtSeconds;
            if (!front.add(*boards.back(), o)) _exit(1);
        }
        front.start();
        for (int i = 0; i < n; ++i) tcp[static_cast<size_t>(i)] = front.tcp_port(kFirstSn + i);
        const size_t bytes = tcp.size() * sizeof(uint16_t);
        if (write(port_pipe[1], tcp.data(), bytes) != static_cast<ssize_t>(bytes)) _exit(1);
        const char c = 1;
        if (write(out[1], &c, 1) != 1) _exit(1);
        char b;
        while (read(keep[0], &b, 1) > 0) {
        }
        front.stop();
        uint64_t beats = 0;
        for (auto &bd : boards) {
            std::lock_guard<std::mutex> g(bd->mutex());
            beats += bd->state().heartbeats;
        }
        if (write(out[1], &beats, sizeof beats) != sizeof beats) _exit(1);
        _exit(0);
    }

    // Stops the boards; the heartbeats they answered in all.
    uint64_t stop() {
        uint64_t beats = 0;
        if (pid <= 0) return 0;
        close(keep_fd);
        if (read(out_fd, &beats, sizeof beats) != sizeof beats) beats = 0;
        close(out_fd);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return beats;
    }
};

// Registers a network record exactly as an accepted discovery reply does.
int register_board(int32_t sn, const std::string &ip, int port) {
    const uint8_t code = 0x5A;
    char json[256];
    std::snprintf(
        json, sizeof(json),
        "{\"sn\":%d,\"port\":%d,\"hbt\":%d,\"model\":\"VK2410\",\"sw\":\"4.7.1\",\"cc\":%u}", sn,
        port, kHbtSeconds, static_cast<unsigned>(vksim::sim_check_code(code, sn)));
    uint32_t addr = 0;
    if (!vs_parse_ipv4(ip.c_str(), &addr)) return -2;
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    int32_t got = 0;
    return netdev_get_info(json, std::strlen(json), addr, code, &got);
}

struct Figures {
    double idle_cpu_pct = 0, rss_per_board_kb = 0, rss_open_per_board_kb = 0;
    double library_threads = 0, heartbeats_per_s = 0;
    int failures = 0;
};

// The measurement with n boards, in a process of its own (so that neither the
// heap left by an earlier count nor its threads show in this one).
Figures measure(int n) {
    Figures f;
    raise_file_limit();
    netdev_module_init();
    BoardProcess boards;
    if (!boards.start(n)) {
        boards.stop();
        f.failures = -1;
        return f;
    }
    // The first board pays what the library sets up once (the heartbeat's
    // thread and its heap); the figures per board are those of the others.
    const int threads_before = thread_count();
    long before = 0, opened_kb = 0;
    auto open_range = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (register_board(kFirstSn + i, board_ip(i), boards.ports[static_cast<size_t>(i)]) !=
                0)
                ++f.failures;
        for (int i = from; i < to; ++i)
            if (NetDevice_Open(kFirstSn + i) != 0) ++f.failures;
        opened_kb = resident_kb();
        for (int i = from; i < to; ++i) {
            char version[VK_TEXT_SIZE];
            if (MISC_GetFwVersion(kFirstSn + i, version) != 0) ++f.failures;
        }
    };
    open_range(0, 1);
    before = resident_kb();
    open_range(1, n);
    std::this_thread::sleep_for(kSettle);
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_s();
    std::this_thread::sleep_for(kIdle);
    const double c1 = process_cpu_s();
    const auto w1 = std::chrono::steady_clock::now();
    const long open_kb = resident_kb();
    f.library_threads = thread_count() - threads_before;
    f.idle_cpu_pct = 100.0 * (c1 - c0) / std::chrono::duration<double>(w1 - w0).count();
    const uint64_t beats = boards.stop();
    // About the whole time the boards were open and idle.
    f.heartbeats_per_s =
        static_cast<double>(beats) / std::chrono::duration<double>(w1 - w0 + kSettle).count();
    // Each open board, heartbeats running, after one command exchange (the
    // frame layer keeps its buffers with the record from then on) ...
    f.rss_per_board_kb = static_cast<double>(open_kb - before) / (n - 1);
    // ... and before it: what the connection and the heartbeat's watch cost.
    f.rss_open_per_board_kb = static_cast<double>(opened_kb - before) / (n - 1);
    for (int i = 0; i < n; ++i) NetDevice_Close(kFirstSn + i);
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
    }
    heartbeat_join_stopped();
    return f;
}

void BM_OpenBoardsIdle(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    Figures f;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            const Figures got = measure(n);
            const bool ok = write(out[1], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
            _exit(ok ? 0 : 1);
        }
        close(out[1]);
        f.failures = -1;
        if (pid < 0 || read(out[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
            f.failures = -1;
        close(out[0]);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    if (f.failures != 0) {
        state.SkipWithError("the boards did not start, or some did not register, open or answer");
        return;
    }
    state.counters["boards"] = n;
    state.counters["idle_cpu_pct"] = f.idle_cpu_pct;
    state.counters["rss_per_board_kb"] = f.rss_per_board_kb;
    state.counters["rss_open_per_board_kb"] = f.rss_open_per_board_kb;
    state.counters["library_threads"] = f.library_threads;
    state.counters["heartbeats_per_s"] = f.heartbeats_per_s;
}
BENCHMARK(BM_OpenBoardsIdle)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->Arg(512)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

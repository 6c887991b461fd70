// Memory of the library in the real flow with 32 network boards: the resident
// set of this process before the library is used, after a network scan found
// the boards, after each was opened (busy query, TCP connection, heartbeat
// thread) and answered one exchange, with the heartbeats running for a while,
// and after the boards were closed and dropped again. The simulated boards run
// in a child process, so that only the library's own memory shows in this
// one. The scan broadcasts: the benchmark runs only inside the private network
// namespace of bench/report.sh and scripts/test.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libvelkorin.h"
#include "proc_stats.h"
#include "sim_net.h"
#include "sim_netns.h"

namespace {

constexpr int kBoards = 32;
constexpr int32_t kFirstSn = 43000000;
// Long enough for every board to send several heartbeats (the library sends
// one after a second without traffic).
constexpr auto kHeartbeatTime = std::chrono::milliseconds(3500);

std::string board_ip(int i) { return "10.213.7." + std::to_string(140 + i); }

// The boards, served by a child process until the parent closes its end of
// `keep`; the child writes one byte to `ready` once they answer.
pid_t serve_boards(int *ready_fd, int *keep_fd) {
    int ready[2], keep[2];
    if (pipe(ready) != 0 || pipe(keep) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        close(keep[0]);
        *ready_fd = ready[0];
        *keep_fd = keep[1];
        return pid;
    }
    close(ready[0]);
    close(keep[1]);
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    for (int i = 0; i < kBoards; ++i) {
        // Host addresses on the loopback interface: reached from the LAN's
        // broadcast, but not LAN interfaces of their own.
        const std::string cmd = "ip addr add " + board_ip(i) + "/32 dev lo 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) { /* already present */
        }
        boards.push_back(std::make_unique<vksim::Board>(kFirstSn + i, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = board_ip(i);
        o.tcp_port = 0;
        o.hbt = 3;
        if (!front.add(*boards.back(), o)) _exit(1);
    }
    if (!front.enable_broadcast()) _exit(1);
    front.start();
    const char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    char b;
    while (read(keep[0], &b, 1) > 0) {
    }
    front.stop();
    _exit(0);
}

void BM_MemoryScanOpenExchange32(benchmark::State &state) {
    if (!vksim::in_private_test_network()) {
        state.SkipWithError(
            "needs the private network namespace of scripts/test (lo, vkhost, vklan only)");
        return;
    }
    int ready_fd = -1, keep_fd = -1;
    const pid_t child = serve_boards(&ready_fd, &keep_fd);
    if (child < 0) {
        state.SkipWithError("cannot start the board process");
        return;
    }
    char c = 0;
    const bool ready = read(ready_fd, &c, 1) == 1;
    close(ready_fd);
    bool served = true;
    auto finish = [&] {
        if (!served) return;
        served = false;
        close(keep_fd);
        waitpid(child, nullptr, 0);
    };
    if (!ready) {
        finish();
        state.SkipWithError("the board process did not start its boards");
        return;
    }

    long before = 0, scanned = 0, running = 0, closed = 0;
    int found = 0, failures = 0, threads_running = 0;
    for (auto _ : state) {
        before = resident_kb();
        const int threads_before = thread_count();
        NetDevice_SetScanSubnet(nullptr);
        int32_t sns[VK_NET_MAX_SCAN];
        found = NetDevice_Scan(sns);
        scanned = resident_kb();
        for (int i = 0; i < found; ++i) {
            char version[VK_TEXT_SIZE];
            if (NetDevice_Open(sns[i]) != 0 || MISC_GetFwVersion(sns[i], version) != 0) ++failures;
        }
        std::this_thread::sleep_for(kHeartbeatTime);
        running = resident_kb();
        threads_running = thread_count() - threads_before;
        for (int i = 0; i < found; ++i) NetDevice_Close(sns[i]);
        // With the boards gone, a scan finds nothing and drops every record.
        finish();
        NetDevice_Scan(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closed = resident_kb();
    }
    finish();
    if (found != kBoards || failures != 0) {
        state.SkipWithError("the scan did not find every board, or some did not open and answer");
        return;
    }
    state.counters["boards"] = kBoards;
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_scanned_kb"] = static_cast<double>(scanned);
    state.counters["rss_running_kb"] = static_cast<double>(running);
    state.counters["rss_delta_kb"] = static_cast<double>(running - before);
    state.counters["rss_per_board_kb"] = static_cast<double>(running - before) / kBoards;
    state.counters["rss_after_close_kb"] = static_cast<double>(closed);
    state.counters["library_threads"] = threads_running;
}
BENCHMARK(BM_MemoryScanOpenExchange32)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Memory of the library with 32 open network boards: the resident set of this
// process before the library is used and after 32 boards are registered and
// opened (TCP connection and heartbeat thread each), and after they are
// closed again. The simulated boards run in a child process, so that only the
// library's own memory shows in this one.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "sim_net.h"
#include "vsockets.h"

namespace {

constexpr int kBoards = 32;
constexpr int32_t kFirstSn = 43000000;

std::string board_ip(int i) { return "127.77.0." + std::to_string(10 + i); }

long resident_kb() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int thread_count() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    int n = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
    return n;
}

// The boards, served by a child process until the parent closes `keep`.
// Writes the TCP ports to `ports_fd`; returns the child's id.
pid_t serve_boards(int *ports_read_fd, int *keep_write_fd) {
    int ports[2], keep[2];
    if (pipe(ports) != 0 || pipe(keep) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(ports[1]);
        close(keep[0]);
        *ports_read_fd = ports[0];
        *keep_write_fd = keep[1];
        return pid;
    }
    close(ports[0]);
    close(keep[1]);
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    std::vector<uint16_t> tcp(kBoards, 0);
    for (int i = 0; i < kBoards; ++i) {
        boards.push_back(std::make_unique<vksim::Board>(kFirstSn + i, "VK2410", "4.7.1"));
        vksim::NetBoardOptions o;
        o.ip = board_ip(i);
        o.tcp_port = 0;
        o.hbt = 3;
        if (!front.add(*boards.back(), o)) _exit(1);
    }
    front.start();
    for (int i = 0; i < kBoards; ++i) tcp[i] = front.tcp_port(kFirstSn + i);
    if (write(ports[1], tcp.data(), tcp.size() * sizeof(uint16_t)) < 0) _exit(1);
    char c;
    while (read(keep[0], &c, 1) > 0) {
    }
    front.stop();
    _exit(0);
}

void BM_Memory32OpenNetworkBoards(benchmark::State &state) {
    int ports_fd = -1, keep_fd = -1;
    const pid_t child = serve_boards(&ports_fd, &keep_fd);
    if (child < 0) {
        state.SkipWithError("cannot start the board process");
        return;
    }
    std::vector<uint16_t> tcp(kBoards, 0);
    const ssize_t got = read(ports_fd, tcp.data(), tcp.size() * sizeof(uint16_t));
    close(ports_fd);
    if (got != static_cast<ssize_t>(tcp.size() * sizeof(uint16_t))) {
        close(keep_fd);
        waitpid(child, nullptr, 0);
        state.SkipWithError("the board process did not start its boards");
        return;
    }

    long before = 0, opened = 0, closed = 0;
    int threads_open = 0, open_failures = 0;
    for (auto _ : state) {
        before = resident_kb();
        const int threads_before = thread_count();
        netdev_module_init();
        for (int i = 0; i < kBoards; ++i) {
            // Registered exactly as an accepted discovery reply registers a board.
            const int32_t sn = kFirstSn + i;
            const uint8_t code = 0x21;
            char json[200];
            std::snprintf(json, sizeof json, "{\"sn\":%d,\"port\":%u,\"hbt\":3,\"cc\":%u}", sn,
                          static_cast<unsigned>(tcp[i]),
                          static_cast<unsigned>(vksim::sim_check_code(code, sn)));
            uint32_t addr = 0;
            vs_parse_ipv4(board_ip(i).c_str(), &addr);
            std::lock_guard<std::mutex> vk(vk_registry_lock());
            int32_t out = 0;
            netdev_get_info(json, std::strlen(json), addr, code, &out);
        }
        for (int i = 0; i < kBoards; ++i)
            if (NetDevice_Open(kFirstSn + i) != 0) ++open_failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        opened = resident_kb();
        threads_open = thread_count() - threads_before;
        for (int i = 0; i < kBoards; ++i) NetDevice_Close(kFirstSn + i);
        {
            std::lock_guard<std::mutex> vk(vk_registry_lock());
            vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closed = resident_kb();
    }
    close(keep_fd);
    waitpid(child, nullptr, 0);
    if (open_failures != 0) {
        state.SkipWithError("some boards did not open");
        return;
    }
    state.counters["boards"] = kBoards;
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_open_kb"] = static_cast<double>(opened);
    state.counters["rss_delta_kb"] = static_cast<double>(opened - before);
    state.counters["rss_per_board_kb"] = static_cast<double>(opened - before) / kBoards;
    state.counters["rss_after_close_kb"] = static_cast<double>(closed);
    state.counters["library_threads"] = threads_open;
}
BENCHMARK(BM_Memory32OpenNetworkBoards)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

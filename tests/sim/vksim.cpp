// vksim: serves simulated boards for manual use and for scripts/run.
//
//   vksim [--boards N] [--sn FIRST] [--model TEXT] [--fw TEXT] [--check] [--serial]
//
// Creates N boards with consecutive serial numbers. --check exchanges one
// command with each board in process and exits (0 when all answered);
// otherwise the boards are served until SIGINT / SIGTERM by the transport
// fronts built into this program. --serial also serves each board on a
// pseudo-terminal (at 2000000 baud, even parity, 1 stop bit, RTS/CTS) and
// prints its path, for CH343Dev_Add.
//
// Network options: --net IP serves board i on the address IP with its last
// number raised by i (UDP 5588 for discovery and the busy query, TCP on
// --tcp-port, 5500 by default, the port of a board added by address);
// --hbt S announces a heartbeat time-out of S seconds; --broadcast also answers
// broadcast discovery (0.0.0.0:5588), for use inside a private network
// namespace only. Every address must be loopback or a namespace's own.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_serial.h"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

void usage() {
    std::fprintf(stderr,
                 "usage: vksim [--boards N] [--sn FIRST] [--model TEXT] [--fw TEXT] [--check] "
                 "[--serial] [--net IP] [--tcp-port P] [--hbt S] [--broadcast]\n");
}

}  // namespace

int main(int argc, char **argv) {
    int count = 1;
    long first_sn = 20240001;
    std::string model = "VK2410", fw = "4.7.1";
    bool check = false;
    bool serial = false;
    std::string net_ip;
    int tcp_port = 5500, hbt = 0;
    bool broadcast = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--boards" && (v = value()))
            count = std::atoi(v);
        else if (a == "--sn" && (v = value()))
            first_sn = std::strtol(v, nullptr, 10);
        else if (a == "--model" && (v = value()))
            model = v;
        else if (a == "--fw" && (v = value()))
            fw = v;
        else if (a == "--check")
            check = true;
        else if (a == "--serial")
            serial = true;
        else if (a == "--net" && (v = value()))
            net_ip = v;
        else if (a == "--tcp-port" && (v = value()))
            tcp_port = std::atoi(v);
        else if (a == "--hbt" && (v = value()))
            hbt = std::atoi(v);
        else if (a == "--broadcast")
            broadcast = true;
        else {
            usage();
            return 2;
        }
    }
    if (count < 1 || count > 64 || model.empty() || model.size() > 15 || fw.size() > 16) {
        usage();
        return 2;
    }

    std::vector<std::unique_ptr<vksim::Board>> boards;
    for (int i = 0; i < count; ++i) {
        boards.push_back(
            std::make_unique<vksim::Board>(static_cast<int32_t>(first_sn + i), model, fw));
        std::printf("board %d: model %s, firmware %s\n", static_cast<int>(first_sn + i),
                    model.c_str(), fw.c_str());
    }

    if (check) {
        int bad = 0;
        for (auto &b : boards) {
            vksim::attach_inproc(*b, VK_DEV_USB);
            uint8_t reply[32];
            uint32_t n = 0;
            const int rc =
                frame_transfer(b->sn(), VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 1000);
            std::printf("board %d: firmware query rc %d \"%.*s\"\n", static_cast<int>(b->sn()), rc,
                        rc == 0 ? static_cast<int>(n) : 0, reinterpret_cast<char *>(reply));
            bad += rc != 0;
            vksim::detach_inproc(b->sn());
        }
        return bad == 0 ? 0 : 1;
    }

    std::vector<std::unique_ptr<vksim::SerialFront>> serial_fronts;
    if (serial) {
        for (auto &b : boards) {
            {
                std::lock_guard<std::mutex> g(b->mutex());
                b->state().link = vksim::LinkSettings{2000000, 2, 1, 1};
            }
            serial_fronts.push_back(std::make_unique<vksim::SerialFront>(*b));
            if (!serial_fronts.back()->ok()) {
                std::fprintf(stderr, "vksim: no pseudo-terminal for board %d\n",
                             static_cast<int>(b->sn()));
                return 1;
            }
            std::printf("board %d: serial link on %s\n", static_cast<int>(b->sn()),
                        serial_fronts.back()->path().c_str());
        }
    }

    vksim::NetFront net_front;
    if (!net_ip.empty()) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        if (std::sscanf(net_ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
            b > 255 || c > 255 || d + static_cast<unsigned>(count) > 256 || tcp_port < 0 ||
            tcp_port > 65535 || hbt < 0 || hbt > 3600) {
            usage();
            return 2;
        }
        for (int i = 0; i < count; ++i) {
            vksim::NetBoardOptions o;
            o.ip = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
                   std::to_string(d + static_cast<unsigned>(i));
            o.tcp_port = static_cast<uint16_t>(tcp_port);
            o.hbt = hbt;
            if (!net_front.add(*boards[static_cast<size_t>(i)], o)) {
                std::fprintf(stderr, "vksim: cannot serve board %d on %s\n",
                             static_cast<int>(boards[static_cast<size_t>(i)]->sn()), o.ip.c_str());
                return 1;
            }
            std::printf("board %d: network on %s (UDP 5588, TCP %u)\n",
                        static_cast<int>(boards[static_cast<size_t>(i)]->sn()), o.ip.c_str(),
                        static_cast<unsigned>(net_front.tcp_port(boards[static_cast<size_t>(i)]->sn())));
        }
        if (broadcast && !net_front.enable_broadcast()) {
            std::fprintf(stderr, "vksim: cannot take broadcast requests on port 5588\n");
            return 1;
        }
        net_front.start();
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("serving %d board(s); Ctrl-C ends\n", count);
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

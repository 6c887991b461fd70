// vksim: serves simulated boards for manual use and for scripts/run.
//
// `vksim --help` explains every option (the text is help_text below). In
// short: N boards with consecutive serial numbers, served on the network
// (--net, UDP discovery and TCP frames), on pseudo-terminals (--serial), or
// both, until SIGINT / SIGTERM; --check asks each board in process instead.
// Serving nothing is an error.
//
// Programs that start vksim read its standard output, one line per fact:
//     board SN: model M, firmware F
//     board SN: serial link on /dev/pts/N
//     board SN: network on IP (UDP 5588, TCP P)
//     serving N board(s); Ctrl-C ends
// and, with --trace, one line per request a board takes, as it takes it:
//     board SN: request CLS SUB PAYLOAD-HEX
// (class and sub-command in decimal, the payload as lower-case hex, "-" when
// empty).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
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
#include "sim_boot_profile.h"
#include "sim_net.h"
#include "sim_netns.h"
#include "sim_serial.h"

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

const char *const help_text =
    "usage: vksim [BOARD OPTIONS] (--net IP [NETWORK OPTIONS] | --serial | --net IP --serial)\n"
    "       vksim [BOARD OPTIONS] --check\n"
    "\n"
    "Serves simulated boards until Ctrl-C (SIGINT) or SIGTERM. Each board answers\n"
    "every command class as a real board does, from its own state (pins, PWM, ADC,\n"
    "I2C with EEPROMs, SPI, UART, RFFE, settings, boot loader).\n"
    "\n"
    "Boards:\n"
    "  --boards N        how many boards, 1 to 64 (default 1)\n"
    "  --sn FIRST        serial number of the first board (default 20240001); the\n"
    "                    others follow one by one\n"
    "  --model TEXT      model of every board, 1 to 15 characters (default VK2410)\n"
    "  --models A,B,...  models in turn: board i gets item i, starting again at A\n"
    "                    when the list runs out (not with --model)\n"
    "  --fw TEXT         firmware version text, at most 16 characters (default 4.7.1)\n"
    "  --boot PROFILE    every board's boot loader for firmware updates, items\n"
    "                    NAME=VALUE separated by commas: boot=TEXT (its version),\n"
    "                    app=TEXT (the firmware the written image reports),\n"
    "                    key=32 hex digits and nonce=24 hex digits (the image\n"
    "                    cipher, both or neither), reboot_ms=N (away after a jump,\n"
    "                    0 to 60000), refuse=jump, refuse_write=OFFSET*TIMES,\n"
    "                    verify=required\n"
    "  --trace           print every request a board takes:\n"
    "                    \"board SN: request CLASS SUB PAYLOAD-HEX\"\n"
    "\n"
    "What to serve (--net, --serial or both; or --check alone):\n"
    "  --net IP          the network: board i on address IP with its last number\n"
    "                    raised by i, discovery and the busy query on UDP 5588,\n"
    "                    frames on TCP. The addresses must exist on this machine\n"
    "                    (any 127.x.y.z does). Off loopback only inside the\n"
    "                    private test network (interfaces lo, vkhost, vklan), as\n"
    "                    scripts/sim_boards.sh makes it.\n"
    "  --serial          a pseudo-terminal per board, answering at 2000000 baud,\n"
    "                    even parity, 1 stop bit, RTS/CTS; its path is printed\n"
    "                    (for CH343Dev_Add, or tests/sim/with_serial_boards.sh)\n"
    "  --check           serve nothing: ask each board, in process, for its\n"
    "                    firmware and model, and exit 0 when all answered\n"
    "\n"
    "Network options:\n"
    "  --tcp-port P      TCP port of the frame server, 0 (any free port) to 65535\n"
    "                    (default 5500, the port of a board added by address)\n"
    "  --hbt S           heartbeat time-out the boards announce, 0 to 3600 seconds\n"
    "                    (default 0: none)\n"
    "  --broadcast       also answer broadcast discovery (0.0.0.0:5588), so that a\n"
    "                    scan without a subnet list finds the boards; only inside\n"
    "                    the private test network\n"
    "\n"
    "  -h, --help        this text\n"
    "\n"
    "Example, inside the private test network (scripts/sim_boards.sh does this):\n"
    "  vksim --boards 2 --sn 20250201 --models VK2410,VK2480 --net 10.213.7.2 --broadcast\n";

void usage() {
    std::fprintf(stderr,
                 "usage: vksim [--boards N] [--sn FIRST] [--model TEXT | --models A,B,...] "
                 "[--fw TEXT] [--boot PROFILE] [--trace] (--net IP [--tcp-port P] [--hbt S] "
                 "[--broadcast] | --serial | --check)\n"
                 "'vksim --help' explains every option.\n");
}

// A command-line error: says what is wrong, then the usage; exit code 2.
int bad_usage(const char *fmt, const std::string &a, const std::string &b = std::string()) {
    std::fprintf(stderr, "vksim: ");
    std::fprintf(stderr, fmt, a.c_str(), b.c_str());
    std::fprintf(stderr, "\n");
    usage();
    return 2;
}

// A whole decimal number within [lo, hi]; false for anything else.
bool parse_int(const char *text, long long lo, long long hi, long long *out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A model text: 1 to 15 characters, not starting with '-' (that is an option
// taken for a model by mistake).
bool model_ok(const std::string &m) { return !m.empty() && m.size() <= 15 && m[0] != '-'; }

// "A,B,C" into its models; false when an item is empty or too long.
bool parse_models(const std::string &text, std::vector<std::string> *out) {
    out->clear();
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(',', from);
        out->push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (!model_ok(out->back())) return false;
        if (at == std::string::npos) return true;
        from = at + 1;
    }
}

// One line per request a board takes (see --trace above). The boards' fronts
// run on threads of their own: one lock keeps the lines whole.
void trace_requests(const std::vector<std::unique_ptr<vksim::Board>> &boards) {
    static std::mutex out_mutex;
    for (const auto &b : boards) {
        const int sn = static_cast<int>(b->sn());
        b->set_request_observer(
            [sn](uint8_t cls, uint8_t sub, const std::vector<uint8_t> &payload) {
                static const char digits[] = "0123456789abcdef";
                std::string hex;
                hex.reserve(payload.size() * 2);
                for (uint8_t byte : payload) {
                    hex.push_back(digits[byte >> 4]);
                    hex.push_back(digits[byte & 15]);
                }
                if (hex.empty()) hex = "-";
                std::lock_guard<std::mutex> g(out_mutex);
                std::printf("board %d: request %u %u %s\n", sn, static_cast<unsigned>(cls),
                            static_cast<unsigned>(sub), hex.c_str());
                std::fflush(stdout);
            });
    }
}

}  // namespace

int main(int argc, char **argv) {
    int count = 1;
    long long first_sn = 20240001;
    std::string model = "VK2410", fw = "4.7.1";
    std::vector<std::string> models;  // from --models; empty: every board is `model`
    bool model_given = false;
    bool check = false;
    bool serial = false;
    std::string net_ip;
    long long tcp_port = 5500, hbt = 0, boards_arg = 1;
    bool broadcast = false;
    vksim::BootProfile boot_profile;  // --boot: every board's boot loader
    bool boot_given = false;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help_text, stdout);
            return 0;
        }
        const bool takes_value = a == "--boards" || a == "--sn" || a == "--model" ||
                                 a == "--models" || a == "--fw" || a == "--net" ||
                                 a == "--tcp-port" || a == "--hbt" || a == "--boot";
        if (takes_value && i + 1 >= argc) return bad_usage("option %s needs a value", a);
        const char *v = takes_value ? argv[++i] : nullptr;
        if (a == "--boards") {
            if (!parse_int(v, 1, 64, &boards_arg))
                return bad_usage("%s takes a number of boards from 1 to 64, not '%s'", a, v);
            count = static_cast<int>(boards_arg);
        } else if (a == "--sn") {
            if (!parse_int(v, INT32_MIN, INT32_MAX, &first_sn))
                return bad_usage("%s takes a 32-bit signed serial number, not '%s'", a, v);
        } else if (a == "--model") {
            model = v;
            model_given = true;
            if (!model_ok(model))
                return bad_usage(
                    "%s takes a text of 1 to 15 characters, not starting with '-', "
                    "not '%s'",
                    a, v);
        } else if (a == "--models") {
            if (!parse_models(v, &models))
                return bad_usage(
                    "%s takes models of 1 to 15 characters, none starting with '-', "
                    "separated by commas, not '%s'",
                    a, v);
        } else if (a == "--fw") {
            fw = v;
            if (fw.size() > 16)
                return bad_usage("%s takes a text of at most 16 characters, not '%s'", a, v);
        } else if (a == "--check") {
            check = true;
        } else if (a == "--serial") {
            serial = true;
        } else if (a == "--net") {
            net_ip = v;
        } else if (a == "--tcp-port") {
            if (!parse_int(v, 0, 65535, &tcp_port))
                return bad_usage("%s takes a port from 0 (any free one) to 65535, not '%s'", a, v);
        } else if (a == "--hbt") {
            if (!parse_int(v, 0, 3600, &hbt))
                return bad_usage("%s takes seconds from 0 to 3600, not '%s'", a, v);
        } else if (a == "--broadcast") {
            broadcast = true;
        } else if (a == "--boot") {
            std::string why;
            if (!vksim::parse_boot_profile(v, &boot_profile, &why))
                return bad_usage("%s: %s", a, why);
            boot_given = true;
        } else if (a == "--trace") {
            trace = true;
        } else {
            return bad_usage("unknown option '%s'", a);
        }
    }
    if (first_sn + count - 1 > INT32_MAX)
        return bad_usage("serial numbers from %s on leave the 32-bit range for %s board(s)",
                         std::to_string(first_sn), std::to_string(count));
    if (broadcast && net_ip.empty()) return bad_usage("%s needs --net", "--broadcast");
    // A simulator that serves nothing would wait for a Ctrl-C with no board
    // anyone can reach.
    if (!check && !serial && net_ip.empty())
        return bad_usage("nothing to serve: give %s, %s, or both (or --check)", "--net IP",
                         "--serial");
    if (model_given && !models.empty())
        return bad_usage("%s and %s cannot be given together", "--model", "--models");
    unsigned ip[4] = {0, 0, 0, 0};
    if (!net_ip.empty()) {
        char tail = 0;
        if (net_ip.find_first_not_of("0123456789.") != std::string::npos ||
            std::sscanf(net_ip.c_str(), "%u.%u.%u.%u%c", &ip[0], &ip[1], &ip[2], &ip[3], &tail) !=
                4 ||
            ip[0] > 255 || ip[1] > 255 || ip[2] > 255 || ip[3] > 255)
            return bad_usage("--net takes an IPv4 address such as 127.0.0.1, not '%s'", net_ip);
        if (ip[3] + static_cast<unsigned>(count) > 256)
            return bad_usage("--net %s leaves no room for %s board address(es) in its subnet",
                             net_ip, std::to_string(count));
    }
    // Boards answer whoever asks: off loopback, only inside the private test
    // network, never on a real one.
    if ((broadcast || (!net_ip.empty() && ip[0] != 127)) && !vksim::in_private_test_network())
        return bad_usage(
            "%s serves beyond loopback: run it inside the private test network "
            "(lo, vkhost, vklan) only",
            broadcast ? std::string("--broadcast") : "--net " + net_ip);

    std::vector<std::unique_ptr<vksim::Board>> boards;
    for (int i = 0; i < count; ++i) {
        const std::string &m =
            models.empty() ? model : models[static_cast<size_t>(i) % models.size()];
        boards.push_back(std::make_unique<vksim::Board>(static_cast<int32_t>(first_sn + i), m, fw));
        std::printf("board %d: model %s, firmware %s\n", static_cast<int>(first_sn + i), m.c_str(),
                    fw.c_str());
    }
    if (boot_given)
        for (auto &b : boards) vksim::apply_boot_profile(*b, boot_profile);

    if (trace) trace_requests(boards);

    if (check) {
        int bad = 0;
        for (auto &b : boards) {
            vksim::attach_inproc(*b, VK_DEV_USB);
            // Class 0: sub-command 0 answers the firmware text, 1 the model.
            const struct {
                uint8_t sub;
                const char *what;
            } queries[] = {{0, "firmware"}, {1, "model"}};
            for (const auto &q : queries) {
                uint8_t reply[32];
                uint32_t n = 0;
                const int rc = frame_transfer(b->sn(), VK_CMD_MISC, q.sub, nullptr, 0, reply,
                                              sizeof reply, &n, 1000);
                std::printf("board %d: %s query rc %d \"%.*s\"\n", static_cast<int>(b->sn()),
                            q.what, rc, rc == 0 ? static_cast<int>(n) : 0,
                            reinterpret_cast<char *>(reply));
                bad += rc != 0;
            }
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
        for (int i = 0; i < count; ++i) {
            vksim::NetBoardOptions o;
            o.ip = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                   std::to_string(ip[2]) + "." + std::to_string(ip[3] + static_cast<unsigned>(i));
            o.tcp_port = static_cast<uint16_t>(tcp_port);
            o.hbt = static_cast<int>(hbt);
            if (!net_front.add(*boards[static_cast<size_t>(i)], o)) {
                std::fprintf(stderr, "vksim: cannot serve board %d on %s\n",
                             static_cast<int>(boards[static_cast<size_t>(i)]->sn()), o.ip.c_str());
                return 1;
            }
            std::printf(
                "board %d: network on %s (UDP 5588, TCP %u)\n",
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

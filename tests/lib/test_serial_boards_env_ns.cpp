// Serial-link boards for a program that knows nothing of the simulator:
// tests/sim/with_serial_boards.sh serves vksim's boards on pseudo-terminals
// and starts the program in a mount namespace of its own, where they are
// /dev/ttyCH343USB<i> with a CH343 adapter's ids under /sys/class/tty. Here:
// what the wrapper refuses, what the program sees (and the system does not),
// and a program that loads libvelkorin.so by path, like the desktop tool,
// finding the boards with one Device_Scan, alone and together with the USB
// stand-in's boards and a network board. Device_Scan broadcasts, so those
// tests need the private network namespace of scripts/test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libvelkorin.h"
#include "sim_board.h"
#include "sim_net.h"
#include "system_env.h"
#include "test_net_fixture.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct ChildRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs argv with this process's environment less any board list or
// namespace mark of its own, its output and error output caught in files.
ChildRun run(const std::vector<std::string> &args) {
    ChildRun r;
    char out_tmpl[] = "/tmp/vkserial-env-out-XXXXXX";
    char err_tmpl[] = "/tmp/vkserial-env-err-XXXXXX";
    const int out_fd = mkstemp(out_tmpl);
    const int err_fd = mkstemp(err_tmpl);
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "no temporary files";
        return r;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VKUSB_SIM_BOARDS=", 17) != 0 &&
            std::strncmp(*e, "_VK_SERIAL_BOARDS_NS=", 21) != 0)
            env.emplace_back(*e);
    }
    std::vector<char *> envp, argv;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = args;
    for (auto &a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out_fd);
    close(err_fd);
    if (rc == 0)
        waitpid(pid, &r.status, 0);
    else
        ADD_FAILURE() << "cannot start " << args[0];
    r.out = slurp(out_tmpl);
    r.err = slurp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return r;
}

bool exited_with(const ChildRun &r, int code) {
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// The wrapper, with this build's simulator, in front of a command.
std::vector<std::string> with_serial(const std::vector<std::string> &board_opts,
                                     const std::vector<std::string> &command) {
    std::vector<std::string> a = {"/bin/bash", VK_TEST_WITH_SERIAL_BOARDS, "--vksim",
                                  VK_TEST_VKSIM};
    a.insert(a.end(), board_opts.begin(), board_opts.end());
    a.push_back("--");
    a.insert(a.end(), command.begin(), command.end());
    return a;
}

std::vector<std::string> with_usb(const std::string &boards,
                                  const std::vector<std::string> &command) {
    std::vector<std::string> a = {"/bin/bash", VK_TEST_WITH_USB_BOARDS, "--standin",
                                  fs::path(VK_TEST_STANDIN_PATH).parent_path().string(), boards};
    a.insert(a.end(), command.begin(), command.end());
    return a;
}

// Whether this process may make what the wrapper makes: a mount namespace
// and mounts in it.
bool can_make_mount_namespace(std::string *why) {
    if (geteuid() != 0) {
        *why = "not root: the wrapper runs programs in a mount namespace of its own";
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        *why = "this process cannot make a mount namespace, which the wrapper runs programs in";
        return false;
    }
    return true;
}

#define REQUIRE_MOUNT_NAMESPACE()                                   \
    do {                                                            \
        std::string why_;                                           \
        if (!can_make_mount_namespace(&why_)) GTEST_SKIP() << why_; \
    } while (0)

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

// Judged before any namespace is made: no root needed.
TEST(SerialBoardsWrapper, RefusesWhatItCannotStart) {
    const std::string script = VK_TEST_WITH_SERIAL_BOARDS;
    const std::string vksim = VK_TEST_VKSIM;
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{}, "give the program to start after '--'"},
        {{"--vksim", vksim, "--boards", "2"}, "give the program to start after '--'"},
        {{"--vksim", vksim, "--boards", "2", "--"}, "give the program to start after '--'"},
        {{"--vksim", vksim, "--boards"}, "--boards needs a value"},
        {{"--vksim"}, "--vksim needs a path"},
        {{"--vksim", vksim, "/bin/true"}, "unknown option '/bin/true'"},
        // What the wrapper sets itself, or what serves beyond the serial link.
        {{"--vksim", vksim, "--serial", "--", "/bin/true"}, "unknown option '--serial'"},
        {{"--vksim", vksim, "--net", "127.0.0.1", "--", "/bin/true"}, "unknown option '--net'"},
        {{"--vksim", vksim, "--check", "--", "/bin/true"}, "unknown option '--check'"},
        // The simulator's own judgement, named.
        {{"--vksim", vksim, "--boards", "0", "--", "/bin/true"},
         "the simulator refused the board options: vksim: --boards takes a number of boards "
         "from 1 to 64, not '0'"},
        {{"--vksim", vksim, "--boards", "65", "--", "/bin/true"}, "from 1 to 64, not '65'"},
        {{"--vksim", vksim, "--sn", "2147483647", "--boards", "2", "--", "/bin/true"},
         "leave the 32-bit range"},
        {{"--vksim", vksim, "--models", "VK2410,,VK2420", "--", "/bin/true"},
         "vksim: --models takes models"},
        {{"--vksim", vksim, "--model", "VK2410", "--models", "VK2420", "--", "/bin/true"},
         "--model and --models cannot be given together"},
        {{"--vksim", vksim, "--fw", "12345678901234567", "--", "/bin/true"},
         "--fw takes a text of at most 16 characters"},
        {{"--vksim", "/nonexistent-vksim", "--", "/bin/true"},
         "no simulator at '/nonexistent-vksim'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"/bin/bash", script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (size_t i = 2; i < args.size(); ++i) shown += args[i] + " ";
        SCOPED_TRACE(shown.empty() ? "(no arguments)" : shown);
        const ChildRun r = run(args);
        EXPECT_TRUE(exited_with(r, 2)) << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: with_serial_boards.sh"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------
// What the program sees, and what the system keeps
// ---------------------------------------------------------------------------

// Lines of a command's output as "key rest".
std::multimap<std::string, std::string> keyed_lines(const std::string &out) {
    std::multimap<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        m.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return m;
}

std::vector<std::string> values(const std::multimap<std::string, std::string> &m,
                                const std::string &key) {
    std::vector<std::string> v;
    for (auto [it, end] = m.equal_range(key); it != end; ++it) v.push_back(it->second);
    return v;
}

std::set<std::string> folder_names(const char *dir) {
    std::set<std::string> s;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) s.insert(e.path().filename().string());
    return s;
}

// What the program reports of its world: its serial nodes (name, kind, the
// device numbers), the tty folders and the adapter's ids, whether the common
// nodes work, and the processes of its mount namespace by name.
const char *kLookAround = R"SH(
for n in /dev/ttyCH343USB*; do
  [ -e "$n" ] && echo "node $n $([ -c "$n" ] && echo char || echo other) $(stat -c '%t:%T' "$n")"
done
for d in /sys/class/tty/*; do echo "tty ${d##*/}"; done
for u in /sys/class/tty/*/device/uevent; do
  [ -f "$u" ] && echo "ids $(grep '^PRODUCT=' "$u")"
done
echo x > /dev/null && echo "null ok"
echo "urandom $(head -c 16 /dev/urandom | wc -c)"
[ -d /dev/shm ] && [ -z "$(ls -A /dev/shm)" ] && echo "shm empty"
[ -e /dev/ttyS0 ] || [ -e /dev/ttyUSB0 ] || [ -e /dev/ttyACM0 ] || echo "no system ports"
me=$(readlink /proc/self/ns/mnt)
echo "ns $me"
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$me" ] && echo "pid ${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
done
exit 7
)SH";

TEST(SerialBoardsWrapper, ProgramSeesTheBoardsAndTheSystemDoesNot) {
    REQUIRE_MOUNT_NAMESPACE();
    const std::string mounts_before = slurp("/proc/self/mountinfo");
    const std::set<std::string> tty_before = folder_names("/sys/class/tty");
    const std::set<std::string> dev_before = folder_names("/dev");

    const ChildRun r =
        run(with_serial({"--boards", "3", "--sn", "20240601"}, {"/bin/sh", "-c", kLookAround}));
    EXPECT_TRUE(exited_with(r, 7))
        << "the program's exit status is not the wrapper's: " << r.status << "\n"
        << r.out << r.err;
    const auto seen = keyed_lines(r.out);

    // Three character devices with the numbers of pseudo-terminals (major
    // 136 to 143), each its own.
    const std::vector<std::string> nodes = values(seen, "node");
    ASSERT_EQ(nodes.size(), 3u) << r.out << r.err;
    std::set<std::string> numbers;
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::istringstream f(nodes[i]);
        std::string path, kind, nums;
        f >> path >> kind >> nums;
        EXPECT_EQ(path, "/dev/ttyCH343USB" + std::to_string(i));
        EXPECT_EQ(kind, "char");
        const unsigned major = std::stoul(nums.substr(0, nums.find(':')), nullptr, 16);
        EXPECT_TRUE(major >= 136 && major <= 143) << nums;
        numbers.insert(nums);
    }
    EXPECT_EQ(numbers.size(), 3u) << "two ports on one terminal: " << r.out;
    EXPECT_EQ(values(seen, "tty"),
              (std::vector<std::string>{"ttyCH343USB0", "ttyCH343USB1", "ttyCH343USB2"}));
    EXPECT_EQ(values(seen, "ids"), std::vector<std::string>(3, "PRODUCT=1a86/55d3/445"));
    EXPECT_EQ(values(seen, "null"), std::vector<std::string>{"ok"});
    EXPECT_EQ(values(seen, "urandom"), std::vector<std::string>{"16"});
    EXPECT_EQ(values(seen, "shm"), std::vector<std::string>{"empty"});
    EXPECT_EQ(values(seen, "no"), std::vector<std::string>{"system ports"});

    // The simulator ran beside the program, and is gone with it; so is every
    // other process of that namespace.
    std::vector<pid_t> pids;
    bool simulator = false;
    for (const std::string &p : values(seen, "pid")) {
        pids.push_back(std::stoi(p));
        simulator |= p.substr(p.find(' ') + 1) == "vksim";
    }
    EXPECT_TRUE(simulator) << r.out;
    const std::vector<std::string> ns = values(seen, "ns");
    ASSERT_EQ(ns.size(), 1u) << r.out;
    for (pid_t pid : pids) {
        std::error_code ec;
        const fs::path left = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec);
        EXPECT_TRUE(ec || left.string() != ns[0])
            << "process " << pid << " of the program's namespace outlived it";
    }

    // Nothing of it reached this namespace.
    EXPECT_EQ(slurp("/proc/self/mountinfo"), mounts_before);
    EXPECT_EQ(folder_names("/sys/class/tty"), tty_before);
    EXPECT_EQ(folder_names("/dev"), dev_before);
}

// ---------------------------------------------------------------------------
// A program that only loads the library
// ---------------------------------------------------------------------------

// A board line of the probe: "board sn=1 type=4 open=0 ..." as key -> value.
using Fields = std::map<std::string, std::string>;

struct ProbeResult {
    std::set<std::string> ports;  // "PATH vid=V pid=P", in no particular order
    int ports_rc = -1000000;
    int scan = -1000000;
    std::map<int32_t, Fields> boards;  // by serial number
};

ProbeResult parse(const std::string &out) {
    ProbeResult p;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string what;
        f >> what;
        if (what == "port") {
            std::getline(f >> std::ws, line);
            p.ports.insert(line);
        } else if (what == "ports") {
            f >> p.ports_rc;
        } else if (what == "scan") {
            f >> p.scan;
        } else if (what == "board") {
            Fields fields;
            std::string kv;
            while (f >> kv) {
                const size_t eq = kv.find('=');
                if (eq != std::string::npos) fields[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
            if (fields.count("sn") != 0) p.boards[std::stoi(fields["sn"])] = fields;
        }
    }
    return p;
}

Fields answered(int32_t sn, int type, const char *model, const char *fw) {
    return {{"sn", std::to_string(sn)},
            {"type", std::to_string(type)},
            {"open", "0"},
            {"model", model},
            {"fw", fw},
            {"close", "0"}};
}

class SerialBoardsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        NET_REQUIRE_NAMESPACE();
        REQUIRE_MOUNT_NAMESPACE();
        // A network of this program's own: the network board served here
        // stays out of the other test programs' scans, and theirs out of this.
        std::string why;
        if (!systest::own_lan(&why)) GTEST_SKIP() << why;
    }

    static std::vector<std::string> probe() { return {VK_TEST_SCAN_PROBE, VK_TEST_LIB_PATH}; }
};

TEST_F(SerialBoardsProgram, DeviceScanFindsTheServedBoards) {
    const ChildRun r = run(with_serial(
        {"--boards", "3", "--sn", "20240601", "--models", "VK2410,VK2420", "--fw", "5.1.0"},
        probe()));
    ASSERT_TRUE(exited_with(r, 0)) << r.out << r.err;
    const ProbeResult p = parse(r.out);
    // The library lists the boards' ports, with the adapter's ids, and nothing
    // of the system's.
    EXPECT_EQ(p.ports_rc, 0);
    EXPECT_EQ(p.ports, (std::set<std::string>{"/dev/ttyCH343USB0 vid=1a86 pid=55d3",
                                              "/dev/ttyCH343USB1 vid=1a86 pid=55d3",
                                              "/dev/ttyCH343USB2 vid=1a86 pid=55d3"}));
    EXPECT_EQ(p.scan, 3) << r.out << r.err;
    const std::map<int32_t, Fields> want = {
        {20240601, answered(20240601, VK_DEV_SERIAL, "VK2410", "5.1.0")},
        {20240602, answered(20240602, VK_DEV_SERIAL, "VK2420", "5.1.0")},
        {20240603, answered(20240603, VK_DEV_SERIAL, "VK2410", "5.1.0")},
    };
    EXPECT_EQ(p.boards, want) << r.out;
}

// One program, one Device_Scan, boards on every transport: the USB stand-in's,
// the wrapper's serial-link boards and a network board of this test's LAN,
// whichever wrapper comes first.
TEST_F(SerialBoardsProgram, ComposesWithTheUsbStandinAndTheNetwork) {
    vksim::Board net_board(20240701, "VK2440", "6.0.2");
    vksim::NetFront net;
    vksim::NetBoardOptions opt;
    opt.ip = "10.213.7.2";
    opt.tcp_port = 0;
    ASSERT_TRUE(net.add(net_board, opt));
    ASSERT_TRUE(net.enable_broadcast());
    net.start();

    const std::string usb_boards = "20240501:VK2410:4.7.1,20240502:VK2430:5.0.3";
    const std::vector<std::string> serial_opts = {"--boards", "2",        "--sn",
                                                  "20240601", "--models", "VK2420,VK2410"};
    const struct {
        const char *order;
        std::vector<std::string> args;
    } cases[] = {
        {"serial, then USB", with_serial(serial_opts, with_usb(usb_boards, probe()))},
        {"USB, then serial", with_usb(usb_boards, with_serial(serial_opts, probe()))},
    };
    const std::map<int32_t, Fields> want = {
        {20240501, answered(20240501, VK_DEV_USB, "VK2410", "4.7.1")},
        {20240502, answered(20240502, VK_DEV_USB, "VK2430", "5.0.3")},
        {20240601, answered(20240601, VK_DEV_SERIAL, "VK2420", "4.7.1")},
        {20240602, answered(20240602, VK_DEV_SERIAL, "VK2410", "4.7.1")},
        {20240701, answered(20240701, VK_DEV_NET, "VK2440", "6.0.2")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        const ChildRun r = run(c.args);
        ASSERT_TRUE(exited_with(r, 0)) << r.out << r.err;
        const ProbeResult p = parse(r.out);
        EXPECT_EQ(p.scan, 5) << r.out << r.err;
        EXPECT_EQ(p.boards, want) << r.out << r.err;
    }
    net.stop();
}

}  // namespace

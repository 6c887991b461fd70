// The serial-link scan: which ports it probes (names and sysfs ids decide),
// what it registers and writes, and a scan of the real device folder inside a
// private mount namespace where a CH343-named node leads to the simulated board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "libvelkorin.h"
#include "posix/vuart_linux.h"
#include "sim_board.h"
#include "sim_serial.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string base_of(const std::string &path) { return fs::path(path).filename().string(); }

// One simulated board at the first probe combination, on its own terminal.
struct PtyBoard {
    explicit PtyBoard(int32_t sn) : board(sn, "VK2410"), front(board) {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
    }
    vksim::Board board;
    vksim::SerialFront front;
};

class SerialScan : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vk_scan_sysfs_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        vuart_linux_reset_search();
        {
            std::lock_guard<std::mutex> reg(vk_registry_lock());
            vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
        }
        fs::remove_all(root);
    }
    void mark_ch343(const std::string &path) {
        write_file(root / "class/tty" / base_of(path) / "device/uevent",
                   "DRIVER=ch343\nPRODUCT=1a86/55d3/445\n");
    }
    fs::path root;
};

// Only ports with the CH343 ids are probed; a port with other ids is never
// opened. What answers is registered and written sorted, replacing the
// serial-link records of earlier scans and adds.
TEST_F(SerialScan, ProbesOnlyCh343PortsAndWritesSortedSerialNumbers) {
    PtyBoard high(300), low(200), other(999);
    ASSERT_TRUE(high.front.ok() && low.front.ok() && other.front.ok());
    mark_ch343(high.front.path());
    mark_ch343(low.front.path());
    write_file(root / "class/tty" / base_of(other.front.path()) / "device/uevent",
               "PRODUCT=403/6001/600\n");

    static std::vector<std::pair<int, std::string>> lines;
    lines.clear();
    idebug_set_log_cb([](int level, const char *line) {
        lines.emplace_back(level, line);
        return 0;
    });
    idebug_set_log_level(4);
    auto logged = [](int level, const std::string &text) {
        for (const auto &l : lines)
            if (l.first == level && l.second.find(text) != std::string::npos) return true;
        return false;
    };

    int32_t added = 0;
    ASSERT_EQ(CH343Dev_Add(high.front.path().c_str(), &added), 0);
    high.front.clear_seen();
    // The add's line, at level 4 under the export's name.
    EXPECT_TRUE(logged(4, "[CH343Dev_Add] Add Velkorin Device: 300 (" + high.front.path() + ")"));

    vuart_linux_set_search({high.front.path(), other.front.path(), low.front.path()},
                           root.string());
    int32_t sns[VK_MAX_DEVICES];
    std::fill(std::begin(sns), std::end(sns), -1);
    ASSERT_EQ(CH343Dev_Scan(sns), 2);
    idebug_set_log_level(0);
    idebug_set_log_cb(nullptr);
    // The scan's lines carry the scan export's name.
    EXPECT_TRUE(logged(4, "[CH343Dev_Scan] device is ch343: " + low.front.path()));
    EXPECT_TRUE(logged(4, "[CH343Dev_Scan] Add Velkorin Device: 200"));
    EXPECT_EQ(sns[0], 200);
    EXPECT_EQ(sns[1], 300);
    EXPECT_EQ(sns[2], -1);
    EXPECT_EQ(vk_list_get_sn(nullptr, 0, VK_DEV_SERIAL), 2);
    EXPECT_TRUE(other.front.seen().empty());
    EXPECT_FALSE(high.front.seen().empty());

    // Counting only.
    EXPECT_EQ(CH343Dev_Scan(nullptr), 2);
}

// Without ids, the name decides: "ch343" in any case marks a CH343 port.
TEST_F(SerialScan, NameWithCh343CountsWithoutIds) {
    vuart_port_info_t p{};
    std::snprintf(p.name, sizeof p.name, "%s", "ttyUSB0");
    EXPECT_FALSE(ch343_port_is_ch343(&p));
    std::snprintf(p.description, sizeof p.description, "%s", "usb-ch343 serial");
    EXPECT_TRUE(ch343_port_is_ch343(&p));
    vuart_port_info_t q{};
    q.vid = 0x1A86;
    q.pid = 0x55D3;
    EXPECT_TRUE(ch343_port_is_ch343(&q));
    q.pid = 0x7523;
    EXPECT_FALSE(ch343_port_is_ch343(&q));
    vuart_port_info_t r{};
    std::snprintf(r.path, sizeof r.path, "%s", "/dev/ttyCH343USB0");  // the path is not examined
    EXPECT_FALSE(ch343_port_is_ch343(&r));
}

// The real device folder, replaced inside a private mount namespace by a
// tmpfs holding one node named like a CH343 port that leads to the board's
// terminal. The scan runs with its built-in patterns and the real sysfs.
TEST(SerialScanNamespace, FindsTheBoardBehindACh343NamedNode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PtyBoard board(0x5150);
    ASSERT_TRUE(board.front.ok());
    char stage_tmpl[] = "/tmp/vk_scan_ns_XXXXXX";
    ASSERT_NE(mkdtemp(stage_tmpl), nullptr);
    const std::string stage = std::string(stage_tmpl) + "/node";
    write_file(stage, "");

    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: only plain calls, and _exit at the end.
        ::close(pipefd[0]);
        int32_t out[3] = {-100, 0, 0};  // status, count, first serial number
        auto finish = [&](int32_t status) {
            out[0] = status;
            (void)!::write(pipefd[1], out, sizeof out);
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0) finish(1);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) finish(2);
        if (mount(board.front.path().c_str(), stage.c_str(), nullptr, MS_BIND, nullptr) != 0)
            finish(3);
        if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=64k") != 0) finish(4);
        const int f = ::open("/dev/ttyCH343USB0", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (f < 0) finish(5);
        ::close(f);
        if (mount(stage.c_str(), "/dev/ttyCH343USB0", nullptr, MS_BIND, nullptr) != 0) finish(6);
        int32_t sns[VK_MAX_DEVICES] = {};
        out[1] = CH343Dev_Scan(sns);
        out[2] = sns[0];
        finish(0);
    }
    ::close(pipefd[1]);
    int32_t got[3] = {-100, 0, 0};
    pollfd pfd{pipefd[0], POLLIN, 0};
    const bool answered = ::poll(&pfd, 1, 30000) == 1 &&
                          ::read(pipefd[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
    if (!answered) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ::close(pipefd[0]);
    fs::remove_all(stage_tmpl);
    ASSERT_TRUE(answered) << "the scan in the namespace did not finish";
    if (got[0] == 1 || got[0] == 2) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(got[0], 0) << "namespace set-up failed at step " << got[0];
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got[2], 0x5150);
    EXPECT_GT(board.front.answered(), 0u);
}

}  // namespace

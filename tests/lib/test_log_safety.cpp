// The library log against hostile input and a hostile file system: texts from
// boards, peers and callers cannot forge lines, the log file is created
// private and never through a dangling symbolic link, and the lines that name
// a count or a system error carry it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SerialPortDev.h"
#include "idebug.h"
#include "sim_serial.h"
#include "test_net_fixture.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;
int collect(int, const char *line) {
    std::lock_guard<std::mutex> g(g_mu);
    g_lines.emplace_back(line);
    return 0;
}

class LogSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_lines.clear();
        }
        dir_ = fs::temp_directory_path() /
               ("vk_log_safety_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        idebug_set_log_cb(collect);
        idebug_set_log_level(VK_LOG_DEBUG);
    }
    void TearDown() override {
        idebug_set_log_level(0);
        idebug_set_log_cb(nullptr);
        idebug_set_log_file(nullptr);
        idebug_set_log_max_bytes(0);
        fs::remove_all(dir_);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(g_mu);
        return g_lines;
    }
    std::vector<std::string> lines_with(const std::string &part) {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    // Every delivered line is one line: its only newline is its last byte.
    void expect_whole_lines() {
        for (const std::string &l : lines()) {
            SCOPED_TRACE(l);
            ASSERT_FALSE(l.empty());
            EXPECT_EQ(l.find_first_of("\n\r\x1b"), l.size() - 1);
        }
    }
    fs::path dir_;
};

mode_t mode_of(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

// A new log file is the user's alone, whatever the umask allows, and so is the
// one started by rotation. (Before: created 0666 less the umask.)
TEST_F(LogSafety, LogFileIsCreatedPrivateAlsoAfterRotation) {
    const mode_t old = ::umask(0);
    const fs::path log = dir_ / "lib.log";
    idebug_set_log_file(log.c_str());
    VK_LOG(VK_LOG_INFO, "first line");
    ::umask(old);
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(mode_of(log), 0600u);

    idebug_set_log_max_bytes(200);
    ::umask(0);
    for (int i = 0; i < 10; ++i)
        VK_LOG(VK_LOG_INFO, "filling line %d of the log file to rotate it", i);
    ::umask(old);
    ASSERT_TRUE(fs::exists(dir_ / "lib.log.1"));
    EXPECT_EQ(mode_of(log), 0600u);
}

// A dangling link at the log's path is not followed to create its target; a
// link to an existing file is still written through, and an existing file
// keeps its mode. (Before: the dangling link's target was created.)
TEST_F(LogSafety, DanglingSymlinkIsNeverFollowedToCreateAFile) {
    struct Case {
        const char *name;
        bool target_exists;
        bool written;
    } cases[] = {{"dangling", false, false}, {"to_existing", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / (std::string(c.name) + ".target");
        const fs::path link = dir_ / (std::string(c.name) + ".log");
        if (c.target_exists) {
            std::ofstream(target) << "kept\n";
            fs::permissions(target, fs::perms(0640));
        }
        fs::create_symlink(target, link);
        idebug_set_log_file(link.c_str());
        VK_LOG(VK_LOG_INFO, "line for %s", c.name);
        idebug_set_log_file(nullptr);
        EXPECT_EQ(fs::exists(target), c.target_exists);
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.written) {
            std::ifstream in(target);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(all.find("kept\n"), std::string::npos);
            EXPECT_NE(all.find(std::string("line for ") + c.name), std::string::npos);
            EXPECT_EQ(mode_of(target), 0640u);
        }
    }
    // With the file refused, lines still reach the callback.
    EXPECT_EQ(lines_with("line for dangling").size(), 1u);
}

// Texts from a network reply, a serial board's product text and a caller's
// port name carry line breaks and terminal escapes: each is logged on its own
// line with them spelt out. (Before: the model and product text started
// forged lines of their own.)
TEST_F(LogSafety, BoardAndPeerTextsCannotForgeLines) {
    const std::string forged = "\nlibvelkorin: error [netdev_open] forged\r\x1b[2J";
    // Discovery reply: model and busy peer.
    netdev_module_init();
    const uint8_t code = 0x33;
    const int32_t sn = 4242;
    const std::string json =
        "{\"sn\":4242,\"model\":\"M\\nlibvk: "
        "x\",\"busy\":1,\"peer\":\"P\\r\\u001b[2J\\nlibvelkorin: y\",\"cc\":" +
        std::to_string(vksim::sim_check_code(code, sn)) + "}";
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        int32_t got = 0;
        ASSERT_EQ(netdev_get_info(json.data(), json.size(), 0x7F000001u, code, &got), 0);
    }
    // Serial board whose product text holds the forged line.
    vksim::Board board(0x0BADF00D, "VK" + forged);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
    }
    vksim::SerialFront front(board);
    ASSERT_TRUE(front.ok());
    int32_t got = 0;
    ASSERT_EQ(CH343Dev_Add(front.path().c_str(), &got), 0);
    // A caller's port name.
    EXPECT_EQ(CH343Dev_Add(("/nonexistent" + forged).c_str(), &got), VK_ERR_PARAM);

    expect_whole_lines();
    EXPECT_EQ(lines_with("model: M\\nlibvk: x").size(), 1u);
    EXPECT_EQ(lines_with("busy peer: P\\r\\x1b[2J\\nlibvelkorin: y").size(), 1u);
    EXPECT_EQ(lines_with("Product String: VK\\nlibvelkorin: error [netdev_open] forged\\r\\x1b[2J")
                  .size(),
              1u);
    EXPECT_EQ(lines_with("/nonexistent\\nlibvelkorin: error [netdev_open] forged").size(), 1u);
    // No line begins with the forged prefix.
    for (const std::string &l : lines())
        EXPECT_NE(l.rfind("libvelkorin: error [netdev_open]", 0), 0u) << l;
    // The library's own multi-line layouts are kept.
    VK_LOG(VK_LOG_DEBUG, "layout:\n\tfield: %s", "a\nb");
    EXPECT_EQ(lines_with("layout:\n\tfield: a\nb").size(), 1u);
    // A text whose escapes overflow the line is cut between two escapes.
    VK_LOG(VK_LOG_DEBUG, "long: %s", std::string(600, '\x01').c_str());
    const auto cut = lines_with("long: \\x01");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].size(), 1023u);
    const std::string body = cut[0].substr(cut[0].find("long: ") + 6);
    EXPECT_GT(body.size(), 800u);
    EXPECT_EQ(body.size() % 4, 1u) << body;  // whole escapes, then the newline
    for (size_t i = 0; i + 1 < body.size(); i += 4) ASSERT_EQ(body.substr(i, 4), "\\x01") << i;

    std::lock_guard<std::mutex> reg(vk_registry_lock());
    vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
    vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
}

// Texts shown in the log cannot reorder or hide what surrounds them, nor
// carry bytes that are not UTF-8: invisible control code points become
// \uNNNN and each byte of a malformed sequence \xNN; well-formed text stays.
// (Before: copied as they came.)
TEST_F(LogSafety, InvisibleControlsAndInvalidUtf8AreEscaped) {
    const struct {
        const char *name;
        const char *in;
        const char *out;
    } cases[] = {
        {"right-to-left override",
         "ab\xE2\x80\xAE"
         "cd",
         "ab\\u202ecd"},
        {"embedding and pop",
         "\xE2\x80\xAA"
         "x\xE2\x80\xAC",
         "\\u202ax\\u202c"},
        {"isolates",
         "\xE2\x81\xA6"
         "x\xE2\x81\xA9",
         "\\u2066x\\u2069"},
        {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"C1 control",
         "\xC2\x9B"
         "2J",
         "\\u009b2J"},
        {"well-formed text kept",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\xB8\xA9 \xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\xB8\xA9 \xF0\x9F\x98\x80"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\\x80b"},
        {"overlong form", "\xC0\xAF", "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"sequence cut at the end", "x\xE2\x80", "x\\xe2\\x80"},
        {"lead byte followed by ASCII",
         "\xE2"
         "A",
         "\\xe2A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_lines.clear();
        }
        VK_LOG(VK_LOG_DEBUG, "text: <%s>", c.in);
        const auto got = lines_with("text: <");
        ASSERT_EQ(got.size(), 1u);
        const size_t from = got[0].find("text: <") + 7;
        EXPECT_EQ(got[0].substr(from, got[0].rfind('>') - from), c.out);
    }

    // A board's text as discovery reads it.
    netdev_module_init();
    const uint8_t code = 0x35;
    const int32_t sn = 4243;
    const std::string json = "{\"sn\":4243,\"model\":\"VK\\u202Etxt.exe\",\"cc\":" +
                             std::to_string(vksim::sim_check_code(code, sn)) + "}";
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        int32_t got = 0;
        ASSERT_EQ(netdev_get_info(json.data(), json.size(), 0x7F000001u, code, &got), 0);
        vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
    }
    EXPECT_EQ(lines_with("model: VK\\u202etxt.exe").size(), 1u);
    for (const std::string &l : lines()) EXPECT_EQ(l.find("\xE2\x80\xAE"), std::string::npos) << l;
}

// The send-failure line carries the system's error of the failed send (here
// a broken pipe: the connection's sending side is shut down while the peer
// keeps it open), not the socket layer's own code. (Before: os=-8.)
TEST_F(LogSafety, SendFailureLineCarriesTheSystemError) {
    const std::string ip = nettest::random_loopback();
    const int32_t sn = 4343;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t al = sizeof(a);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &al), 0);
    ASSERT_EQ(nettest::register_board(sn, ip, ntohs(a.sin_port), 0), 0);
    ASSERT_EQ(NetDevice_Open(sn), 0);  // the kernel completes the connection
    ASSERT_TRUE(nettest::with_record(
        sn, [](vk_device_t *d) { ::shutdown(static_cast<int>(d->net.sock), SHUT_WR); }));
    int rc = 0;
    nettest::firmware(sn, 300, &rc);
    EXPECT_EQ(rc, VK_ERR_NET_SEND);
    const auto failed = lines_with("TCP send failed for device SN=4343");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("os=" + std::to_string(EPIPE) + " "), std::string::npos) << failed[0];
    NetDevice_Close(sn);
    nettest::drop_net_records();
    ::close(listener);
}

// In a network namespace without any IPv4 address the interface listing
// still logs its count. Needs the right to make a namespace (root).
// (Before: nothing was logged when none was found.)
TEST_F(LogSafety, InterfaceCountIsLoggedWhenNoneIsFound) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        vs_init();
        vs_interface_t *list = nullptr;
        int count = -1;
        if (vs_get_interfaces(&list, &count) != VS_OK) ::_exit(2);
        vs_free_interfaces(list);
        if (count != 0) ::_exit(3);
        for (const std::string &l : lines())
            if (l.find("Found 0 network interfaces") != std::string::npos) ::_exit(0);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to make a network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no count line, 2: listing failed, 3: interfaces seen";
}

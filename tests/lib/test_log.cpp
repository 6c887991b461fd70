// The library log: level from the environment (checked in child processes, as
// it is read once per process), both line formats, rotation, routing to file,
// callback and standard error, and whole lines under concurrent logging.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "idebug.h"
#include "libvelkorin.h"

extern char **environ;

namespace {

// --- child side: runs before main() when the parent asks for it -------------

// Whether any descriptor of this process is open on the file at path.
bool fd_open_on(const char *path) {
    char want[PATH_MAX];
    if (realpath(path, want) == nullptr) return false;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, want) == 0) return true;
    }
    return false;
}

struct ChildMode {
    ChildMode() {
        const char *mode = std::getenv("VK_TEST_LOG_CHILD");
        if (mode == nullptr) return;
        if (std::strcmp(mode, "level") == 0) {
            std::printf("level=%d\n", idebug_get_log_level());
        } else if (std::strcmp(mode, "lines") == 0) {
            idebug_log(1, "tagA", "hello %d", 7);
            idebug_log(4, "tagB", "dbg");
            idebug_log(2, nullptr, "w");
        } else if (std::strcmp(mode, "usb") == 0) {
            // libusb's own lines reach the library's sink once logging is set up.
            idebug_get_log_level();
            // The library works on libusb's default context.
            if (libusb_init(nullptr) == 0) libusb_exit(nullptr);
        } else if (std::strcmp(mode, "unload") == 0) {
            // The shared object hooks libusb's log at its first use, writes to a
            // log file and is then unloaded while libusb (linked here too)
            // stays: libusb's next lines must not call into the unloaded code,
            // and the log file must not stay open.
            void *lib = dlopen(VK_TEST_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr) std::_Exit(3);
            auto get_level = reinterpret_cast<int (*)()>(dlsym(lib, "idebug_get_log_level"));
            auto set_file =
                reinterpret_cast<void (*)(const char *)>(dlsym(lib, "idebug_set_log_file"));
            const char *log_path = std::getenv("VK_TEST_LOG_FILE");
            if (get_level == nullptr || set_file == nullptr || log_path == nullptr) std::_Exit(4);
            std::printf("level=%d\n", get_level());
            auto log_line = reinterpret_cast<void (*)(int, const char *, const char *, ...)>(
                dlsym(lib, "idebug_log"));
            if (log_line == nullptr) std::_Exit(4);
            set_file(log_path);
            log_line(1, "t_unload", "into the file");
            if (!fd_open_on(log_path)) std::_Exit(6);
            dlclose(lib);
            if (dlopen(VK_TEST_LIB_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::_Exit(5);
            std::printf("unloaded\n");
            // The log file went with the library: no descriptor left on it.
            if (fd_open_on(log_path)) std::printf("log file still open\n");
            std::fflush(stdout);
            libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_DEBUG);
            if (libusb_init(nullptr) == 0) libusb_exit(nullptr);
            // A normal exit, so that the leak check of the sanitizer build sees
            // whether the unloaded library left its locks allocated.
            std::fflush(stdout);
            std::fflush(stderr);
            std::exit(0);
        } else if (std::strcmp(mode, "threads") == 0) {
            // Several threads write the process's first lines at once.
            std::atomic<bool> go{false};
            std::vector<std::thread> ts;
            for (int t = 0; t < 8; ++t) {
                ts.emplace_back([t, &go] {
                    while (!go.load()) std::this_thread::yield();
                    for (int i = 0; i < 20; ++i) idebug_log(1, "tagT", "thread %d line %d", t, i);
                });
            }
            go = true;
            for (auto &th : ts) th.join();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
} child_mode;

struct ChildResult {
    std::string out, err;
    int status = -1;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
}

// Runs this test program again with only the given environment.
ChildResult run_child(const std::vector<std::string> &env) {
    ChildResult r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char *> envp;
    for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

std::string read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

void write_bytes(const std::string &p, size_t n, char c) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << std::string(n, c);
}

// --- callback capture -----------------------------------------------------

std::mutex cb_mu;
std::vector<std::pair<int, std::string>> cb_lines;
int capture_cb(int level, const char *line) {
    std::lock_guard<std::mutex> lk(cb_mu);
    cb_lines.emplace_back(level, line);
    return 0;
}
std::vector<std::pair<int, std::string>> captured_with(const std::string &needle) {
    std::lock_guard<std::mutex> lk(cb_mu);
    std::vector<std::pair<int, std::string>> v;
    for (auto &l : cb_lines)
        if (l.second.find(needle) != std::string::npos) v.push_back(l);
    return v;
}

class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vk_log_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        reset();
    }
    void TearDown() override {
        reset();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void reset() {
        idebug_set_log_cb(nullptr);
        idebug_set_log_file(nullptr);
        idebug_set_log_max_bytes(0);
        idebug_set_log_level(0);
        std::lock_guard<std::mutex> lk(cb_mu);
        cb_lines.clear();
    }
    std::string dir_;
};

// Captures what the library writes to standard error while fn runs.
template <typename Fn>
std::string capture_stderr(Fn fn) {
    std::fflush(stderr);
    char tmpl[] = "/tmp/vk_log_stderr_XXXXXX";
    int fd = mkstemp(tmpl);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string s = read_file(tmpl);
    unlink(tmpl);
    return s;
}

const char *kStampRe = R"(\[ *\d+\.\d{6}\] \[[0-9a-f]{8}\] )";

}  // namespace

TEST(LogEnvironment, LevelReadAtFirstUse) {
    struct Case {
        std::vector<std::string> env;
        int level;
    };
    const Case cases[] = {
        {{"LIBUSB_DEBUG=3"}, 3},
        {{"LIBVELKORIN_DEBUG=9"}, 4},
        {{"LIBVELKORIN_DEBUG=-2"}, 0},
        {{"LIBVELKORIN_DEBUG=abc"}, 0},
        {{"LIBVELKORIN_DEBUG=", "LIBUSB_DEBUG=2"}, 2},
        {{"LIBVELKORIN_DEBUG=1", "LIBUSB_DEBUG=4"}, 1},
        {{"LIBVELKORIN_DEBUG=2x"}, 2},
        {{}, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("VK_TEST_LOG_CHILD=level");
        ChildResult r = run_child(env);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
        EXPECT_EQ(r.out, "level=" + std::to_string(c.level) + "\n")
            << (c.env.empty() ? "(none)" : c.env[0]);
    }
}

TEST(LogEnvironment, InfoFormatWithBanner) {
    ChildResult r = run_child({"LIBVELKORIN_DEBUG=3", "VK_TEST_LOG_CHILD=lines"});
    EXPECT_EQ(r.err,
              "libvelkorin: info [idebug] libvelkorin v3.7.0.10\n"
              "libvelkorin: error [tagA] hello 7\n"
              "libvelkorin: warning [?] w\n");
}

TEST(LogEnvironment, DebugFormatWithHeaderAndBanner) {
    ChildResult r = run_child({"LIBVELKORIN_DEBUG=4", "VK_TEST_LOG_CHILD=lines"});
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 6u) << r.err;
    EXPECT_EQ(lines[0], "[timestamp] [threadID] facility level [function call] <message>");
    EXPECT_EQ(lines[1], std::string(80, '-'));
    const std::string stamp = kStampRe;
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(stamp + R"(libvelkorin: debug \[idebug\] libvelkorin v3\.7\.0\.10)")))
        << lines[2];
    EXPECT_TRUE(
        std::regex_match(lines[3], std::regex(stamp + R"(libvelkorin: error \[tagA\] hello 7)")))
        << lines[3];
    EXPECT_TRUE(
        std::regex_match(lines[4], std::regex(stamp + R"(libvelkorin: debug \[tagB\] dbg)")))
        << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(stamp + R"(libvelkorin: warning \[\?\] w)")))
        << lines[5];
    EXPECT_EQ(r.err.back(), '\n');
}

TEST(LogEnvironment, FirstLinesFromManyThreadsFollowTheHeader) {
    ChildResult r = run_child({"LIBVELKORIN_DEBUG=4", "VK_TEST_LOG_CHILD=threads"});
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 3u + 8 * 20) << r.err;
    EXPECT_EQ(lines[0], "[timestamp] [threadID] facility level [function call] <message>");
    EXPECT_EQ(lines[1], std::string(80, '-'));
    EXPECT_NE(lines[2].find("libvelkorin: debug [idebug] libvelkorin v3.7.0.10"),
              std::string::npos);
    const std::regex line_re(std::string(kStampRe) +
                             R"(libvelkorin: error \[tagT\] thread \d line \d+)");
    for (size_t i = 3; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], line_re)) << lines[i];
}

TEST(LogEnvironment, LibusbLinesShareTheSinkAndLevel) {
    // Debug level: libusb's debug lines come through the library's sink, with
    // a newline each; level 0 silences libusb as well.
    ChildResult r = run_child({"LIBVELKORIN_DEBUG=4", "VK_TEST_LOG_CHILD=usb"});
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0], "[timestamp] [threadID] facility level [function call] <message>");
    int usb_lines = 0;
    for (const auto &l : lines)
        usb_lines += l.find("libusb") == 0 || l.find("[libusb") != std::string::npos;
    EXPECT_GT(usb_lines, 0) << r.err;
    EXPECT_EQ(r.err.back(), '\n');

    r = run_child({"LIBVELKORIN_DEBUG=0", "LIBUSB_DEBUG=4", "VK_TEST_LOG_CHILD=usb"});
    EXPECT_EQ(r.err, "");
}

// The shared object, used at the debug level (its locks created, libusb's
// log hooked, a log file open) and unloaded: libusb's later lines do not call
// into it (a crash otherwise), no descriptor stays open on the log file, and
// in the sanitizer build the leak check at the child's exit finds none of its
// locks left allocated.
TEST(LogEnvironment, UnloadLeavesNoHookNoLocksAndNoOpenFile) {
    char dir[] = "/tmp/vk_log_unload_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log_path = std::string(dir) + "/lib.log";
    ChildResult r = run_child(
        {"LIBVELKORIN_DEBUG=4", "VK_TEST_LOG_CHILD=unload", "VK_TEST_LOG_FILE=" + log_path});
    const std::string logged = read_file(log_path);
    unlink(log_path.c_str());
    rmdir(dir);
    const std::string err_tail = r.err.size() > 3000 ? r.err.substr(r.err.size() - 3000) : r.err;
    ASSERT_TRUE(WIFEXITED(r.status)) << "child ended by signal " << WTERMSIG(r.status) << "\n"
                                     << r.out << err_tail;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out << err_tail;
    EXPECT_EQ(r.out, "level=4\nunloaded\n");
    EXPECT_NE(logged.find("[t_unload] into the file\n"), std::string::npos) << logged;
    // libusb writes its own lines again once the library is gone.
    const size_t after = r.err.rfind("libvelkorin");
    const std::string tail = after == std::string::npos ? r.err : r.err.substr(after);
    EXPECT_NE(tail.find("libusb"), std::string::npos) << r.err;
}

TEST_F(Log, LevelSettersClampAndFilter) {
    idebug_set_log_cb(capture_cb);
    idebug_set_log_level(9);
    EXPECT_EQ(idebug_get_log_level(), 4);
    idebug_set_log_level(-3);
    EXPECT_EQ(idebug_get_log_level(), 0);
    idebug_log(1, "t_off", "silent");
    idebug_enable(7);
    EXPECT_EQ(idebug_get_log_level(), 4);
    idebug_enable(0);
    EXPECT_EQ(idebug_get_log_level(), 0);
    idebug_log(1, "t_off", "silent");
    EXPECT_TRUE(captured_with("[t_off]").empty());

    idebug_set_log_level(2);
    idebug_log(2, "t_lvl", "kept %s", "two");
    idebug_log(3, "t_lvl", "dropped");
    idebug_log(0, "t_lvl", "bad level");
    idebug_log(5, "t_lvl", "bad level");
    const char *no_format = nullptr;
    idebug_log(1, "t_lvl", no_format);
    auto got = captured_with("[t_lvl]");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 2);
    EXPECT_EQ(got[0].second, "libvelkorin: warning [t_lvl] kept two\n");
}

TEST_F(Log, DebugLinesCarryTimestampAndThread) {
    idebug_set_log_cb(capture_cb);
    idebug_set_log_level(4);
    idebug_log(3, "t_dbg", "n=%d", 42);
    auto got = captured_with("[t_dbg]");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        got[0].second, std::regex(std::string(kStampRe) + R"(libvelkorin: info \[t_dbg\] n=42\n)")))
        << got[0].second;
}

TEST_F(Log, EveryLineEndsWithExactlyOneNewline) {
    idebug_set_log_cb(capture_cb);
    idebug_set_log_level(1);
    const std::string prefix = "libvelkorin: error [t_nl] ";
    idebug_log(1, "t_nl", "%s", std::string(2000, 'a').c_str());
    idebug_log(1, "t_nl", "ends in newline\n");
    idebug_log(1, "t_nl", "ends in two\n\n");
    idebug_log(1, "t_nl", "%s", "");
    idebug_log(1, "t_nl", "%s\n", std::string(1200, 'b').c_str());
    auto got = captured_with("[t_nl]");
    ASSERT_EQ(got.size(), 5u);
    // A line cut at the buffer's end keeps its newline: 1022 characters + "\n".
    EXPECT_EQ(got[0].second.size(), 1023u);
    EXPECT_EQ(got[0].second, prefix + std::string(1022 - prefix.size(), 'a') + "\n");
    EXPECT_EQ(got[1].second, prefix + "ends in newline\n");
    EXPECT_EQ(got[2].second, prefix + "ends in two\n");
    EXPECT_EQ(got[3].second, prefix + "\n");
    EXPECT_EQ(got[4].second, prefix + std::string(1022 - prefix.size(), 'b') + "\n");
}

TEST_F(Log, RoutingToFileCallbackAndStandardError) {
    const std::string path = dir_ + "/lib.log";
    idebug_set_log_level(1);

    // Neither file nor callback: standard error.
    std::string err = capture_stderr([] { idebug_log(1, "t_route", "to stderr"); });
    EXPECT_NE(err.find("libvelkorin: error [t_route] to stderr\n"), std::string::npos) << err;

    // A file only: the file, not standard error.
    idebug_set_log_file(path.c_str());
    err = capture_stderr([] { idebug_log(1, "t_route", "to file"); });
    EXPECT_EQ(err.find("[t_route]"), std::string::npos) << err;
    EXPECT_NE(read_file(path).find("libvelkorin: error [t_route] to file\n"), std::string::npos);

    // File and callback: both.
    idebug_set_log_cb(capture_cb);
    err = capture_stderr([] { idebug_log(1, "t_route", "to both"); });
    EXPECT_EQ(err.find("[t_route]"), std::string::npos);
    EXPECT_NE(read_file(path).find("[t_route] to both\n"), std::string::npos);
    EXPECT_EQ(captured_with("[t_route] to both").size(), 1u);

    // A file that cannot be opened leaves none: the callback alone.
    idebug_set_log_file((dir_ + "/missing/dir/x.log").c_str());
    idebug_log(1, "t_route", "after bad path");
    EXPECT_EQ(read_file(path).find("after bad path"), std::string::npos);
    EXPECT_EQ(captured_with("[t_route] after bad path").size(), 1u);
}

TEST_F(Log, RotationAtTheLimit) {
    struct Case {
        size_t existing;
        int64_t limit;
        bool backup_expected;
        bool rotated;
    };
    // 1500 bytes over a 1000-byte limit: renamed to the backup. 2500 bytes
    // (more than twice the limit): deleted, no backup. A limit of -5: none.
    const Case cases[] = {
        {1500, 1000, true, true}, {2500, 1000, false, true}, {1500, -5, false, false}};
    for (const auto &c : cases) {
        const std::string path = dir_ + "/rot.log";
        const std::string backup = path + ".1";
        write_bytes(path, c.existing, 'o');
        write_bytes(backup, 10, 'x');  // an older backup: always replaced or removed on rotation
        idebug_set_log_level(1);
        idebug_set_log_max_bytes(c.limit);
        idebug_set_log_file(path.c_str());
        idebug_log(1, "t_rot", "line after");
        idebug_set_log_file(nullptr);
        const std::string now = read_file(path);
        if (c.rotated) {
            EXPECT_EQ(now, "libvelkorin: error [t_rot] line after\n") << c.existing;
            if (c.backup_expected) {
                EXPECT_EQ(read_file(backup), std::string(c.existing, 'o'));
            } else {
                EXPECT_FALSE(exists(backup));
            }
        } else {
            EXPECT_EQ(now.size(),
                      c.existing + std::string("libvelkorin: error [t_rot] line after\n").size());
            EXPECT_EQ(read_file(backup), std::string(10, 'x'));
        }
        unlink(path.c_str());
        unlink(backup.c_str());
    }
}

TEST_F(Log, OverlongPathIsRefused) {
    const std::string first = dir_ + "/first.log";
    idebug_set_log_cb(capture_cb);
    idebug_set_log_level(1);
    idebug_set_log_file(first.c_str());

    // A deep but valid directory tree, so both the whole path and any cut of it
    // could be created if the library tried.
    std::string deep = dir_;
    while (deep.size() < VK_LOG_PATH_MAX - 40) {
        deep += "/dddddddddddddddddddd";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
    }
    const std::string longpath = deep + "/" + std::string(60, 'f') + ".log";
    ASSERT_GT(longpath.size(), size_t(VK_LOG_PATH_MAX));
    idebug_set_log_file(longpath.c_str());
    idebug_log(1, "t_long", "after refusal");

    EXPECT_FALSE(exists(longpath));
    EXPECT_FALSE(exists(longpath.substr(0, VK_LOG_PATH_MAX)));
    EXPECT_EQ(read_file(first).find("after refusal"), std::string::npos);  // previous file closed
    auto notes = captured_with("[idebug_set_log_file]");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, 1);

    // A path of exactly the longest accepted length still works.
    std::string exact = deep + "/";
    exact += std::string(VK_LOG_PATH_MAX - exact.size(), 'e');
    ASSERT_EQ(exact.size(), size_t(VK_LOG_PATH_MAX));
    idebug_set_log_file(exact.c_str());
    idebug_log(1, "t_long", "exact");
    idebug_set_log_file(nullptr);
    EXPECT_NE(read_file(exact).find("[t_long] exact\n"), std::string::npos);
}

TEST_F(Log, ConcurrentLinesStayWhole) {
    const std::string path = dir_ + "/mt.log";
    idebug_set_log_level(1);
    idebug_set_log_file(path.c_str());
    idebug_set_log_max_bytes(0);
    idebug_set_log_cb(capture_cb);
    constexpr int kThreads = 8, kLines = 250;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([t] {
            std::string pad(40 + t * 20, char('a' + t));
            for (int i = 0; i < kLines; ++i)
                idebug_log(1, "t_mt", "thread %d line %d %s", t, i, pad.c_str());
        });
    }
    for (auto &th : ts) th.join();
    idebug_set_log_file(nullptr);

    const std::regex line_re(R"(libvelkorin: error \[t_mt\] thread (\d) line (\d+) ([a-z]+))");
    auto check = [&](const std::vector<std::string> &lines) {
        std::map<int, int> next;  // each thread's lines arrive in its own order
        int count = 0;
        for (const auto &l : lines) {
            if (l.find("t_mt") == std::string::npos) continue;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line_re)) << l;
            int t = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[2]), next[t]++);
            EXPECT_EQ(m[3].str(), std::string(40 + t * 20, char('a' + t)));
            ++count;
        }
        EXPECT_EQ(count, kThreads * kLines);
    };
    check(split_lines(read_file(path)));
    std::vector<std::string> from_cb;
    for (auto &p : captured_with("[t_mt]")) {
        ASSERT_EQ(p.second.back(), '\n');
        from_cb.push_back(p.second.substr(0, p.second.size() - 1));
    }
    check(from_cb);
}

// Boards for a program that knows nothing of the stand-in libusb: the stand-in
// puts the boards VKUSB_SIM_BOARDS lists on its bus when it is loaded, and
// tests/sim/usb/with_usb_boards.sh starts a program with that list and the
// stand-in ahead of the system's libusb. Here: the list's rules (through the
// same parser, in process), what the stand-in exports, and a program that
// loads libvelkorin.so by path, like the desktop tool, scanning listed boards.
// Device_Scan broadcasts, so the test that runs it needs the private network
// namespace of scripts/test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "system_env.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

using usbtest::FakeSysfs;
using usbtest::UsbFixture;

// ---------------------------------------------------------------------------
// The list, in process
// ---------------------------------------------------------------------------

class ListedBoards : public UsbFixture {
  protected:
    // Adds the listed boards; their devices go away with the fixture's.
    std::vector<int> add_list(const std::string &list) {
        std::vector<int> ids;
        std::string error;
        EXPECT_TRUE(vkusb::add_listed_boards(list, &ids, &error)) << error;
        ids_.insert(ids_.end(), ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(ListedBoards, AreBoardsTheLibraryFindsOpensAndCommands) {
    FakeSysfs sysfs;
    const std::vector<int> ids =
        add_list("501:VK2410:4.7.1,502:VK2420:5.0.3,503:VK2430:4.7.1:busy");
    ASSERT_EQ(ids.size(), 3u);
    // The kernel's attribute folder names the busy board's text, as it would
    // for a real one; the library reads the number and model from it.
    sysfs.add("1-4", vkusb::bus_of(ids[2]), vkusb::address_of(ids[2]), "0123ABCD_VK2430_503");

    EXPECT_EQ(scan(), (std::vector<int32_t>{501, 502, 503}));
    struct Want {
        int32_t sn;
        const char *model, *fw, *usb_sn;
    } free_boards[] = {{501, "VK2410", "4.7.1", "0123ABCD_VK2410_501"},
                       {502, "VK2420", "5.0.3", "0123ABCD_VK2420_502"}};
    for (const Want &w : free_boards) {
        SCOPED_TRACE(w.sn);
        EXPECT_EQ(UsbDevice_IsBusy(w.sn), 0);
        ASSERT_EQ(Device_Open(w.sn), 0);
        char model[VK_TEXT_SIZE] = {}, fw[VK_TEXT_SIZE] = {}, usb_sn[VK_USB_SN_TEXT_SIZE] = {};
        EXPECT_EQ(MISC_GetModel(w.sn, model), 0);
        EXPECT_STREQ(model, w.model);
        EXPECT_EQ(MISC_GetFwVersion(w.sn, fw), 0);
        EXPECT_STREQ(fw, w.fw);
        EXPECT_EQ(MISC_GetUsbSerialNumber(w.sn, usb_sn), static_cast<int>(std::strlen(w.usb_sn)));
        EXPECT_STREQ(usb_sn, w.usb_sn);
        EXPECT_EQ(Device_Close(w.sn), 0);
    }
    // Each listed device has a board of its own.
    ASSERT_EQ(Device_Open(501), 0);
    ASSERT_EQ(Device_Open(502), 0);
    EXPECT_EQ(IO_WritePin(501, 3, 1), 0);
    int32_t level = -1;
    EXPECT_EQ(IO_ReadOutputPin(502, 3, &level), 0);
    EXPECT_EQ(level, 0) << "a pin of one board changed another";
    EXPECT_EQ(IO_ReadOutputPin(501, 3, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(Device_Close(501), 0);
    EXPECT_EQ(Device_Close(502), 0);

    EXPECT_EQ(UsbDevice_IsBusy(503), 1);
    char model[VK_USB_MODEL_LEN] = {};
    EXPECT_EQ(UsbDevice_GetModel(503, model), 0);
    EXPECT_STREQ(model, "VK2430");
    EXPECT_EQ(Device_Open(503), VK_ERR_USB_BUSY);
    EXPECT_EQ(vkusb::counters(ids[2]).bulk_out, 0) << "a busy board was talked to";
}

TEST_F(ListedBoards, LongestFieldsComeBackWhole) {
    // A 15-character model and firmware text: the most a version or model
    // read hands back.
    const std::vector<int> ids = add_list("2147483647:ABCDEFGHIJKLMN5:1.2.3-rc+4_x567");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(scan(), (std::vector<int32_t>{2147483647}));
    ASSERT_EQ(Device_Open(2147483647), 0);
    char model[VK_TEXT_SIZE] = {}, fw[VK_TEXT_SIZE] = {};
    EXPECT_EQ(MISC_GetModel(2147483647, model), 0);
    EXPECT_STREQ(model, "ABCDEFGHIJKLMN5");
    EXPECT_EQ(MISC_GetFwVersion(2147483647, fw), 0);
    EXPECT_STREQ(fw, "1.2.3-rc+4_x567");
    EXPECT_EQ(Device_Close(2147483647), 0);
}

TEST_F(ListedBoards, EmptyListIsAnEmptyBus) {
    EXPECT_TRUE(add_list("").empty());
    int rc = -1;
    EXPECT_TRUE(scan(&rc).empty());
    EXPECT_EQ(rc, 0);
}

std::string boards_list(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += (i > 1 ? "," : "") + std::to_string(700 + i) + ":VK2410:4.7.1";
    return s;
}

TEST_F(ListedBoards, ListBreakingTheRulesAddsNothing) {
    struct Case {
        std::string list;
        const char *error;  // a part of the message
    } cases[] = {
        {"501:VK2410", "board 1 \"501:VK2410\": takes SN:MODEL:FW"},
        {"501:VK2410:4.7.1:busy:x", "takes SN:MODEL:FW"},
        {"501:VK2410:4.7.1,", "board 2 \"\": takes SN:MODEL:FW"},
        {",501:VK2410:4.7.1", "board 1 \"\""},
        {"501:VK2410:4.7.1;502:VK2410:4.7.1", "takes SN:MODEL:FW"},
        {"0:VK2410:4.7.1", "serial number is a decimal number from 1 to 2147483647"},
        {"2147483648:VK2410:4.7.1", "serial number is a decimal"},
        {"99999999999:VK2410:4.7.1", "serial number is a decimal"},
        {"-5:VK2410:4.7.1", "serial number is a decimal"},
        {"+5:VK2410:4.7.1", "serial number is a decimal"},
        {" 5:VK2410:4.7.1", "serial number is a decimal"},
        {":VK2410:4.7.1", "serial number is a decimal"},
        {"501::4.7.1", "model is 1 to 15 letters and digits"},
        {"501:VK_2410:4.7.1", "model is 1 to 15"},
        {"501:ABCDEFGHIJKLMNOP:4.7.1", "model is 1 to 15"},
        {"501:VK2410:", "firmware version is 1 to 15"},
        {"501:VK2410:4.7.1 beta", "firmware version is 1 to 15"},
        {"501:VK2410:1234567890123456", "firmware version is 1 to 15"},
        {"501:VK2410:4.7.1:held", "the only mark after the firmware version is 'busy'"},
        {"501:VK2410:4.7.1:BUSY", "only mark"},
        {"501:VK2410:4.7.1,502:VK2420:5.0.3,501:VK2430:1.0",
         "board 3 \"501:VK2430:1.0\": serial number 501 is listed twice"},
        {std::string("501:VK\x01", 7) + "2410:4.7.1", "board 1 \"501:VK?2410:4.7.1\""},
        {boards_list(65), "at most 64 boards, not 65"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<int> ids = {-1};
        std::string error;
        EXPECT_FALSE(vkusb::add_listed_boards(c.list, &ids, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(ids, std::vector<int>{-1}) << "ids written for a list that failed";
        int rc = -1;
        EXPECT_TRUE(scan(&rc).empty()) << "a board of a faulty list is on the bus";
        EXPECT_EQ(rc, 0);
    }
    // The most boards a list may name.
    EXPECT_EQ(add_list(boards_list(64)).size(), 64u);
    EXPECT_EQ(scan().size(), 64u);
}

// ---------------------------------------------------------------------------
// The stand-in's exports
// ---------------------------------------------------------------------------

// Whole output of a command.
std::string command_output(const std::string &cmd) {
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// The board model inside the stand-in is built from the library's sources; a
// symbol of theirs exported there would stand in for the library's own
// (Device_Open, ...) in a program that loads both.
TEST(StandinExports, OnlyLibusbCallsAndTheControlInterface) {
    const std::string out =
        command_output(std::string("nm -D --defined-only -C '") + VK_TEST_STANDIN_PATH + "'");
    std::set<std::string> names;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // "address type name", the name demangled (it may hold spaces).
        std::istringstream f(line);
        std::string addr, type, name;
        f >> addr >> type;
        std::getline(f >> std::ws, name);
        names.insert(name);
    }
    ASSERT_GT(names.size(), 20u) << out;
    for (const std::string &n : names) {
        EXPECT_TRUE(n.rfind("libusb_", 0) == 0 || n.rfind("vkusb::", 0) == 0) << "exported: " << n;
    }
    for (const char *want : {"libusb_init", "libusb_get_device_list", "libusb_bulk_transfer",
                             "libusb_control_transfer", "libusb_get_string_descriptor_ascii",
                             "vkusb::reset()", "vkusb::add_device(vkusb::DeviceSpec const&)"}) {
        EXPECT_EQ(names.count(want), 1u) << want;
    }
    bool listed = false;
    for (const std::string &n : names) listed |= n.rfind("vkusb::add_listed_boards(", 0) == 0;
    EXPECT_TRUE(listed);
}

// ---------------------------------------------------------------------------
// A program that only loads the library
// ---------------------------------------------------------------------------

struct ChildRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs argv with this process's environment less any board list of its own,
// its output and error output caught in files.
ChildRun run(const std::vector<std::string> &args) {
    ChildRun r;
    char out_tmpl[] = "/tmp/vkusb-env-out-XXXXXX";
    char err_tmpl[] = "/tmp/vkusb-env-err-XXXXXX";
    const int out_fd = mkstemp(out_tmpl);
    const int err_fd = mkstemp(err_tmpl);
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "no temporary files";
        return r;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VKUSB_SIM_BOARDS=", 17) != 0) env.emplace_back(*e);
    }
    std::vector<char *> envp, argv;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_copy = args;
    for (auto &a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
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

const std::string kStandinDir = fs::path(VK_TEST_STANDIN_PATH).parent_path().string();

// The probe started through the wrapper with the board list.
ChildRun probe(const std::string &boards, const char *mode) {
    return run({"/bin/bash", VK_TEST_WITH_USB_BOARDS, "--standin", kStandinDir, boards,
                VK_TEST_USB_ENV_PROBE, VK_TEST_LIB_PATH, mode});
}

// A board line of the probe: "board sn=1 type=1 busy=0 ..." as key -> value.
using Fields = std::map<std::string, std::string>;

struct ProbeResult {
    std::string libusb;
    int scan = -1000000;
    std::vector<Fields> boards;
};

ProbeResult parse(const std::string &out) {
    ProbeResult p;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string what;
        f >> what;
        if (what == "libusb") {
            f >> p.libusb;
        } else if (what == "scan") {
            f >> p.scan;
        } else if (what == "board") {
            Fields fields;
            std::string kv;
            while (f >> kv) {
                const size_t eq = kv.find('=');
                if (eq != std::string::npos) fields[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
            p.boards.push_back(fields);
        }
    }
    return p;
}

bool exited_with(const ChildRun &r, int code) {
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// The desktop tool's case: a program that loads the library by path and scans
// every transport sees the listed USB boards, opens the free ones, commands
// them, and finds the busy one busy.
TEST(LoadingProgram, DeviceScanFindsListedBoards) {
    NET_REQUIRE_NAMESPACE();
    std::string why;
    if (!systest::own_lan(&why)) GTEST_SKIP() << why;

    const ChildRun r =
        probe("20240501:VK2410:4.7.1,20240502:VK2420:5.0.3,20240503:VK2430:4.7.1:busy", "all");
    ASSERT_TRUE(exited_with(r, 0)) << r.out << r.err;
    const ProbeResult p = parse(r.out);
    EXPECT_EQ(fs::canonical(p.libusb), fs::canonical(VK_TEST_STANDIN_PATH))
        << "the library did not get the stand-in";

    std::map<int32_t, Fields> usb;
    for (const Fields &b : p.boards) {
        if (b.at("type") == std::to_string(VK_DEV_USB)) usb[std::stoi(b.at("sn"))] = b;
    }
    ASSERT_EQ(usb.size(), 3u) << r.out;
    EXPECT_GE(p.scan, 3);
    const Fields want_free[] = {
        {{"sn", "20240501"},
         {"type", "1"},
         {"busy", "0"},
         {"open", "0"},
         {"model", "VK2410"},
         {"fw", "4.7.1"},
         {"usb_sn", "0123ABCD_VK2410_20240501"},
         {"pin", "0,1"},
         {"close", "0"}},
        {{"sn", "20240502"},
         {"type", "1"},
         {"busy", "0"},
         {"open", "0"},
         {"model", "VK2420"},
         {"fw", "5.0.3"},
         {"usb_sn", "0123ABCD_VK2420_20240502"},
         {"pin", "0,1"},
         {"close", "0"}},
    };
    for (const Fields &w : want_free) {
        const int32_t sn = std::stoi(w.at("sn"));
        ASSERT_EQ(usb.count(sn), 1u) << r.out;
        EXPECT_EQ(usb[sn], w);
        usb.erase(sn);
    }
    // The busy board's own number lives in the kernel's attribute folders,
    // which know nothing of a simulated board: it is listed under a made-up one.
    ASSERT_EQ(usb.size(), 1u);
    const Fields &busy = usb.begin()->second;
    EXPECT_EQ(busy.at("busy"), "1") << r.out;
    EXPECT_EQ(busy.at("open"), std::to_string(VK_ERR_USB_BUSY)) << r.out;
    EXPECT_EQ(busy.count("model"), 0u) << "a busy board answered";
}

// Lists that only the stand-in can judge (ranges, repeats) and the empty bus.
TEST(LoadingProgram, StandinJudgesTheListWhenLoaded) {
    struct Case {
        const char *boards;
        const char *error;  // on standard error; null: none
        bool scan_fails;
        size_t found;
    } cases[] = {
        {"", nullptr, false, 0},
        {"7:VK2410:4.7.1", nullptr, false, 1},
        {"0:VK2410:4.7.1", "vkusb: VKUSB_SIM_BOARDS: board 1 \"0:VK2410:4.7.1\": the serial number",
         true, 0},
        {"7:VK2410:4.7.1,7:VK2420:5.0.3", "serial number 7 is listed twice", true, 0},
        {"3000000000:VK2410:4.7.1", "the serial number is a decimal number", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.boards);
        const ChildRun r = probe(c.boards, "usb");
        ASSERT_TRUE(exited_with(r, 0)) << r.out << r.err;
        const ProbeResult p = parse(r.out);
        EXPECT_EQ(fs::canonical(p.libusb), fs::canonical(VK_TEST_STANDIN_PATH));
        if (c.error != nullptr)
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("vkusb:"), std::string::npos) << r.err;
        if (c.scan_fails)
            EXPECT_LT(p.scan, 0) << "a scan went ahead on a bus not asked for";
        else
            EXPECT_EQ(p.scan, static_cast<int>(c.found));
        EXPECT_EQ(p.boards.size(), c.found) << r.out;
    }
}

TEST(LoadingProgram, WrapperRefusesWhatItCannotStart) {
    const std::string script = VK_TEST_WITH_USB_BOARDS;
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{}, "give the board list and the program"},
        {{"7:VK2410:4.7.1"}, "give the board list and the program"},
        {{"7:VK_2410:4.7.1", "/bin/true"}, "is not SN:MODEL:FW[:busy]"},
        {{"7:VK2410:4.7.1,", "/bin/true"}, "is not SN:MODEL:FW[:busy]"},
        {{"7:VK2410:4.7.1:held", "/bin/true"}, "is not SN:MODEL:FW[:busy]"},
        {{"--standin"}, "--standin needs a folder"},
        {{"--standin", "/nonexistent-vkusb", "7:VK2410:4.7.1", "/bin/true"},
         "no stand-in libusb-1.0.so.0 in '/nonexistent-vkusb'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"/bin/bash", script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 2 ? args[2] : "(no arguments)");
        const ChildRun r = run(args);
        EXPECT_TRUE(exited_with(r, 2)) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: with_usb_boards.sh"), std::string::npos) << r.err;
    }
    // What it starts gets the list and the stand-in's folder first.
    const ChildRun r =
        run({"/bin/bash", script, "--standin", kStandinDir, "7:VK2410:4.7.1", "/bin/sh", "-c",
             "echo \"$VKUSB_SIM_BOARDS\"; echo \"$LD_LIBRARY_PATH\"", "x"});
    ASSERT_TRUE(exited_with(r, 0)) << r.err;
    std::istringstream out(r.out);
    std::string list, path;
    std::getline(out, list);
    std::getline(out, path);
    EXPECT_EQ(list, "7:VK2410:4.7.1");
    EXPECT_EQ(path.substr(0, path.find(':')), fs::canonical(kStandinDir).string());
}

}  // namespace

// The serial-port layer (front and POSIX backend) on pseudo-terminals: range
// checks, settings read back as applied, exclusive open, reads, break, and the
// discovery through the search seam with a stand-in sysfs tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posix/vuart_linux.h"
#include "posix/vuart_posix.h"
#include "vuart.h"

namespace fs = std::filesystem;

namespace {

// A bare pseudo-terminal: the test holds the master and reads what the layer
// writes on the terminal side.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128] = {};
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string &path() const { return path_; }
    int master() const { return master_; }

  private:
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
};

vuart_config_t cfg(int32_t baud, int32_t data, int32_t stop, int32_t parity, int32_t flow,
                   int32_t rto = 100, int32_t wto = 100) {
    return vuart_config_t{baud, data, stop, parity, flow, rto, wto};
}

class SerialLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        vuart_init();
        ASSERT_FALSE(pty.path().empty());
    }
    void TearDown() override { vuart_linux_reset_search(); }
    Pty pty;
};

TEST_F(SerialLayer, OpenRefusesSettingsOutOfRangeBeforeTouchingThePort) {
    const vuart_config_t bad[] = {
        cfg(110, 8, 1, 0, 0),
        cfg(4000001, 8, 1, 0, 0),
        cfg(115200, 4, 1, 0, 0),
        cfg(115200, 9, 1, 0, 0),
        cfg(115200, 8, 0, 0, 0),
        cfg(115200, 8, 4, 0, 0),
        cfg(115200, 8, 1, 5, 0),
        cfg(115200, 8, 1, -1, 0),
        cfg(115200, 8, 1, 0, 2),
        // Negative time-outs mean nothing on any platform.
        cfg(115200, 8, 1, 0, 0, -1, 100),
        cfg(115200, 8, 1, 0, 0, 100, -1),
        cfg(115200, 8, 1, 0, 0, INT32_MIN, 100),
    };
    for (const auto &c : bad) {
        vuart_port_t *port = nullptr;
        EXPECT_EQ(vuart_open(pty.path().c_str(), &c, &port), -2)
            << c.baud_rate << " " << c.data_bits;
        EXPECT_EQ(port, nullptr);
    }
    // Nothing was left holding the node: a valid open still succeeds.
    vuart_port_t *port = nullptr;
    const vuart_config_t ok = cfg(115200, 8, 1, 0, 0);
    ASSERT_EQ(vuart_open(pty.path().c_str(), &ok, &port), 0);
    const vuart_config_t flow2 = cfg(115200, 8, 1, 0, 2);
    EXPECT_EQ(vuart_configure(port, &flow2), -2);
    const vuart_config_t negative_read = cfg(9600, 8, 1, 0, 0, -50);
    EXPECT_EQ(vuart_configure(port, &negative_read), -2);
    EXPECT_EQ(port->config.baud_rate, 115200);  // the refused settings were not taken
    vuart_config_t in_force{};
    ASSERT_EQ(vuart_get_config(port, &in_force), 0);
    EXPECT_EQ(in_force.baud_rate, 115200);
    EXPECT_EQ(vuart_close(port), 0);
}

TEST_F(SerialLayer, NullAndUninitialisedCallsAreRefused) {
    vuart_port_t *port = nullptr;
    EXPECT_EQ(vuart_open(nullptr, nullptr, &port), -2);
    EXPECT_EQ(vuart_open(pty.path().c_str(), nullptr, nullptr), -2);
    vuart_cleanup();
    EXPECT_EQ(vuart_open(pty.path().c_str(), nullptr, &port), -2);
    vuart_port_info_t *list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(vuart_enumerate_ports(&list, &count), -2);
    vuart_init();

    // A port object that is not open is refused by every operation.
    vuart_port_t closed{};
    closed.fd = -1;
    uint8_t b = 0;
    int32_t n = 0;
    EXPECT_EQ(vuart_flush_all(&closed), -2);
    EXPECT_EQ(vuart_write(&closed, &b, 1, nullptr), -2);
    EXPECT_EQ(vuart_read(&closed, &b, 1, nullptr), -2);
    EXPECT_EQ(vuart_bytes_available(&closed, &n), -2);
    EXPECT_EQ(vuart_close(&closed), -2);
    EXPECT_EQ(vuart_close(nullptr), -2);

    EXPECT_STREQ(vuart_error_string(-11000), "UART error");
    EXPECT_STREQ(vuart_error_string(-6), "Receive failed");
    EXPECT_STREQ(vuart_error_string(-7), "Unknown error");
}

// The settings read back are those in force, the real rate included (an
// arbitrary rate is not reported as 115200). The pseudo-terminal driver forces
// 8 data bits and keeps no parity-enable bit, so those two are left out here.
TEST_F(SerialLayer, SettingsRoundTripWithTheRealRate) {
    struct Case {
        vuart_config_t in;
        int32_t want_read_timeout;
    } cases[] = {
        {cfg(250000, 8, 1, 0, 0, 20), 100},    {cfg(2000000, 8, 3, 0, 1, 100), 100},
        {cfg(9600, 7, 3, 0, 0, 30000), 25500}, {cfg(14400, 6, 1, 0, 1, 0), 0},
        {cfg(115200, 5, 1, 0, 0, 1), 100},     {cfg(921600, 8, 1, 0, 0, 250), 300},
    };
    for (const auto &c : cases) {
        vuart_port_t *port = nullptr;
        ASSERT_EQ(vuart_open(pty.path().c_str(), &c.in, &port), 0) << c.in.baud_rate;
        vuart_config_t got{};
        ASSERT_EQ(vuart_get_config(port, &got), 0);
        EXPECT_EQ(got.baud_rate, c.in.baud_rate);
        EXPECT_EQ(got.stop_bits, c.in.stop_bits);
        EXPECT_EQ(got.flow_control, c.in.flow_control);
        EXPECT_EQ(got.read_timeout_ms, c.want_read_timeout);
        EXPECT_EQ(port->config.baud_rate, c.in.baud_rate);

        // Reconfiguring changes what is in force, on the same descriptor.
        const vuart_config_t next = cfg(460800, 8, 1, 0, c.in.flow_control ? 0 : 1, 1000);
        ASSERT_EQ(vuart_configure(port, &next), 0);
        ASSERT_EQ(vuart_get_config(port, &got), 0);
        EXPECT_EQ(got.baud_rate, 460800);
        EXPECT_EQ(got.flow_control, next.flow_control);
        EXPECT_EQ(got.read_timeout_ms, 1000);
        EXPECT_EQ(vuart_close(port), 0);
    }
}

TEST_F(SerialLayer, CloseRestoresTheSettingsFoundAtOpen) {
    auto current = [&](uint32_t *speed, tcflag_t *cflag) {
        const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        struct termios t {};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        *speed = cfgetospeed(&t);
        *cflag = t.c_cflag;
        ::close(fd);
    };
    uint32_t before = 0, after = 0;
    tcflag_t cf_before = 0, cf_after = 0;
    current(&before, &cf_before);
    ASSERT_NE(before, static_cast<uint32_t>(B57600));

    vuart_port_t *port = nullptr;
    const vuart_config_t a = cfg(57600, 8, 3, 0, 1);
    ASSERT_EQ(vuart_open(pty.path().c_str(), &a, &port), 0);
    ASSERT_EQ(vuart_close(port), 0);
    current(&after, &cf_after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(cf_after & (CSTOPB | CRTSCTS), cf_before & (CSTOPB | CRTSCTS));
}

TEST_F(SerialLayer, OpenIsExclusiveAndAFailedOpenLeavesNothingBehind) {
    vuart_port_t *first = nullptr;
    ASSERT_EQ(vuart_open(pty.path().c_str(), nullptr, &first), 0);
    vuart_port_t *second = nullptr;
    EXPECT_EQ(vuart_open(pty.path().c_str(), nullptr, &second), -11000);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(vuart_close(first), 0);

    // One and a half stop bits are refused after the node was opened; the
    // descriptor must be gone again, or this next open would be refused too.
    const vuart_config_t onehalf = cfg(115200, 8, 2, 0, 0);
    EXPECT_EQ(vuart_open(pty.path().c_str(), &onehalf, &second), -11000);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(vuart_open(pty.path().c_str(), nullptr, &second), 0);
    EXPECT_EQ(vuart_close(second), 0);

    EXPECT_EQ(vuart_open("/nonexistent/ttyX", nullptr, &second), -11000);
}

// Another program holding the terminal in exclusive mode keeps it, even
// against a privileged caller (which the exclusive mode alone would let in),
// and its exclusive mode is left as it was.
TEST_F(SerialLayer, PortHeldExclusivelyByAnotherProgramIsRefused) {
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    vuart_port_t *port = nullptr;
    EXPECT_EQ(vuart_open(pty.path().c_str(), nullptr, &port), -11000);
    EXPECT_EQ(port, nullptr);
    int excl = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);

    ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
    ::close(other);
    ASSERT_EQ(vuart_open(pty.path().c_str(), nullptr, &port), 0);
    EXPECT_EQ(vuart_close(port), 0);
}

TEST_F(SerialLayer, BytesPassBothWaysAndAnIdleReadEndsAtTheTimeOut) {
    vuart_port_t *port = nullptr;
    const vuart_config_t c = cfg(115200, 8, 1, 0, 0, 20);  // VTIME 1: 100 ms
    ASSERT_EQ(vuart_open(pty.path().c_str(), &c, &port), 0);

    const uint8_t out[] = {0xFA, 0x02, 0x00, 0x01, 0x00, 0x00, 0x3C, 0x41};
    uint32_t written = 0;
    ASSERT_EQ(vuart_write(port, out, sizeof out, &written), 0);
    EXPECT_EQ(written, sizeof out);
    uint8_t seen[16] = {};
    ASSERT_EQ(::read(pty.master(), seen, sizeof seen), static_cast<ssize_t>(sizeof out));
    EXPECT_EQ(0, std::memcmp(seen, out, sizeof out));

    const uint8_t in[] = {1, 2, 3};
    ASSERT_EQ(::write(pty.master(), in, sizeof in), 3);
    int32_t avail = -1;
    for (int i = 0; i < 100 && avail < 3; ++i) {
        ASSERT_EQ(vuart_bytes_available(port, &avail), 0);
        if (avail < 3) usleep(1000);
    }
    EXPECT_EQ(avail, 3);
    uint8_t got_buf[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(vuart_read(port, got_buf, sizeof got_buf, &got), 0);
    EXPECT_EQ(got, 3u);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(vuart_read(port, got_buf, sizeof got_buf, &got), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 60);
    EXPECT_LT(ms, 1000);

    EXPECT_EQ(vuart_write(port, out, 0, &written), -2);
    EXPECT_EQ(vuart_read(port, nullptr, 4, &got), -2);
    EXPECT_EQ(vuart_close(port), 0);
}

TEST_F(SerialLayer, BreakDurationIsInMilliseconds) {
    vuart_port_t *port = nullptr;
    ASSERT_EQ(vuart_open(pty.path().c_str(), nullptr, &port), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(vuart_send_break(port, 250), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 240);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(vuart_send_break(port, -1), -2);
    EXPECT_EQ(vuart_close(port), 0);
}

TEST(SerialLayerVtime, ReadTimeOutToTenths) {
    const struct {
        int32_t ms;
        uint8_t vtime;
    } cases[] = {{0, 0},   {-1, 0},  {-100000, 0}, {1, 1},       {20, 1},
                 {100, 1}, {101, 2}, {25500, 255}, {30000, 255}, {2147483647, 255}};
    for (const auto &c : cases) EXPECT_EQ(vuart_posix_vtime_for_timeout(c.ms), c.vtime) << c.ms;
}

// Discovery through the search seam: the patterns name the test's nodes, a
// temporary folder stands for /sys.
class SerialDiscovery : public SerialLayer {
  protected:
    void SetUp() override {
        SerialLayer::SetUp();
        root = fs::temp_directory_path() / ("vk_sysfs_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        SerialLayer::TearDown();
        fs::remove_all(root);
    }
    static void write_file(const fs::path &p, const std::string &text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string base() const { return fs::path(pty.path()).filename().string(); }
    fs::path root;
};

TEST_F(SerialDiscovery, IdsComeFromTheUeventOrTheParentFiles) {
    Pty other;
    const std::string other_base = fs::path(other.path()).filename().string();
    // First node: a USB adapter announcing itself in its uevent.
    write_file(root / "class/tty" / base() / "device/uevent",
               "DRIVER=ch343\nPRODUCT=1a86/55d3/445\nTYPE=2/0/0\n");
    // Second node: ids only in the files of the USB device above.
    fs::create_directories(root / "class/tty" / other_base / "device");
    write_file(root / "class/tty" / other_base / "idVendor", "0403\n");
    write_file(root / "class/tty" / other_base / "idProduct", "6001\n");
    // A regular file matching a pattern is not a port.
    const fs::path plain = root / "ttyFAKE0";
    write_file(plain, "x");

    vuart_linux_set_search({pty.path(), other.path(), (root / "ttyFAKE*").string()}, root.string());
    vuart_port_info_t *list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(vuart_enumerate_ports(&list, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(list[0].path, pty.path().c_str());
    EXPECT_STREQ(list[0].name, base().c_str());
    EXPECT_STREQ(list[0].description, base().c_str());
    EXPECT_EQ(list[0].vid, 0x1A86);
    EXPECT_EQ(list[0].pid, 0x55D3);
    EXPECT_EQ(list[0].manufacturer[0], '\0');
    EXPECT_EQ(list[1].vid, 0x0403);
    EXPECT_EQ(list[1].pid, 0x6001);
    vuart_free_port_list(list);
}

TEST_F(SerialDiscovery, PhantomUartsAndMissingNodesAreLeftOutAndTheListGrows) {
    write_file(root / "class/tty" / base() / "type", "0\n");
    vuart_linux_set_search({pty.path(), "/nonexistent/tty*"}, root.string());
    vuart_port_info_t *list = nullptr;
    uint32_t count = 7;
    ASSERT_EQ(vuart_enumerate_ports(&list, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);

    // 17 matches (the same node through 17 patterns) outgrow the first 16 records.
    fs::remove(root / "class/tty" / base() / "type");
    vuart_linux_set_search(std::vector<std::string>(17, pty.path()), root.string());
    ASSERT_EQ(vuart_enumerate_ports(&list, &count), 0);
    ASSERT_EQ(count, 17u);
    EXPECT_STREQ(list[16].path, pty.path().c_str());
    EXPECT_EQ(list[16].vid, 0);
    vuart_free_port_list(list);
}

// Listing the ports opens none of them (opening a tty can toggle its modem
// lines): the node sees no open while it is listed.
TEST_F(SerialDiscovery, ListingOpensNothing) {
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, pty.path().c_str(), IN_OPEN), 0);
    vuart_linux_set_search({pty.path()}, root.string());
    vuart_port_info_t *list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(vuart_enumerate_ports(&list, &count), 0);
    EXPECT_EQ(count, 1u);
    vuart_free_port_list(list);
    char ev[256];
    EXPECT_LT(::read(in, ev, sizeof ev), 0) << "the node was opened while listing";

    // The watch does see an open (so the check above can fail).
    vuart_port_t *port = nullptr;
    ASSERT_EQ(vuart_open(pty.path().c_str(), nullptr, &port), 0);
    EXPECT_GT(::read(in, ev, sizeof ev), 0);
    EXPECT_EQ(vuart_close(port), 0);
    ::close(in);
}

}  // namespace

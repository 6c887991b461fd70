// The macOS half of the serial backend against the fake I/O Kit registry and
// the fake terminal. Every test ends by checking that each registry and Core
// Foundation reference handed out was released exactly once and that no
// descriptor was left open.
#include <IOKit/serial/ioss.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_iokit.h"
#include "fake_tty.h"
#include "posix/vuart_macos.h"
#include "posix/vuart_posix.h"
#include "vuart.h"

// ---------------------------------------------------------------------------
// Library log, captured.

namespace {

// One captured log call. Tag and text are copies, so a test can read them after the library's own
// buffers are gone.
struct LogLine {
    int level;
    std::string tag;
    std::string text;
};
// Shared by all tests. SetUp empties it, and loops that check log text empty it again in each
// round, because a line from an earlier case would satisfy or spoil the check.
std::vector<LogLine> g_log;

}  // namespace

// Defines the library's log function inside the test program, so messages end up in g_log.
// vsnprintf cuts a message at 1023 characters plus the terminator. A null tag is stored as an
// empty string, since a std::string must not be built from a null pointer.
void idebug_log(int level, const char *tag, const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_log.push_back({level, tag != nullptr ? tag : "", buf});
}

namespace {

using faketty::faults;
using faketty::term;

// Fields not set here stay zero. faketty::reset puts these settings in force before an open, and
// later checks compare against a fresh copy from this function, so it must return the same values
// on each call.
struct termios initial_terminal() {
    // Settings another program left on the port: all of them differ from what
    // the backend writes, so a restore is visible.
    struct termios t {};
    t.c_cflag = CS7 | PARENB | CREAD | HUPCL;
    t.c_iflag = ICRNL | IXON;
    t.c_lflag = ICANON | ECHO;
    t.c_cc[VTIME] = 7;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    return t;
}

// Compares the whole structure, so a restore has to bring back control characters and speeds as
// well as the flag words.
bool same_terminal(const struct termios &a, const struct termios &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Stop, parity and flow are codes, not counts. Stop 1 is one bit, 2 is one and a half, 3 is two;
// parity 0 to 4 is none, odd, even, mark, space; flow 0 is none, 1 RTS/CTS, 2 XON/XOFF. The write
// time-out is fixed at 1000 ms, which the read-back tests rely on.
vuart_config_t config(int32_t baud, int32_t data = 8, int32_t stop = 1, int32_t parity = 0,
                      int32_t flow = 0, int32_t read_ms = 1000) {
    return vuart_config_t{baud, data, stop, parity, flow, read_ms, 1000};
}

// Result of one enumeration, held by value so that tests can leave early through an ASSERT without
// leaking the backend's array.
struct Listing {
    int rc = 0;
    bool list_null = true;
    uint32_t count = 0;
    std::vector<vuart_port_info_t> ports;
};

Listing enumerate() {
    Listing out;
    // Both outputs start with values no correct call would leave behind: a non-null pointer and
    // 12345. A failing call that forgets to clear them then shows up as list_null false or a wrong
    // count.
    auto *list = reinterpret_cast<vuart_port_info_t *>(&out);  // must be overwritten
    uint32_t count = 12345;
    out.rc = vuart_platform_enumerate_ports_posix(&list, &count);
    out.list_null = list == nullptr;
    out.count = count;
    if (list != nullptr) {
        // The entries are copied before the array is freed; nothing in the returned Listing points
        // into the freed block.
        out.ports.assign(list, list + count);
        std::free(list);
    }
    return out;
}

// Looks for a part of the text in any captured line, so a test can ask for a number such as the
// refused rate without fixing the wording around it.
bool logged(const std::string &needle) {
    for (const auto &l : g_log) {
        if (l.text.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Each test starts with an empty registry, a fresh terminal and an empty log. A test that opens a
// port has to end with close_port or an equivalent pair of calls, otherwise TearDown reports the
// descriptor as open.
class MacSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeiokit::reset();
        faketty::reset(initial_terminal());
        g_log.clear();
    }

    // Uses EXPECT throughout so that one failed check hides none of the others and the reset at
    // the end still runs. That reset clears armed faults, so they do not outlive the test.
    void TearDown() override {
        EXPECT_EQ(fakeiokit::live_cf_refs(), 0) << "Core Foundation reference leaked";
        EXPECT_EQ(fakeiokit::live_io_refs(), 0) << "registry object leaked";
        std::string misuse;
        for (const auto &m : fakeiokit::misuse_log()) misuse += m + "; ";
        EXPECT_EQ(fakeiokit::misuse_count(), 0) << misuse;
        EXPECT_FALSE(term().open) << "descriptor left open";
        faketty::reset(initial_terminal());
    }

    // Opens through the backend; the port is closed by the shared POSIX close.
    vuart_port_t *open_ok(const vuart_config_t &cfg, const char *path = "/dev/cu.usbserial-1") {
        vuart_port_t *port = nullptr;
        // A function that returns a value cannot use ASSERT, which returns without one. A failed
        // open therefore comes back as a null port, and callers have to check for it before using
        // the port.
        EXPECT_EQ(vuart_platform_open_posix(path, &cfg, &port), 0);
        return port;
    }

    // The shared close works on the real descriptor without telling the fake, so forget() must
    // follow it; without that call term().open would stay true and TearDown would fail. A null
    // port ends the function before the close.
    void close_port(vuart_port_t *port) {
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(vuart_platform_close_posix(port), 0);
        faketty::forget();
    }

    // A failed open: the code, nothing handed out, the descriptor closed.
    void expect_open_fails(const vuart_config_t &cfg, int code) {
        // Starts as a non-null pointer, so the null check below proves that the failed open
        // cleared the output itself. No forget() is needed here: a failing open closes through the
        // call table, which the fake sees.
        vuart_port_t *port = reinterpret_cast<vuart_port_t *>(this);
        EXPECT_EQ(vuart_platform_open_posix("/dev/cu.usbserial-1", &cfg, &port), code);
        EXPECT_EQ(port, nullptr);
        EXPECT_FALSE(term().open);
    }
};

// ===========================================================================
// Discovery

TEST_F(MacSerial, NoSerialPortGivesNoListAndCountZero) {
    // Registry entries that are no serial services are not looked at.
    fakeiokit::add_usb_device(0x1A86, 0x55D3);
    const Listing l = enumerate();
    EXPECT_EQ(l.rc, 0);
    EXPECT_TRUE(l.list_null);
    EXPECT_EQ(l.count, 0u);

    // The fake keeps the last search, so the test can check the filter itself and not only its
    // result. Main port 0 is MACH_PORT_NULL, and the type value asks for all serial streams
    // instead of one kind.
    const auto &s = fakeiokit::last_search();
    ASSERT_TRUE(s.done);
    EXPECT_EQ(s.main_port, 0u);
    EXPECT_EQ(s.provider_class, "IOSerialBSDClient");
    ASSERT_EQ(s.values.count("IOSerialBSDClientType"), 1u);
    EXPECT_EQ(s.values.at("IOSerialBSDClientType"), "IOSerialStream");
}

// The three nodes have no parent (-1), so the walk towards a USB device finds nothing and both ids
// stay 0. The name is the part of the path after the last slash, and the description repeats it.
TEST_F(MacSerial, ListsEveryKindOfSerialStreamInRegistryOrder) {
    fakeiokit::add_serial_port("/dev/cu.Bluetooth-Incoming-Port", -1, "IORS232SerialStream");
    fakeiokit::add_serial_port("/dev/cu.modem", -1, "IOModemSerialStream");
    fakeiokit::add_serial_port("nodir", -1);
    const Listing l = enumerate();
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.count, 3u);
    EXPECT_STREQ(l.ports[0].path, "/dev/cu.Bluetooth-Incoming-Port");
    EXPECT_STREQ(l.ports[0].name, "cu.Bluetooth-Incoming-Port");
    EXPECT_STREQ(l.ports[0].description, "cu.Bluetooth-Incoming-Port");
    EXPECT_STREQ(l.ports[1].name, "cu.modem");
    EXPECT_STREQ(l.ports[2].path, "nodir");
    EXPECT_STREQ(l.ports[2].name, "nodir");  // no "/": the whole path
    EXPECT_TRUE(term().calls.empty()) << "discovery opens nothing";
    for (const auto &p : l.ports) {
        EXPECT_STREQ(p.manufacturer, "");
        EXPECT_STREQ(p.serial_number, "");
        EXPECT_EQ(p.vid, 0);  // no USB device above any of them
        EXPECT_EQ(p.pid, 0);
    }
}

TEST_F(MacSerial, PathTooLongIsSkippedAndTheNextOneListed) {
    // The prefix has 8 bytes, so 55 letters make 63 bytes and 56 make 64. With the terminating
    // zero the first needs 64 bytes and is listed, while the second needs 65 and is dropped.
    const std::string fits = "/dev/cu." + std::string(63 - 8, 'a');      // 63 bytes
    const std::string too_long = "/dev/cu." + std::string(64 - 8, 'b');  // 64 bytes
    // The same length in multi-byte UTF-8: 2 bytes per character.
    std::string utf8_long = "/dev/cu.";
    while (utf8_long.size() < 64) utf8_long += "\xC3\xA9";
    fakeiokit::add_serial_port(too_long);
    fakeiokit::add_serial_port("/dev/cu.first");
    // The prefix plus 28 two-byte characters is 36 characters but 64 bytes. A limit that counted
    // characters would let this path through.
    fakeiokit::add_serial_port(utf8_long);
    fakeiokit::add_serial_port(fits);
    fakeiokit::add_serial_port(too_long);  // the last one fails too
    const Listing l = enumerate();
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.count, 2u);
    EXPECT_STREQ(l.ports[0].path, "/dev/cu.first");
    EXPECT_EQ(std::string(l.ports[1].path), fits);
    // Cutting 5 characters removes "/dev/", which leaves the expected name starting at "cu.".
    EXPECT_EQ(std::string(l.ports[1].name), fits.substr(5));
}

// The nodes are built by hand because add_serial_port would give them a proper text path. A
// property of the wrong type is still a reference the caller owns, so skipping the port must
// release it too; TearDown checks that.
TEST_F(MacSerial, CalloutPathThatIsNoTextOrMissingIsSkipped) {
    const int number_path = fakeiokit::add_node("IOSerialBSDClient");
    fakeiokit::set_string(number_path, "IOSerialBSDClientType", "IORS232SerialStream");
    fakeiokit::set_number(number_path, "IOCalloutDevice", 42);
    const int data_path = fakeiokit::add_node("IOSerialBSDClient");
    fakeiokit::set_data(data_path, "IOCalloutDevice");
    fakeiokit::add_node("IOSerialBSDClient");  // no callout path at all
    fakeiokit::add_serial_port("/dev/cu.real");
    const Listing l = enumerate();
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.count, 1u);
    EXPECT_STREQ(l.ports[0].path, "/dev/cu.real");
}

TEST_F(MacSerial, FailedConversionReusesTheSlotForTheNextPort) {
    fakeiokit::add_serial_port("/dev/cu.one");
    fakeiokit::add_serial_port("/dev/cu.two");
    fakeiokit::add_serial_port("/dev/cu.three");
    // The second conversion is the one for "/dev/cu.two". The port after it must land at index 1,
    // directly behind the first, with no gap and nothing left over from the failed entry.
    fakeiokit::switches().fail_cstring_call = 2;
    const Listing l = enumerate();
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.count, 2u);
    EXPECT_STREQ(l.ports[0].path, "/dev/cu.one");
    EXPECT_STREQ(l.ports[1].path, "/dev/cu.three");
    EXPECT_STREQ(l.ports[1].name, "cu.three");
}

// The chain upwards from the port is driver, interface, adapter, hub, controller. The walk has to
// stop at the first USB device it meets; going on to the top would report the hub's 0x05E3 and
// 0x0610 instead of the adapter's ids.
TEST_F(MacSerial, UsbAdapterBehindAHubGivesTheAdapterIds) {
    const int root = fakeiokit::add_node("IOUSBHostController");
    const int hub = fakeiokit::add_usb_device(0x05E3, 0x0610, root);
    const int adapter = fakeiokit::add_usb_device(0x1A86, 0x55D3, hub);
    const int iface = fakeiokit::add_node("IOUSBHostInterface", adapter);
    const int driver = fakeiokit::add_node("AppleUSBCHCOM", iface);
    fakeiokit::add_serial_port("/dev/cu.wchusbserial110", driver);
    const Listing l = enumerate();
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.ports[0].vid, 0x1A86);
    EXPECT_EQ(l.ports[0].pid, 0x55D3);
}

TEST_F(MacSerial, OlderUsbDeviceClassGivesTheIds) {
    const int dev = fakeiokit::add_usb_device(0x1A86, 0x55D3, -1, "IOUSBDevice");
    const int iface = fakeiokit::add_node("IOUSBInterface", dev);
    fakeiokit::add_serial_port("/dev/cu.usbmodem1", iface);
    const Listing l = enumerate();
    ASSERT_EQ(l.count, 1u);
    // 6790 is 0x1A86 and 21971 is 0x55D3, the ids given to the device above.
    EXPECT_EQ(l.ports[0].vid, 6790);
    EXPECT_EQ(l.ports[0].pid, 21971);
}

// What the parent walk makes of USB devices with odd or missing properties.
TEST_F(MacSerial, UsbIdsFromOddOrMissingProperties) {
    // build creates the nodes above the port and stores the one the port hangs from in its
    // argument. The lambdas capture nothing, which lets them convert to this plain function
    // pointer.
    struct Case {
        const char *name;
        void (*build)(int port_parent_out[1]);
        uint16_t vid;
        uint16_t pid;
    };
    const Case cases[] = {
        {"vendor id is text",
         [](int out[1]) {
             const int d = fakeiokit::add_node("IOUSBHostDevice");
             // The two ids are read independently: a vendor id of the wrong type gives 0 for
             // itself and leaves the product id intact.
             fakeiokit::set_string(d, "idVendor", "1a86");
             fakeiokit::set_number(d, "idProduct", 0x55D3);
             out[0] = d;
         },
         0, 0x55D3},
        {"product id does not fit an int",
         [](int out[1]) {
             const int d = fakeiokit::add_node("IOUSBHostDevice");
             fakeiokit::set_number(d, "idVendor", 0x1A86);
             // This value needs 33 bits, so the conversion to int fails and the id becomes 0. It
             // is not cut to 0x55D3, unlike the next case, where the number fits an int first.
             fakeiokit::set_number(d, "idProduct", 0x1000055D3LL);
             out[0] = d;
         },
         0x1A86, 0},
        {"ids above 16 bits keep their low 16 bits",
         [](int out[1]) {
             const int d = fakeiokit::add_node("IOUSBHostDevice");
             // 0x11A86 fits an int, and storing it in 16 bits drops the leading 1, which leaves
             // 0x1A86. In the same way 0x255D3 becomes 0x55D3.
             fakeiokit::set_number(d, "idVendor", 0x11A86);
             fakeiokit::set_number(d, "idProduct", 0x255D3);
             out[0] = d;
         },
         0x1A86, 0x55D3},
        {"ids missing", [](int out[1]) { out[0] = fakeiokit::add_node("IOUSBHostDevice"); }, 0, 0},
        {"parent look-up fails below the device",
         [](int out[1]) {
             const int d = fakeiokit::add_usb_device(0x1A86, 0x55D3);
             const int iface = fakeiokit::add_node("IOUSBHostInterface", d);
             // The device with valid ids sits one step above this node, but the step itself fails.
             // The walk ends there, and the port is still listed with both ids 0.
             fakeiokit::fail_parent_lookup(iface);
             out[0] = iface;
         },
         0, 0},
        {"a class that only looks alike",
         [](int out[1]) {
             // The name begins with a real device class name, so this catches a comparison by
             // prefix instead of by whole name.
             out[0] = fakeiokit::add_usb_device(0x1A86, 0x55D3, -1, "IOUSBHostDeviceX");
         },
         0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs its own registry; ports from earlier rounds would push the count above
        // 1.
        fakeiokit::reset();
        int parent[1] = {-1};
        c.build(parent);
        fakeiokit::add_serial_port("/dev/cu.x", parent[0]);
        const Listing l = enumerate();
        ASSERT_EQ(l.count, 1u);
        EXPECT_EQ(l.ports[0].vid, c.vid);
        EXPECT_EQ(l.ports[0].pid, c.pid);
        // Checked in each round as well as in TearDown, so that a leak is reported under the name
        // of the case that caused it.
        EXPECT_EQ(fakeiokit::live_cf_refs(), 0);
        EXPECT_EQ(fakeiokit::live_io_refs(), 0);
        EXPECT_EQ(fakeiokit::misuse_count(), 0);
    }
}

// Without a class name the walk cannot tell that the parent is a USB device. That costs the port
// its ids but not its place in the list.
TEST_F(MacSerial, ClassNameThatCannotBeCopiedEndsWithIdsZero) {
    const int dev = fakeiokit::add_usb_device(0x1A86, 0x55D3);
    fakeiokit::add_serial_port("/dev/cu.x", dev);
    fakeiokit::switches().fail_copy_class = true;
    const Listing l = enumerate();
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.ports[0].vid, 0);
    EXPECT_EQ(l.ports[0].pid, 0);
}

TEST_F(MacSerial, MorePortsThanTheFirstListSize) {
    const int dev = fakeiokit::add_usb_device(0x1A86, 0x55D3);
    // The failure table below shows that 17 ports take a second allocation and 33 a third, so 40
    // ports pass through two growths. Checking each path in order proves that entries gathered
    // earlier survive both moves.
    for (int i = 0; i < 40; ++i) {
        fakeiokit::add_serial_port("/dev/cu.usbserial-" + std::to_string(i), dev);
    }
    const Listing l = enumerate();
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.count, 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(std::string(l.ports[i].path), "/dev/cu.usbserial-" + std::to_string(i));
        EXPECT_EQ(l.ports[i].vid, 0x1A86);
    }
}

TEST_F(MacSerial, DiscoveryFailureSwitches) {
    // ports is chosen so that the failing allocation is really reached: 17 and 33 are one past 16
    // and 32 entries. With fewer ports the armed fault might not fire and the call would succeed.
    struct Case {
        const char *name;
        void (*arm)();
        int ports;
        int rc;
    };
    const Case cases[] = {
        {"no matching dictionary", [] { fakeiokit::switches().fail_matching = true; }, 2,
         VK_ERR_UART},
        {"registry refuses the search", [] { fakeiokit::switches().fail_search = true; }, 2,
         VK_ERR_UART},
        {"no memory for the first list", [] { faults().fail_alloc_call = 1; }, 2, VK_ERR_NO_MEMORY},
        {"no memory to grow the list", [] { faults().fail_alloc_call = 2; }, 17, VK_ERR_NO_MEMORY},
        {"no memory on the second growth", [] { faults().fail_alloc_call = 3; }, 33,
         VK_ERR_NO_MEMORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fakeiokit::reset();
        faketty::reset(initial_terminal());
        for (int i = 0; i < c.ports; ++i) {
            fakeiokit::add_serial_port("/dev/cu.p" + std::to_string(i));
        }
        // Arming has to come after the two resets, which clear the faults and switches.
        c.arm();
        const Listing l = enumerate();
        // No partial list is handed out: even when growth fails after many ports were gathered,
        // the caller gets a null list and count 0, and the references held at that moment are
        // released.
        EXPECT_EQ(l.rc, c.rc);
        EXPECT_TRUE(l.list_null);
        EXPECT_EQ(l.count, 0u);
        EXPECT_EQ(fakeiokit::live_cf_refs(), 0);
        EXPECT_EQ(fakeiokit::live_io_refs(), 0);
        EXPECT_EQ(fakeiokit::misuse_count(), 0);
    }
    uint32_t count = 0;
    vuart_port_info_t *list = nullptr;
    EXPECT_EQ(vuart_platform_enumerate_ports_posix(nullptr, &count), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_enumerate_ports_posix(&list, nullptr), VK_ERR_PARAM);
}

// ===========================================================================
// Open, settings and read-back

TEST_F(MacSerial, OpenWritesRawSettingsFromZeroAndRaisesTheLines) {
    vuart_port_t *port = open_ok(config(9600, 8, 1, 0, 0, 250));
    ASSERT_NE(port, nullptr);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal. The non-blocking flag must be cleared afterwards,
    // because with it set a read would return at once instead of waiting for VTIME.
    EXPECT_EQ(term().open_flags & (O_RDWR | O_NOCTTY | O_NONBLOCK), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_EQ(term().status_flags & O_NONBLOCK, 0) << "reads must block again";
    EXPECT_TRUE(term().exclusive);

    const struct termios &t = term().attrs;
    // On Linux the speed code is stored inside c_cflag, so it is masked out here and checked
    // separately. PARENB and HUPCL from initial_terminal are gone, which shows that the flags are
    // built from zero and not added to those found.
    EXPECT_EQ(t.c_cflag & ~(tcflag_t)CBAUD, CS8 | CREAD | CLOCAL);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    // VTIME counts tenths of a second, so 250 ms is rounded up to 3. With VMIN 0 a read returns as
    // soon as data arrives, or empty after that time.
    EXPECT_EQ(t.c_cc[VTIME], 3);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(term().driver_rate, 0u);
    EXPECT_EQ(term().flushes, 1);
    // Comparing the whole list also proves that a standard rate without handshake takes a single
    // terminal update and no driver rate request.
    const std::vector<std::string> order = {"open", "flush", "tcsetattr"};
    EXPECT_EQ(term().calls, order) << "both queues discarded before the settings change";
    EXPECT_EQ(term().modem_lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);

    EXPECT_STREQ(port->path, "/dev/cu.usbserial-1");
    EXPECT_EQ(port->is_open, 1);
    EXPECT_EQ(port->fd, term().fd);
    EXPECT_EQ(port->config.baud_rate, 9600);
    EXPECT_TRUE(same_terminal(port->saved, initial_terminal())) << "close restores these";
    close_port(port);
}

TEST_F(MacSerial, FramingSettingsAndTheirReadBack) {
    // The flag columns leave out CREAD and CLOCAL, which the check adds for each case. Stop code 3
    // gives CSTOPB, odd parity needs PARODD on top of PARENB, and both parities switch on input
    // checking with INPCK.
    struct Case {
        int32_t data, stop, parity, flow;
        tcflag_t cflag, iflag;
    };
    const Case cases[] = {
        {5, 1, 0, 0, CS5, 0},
        {6, 3, 1, 0, CS6 | CSTOPB | PARENB | PARODD, INPCK},
        {7, 1, 2, 0, CS7 | PARENB, INPCK},
        {8, 3, 2, 1, CS8 | CSTOPB | PARENB | CCTS_OFLOW | CRTS_IFLOW, INPCK},
        {8, 1, 0, 2, CS8, IXON | IXOFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.data << "/" << c.stop << "/" << c.parity << "/" << c.flow);
        faketty::reset(initial_terminal());
        vuart_port_t *port = open_ok(config(57600, c.data, c.stop, c.parity, c.flow, 500));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(term().attrs.c_cflag & ~(tcflag_t)CBAUD, c.cflag | CREAD | CLOCAL);
        EXPECT_EQ(term().attrs.c_iflag, c.iflag);
        // RTS/CTS comes in a second update, after the base settings are in force.
        EXPECT_EQ(term().set_attr_calls, c.flow == 1 ? 2 : 1);

        vuart_config_t back{};
        ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
        EXPECT_EQ(back.baud_rate, 57600);
        EXPECT_EQ(back.data_bits, c.data);
        EXPECT_EQ(back.stop_bits, c.stop);
        EXPECT_EQ(back.parity, c.parity);
        EXPECT_EQ(back.flow_control, c.flow);
        EXPECT_EQ(back.read_timeout_ms, 500);
        // Terminal settings have no field for a write time-out, so this value has to come from the
        // configuration stored with the port.
        EXPECT_EQ(back.write_timeout_ms, 1000);
        close_port(port);
    }
}

TEST_F(MacSerial, ReadTimeOutGivesVtimeInTenthsRoundedUp) {
    // VTIME is one byte, so 25500 ms gives the largest value, 255, and longer times stay there.
    // 101 ms becomes 2 because a started tenth counts in full. INT32_MAX catches rounding that
    // adds before it divides and overflows, and negative times become 0.
    const struct {
        int32_t ms;
        int vtime;
    } cases[] = {{0, 0},       {1, 1},       {100, 1},         {101, 2}, {250, 3},
                 {25500, 255}, {30000, 255}, {INT32_MAX, 255}, {-5, 0},  {INT32_MIN, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        faketty::reset(initial_terminal());
        vuart_port_t *port = open_ok(config(115200, 8, 1, 0, 0, c.ms));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(term().attrs.c_cc[VTIME], c.vtime);
        EXPECT_EQ(term().attrs.c_cc[VMIN], 0);
        vuart_config_t back{};
        ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
        // The read-back gives the time in force, not the one asked for: 101 ms comes back as 200,
        // and 30000 ms as 25500.
        EXPECT_EQ(back.read_timeout_ms, c.vtime * 100);
        close_port(port);
    }
}

TEST_F(MacSerial, StandardRatesGoThroughTheTerminal) {
    const int32_t rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (const int32_t baud : rates) {
        SCOPED_TRACE(baud);
        faketty::reset(initial_terminal());
        vuart_port_t *port = open_ok(config(baud));
        ASSERT_NE(port, nullptr);
        // Speed constants are codes on Linux and not bits per second, so they are translated
        // before the comparison.
        EXPECT_EQ(faketty::baud_of_code(cfgetospeed(&term().attrs)), baud);
        EXPECT_EQ(faketty::baud_of_code(cfgetispeed(&term().attrs)), baud);
        EXPECT_EQ(term().driver_rate, 0u);
        vuart_config_t back{};
        ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
        EXPECT_EQ(back.baud_rate, baud);
        close_port(port);
    }
}

// Any other rate runs at that rate, set through the driver, never at 115200.
TEST_F(MacSerial, OtherRatesAreSetThroughTheDriverNotSubstituted) {
    // With flow 1 the open makes two terminal updates, and either one would replace a driver rate
    // set before it. 460800 and 14400 belong here because the rates sent through the terminal are
    // just the ten in the test above.
    const struct {
        int32_t baud;
        int32_t flow;
    } cases[] = {{2000000, 1}, {2000000, 0}, {460800, 0}, {14400, 0}, {250000, 1}, {4000000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " flow " << c.flow);
        faketty::reset(initial_terminal());
        vuart_port_t *port = open_ok(config(c.baud, 8, 1, 2, c.flow, 100));
        ASSERT_NE(port, nullptr);
        // Set after the last terminal update, which would otherwise undo it.
        EXPECT_EQ(faketty::effective_baud(), c.baud);
        ASSERT_FALSE(term().calls.empty());
        EXPECT_EQ(term().calls.back(), "speed");
        vuart_config_t back{};
        ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
        EXPECT_EQ(back.baud_rate, c.baud);
        EXPECT_EQ(back.flow_control, c.flow);
        close_port(port);
    }
}

TEST_F(MacSerial, RateTheDriverRefusesFailsTheOpenAndRestoresTheTerminal) {
    // EINVAL and ENOTTY say that the driver does not take this rate or this request, which is
    // reported as not supported. Another error such as EIO counts as a failure of the port.
    const struct {
        int err;
        int rc;
    } cases[] = {
        {EINVAL, VK_ERR_NOT_SUPPORTED}, {ENOTTY, VK_ERR_NOT_SUPPORTED}, {EIO, VK_ERR_UART}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        faketty::reset(initial_terminal());
        g_log.clear();
        // refused_rate stays 0 after the reset, so the driver refuses every rate.
        faults().speed_errno = c.err;
        expect_open_fails(config(2000000), c.rc);
        EXPECT_TRUE(same_terminal(term().attrs, initial_terminal()));
        ASSERT_GE(term().calls.size(), 2u);
        EXPECT_EQ(term().calls[term().calls.size() - 2], "tcsetattr") << "restored before close";
        EXPECT_EQ(term().calls.back(), "close");
        EXPECT_TRUE(logged("2000000"));
    }
}

TEST_F(MacSerial, MarkSpaceParityAndOneAndAHalfStopBitsAreNotSupported) {
    // The entries match those in texts by index. These values lie inside the accepted ranges, so
    // they give VK_ERR_NOT_SUPPORTED, unlike the out-of-range values in the next test, which give
    // VK_ERR_PARAM.
    const vuart_config_t cases[] = {config(9600, 8, 1, 3), config(9600, 8, 1, 4),
                                    config(9600, 8, 2, 0)};
    const char *texts[] = {"mark parity", "space parity", "one and a half stop bits"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i]);
        faketty::reset(initial_terminal());
        g_log.clear();
        expect_open_fails(cases[i], VK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(term().set_attr_calls, 0) << "nothing written";
        EXPECT_EQ(term().calls.back(), "close");
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0].level, 1);
        EXPECT_EQ(g_log[0].tag, "apply_serial_config");
        EXPECT_NE(g_log[0].text.find(texts[i]), std::string::npos) << g_log[0].text;
        EXPECT_NE(g_log[0].text.find("not supported"), std::string::npos);
    }
}

TEST_F(MacSerial, ValuesOutsideTheRangesAreRefusedBeforeAnythingIsWritten) {
    // The accepted ranges are data bits 5 to 8, stop 1 to 3, parity 0 to 4, flow 0 to 2 and a rate
    // above 0. Each entry breaks one of them and keeps the rest valid.
    const vuart_config_t cases[] = {
        config(9600, 4),        config(9600, 9),       config(9600, 8, 0),       config(9600, 8, 4),
        config(9600, 8, 1, -1), config(9600, 8, 1, 5), config(9600, 8, 1, 0, 3), config(0),
        config(-9600)};
    for (const auto &c : cases) {
        faketty::reset(initial_terminal());
        expect_open_fails(c, VK_ERR_PARAM);
        EXPECT_EQ(term().set_attr_calls, 0);
    }
}

TEST_F(MacSerial, OpenFailureSwitches) {
    struct Case {
        const char *name;
        void (*arm)();
        int rc;
        bool written;  // the terminal took settings before the failure
    };
    // The open reads the settings once to save them and a second time for the update, which is why
    // the two read faults use calls 1 and 2. A refused write still changes the fake's settings, so
    // that case needs a restore even though the call reported an error.
    const Case cases[] = {
        {"no memory for the record", [] { faults().fail_alloc_call = 1; }, VK_ERR_NO_MEMORY, false},
        {"exclusive use refused", [] { faults().exclusive_errno = EPERM; }, VK_ERR_UART, false},
        {"blocking mode not readable", [] { faults().fail_getfl = true; }, VK_ERR_UART, false},
        {"blocking mode not settable", [] { faults().fail_setfl = true; }, VK_ERR_UART, false},
        {"settings not readable", [] { faults().fail_getattr_call = 1; }, VK_ERR_UART, false},
        {"settings not readable for the update", [] { faults().fail_getattr_call = 2; },
         VK_ERR_UART, false},
        {"queues not discarded", [] { faults().fail_flush = true; }, VK_ERR_UART, false},
        {"first write refused", [] { faults().fail_setattr_call = 1; }, VK_ERR_UART, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faketty::reset(initial_terminal());
        c.arm();
        expect_open_fails(config(115200), c.rc);
        EXPECT_TRUE(same_terminal(term().attrs, initial_terminal()));
        // Here the call before the close is the restoring write. The other cases fail before any
        // write, so their settings are unchanged without one.
        if (c.written) {
            EXPECT_EQ(term().calls[term().calls.size() - 2], "tcsetattr");
        }
    }
    // TIOCEXCL unknown to the node is no reason to fail.
    faketty::reset(initial_terminal());
    faults().exclusive_errno = ENOTTY;
    close_port(open_ok(config(115200)));
}

// The open found the port with other settings; when it fails after it wrote
// its own, the port is left as it was found.
TEST_F(MacSerial, FailureAfterTheSettingsWereWrittenRestoresThemBeforeClosing) {
    // The numbers count calls within one open: reads 1 and 2 belong to saving and the base update,
    // read 3 to the handshake update; write 1 is the base update and write 2 the handshake. 0 arms
    // nothing. Just the numbered call fails, so the restoring write after it goes through.
    struct Case {
        const char *name;
        int getattr_fail;
        int setattr_fail;
    };
    const Case cases[] = {
        {"settings not readable for the handshake update", 3, 0},
        {"handshake update refused", 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faketty::reset(initial_terminal());
        faults().fail_getattr_call = c.getattr_fail;
        faults().fail_setattr_call = c.setattr_fail;
        expect_open_fails(config(2000000, 8, 1, 2, 1), VK_ERR_UART);
        EXPECT_TRUE(same_terminal(term().attrs, initial_terminal()));
        EXPECT_EQ(term().calls[term().calls.size() - 2], "tcsetattr");
        EXPECT_EQ(term().calls.back(), "close");
        // The driver rate is requested after the handshake update, so a failure in that update
        // means the request was not reached.
        EXPECT_EQ(std::count(term().calls.begin(), term().calls.end(), "speed"), 0);
    }
}

TEST_F(MacSerial, OpenThatCannotOpenThePathLogsTheDriverHint) {
    faults().open_errno = ENOENT;
    expect_open_fails(config(115200), VK_ERR_UART);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].level, 1);
    EXPECT_EQ(g_log[0].tag, "vuart_platform_open_posix");
    // The expected text takes the error message from strerror, so the check does not depend on how
    // the system words ENOENT.
    EXPECT_EQ(g_log[0].text,
              std::string("open /dev/cu.usbserial-1 failed: ") + std::strerror(ENOENT) +
                  ". Please confirm the CH343 driver is installed and the port name is "
                  "correct. 请确认已安装 CH343 驱动，并且串口地址正确。");
}

TEST_F(MacSerial, OpenKeepsAtMost31CharactersOfThePath) {
    // The prefix has 18 characters, so the path has 48. The stored copy keeps 31 of them, the
    // prefix and 13 letters, and so cannot be used to open the device again.
    const std::string path = "/dev/cu.usbserial-" + std::string(30, 'Z');
    vuart_port_t *port = open_ok(config(115200), path.c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(term().path, path) << "the device itself is opened with the full path";
    EXPECT_EQ(std::string(port->path), path.substr(0, 31));
    close_port(port);

    // Taken after the port was closed; the three calls with a null argument must leave this count
    // unchanged.
    const size_t calls = term().calls.size();
    vuart_port_t *out = nullptr;
    const vuart_config_t cfg = config(115200);
    EXPECT_EQ(vuart_platform_open_posix(nullptr, &cfg, &out), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_open_posix("/dev/cu.x", nullptr, &out), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_open_posix("/dev/cu.x", &cfg, nullptr), VK_ERR_PARAM);
    EXPECT_EQ(term().calls.size(), calls) << "nothing opened";
}

TEST_F(MacSerial, ModemLinesAreRaisedInThreeAttempts) {
    // Raising the lines takes up to three attempts, with a pause after each failed one, including
    // the last. Two failures give 3 calls and 2 pauses; five give 3 and 3. With RTS/CTS the lines
    // are raised twice, so no failure gives 2 calls and six failures give 6 calls and 6 pauses.
    struct Case {
        const char *name;
        bool get_fails;
        int set_failures;
        int flow;
        int set_calls;
        int pauses;
    };
    const Case cases[] = {
        {"first attempt", false, 0, 0, 1, 0},
        {"third attempt", false, 2, 0, 3, 2},
        {"never: the open still succeeds", false, 5, 0, 3, 3},
        {"lines not readable: no attempt", true, 0, 0, 0, 0},
        {"again after the handshake update", false, 0, 1, 2, 0},
        {"never, with handshake", false, 6, 1, 6, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faketty::reset(initial_terminal());
        faults().fail_modem_get = c.get_fails;
        faults().modem_set_failures = c.set_failures;
        vuart_port_t *port = open_ok(config(115200, 8, 1, 0, c.flow));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(term().modem_set_calls, c.set_calls);
        EXPECT_EQ(term().pauses, c.pauses);
        close_port(port);
    }
}

TEST_F(MacSerial, ConfigureChangesTheSettingsOfAnOpenPort) {
    vuart_port_t *port = open_ok(config(115200));
    ASSERT_NE(port, nullptr);
    const vuart_config_t next = config(57600, 7, 3, 2, 0, 2000);
    ASSERT_EQ(vuart_platform_configure_posix(port, &next), 0);
    EXPECT_EQ(faketty::effective_baud(), 57600);
    EXPECT_EQ(term().attrs.c_cflag & ~(tcflag_t)CBAUD, CS7 | CSTOPB | PARENB | CREAD | CLOCAL);
    EXPECT_EQ(term().attrs.c_cc[VTIME], 20);
    EXPECT_EQ(port->config.baud_rate, 57600);
    EXPECT_EQ(port->config.data_bits, 7);

    // To a driver rate and back to a standard one.
    const vuart_config_t fast = config(2000000, 8, 1, 2, 1, 100);
    ASSERT_EQ(vuart_platform_configure_posix(port, &fast), 0);
    EXPECT_EQ(faketty::effective_baud(), 2000000);
    const vuart_config_t slow = config(9600);
    // No driver request is needed on the way back: the terminal update carrying the standard rate
    // replaces the driver's.
    ASSERT_EQ(vuart_platform_configure_posix(port, &slow), 0);
    EXPECT_EQ(faketty::effective_baud(), 9600);
    vuart_config_t back{};
    ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
    EXPECT_EQ(back.baud_rate, 9600);
    close_port(port);
}

TEST_F(MacSerial, FailedConfigurePutsThePreviousSettingsBackAndKeepsTheStoredOnes) {
    struct Case {
        const char *name;
        vuart_config_t next;
        void (*arm)();
        int rc;
    };
    // Opening with RTS/CTS has already used writes 1 and 2, so write 3 is the base update of the
    // configure call and write 4 its handshake update.
    const Case cases[] = {
        {"mark parity", config(9600, 8, 1, 3), [] {}, VK_ERR_NOT_SUPPORTED},
        {"first write refused", config(9600), [] { faults().fail_setattr_call = 3; }, VK_ERR_UART},
        {"handshake update refused", config(9600, 8, 1, 0, 1),
         [] { faults().fail_setattr_call = 4; }, VK_ERR_UART},
        {"new driver rate refused", config(1000000),
         [] {
             faults().speed_errno = EINVAL;
             // Limits the refusal to the new rate. If every rate were refused, the request that
             // gives back 2000000 would fail as well.
             faults().refused_rate = 1000000;
         },
         VK_ERR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faketty::reset(initial_terminal());
        // Running at a driver rate with RTS/CTS: two terminal updates so far.
        const vuart_config_t running = config(2000000, 8, 1, 2, 1, 100);
        vuart_port_t *port = open_ok(running);
        ASSERT_NE(port, nullptr);
        // Taken after the open and before the fault is armed, so it holds the running settings
        // that a failed change has to put back.
        const struct termios before = term().attrs;
        c.arm();
        EXPECT_EQ(vuart_platform_configure_posix(port, &c.next), c.rc);
        EXPECT_TRUE(same_terminal(term().attrs, before));
        // Writing the old terminal settings back is not enough, since that update drops the driver
        // rate; the rate has to be requested again after it.
        EXPECT_EQ(faketty::effective_baud(), 2000000) << "the driver rate is given back";
        EXPECT_EQ(std::memcmp(&port->config, &running, sizeof running), 0);
        EXPECT_TRUE(term().open);
        vuart_config_t back{};
        ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
        EXPECT_EQ(back.baud_rate, 2000000);
        EXPECT_EQ(back.flow_control, 1);
        close_port(port);
    }
}

TEST_F(MacSerial, ConfigureAndReadBackNeedAnOpenPort) {
    vuart_port_t *port = open_ok(config(115200));
    ASSERT_NE(port, nullptr);
    const vuart_config_t cfg = config(9600);
    vuart_config_t back{};
    EXPECT_EQ(vuart_platform_configure_posix(nullptr, &cfg), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_configure_posix(port, nullptr), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_get_config_posix(nullptr, &back), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_get_config_posix(port, nullptr), VK_ERR_PARAM);
    // Marks the port closed by hand while its descriptor stays open. The flag is set back below so
    // that close_port can still close it.
    port->is_open = 0;
    EXPECT_EQ(vuart_platform_configure_posix(port, &cfg), VK_ERR_PARAM);
    EXPECT_EQ(vuart_platform_get_config_posix(port, &back), VK_ERR_PARAM);
    port->is_open = 1;
    // The one write belongs to the open; the refused calls wrote nothing.
    EXPECT_EQ(term().set_attr_calls, 1);

    // Settings that cannot be read.
    faults().fail_getattr_call = 3;
    // The open used reads 1 and 2, and the refused calls above read nothing, so this call makes
    // the third read, the one set to fail.
    EXPECT_EQ(vuart_platform_get_config_posix(port, &back), VK_ERR_UART);
    close_port(port);
}

TEST_F(MacSerial, ReadBackReportsWhatTheTerminalHolds) {
    vuart_port_t *port = open_ok(config(115200));
    ASSERT_NE(port, nullptr);
    // Another rate and software flow control written to the terminal directly.
    cfsetospeed(&term().attrs, B300);
    // Set directly in the fake's settings, bypassing the backend, so the stored configuration
    // still says 115200 without flow control. IXOFF alone, without IXON, is enough to be reported
    // as flow code 2.
    term().attrs.c_iflag |= IXOFF;
    term().attrs.c_cc[VTIME] = 17;
    vuart_config_t back{};
    ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
    EXPECT_EQ(back.baud_rate, 300);
    EXPECT_EQ(back.flow_control, 2);
    EXPECT_EQ(back.read_timeout_ms, 1700);
    EXPECT_EQ(back.write_timeout_ms, 1000);
    // A rate code outside the table reads as 115200.
    cfsetospeed(&term().attrs, B110);
    ASSERT_EQ(vuart_platform_get_config_posix(port, &back), 0);
    EXPECT_EQ(back.baud_rate, 115200);
    close_port(port);
}

// The serial-link probe through the portable layer: it finds the adapter and
// opens it at 2000000 baud, even parity, RTS/CTS, 100 ms, and the line really
// runs at that rate.
TEST_F(MacSerial, PortableLayerOpensTheAdapterAtTheProbeRate) {
    const int adapter = fakeiokit::add_usb_device(0x1A86, 0x55D3);
    fakeiokit::add_serial_port("/dev/cu.wchusbserial10",
                               fakeiokit::add_node("IOUSBHostInterface", adapter));
    ASSERT_EQ(vuart_init(), 0);
    vuart_port_info_t *list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(vuart_enumerate_ports(&list, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].vid, 0x1A86);
    EXPECT_EQ(list[0].pid, 0x55D3);
    // Copied because the list is freed before the path is used. A list from the portable layer
    // goes back through vuart_free_port_list.
    const std::string path = list[0].path;
    vuart_free_port_list(list);

    // The order is rate, data, stop, parity, flow, read time-out, write time-out.
    const vuart_config_t probe = {2000000, 8, 1, 2, 1, 100, 100};
    vuart_port_t *port = nullptr;
    ASSERT_EQ(vuart_open(path.c_str(), &probe, &port), 0);
    EXPECT_EQ(faketty::effective_baud(), 2000000);
    vuart_config_t back{};
    ASSERT_EQ(vuart_get_config(port, &back), 0);
    EXPECT_EQ(back.baud_rate, 2000000);
    EXPECT_EQ(back.parity, 2);
    EXPECT_EQ(back.flow_control, 1);
    EXPECT_EQ(back.read_timeout_ms, 100);

    // What macOS cannot do comes back as "not supported" through the layer.
    const vuart_config_t mark = {9600, 8, 1, 3, 0, 100, 100};
    EXPECT_EQ(vuart_configure(port, &mark), VK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(faketty::effective_baud(), 2000000);
    EXPECT_EQ(vuart_close(port), 0);
    // vuart_close ends the real descriptor outside the fake, so the fake has to be told here, as
    // close_port does for the other tests.
    faketty::forget();
}

// The table starts as the system's own calls, and a reset puts them back.
TEST_F(MacSerial, SystemCallTableResets) {
    vuart_macos_sys_reset();
    auto &sys = vuart_macos_sys();
    EXPECT_NE(sys.open, nullptr);
    int fds[2];
    // The real calls reach the system: a pipe is no terminal.
    ASSERT_EQ(::pipe(fds), 0);
    struct termios t {};
    // The real tcgetattr fails on a pipe, which shows that the call goes to the system and is not
    // answered by the fake.
    EXPECT_NE(sys.tcgetattr(fds[0], &t), 0);
    EXPECT_EQ(sys.close(fds[0]), 0);
    EXPECT_EQ(sys.close(fds[1]), 0);
    // Connects the fake again before anything else uses the table. If the ASSERT on the pipe
    // returns early, the reset in TearDown does this instead.
    faketty::install();
}

}  // namespace

// Pure decisions of the Windows backends (serial discovery and settings,
// interface listing, USB busy marker), checked natively.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "usb_busy_marker.h"
#include "vsockets_win_parse.h"
#include "vuart_win_parse.h"

namespace {

// ---- serial discovery ----

struct FriendlyCase {
    const char *friendly;
    bool listed;
    // Expected output text; a refusal must leave an empty string, not untouched bytes.
    const char *port;
};

TEST(WinSerialParse, PortNameFromFriendlyName) {
    const FriendlyCase cases[] = {
        {"USB-SERIAL CH343 (COM12)", true, "COM12"},
        {"Communications Port (COM1)", true, "COM1"},
        {"Printer Port (LPT1)", true, "LPT1"},
        {"Odd (LPT2) then (COM7)", true, "COM7"},  // "(COM" is looked for first
        {"Bluetooth link (COM256) (extra)", true, "COM256"},
        {"No port here", false, ""},
        {"Unclosed (COM5", false, ""},
        {"Lower case (com5)", false, ""},
        {"Too long (COM12345678901234567890123456789012)", false, ""},  // 32 characters
    };
    for (const auto &c : cases) {
        char out[64];
        // The filler makes a missing terminator or an unwritten buffer fail the comparison below.
        // With 64 bytes there is room even for the over-long name, so its refusal comes from a
        // limit on the name itself.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(vuart_win_port_from_friendly_name(c.friendly, out, sizeof out), c.listed)
            << c.friendly;
        EXPECT_STREQ(out, c.port) << c.friendly;
    }
    char exact[32];
    EXPECT_TRUE(vuart_win_port_from_friendly_name("x (COM1234567890123456789012345678)", exact,
                                                  sizeof exact));  // 31 characters fit
    EXPECT_EQ(std::strlen(exact), 31u);
    // "COM12" needs six bytes with its terminator. It is refused rather than cut, since a
    // shortened port name could name another port.
    char small[4];
    EXPECT_FALSE(vuart_win_port_from_friendly_name("(COM12)", small, sizeof small));
    EXPECT_FALSE(vuart_win_port_from_friendly_name(nullptr, exact, sizeof exact));
}

TEST(WinSerialParse, UsbIdsFromHardwareId) {
    struct {
        const char *hwid;
        uint16_t vid, pid;
    } cases[] = {
        {"USB\\VID_1A86&PID_55D3&REV_0445", 0x1A86, 0x55D3},
        {"usb\\vid_0483&pid_7918", 0x0483, 0x7918},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001},
        {"ACPI\\PNP0501", 0, 0},
        {"USB\\VID_12&PID_ZZ", 0x12, 0},
        {"USB\\VID_123456789", 0x1234, 0},  // at most four digits
    };
    for (const auto &c : cases) {
        // Starting from 1 proves that an id which is not found is written as 0, not left as it
        // was.
        uint16_t vid = 1, pid = 1;
        // Each id is read on its own and stops at the first character that is not a hex digit:
        // "VID_12&PID_ZZ" gives 0x12 for the vendor and 0 for the product.
        vuart_win_ids_from_hardware_id(c.hwid, &vid, &pid);
        EXPECT_EQ(vid, c.vid) << c.hwid;
        EXPECT_EQ(pid, c.pid) << c.hwid;
    }
    uint16_t vid = 7, pid = 7;
    // A null id text also sets both outputs to 0.
    vuart_win_ids_from_hardware_id(nullptr, &vid, &pid);
    EXPECT_EQ(vid, 0);
    EXPECT_EQ(pid, 0);
}

TEST(WinSerialParse, SerialNumberRule) {
    char out[128];
    // A real serial number as the last component.
    EXPECT_TRUE(
        vuart_win_serial_from_instance_id("USB\\VID_1A86&PID_55D3\\5A7B012345", out, sizeof out));
    EXPECT_STREQ(out, "5A7B012345");
    // Made-up ids carry "&"; short tails do not count.
    EXPECT_FALSE(vuart_win_serial_from_instance_id("USB\\VID_1A86&PID_55D3\\6&1A2B3C4D&0&2", out,
                                                   sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(vuart_win_serial_from_instance_id("ACPI\\PNP0501\\1", out, sizeof out));
    // Three characters is the shortest tail accepted: "AB" fails here and "ABC" passes below.
    EXPECT_FALSE(vuart_win_serial_from_instance_id("X\\AB", out, sizeof out));
    EXPECT_TRUE(vuart_win_serial_from_instance_id("X\\ABC", out, sizeof out));
    // A long tail is cut to the field.
    char small[6];
    // Unlike a port name, a long serial number is still a success when cut: six bytes hold five
    // characters and the terminator.
    EXPECT_TRUE(vuart_win_serial_from_instance_id("X\\0123456789", small, sizeof small));
    EXPECT_STREQ(small, "01234");

    // The order of the sources: instance id, registry values in order, parent.
    const char *none[4] = {nullptr, nullptr, nullptr, nullptr};
    // Null and empty entries are skipped, so the first usable value is "REG-USB" at index 2, ahead
    // of "REG-DEV".
    const char *regs[4] = {nullptr, "", "REG-USB", "REG-DEV"};
    // The instance id wins here although the registry values and the parent could also supply a
    // number.
    vuart_win_pick_serial("USB\\VID_1A86&PID_55D3\\SN0001", regs, "USB\\ROOT\\PARENT01", out,
                          sizeof out);
    EXPECT_STREQ(out, "SN0001");
    // The "&" in the last component rules the instance id out, so the registry values are tried
    // next.
    vuart_win_pick_serial("FTDIBUS\\X\\6&1A2B3C4D&0&2", regs, "USB\\ROOT\\PARENT01", out,
                          sizeof out);
    EXPECT_STREQ(out, "REG-USB");
    // With no registry value left, the last component of the parent's id is used.
    vuart_win_pick_serial("FTDIBUS\\X\\6&1A2B3C4D&0&2", none, "USB\\VID_0403&PID_6001\\PARENT01",
                          out, sizeof out);
    EXPECT_STREQ(out, "PARENT01");
    // The parent's tail must pass the same "&" rule; when it fails too, the result is an empty
    // string.
    vuart_win_pick_serial("FTDIBUS\\X\\6&1A2B3C4D&0&2", none, "USB\\ROOT\\5&2&0", out, sizeof out);
    EXPECT_STREQ(out, "");
    vuart_win_pick_serial(nullptr, nullptr, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(VUART_WIN_SERIAL_VALUE_NAMES[0], "Serial Number");
    EXPECT_STREQ(VUART_WIN_SERIAL_VALUE_NAMES[3], "Device Serial Number");
}

TEST(WinSerialParse, ManufacturerTextAndDeviceName) {
    char out[128];
    vuart_win_manufacturer_text("wch.cn", "USB-SERIAL CH343", out, sizeof out);
    EXPECT_STREQ(out, "wch.cn USB-SERIAL CH343");
    // An empty or null maker adds no leading space before the description.
    vuart_win_manufacturer_text("", "Communications Port", out, sizeof out);
    EXPECT_STREQ(out, "Communications Port");
    vuart_win_manufacturer_text(nullptr, "Communications Port", out, sizeof out);
    EXPECT_STREQ(out, "Communications Port");
    char small[8];
    // The joined text is cut to fit: eight bytes hold "Maker D" and the terminator.
    vuart_win_manufacturer_text("Maker", "Description", small, sizeof small);
    EXPECT_STREQ(small, "Maker D");

    char name[64];
    // The device prefix is added only when the name does not already carry it, so a full device
    // name passes through unchanged.
    EXPECT_TRUE(vuart_win_device_name("COM3", name, sizeof name));
    EXPECT_STREQ(name, "\\\\.\\COM3");
    EXPECT_TRUE(vuart_win_device_name("\\\\.\\COM12", name, sizeof name));
    EXPECT_STREQ(name, "\\\\.\\COM12");
    EXPECT_FALSE(vuart_win_device_name("", name, sizeof name));
    EXPECT_FALSE(vuart_win_device_name(nullptr, name, sizeof name));
    const std::string fits(59, 'A');    // prefix + 59 = 63
    const std::string longer(60, 'A');  // 64: refused, never cut to another name
    EXPECT_TRUE(vuart_win_device_name(fits.c_str(), name, sizeof name));
    EXPECT_FALSE(vuart_win_device_name(longer.c_str(), name, sizeof name));
}

// ---- serial settings ----

TEST(WinSerialSettings, RateIsPassedExactly) {
    // Rates the system's table lacks (14400, 115200, 250000) are not replaced.
    for (int32_t rate : {300, 14400, 115200, 250000, 921600, 4000000}) {
        vuart_config_t cfg = {rate, 8, 1, 0, 0, 1000, 1000};
        vuart_win_dcb_fields f{};
        ASSERT_EQ(vuart_win_map_settings(&cfg, &f), 0) << rate;
        EXPECT_EQ(f.baud_rate, static_cast<uint32_t>(rate));
    }
    // 299 and 4000001 lie just outside the accepted range of 300 to 4000000.
    for (int32_t rate : {110, 299, 4000001, -9600}) {
        vuart_config_t cfg = {rate, 8, 1, 0, 0, 1000, 1000};
        vuart_win_dcb_fields f{};
        EXPECT_EQ(vuart_win_map_settings(&cfg, &f), -2) << rate;
    }
}

TEST(WinSerialSettings, FramingAndFlowMapping) {
    struct {
        vuart_config_t cfg;
        int rc;
        // Expected fields of an accepted mapping. The stop setting comes out one lower (3 becomes
        // 2), parity keeps its number, check is 1 for any parity other than 0, and flow control 1
        // gives cts 1 and rts 2. The third row shows all of these at once.
        uint8_t stop, parity, check, cts, rts;
    } cases[] = {
        {{9600, 8, 1, 0, 0, 100, 100}, 0, 0, 0, 0, 0, 0},
        {{9600, 7, 2, 1, 0, 100, 100}, 0, 1, 1, 1, 0, 0},
        {{9600, 5, 3, 2, 1, 100, 100}, 0, 2, 2, 1, 1, 2},
        {{9600, 8, 1, 3, 0, 100, 100}, 0, 0, 3, 1, 0, 0},
        {{9600, 8, 1, 4, 1, 100, 100}, 0, 0, 4, 1, 1, 2},
        {{9600, 8, 0, 0, 0, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 8, 4, 0, 0, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 8, 1, 5, 0, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 8, 1, 0, 2, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 4, 1, 0, 0, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 9, 1, 0, 0, 100, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 8, 1, 0, 0, -1, 100}, -2, 0, 0, 0, 0, 0},
        {{9600, 8, 1, 0, 0, 100, -5}, -2, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        vuart_win_dcb_fields f{};
        // No accepted setting maps to 99, so finding it after a refusal proves that this field was
        // not written.
        f.stop_bits = 99;
        ASSERT_EQ(vuart_win_map_settings(&c.cfg, &f), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(f.stop_bits, 99) << "a refused mapping leaves the output alone";
            continue;
        }
        EXPECT_EQ(f.byte_size, c.cfg.data_bits);
        EXPECT_EQ(f.stop_bits, c.stop);
        EXPECT_EQ(f.parity, c.parity);
        EXPECT_EQ(f.parity_check, c.check);
        EXPECT_EQ(f.cts_flow, c.cts);
        EXPECT_EQ(f.rts_control, c.rts);
        // Stays 1 in each accepted case, whatever the flow control setting.
        EXPECT_EQ(f.dtr_control, 1);
    }
    vuart_win_dcb_fields f{};
    EXPECT_EQ(vuart_win_map_settings(nullptr, &f), -2);
}

TEST(WinSerialSettings, ReadTimeoutHasNoPerByteTerm) {
    // A frame read asks for a large buffer with a short deadline: the idle read
    // must end at the caller's time-out, not seconds later.
    vuart_config_t cfg = {115200, 8, 1, 0, 0, 100, 1000};
    vuart_win_timeouts t{};
    ASSERT_EQ(vuart_win_compute_timeouts(&cfg, &t), 0);
    EXPECT_EQ(t.read_interval, VUART_WIN_READ_INTERVAL_MS);
    EXPECT_EQ(t.read_multiplier, 0u);
    EXPECT_EQ(t.read_constant, 100u);
    // Windows allows a read multiplier * bytes asked + constant milliseconds in total. Here that
    // is 0 * 4096 + 100 = 100; a multiplier of even 1 would add over four seconds to an idle read.
    const uint32_t worst_idle_ms_for_4k_buffer = t.read_multiplier * 4096 + t.read_constant;
    EXPECT_LE(worst_idle_ms_for_4k_buffer, 100u);
    EXPECT_EQ(t.write_multiplier, 10u);
    EXPECT_EQ(t.write_constant, 1000u);

    // A zero read time-out returns at once with what is queued.
    cfg.read_timeout_ms = 0;
    ASSERT_EQ(vuart_win_compute_timeouts(&cfg, &t), 0);
    // Win32 gives this meaning to the three values together: the largest interval with both totals
    // at zero. A nonzero constant would make the read wait.
    EXPECT_EQ(t.read_interval, 0xFFFFFFFFu);
    EXPECT_EQ(t.read_multiplier, 0u);
    EXPECT_EQ(t.read_constant, 0u);

    // At slow rates the write allowance covers the byte time on the line.
    cfg.baud_rate = 300;
    ASSERT_EQ(vuart_win_compute_timeouts(&cfg, &t), 0);
    // One start, eight data and one stop bit make 10 bits, which take about 33.3 ms at 300 baud.
    // The 10 ms per byte used at 115200 would be too short; 40 covers it.
    EXPECT_EQ(t.write_multiplier, 40u);

    cfg.read_timeout_ms = -1;
    EXPECT_EQ(vuart_win_compute_timeouts(&cfg, &t), -2);
    // The read time-out is made valid again so that only the negative write time-out can cause the
    // next refusal.
    cfg.read_timeout_ms = 10;
    cfg.write_timeout_ms = -1;
    EXPECT_EQ(vuart_win_compute_timeouts(&cfg, &t), -2);
}

// ---- interface listing ----

TEST(WinNetParse, PrefixToMaskAndBroadcast) {
    struct {
        int prefix;
        // Masks are plain numbers with the first address byte highest. A prefix outside 0 to 32
        // falls back to the /24 mask, while 0 is valid and gives an empty mask.
        uint32_t mask;
    } cases[] = {{0, 0},
                 {1, 0x80000000u},
                 {8, 0xFF000000u},
                 {24, 0xFFFFFF00u},
                 {30, 0xFFFFFFFCu},
                 {32, 0xFFFFFFFFu},
                 {33, 0xFFFFFF00u},
                 {-1, 0xFFFFFF00u},
                 {255, 0xFFFFFF00u}};
    for (const auto &c : cases) EXPECT_EQ(vs_win_prefix_to_mask(c.prefix), c.mask) << c.prefix;
    // The broadcast address is the address with all bits outside the mask set: 0x02 in the last
    // byte becomes 0xFF.
    EXPECT_EQ(vs_win_broadcast(0x0AD50702u, 0xFFFFFF00u), 0x0AD507FFu);  // 10.213.7.2/24
    EXPECT_EQ(vs_win_broadcast(0x7F000001u, 0xFF000000u), 0x7FFFFFFFu);
    // A /32 mask leaves no host bits, so the address is its own broadcast address.
    EXPECT_EQ(vs_win_broadcast(0xC0A80105u, 0xFFFFFFFFu), 0xC0A80105u);
}

TEST(WinNetParse, NameCutKeepsWholeCharacters) {
    char ascii[] = "Ethernet adapter";
    // The text is cut in place and the new length in bytes is returned.
    EXPECT_EQ(vs_win_cut_utf8(ascii, 8), 8u);
    EXPECT_STREQ(ascii, "Ethernet");
    // "以太网" is three 3-byte characters; 7 bytes keep only two whole ones.
    char cjk[] = "\xE4\xBB\xA5\xE5\xA4\xAA\xE7\xBD\x91";
    // Byte 7 would be the first byte of the third character, so the cut moves back to 6, where the
    // second one ends.
    EXPECT_EQ(vs_win_cut_utf8(cjk, 7), 6u);
    EXPECT_STREQ(cjk, "\xE4\xBB\xA5\xE5\xA4\xAA");
    char fits[] = "lo";
    // A limit beyond the end leaves the text as it is and returns its own length.
    EXPECT_EQ(vs_win_cut_utf8(fits, 63), 2u);
    EXPECT_EQ(vs_win_cut_utf8(nullptr, 3), 0u);
}

// ---- USB busy marker ----

TEST(WinUsbMarker, NameFormat) {
    char name[64];
    // The result is the length without the terminator: 18 characters up to "usb", then "-1-7"
    // makes 22.
    EXPECT_EQ(usb_busy_marker_name(1, 7, name, sizeof name), 22);
    EXPECT_STREQ(name, "Local\\velkorin-usb-1-7");
    EXPECT_GT(usb_busy_marker_name(255, 127, name, sizeof name), 0);
    EXPECT_STREQ(name, "Local\\velkorin-usb-255-127");
    char small[10];
    // Ten bytes would hold only "Local\vel", which is the same for any pair of numbers, so a cut
    // marker could not tell boards apart.
    EXPECT_EQ(usb_busy_marker_name(1, 7, small, sizeof small), -2);  // never a cut name
    EXPECT_EQ(usb_busy_marker_name(1, 7, nullptr, 10), -2);
}

TEST(WinUsbMarker, InstanceIdTail) {
    char out[128];
    EXPECT_EQ(usb_instance_id_last_component("USB\\VID_0483&PID_7918\\0123ABCD_VK2410_12345678",
                                             out, sizeof out),
              24);
    EXPECT_STREQ(out, "0123ABCD_VK2410_12345678");
    // Without a backslash the whole text counts as the last component.
    EXPECT_EQ(usb_instance_id_last_component("NOSLASH", out, sizeof out), 7);
    EXPECT_STREQ(out, "NOSLASH");
    // A trailing backslash gives an empty component with length 0, which is distinct from the -2
    // for a null id.
    EXPECT_EQ(usb_instance_id_last_component("USB\\X\\", out, sizeof out), 0);
    char small[5];
    // The return value counts the characters stored, not those in the id: five bytes keep four of
    // the six.
    EXPECT_EQ(usb_instance_id_last_component("A\\123456", small, sizeof small), 4);
    EXPECT_STREQ(small, "1234");
    EXPECT_EQ(usb_instance_id_last_component(nullptr, out, sizeof out), -2);
}

TEST(WinUsbMarker, PickInstance) {
    // The last member is the port number. The first entry has other USB ids, so it checks that the
    // answer is an index into the whole list and not a count among matching boards.
    const usb_instance_candidate list[] = {
        {"USB\\VID_046D&PID_C52B\\5&1&0&1", "USB\\VID_046D&PID_C52B&REV_1211", 1},
        {"USB\\VID_0483&PID_7918\\AAAA0001_VK2410_1", "USB\\VID_0483&PID_7918&REV_0200", 3},
        {"USB\\VID_0483&PID_7918\\BBBB0002_VK2410_2", "USB\\VID_0483&PID_7918&REV_0200", 4},
    };
    // Both boards match the ids, so port 4 decides and picks index 2.
    EXPECT_EQ(usb_pick_instance(list, 3, 0x0483, 0x7918, 4), 2);
    EXPECT_EQ(usb_pick_instance(list, 3, 0x0483, 0x7918, 3), 1);
    EXPECT_EQ(usb_pick_instance(list, 3, 0x0483, 0x7918, 0), -1) << "two boards, port unknown";
    EXPECT_EQ(usb_pick_instance(list, 3, 0x0483, 0x7918, 9), -1) << "two boards, no port match";
    // A count of 2 hides the last entry. One board with these ids remains, so it is picked even
    // though the port is unknown.
    EXPECT_EQ(usb_pick_instance(list, 2, 0x0483, 0x7918, 0), 1) << "one board: it is the one";
    // The second entry is an interface of a composite device, marked by "MI_00", with the same ids
    // and port as the board. If it counted, port 3 would match twice and the choice would be
    // ambiguous.
    const usb_instance_candidate composite[] = {
        list[1],
        {"USB\\VID_0483&PID_7918&MI_00\\7&1&0&0000", "USB\\VID_0483&PID_7918&REV_0200&MI_00", 3}};
    EXPECT_EQ(usb_pick_instance(composite, 2, 0x0483, 0x7918, 3), 0) << "interfaces do not count";
    // No entry has these ids, and a port number alone never selects one.
    EXPECT_EQ(usb_pick_instance(list, 3, 0x1A86, 0x55D3, 1), -1);
    EXPECT_EQ(usb_pick_instance(nullptr, 0, 0x0483, 0x7918, 1), -1);
    // Port numbers are unique only within one hub. Two boards that both match on port 3 give -1
    // rather than the first one found.
    const usb_instance_candidate same_port[] = {list[1],
                                                {list[2].instance_id, list[2].hardware_id, 3}};
    EXPECT_EQ(usb_pick_instance(same_port, 2, 0x0483, 0x7918, 3), -1) << "same port on two hubs";
}

}  // namespace

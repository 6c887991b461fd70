// Device settings (MISC_*) and MQTT settings (MQTT_*) against the simulated board.
#include <cstdio>
#include <functional>
#include <string>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;

namespace {

// Each test calls an export and then uses last() to inspect the frame that the wrapped write
// decoded. A reply queued with script() is used up by the next frame sent, so it has to be queued
// right before the call it is meant for. A scripted request is recorded but not passed on to the
// board, so the board's state stays as the previous unscripted call left it.
class MiscTest : public CmdTest {};

TEST_F(MiscTest, TextsAndVersions) {
    char text[VK_TEXT_SIZE];
    ASSERT_EQ(MISC_GetFwVersion(kSn, text), 0);
    EXPECT_STREQ(text, "4.7.1");
    EXPECT_EQ(last().cls, 0);
    EXPECT_EQ(last().sub, 0);
    EXPECT_TRUE(last().payload.empty());
    ASSERT_EQ(MISC_GetModel(kSn, text), 0);
    EXPECT_STREQ(text, "VK2410");
    EXPECT_EQ(last().sub, 1);

    // A 16-byte reply: its first 15 characters, terminated.
    script(Bytes(16, 'x'));
    ASSERT_EQ(MISC_GetFwVersion(kSn, text), 0);
    EXPECT_EQ(std::string(text), std::string(15, 'x'));
    // An engaged but empty script entry is a valid frame with no payload, which is different from
    // script_board(), where the board itself answers. The text from the call before is still in
    // the buffer, so the empty string shows that the failed read cleared it.
    script({});
    EXPECT_EQ(MISC_GetModel(kSn, text), -5000);
    EXPECT_STREQ(text, "");

    char lib[VK_LIBRARY_VERSION_SIZE];
    EXPECT_EQ(MISC_GetLibraryVersion(lib), 0);
    EXPECT_STREQ(lib, "v3.7.0.10");

    int32_t major = -1, minor = -1, written = -1;
    with_state([](vksim::BoardState &s) {
        s.hw_major = 2;
        s.hw_minor = 1;
        return 0;
    });
    // The reply is status, major, minor and a written flag. The pointer for the flag may be null
    // and the flag byte may be absent, in which case it reads as 0; major and minor are both
    // required, so the two-byte reply below fails.
    ASSERT_EQ(MISC_GetHwVersion(kSn, &major, &minor, &written), 0);
    EXPECT_EQ(last().sub, 13);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(MISC_SetHwVersion(kSn, 3, 4), 0);
    EXPECT_EQ(last().sub, 14);
    EXPECT_EQ(last().payload, (Bytes{3, 4}));
    ASSERT_EQ(MISC_GetHwVersion(kSn, &major, &minor, nullptr), 0);
    EXPECT_EQ(major, 3);
    script({0x00, 0x02, 0x01});  // no written flag byte
    ASSERT_EQ(MISC_GetHwVersion(kSn, &major, &minor, &written), 0);
    EXPECT_EQ(written, 0);
    script({0x00, 0x02, 0x01, 0x01});
    ASSERT_EQ(MISC_GetHwVersion(kSn, &major, &minor, &written), 0);
    EXPECT_EQ(written, 1);
    // The version bytes are well formed here, so only the status of 1 can cause the failure. The
    // major number held 2 from the call before and must be reset to 0, not keep the old value or
    // take the one in the refused reply.
    script({0x01, 0x02, 0x01, 0x01});
    EXPECT_EQ(MISC_GetHwVersion(kSn, &major, &minor, &written), -5000);
    EXPECT_EQ(major, 0);
    script({0x00, 0x02});
    EXPECT_EQ(MISC_GetHwVersion(kSn, &major, &minor, &written), -5000);
    status_once(0, 14, 0x01);
    EXPECT_EQ(MISC_SetHwVersion(kSn, 1, 1), -5000);
}

TEST_F(MiscTest, SerialNumberIsTheBoardsStatus) {
    // Later calls still pass kSn: the record stays attached under its old number even after the
    // board has accepted a new one, and TearDown relies on that as well.
    ASSERT_EQ(MISC_SetSn(kSn, 0x01020304), 0);
    EXPECT_EQ(last().sub, 2);
    EXPECT_EQ(last().payload, (Bytes{1, 2, 3, 4}));  // most significant first
    // A refusal stays positive.
    EXPECT_EQ(MISC_SetSn(kSn, 0xFFFFFFFF), 1);
    // The status byte is returned unsigned, so 0xFF comes back as 255 and not as -1 or an error
    // band. Only a reply without a status byte gives -5000.
    status_once(0, 2, 0xFF);
    EXPECT_EQ(MISC_SetSn(kSn, 5), 0xFF);
    script({});
    EXPECT_EQ(MISC_SetSn(kSn, 5), -5000);
}

TEST_F(MiscTest, DataBlock) {
    with_state([](vksim::BoardState &s) {
        s.data_block.assign(64, 0);
        // Filling the block with i + 1 makes each byte tell its own position. If the status byte
        // slipped into the output, buf[0] would be 0 instead of 1 and buf[63] would be 63 instead
        // of 64.
        for (int i = 0; i < 64; ++i) s.data_block[i] = static_cast<uint8_t>(i + 1);
        return 0;
    });
    // A full answer (status + 64 bytes) fits.
    uint8_t buf[64];
    // The length goes both ways: it carries the room in the buffer into the call and the number of
    // data bytes out of it. It is therefore set again before each call, or a failed read's 0 would
    // become the next request.
    uint32_t len = 64;
    ASSERT_EQ(MISC_GetData(kSn, buf, &len), 0);
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(last().payload, (Bytes{0, 0, 0, 64}));
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[63], 64);

    len = 64;
    // Eleven payload bytes are one status byte and ten data bytes, so the length drops from 64 to
    // 10. A short answer is a success as long as its status is 0.
    script({0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(MISC_GetData(kSn, buf, &len), 0);
    EXPECT_EQ(len, 10u);
    len = 64;
    script({0x05});
    EXPECT_EQ(MISC_GetData(kSn, buf, &len), -5000);
    EXPECT_EQ(len, 0u);
    len = 64;
    script({});
    EXPECT_EQ(MISC_GetData(kSn, buf, &len), -5000);
    EXPECT_EQ(len, 0u);
}

TEST_F(MiscTest, PortLevelAndReset) {
    ASSERT_EQ(MISC_SetPortLevel(kSn, 5000), 0);
    EXPECT_EQ(last().sub, 4);
    // 5000 is 0x1388, sent as four bytes with the least significant first: 88 13 00 00. The serial
    // number above goes the other way round.
    EXPECT_EQ(last().payload, (Bytes{0x88, 0x13, 0, 0}));
    int32_t level = -1;
    ASSERT_EQ(MISC_GetPortLevel(kSn, &level), 0);
    EXPECT_EQ(last().sub, 8);
    EXPECT_EQ(level, 5000);

    // Returned-status rule: a refusal is positive and leaves the level at 0.
    script({0x01});
    EXPECT_EQ(MISC_GetPortLevel(kSn, &level), 1);
    EXPECT_EQ(level, 0);
    script({0x00, 0x88});  // accepted but the level is cut short
    EXPECT_EQ(MISC_GetPortLevel(kSn, &level), -5000);
    EXPECT_EQ(level, 0);
    script({});
    EXPECT_EQ(MISC_GetPortLevel(kSn, &level), -5000);
    // Length-only rule: any status byte passes, an empty reply does not.
    script({0xFF});
    EXPECT_EQ(MISC_SetPortLevel(kSn, 3300), 0);
    script({});
    EXPECT_EQ(MISC_SetPortLevel(kSn, 3300), -5000);

    ASSERT_EQ(MISC_Reset(kSn), 0);
    EXPECT_EQ(last().sub, 6);
    EXPECT_TRUE(last().payload.empty());
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.resets, 1u);
        return 0;
    });
}

// The IO voltage level written with MISC_SetPortLevel switches at once and is
// the level the board comes back with after a reset.
TEST_F(MiscTest, PortLevelSurvivesReset) {
    // Two different levels are needed: if a reset restored some fixed default, one of them could
    // match it by chance, but not both.
    for (int32_t mv : {5000, 3300}) {
        SCOPED_TRACE(mv);
        ASSERT_EQ(MISC_SetPortLevel(kSn, mv), 0);
        int32_t level = -1;
        ASSERT_EQ(MISC_GetPortLevel(kSn, &level), 0);
        EXPECT_EQ(level, mv);
        ASSERT_EQ(MISC_Reset(kSn), 0);
        // Set back to -1 so that a getter that returned 0 without storing anything could not pass
        // on the value read before the reset.
        level = -1;
        ASSERT_EQ(MISC_GetPortLevel(kSn, &level), 0);
        EXPECT_EQ(level, mv);
        int32_t pwron = -1;
        ASSERT_EQ(PwrOn_GetPortLevel(kSn, &pwron), 0);
        EXPECT_EQ(pwron, mv);
    }
}

TEST_F(MiscTest, Addresses) {
    char ip[VK_TEXT_SIZE];
    // A status byte and four octets in reading order: C0 A8 64 C8 is 192.168.100.200. All four
    // octets have three digits, which gives the longest dotted text, 15 characters and a
    // terminator.
    script({0x00, 0xC0, 0xA8, 0x64, 0xC8});
    ASSERT_EQ(MISC_GetIP(kSn, ip), 0);
    EXPECT_STREQ(ip, "192.168.100.200");
    EXPECT_EQ(last().sub, 9);
    script({0x00, 0xC0, 0xA8});  // address cut short
    EXPECT_EQ(MISC_GetIP(kSn, ip), -5000);
    EXPECT_STREQ(ip, "");
    // MISC_GetIP hands a refusal back as the positive status. The netmask, gateway and DHCP calls
    // below follow another rule and turn a refusal into -5000, so the two groups can't share one
    // check.
    script({0x02});
    EXPECT_EQ(MISC_GetIP(kSn, ip), 2);

    ASSERT_EQ(MISC_SetIP(kSn, "10.0.0.7"), 0);
    EXPECT_EQ(last().sub, 10);
    EXPECT_EQ(last().payload, (Bytes{10, 0, 0, 7}));
    ASSERT_EQ(MISC_GetIP(kSn, ip), 0);
    EXPECT_STREQ(ip, "10.0.0.7");

    ASSERT_EQ(MISC_SetNetmask(kSn, "255.255.0.0"), 0);
    EXPECT_EQ(last().cls, 10);
    EXPECT_EQ(last().sub, 5);
    EXPECT_EQ(last().payload, (Bytes{255, 255, 0, 0}));
    ASSERT_EQ(MISC_GetNetmask(kSn, ip), 0);
    EXPECT_EQ(last().sub, 6);
    EXPECT_STREQ(ip, "255.255.0.0");
    // The text is a well-formed address, so it passes the parser and is sent. A parser refusal
    // would have returned -2 instead.
    EXPECT_EQ(MISC_SetNetmask(kSn, "255.0.255.0"), -5000);  // the board refuses (status 1)

    ASSERT_EQ(MISC_SetGateway(kSn, "10.0.0.1"), 0);
    EXPECT_EQ(last().sub, 7);
    ASSERT_EQ(MISC_GetGateway(kSn, ip), 0);
    EXPECT_EQ(last().sub, 8);
    EXPECT_STREQ(ip, "10.0.0.1");
    script({0x00, 1, 2, 3});
    EXPECT_EQ(MISC_GetGateway(kSn, ip), -5000);
    script({0x01, 1, 2, 3, 4});
    EXPECT_EQ(MISC_GetNetmask(kSn, ip), -5000);

    ASSERT_EQ(MISC_SetDhcpEnable(kSn, 1), 0);
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(last().payload, Bytes{1});
    int32_t dhcp = -1;
    ASSERT_EQ(MISC_GetDhcpEnable(kSn, &dhcp), 0);
    EXPECT_EQ(last().sub, 4);
    EXPECT_EQ(dhcp, 1);
    EXPECT_EQ(MISC_SetDhcpEnable(kSn, 7), -5000);
    script({0x00});
    EXPECT_EQ(MISC_GetDhcpEnable(kSn, &dhcp), -5000);
}

// Dotted texts are parsed strictly; anything else is refused before sending.
// (MISC_SetIP's own split between -5000 and -2: test_cmd_misc_set_ip.cpp.)
TEST_F(MiscTest, StrictAddressParsing) {
    const char *bad[] = {"300.1.1.1",  "1.2.3",     "1.2.3.4.5", "1.2.3.4 ", " 1.2.3.4",
                         "a.b.c.d",    "1..2.3",    "",          "1.2.3.-4", "1.2.3.4x",
                         "0001.2.3.4", "1.2.3.256", "+1.2.3.4",  "1.2.3.4\n"};
    for (const char *t : bad) {
        SCOPED_TRACE(t);
        EXPECT_LT(MISC_SetIP(kSn, t), 0);
        EXPECT_EQ(MISC_SetNetmask(kSn, t), -2);
        EXPECT_EQ(MISC_SetGateway(kSn, t), -2);
        EXPECT_EQ(MQTT_Set_ServerIP(kSn, t), -2);
    }
    EXPECT_EQ(MISC_SetIP(kSn, nullptr), -2);
    EXPECT_EQ(MQTT_Set_ServerIP(kSn, nullptr), -2);
    // This count has to be checked before the valid calls below, since it proves that none of the
    // texts above led to a frame. Those calls then cover both ends of the octet range, 0 and 255.
    EXPECT_EQ(sent_count(), 0u);
    ASSERT_EQ(MISC_SetIP(kSn, "0.0.0.0"), 0);
    ASSERT_EQ(MQTT_Set_ServerIP(kSn, "255.255.255.255"), 0);
    EXPECT_EQ(last().payload, (Bytes{255, 255, 255, 255}));
}

TEST_F(MiscTest, UsbSerialNumberText) {
    char text[VK_USB_SN_TEXT_SIZE];
    // The return value is the length of the text, so 0 means an empty text here and not just
    // success. A serial number with no attached record gives -3.
    EXPECT_EQ(MISC_GetUsbSerialNumber(kSn, text), 0);  // a network record: empty
    EXPECT_STREQ(text, "");
    EXPECT_EQ(MISC_GetUsbSerialNumber(0x0BADBEEF, text), -3);
    EXPECT_EQ(MISC_GetUsbSerialNumber(kSn, nullptr), -2);

    // This second board has its own record, which SetUp did not wrap: its requests don't show up
    // in last() or sent(). TearDown detaches only kSn, so the test has to detach this one itself
    // before the local board goes out of scope.
    vksim::Board usb(0x0ABCDEF0);
    ASSERT_NE(vksim::attach_inproc(usb, VK_DEV_USB), nullptr);
    const int n = MISC_GetUsbSerialNumber(0x0ABCDEF0, text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(text).find("_VK2410_"), std::string::npos);
    // A command over the enciphered USB framing works the same way.
    char fw[VK_TEXT_SIZE];
    EXPECT_EQ(MISC_GetFwVersion(0x0ABCDEF0, fw), 0);
    EXPECT_STREQ(fw, "4.7.1");
    vksim::detach_inproc(0x0ABCDEF0);
}

TEST_F(MiscTest, InvalidArgumentsMakeNoExchange) {
    int32_t v = 0;
    uint32_t len = 4;
    uint8_t buf[4];
    const std::function<int()> calls[] = {
        [&] { return MISC_GetFwVersion(kSn, nullptr); },
        [&] { return MISC_GetModel(kSn, nullptr); },
        [&] { return MISC_GetData(kSn, buf, nullptr); },
        [&] { return MISC_GetData(kSn, nullptr, &len); },
        [&] {
            // The frame's length field has 16 bits, so a payload holds at most 65535 bytes. With
            // the status byte this answer would need 65536.
            uint32_t big = 65535;  // no room left for the status byte in a frame
            return MISC_GetData(kSn, buf, &big);
        },
        [&] { return MISC_GetPortLevel(kSn, nullptr); },
        [&] { return MISC_GetIP(kSn, nullptr); },
        [&] { return MISC_GetHwVersion(kSn, nullptr, &v, &v); },
        [&] { return MISC_GetHwVersion(kSn, &v, nullptr, &v); },
        [&] { return MISC_SetHwVersion(kSn, 256, 0); },
        [&] { return MISC_SetHwVersion(kSn, 0, 300); },
        [&] { return MISC_GetDhcpEnable(kSn, nullptr); },
        [&] { return MISC_GetNetmask(kSn, nullptr); },
        [&] { return MISC_GetGateway(kSn, nullptr); },
        [&] { return MISC_GetLibraryVersion(nullptr); },
        [&] { return MQTT_Set_ServerUrl(kSn, nullptr); },
        [&] { return MQTT_Set_Passwd(kSn, nullptr); },
        [&] { return MQTT_Get_Enable(kSn, nullptr); },
        [&] { return MQTT_Get_ServerUrl(kSn, nullptr); },
        [&] { return MQTT_Get_ServerIP(kSn, nullptr); },
        [&] { return MQTT_Get_ServerPort(kSn, nullptr); },
        [&] { return MQTT_Get_PubQoS(kSn, nullptr); },
        [&] {
            // 70000 characters can't be expressed in the 16-bit length field, so the call must
            // fail before sending. A text of 201 characters does fit a frame and is left for the
            // board to refuse.
            std::string huge(70000, 'u');
            return MQTT_Set_ServerUrl(kSn, huge.c_str());
        },
    };
    int i = 0;
    for (const auto &call : calls) {
        // The trace shows the zero-based position in the list above, which is the only way to tell
        // which lambda failed.
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), -2);
    }
    EXPECT_EQ(sent_count(), 0u);
}

// These exports use class 11 and report malformed replies as -13200. Setters return the board's
// status as it is, so a refusal is positive, while getters turn a refusal into -13200 and clear
// their output.
class MqttTest : public CmdTest {};

TEST_F(MqttTest, SettersAndGetters) {
    struct TextCase {
        const char *name;
        int (*set)(int32_t, const char *);
        int (*get)(int32_t, char *);
        // Sub-command of the setter; the matching getter is the next number, so the url pair uses
        // 2 and 3.
        uint8_t sub;
    } texts[] = {
        {"url", MQTT_Set_ServerUrl, MQTT_Get_ServerUrl, 2},
        {"client", MQTT_Set_ClientID, MQTT_Get_ClientID, 8},
        {"user", MQTT_Set_Username, MQTT_Get_Username, 10},
        {"password", MQTT_Set_Passwd, MQTT_Get_Passwd, 12},
        {"pub", MQTT_Set_PubTopic, MQTT_Get_PubTopic, 14},
        {"sub", MQTT_Set_SubTopic, MQTT_Get_SubTopic, 16},
    };
    for (const auto &c : texts) {
        SCOPED_TRACE(c.name);
        const std::string value = std::string("v-") + c.name;
        ASSERT_EQ(c.set(kSn, value.c_str()), 0);
        EXPECT_EQ(last().cls, 11);
        EXPECT_EQ(last().sub, c.sub);
        EXPECT_EQ(last().payload, Bytes(value.begin(), value.end()));  // no terminator
        char out[VK_MQTT_TEXT_SIZE];
        ASSERT_EQ(c.get(kSn, out), 0);
        EXPECT_EQ(last().sub, c.sub + 1);
        EXPECT_EQ(std::string(out), value);
        // The longest text the board keeps comes back whole.
        const std::string longest(200, 'L');
        ASSERT_EQ(c.set(kSn, longest.c_str()), 0);
        ASSERT_EQ(c.get(kSn, out), 0);
        EXPECT_EQ(std::string(out), longest);
        // The board refuses a longer one: the refusal stays positive.
        EXPECT_EQ(c.set(kSn, std::string(201, 'L').c_str()), 1);
        // Getters: status zero and at least the status byte.
        script({0x01, 'x'});
        EXPECT_EQ(c.get(kSn, out), -13200);
        EXPECT_STREQ(out, "");
        script({});
        EXPECT_EQ(c.get(kSn, out), -13200);
    }

    struct NumCase {
        const char *name;
        int (*set)(int32_t, int32_t);
        int (*get)(int32_t, int32_t *);
        uint8_t sub;
        // The expected payload below is built from the two low bytes only, with zeros above, so
        // values in this table must lie between 0 and 65535. For example, 8883 is 0x22B3 and goes
        // out as B3 22 00 00.
        int32_t value;
    } nums[] = {
        {"port", MQTT_Set_ServerPort, MQTT_Get_ServerPort, 6, 8883},
        {"pubqos", MQTT_Set_PubQoS, MQTT_Get_PubQoS, 18, 2},
        {"subqos", MQTT_Set_SubQoS, MQTT_Get_SubQoS, 20, 1},
    };
    for (const auto &c : nums) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.set(kSn, c.value), 0);
        EXPECT_EQ(last().sub, c.sub);
        EXPECT_EQ(last().payload,
                  (Bytes{static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8), 0, 0}));
        int32_t v = -1;
        ASSERT_EQ(c.get(kSn, &v), 0);
        EXPECT_EQ(last().sub, c.sub + 1);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(c.set(kSn, -1), 1);  // refused by the board
        // Start from -1 and script a value of 1 behind a refusing status: the 0 expected
        // afterwards can then come only from the getter clearing its output.
        v = -1;
        script({0x01, 1, 0, 0, 0});
        EXPECT_EQ(c.get(kSn, &v), -13200);
        EXPECT_EQ(v, 0);
        script({0x00, 1, 0, 0});  // value cut short
        EXPECT_EQ(c.get(kSn, &v), -13200);
        EXPECT_EQ(v, 0);
    }

    // The enable flag travels as a single byte, unlike the four-byte numbers above, so it is
    // tested apart from the table. A getter reply with only the status byte is therefore one byte
    // short.
    ASSERT_EQ(MQTT_Set_Enable(kSn, 1), 0);
    EXPECT_EQ(last().sub, 0);
    EXPECT_EQ(last().payload, Bytes{1});
    int32_t en = -1;
    ASSERT_EQ(MQTT_Get_Enable(kSn, &en), 0);
    EXPECT_EQ(last().sub, 1);
    EXPECT_EQ(en, 1);
    script({0x00});
    EXPECT_EQ(MQTT_Get_Enable(kSn, &en), -13200);
    EXPECT_EQ(MQTT_Set_Enable(kSn, 5), 1);
    status_once(11, 0, 0xFF);
    EXPECT_EQ(MQTT_Set_Enable(kSn, 1), 0xFF);
    script({});
    EXPECT_EQ(MQTT_Set_Enable(kSn, 1), -13200);

    ASSERT_EQ(MQTT_Set_ServerIP(kSn, "10.213.7.9"), 0);
    EXPECT_EQ(last().sub, 4);
    EXPECT_EQ(last().payload, (Bytes{10, 213, 7, 9}));
    char ip[VK_TEXT_SIZE];
    ASSERT_EQ(MQTT_Get_ServerIP(kSn, ip), 0);
    EXPECT_EQ(last().sub, 5);
    EXPECT_STREQ(ip, "10.213.7.9");
    script({0x00, 10, 213, 7});
    EXPECT_EQ(MQTT_Get_ServerIP(kSn, ip), -13200);
    EXPECT_STREQ(ip, "");
}

std::vector<std::string> g_lines;
std::mutex g_lines_mu;
// The log callback is a plain function and can't carry test state, so the lines go to globals
// guarded by a mutex. Each line is copied into a string, so the pointer is not used after the call
// returns.
int capture(int, const char *line) {
    std::lock_guard<std::mutex> g(g_lines_mu);
    g_lines.emplace_back(line);
    return 0;
}

// Renders the text as a hex dump would, one fmt per byte: "AB" with "%02x " becomes "41 42 ".
// Reading the bytes as unsigned char keeps values from 0x80 up at two digits, and the longest
// format needs six bytes of b with its terminator.
std::string hex(const std::string &s, const char *fmt) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, fmt, c);
        out += b;
    }
    return out;
}

// The user name and password never reach the log, at any level, also when an
// exchange fails and is retried.
TEST_F(MqttTest, SecretsNeverLogged) {
    const std::string user = "usr-Zq81x", pass = "pw-Kx93mQ";
    g_lines.clear();
    idebug_set_log_level(4);
    idebug_set_log_cb(capture);
    ASSERT_EQ(MQTT_Set_Username(kSn, user.c_str()), 0);
    ASSERT_EQ(MQTT_Set_Passwd(kSn, pass.c_str()), 0);
    char out[VK_MQTT_TEXT_SIZE];
    ASSERT_EQ(MQTT_Get_Username(kSn, out), 0);
    ASSERT_EQ(MQTT_Get_Passwd(kSn, out), 0);
    EXPECT_EQ(std::string(out), pass);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        // Spoils one reply so that the next call goes through the failure and retry path, where a
        // log line about the bad exchange could give away the payload.
        board.faults().once(vksim::FaultKind::BadCrc);
    }
    ASSERT_EQ(MQTT_Set_Passwd(kSn, pass.c_str()), 0);  // retried once, logged at level 4
    // The callback is removed and the level put back before the lines are examined, so logging
    // from later tests doesn't end up in g_lines.
    idebug_set_log_cb(nullptr);
    idebug_set_log_level(0);
    std::lock_guard<std::mutex> g(g_lines_mu);
    EXPECT_FALSE(g_lines.empty());  // the capture works: the retry was logged
    for (const auto &line : g_lines) {
        for (const std::string &secret : {user, pass}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
            for (const char *fmt : {"%02x", "%02X", "%02x ", "%02X ", "0x%02x ", "0x%02X "}) {
                const std::string h = hex(secret, fmt);
                // Drops the trailing separator when the format ends in a space, so that "41 42 "
                // is searched as "41 42". Otherwise a dump ending right after the last byte would
                // not match and a leak would go unnoticed.
                EXPECT_EQ(line.find(h.substr(0, h.size() - (fmt[std::strlen(fmt) - 1] == ' '))),
                          std::string::npos)
                    << line;
            }
        }
    }
}

}  // namespace

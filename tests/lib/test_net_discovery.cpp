// Discovery replies, the scan-subnet list, adding by address and the busy
// query's choice of answers; no broadcast is sent here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "test_net_fixture.h"

using nettest::with_record;

namespace {

// Feeds hand-written JSON replies to netdev_get_info and then reads the resulting device record
// back, so parsing, limits and defaults are checked without a socket. The fixture initialises the
// network module before each of its tests and drops the network records afterwards; the tests that
// count records depend on that clean start. The subnet tests work on a list held inside the
// library instead and clear it with a null pointer when they finish. The busy query alone
// exchanges real datagrams, over loopback, and the last test loads the library at run time.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override { netdev_module_init(); }
    void TearDown() override { nettest::drop_net_records(); }

    // Registers a reply text for code 0x21 from 10.213.7.50.
    int reply(const std::string &json, int32_t *sn = nullptr) {
        // netdev_get_info is called with the registry lock held. The lock ends with this method,
        // so with_record can take it again afterwards.
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        int32_t got = 0;
        int rc = netdev_get_info(json.data(), json.size(), 0x0AD50732u, 0x21, &got);
        if (sn != nullptr) *sn = got;
        return rc;
    }
    // The code byte must stay the same 0x21 that reply() passes, or the replies built with this
    // would fail the check.
    static std::string cc(int32_t sn) { return std::to_string(vksim::sim_check_code(0x21, sn)); }
};

}  // namespace

TEST_F(Discovery, ReplyFieldsAreStoredWithTheirLimitsAndDefaults) {
    const std::string j =
        "{\"sn\":4711,\"model\":\"ABCDEFGHIJKLMNOPQRST\",\"sw\":\"4.7.1\",\"hw\":\"1.0\","
        "\"busy\":\"1\",\"peer\":\"p\",\"cc\":" +
        cc(4711) + "}";
    int32_t sn = 0;
    ASSERT_EQ(reply(j, &sn), 0);
    EXPECT_EQ(sn, 4711);
    // with_record returns false when no record has this serial number, so the outer assertion
    // catches a missing record, whose inner checks would otherwise be skipped silently.
    ASSERT_TRUE(with_record(4711, [](vk_device_t *d) {
        EXPECT_EQ(d->type, VK_DEV_NET);
        EXPECT_EQ(d->net.port, 5588);                  // no "port"
        EXPECT_EQ(d->net.hb_timeout_ms, 0);            // no "hbt"
        EXPECT_STREQ(d->net.model, "ABCDEFGHIJKLMN");  // 14 characters
        EXPECT_EQ(d->net.busy, 0);                     // "busy" as a string is not a number
        EXPECT_STREQ(d->net.busy_peer, "");
        EXPECT_EQ(d->net.sock, VK_INVALID_SOCKET);
        const uint8_t ip[4] = {10, 213, 7, 50};  // the sender, not the JSON
        EXPECT_EQ(std::memcmp(d->net.ip, ip, 4), 0);
    }));
}

TEST_F(Discovery, OutOfRangeFieldsAreRefusedOrDefaulted) {
    // Each row has its own serial number, so every row leaves a separate record and the count at
    // the end can be checked. "hbt" is in seconds and stored as milliseconds: 3 becomes 3000,
    // while 4294968 would give 4294968000, just above the 32-bit limit of 4294967296, and falls
    // back to 0.
    struct Case {
        const char *fields;
        int32_t sn;
        int rc;
        int port;
        int hbt_ms;
    } cases[] = {
        {"\"port\":70000", 11, 0, 5588, 0},
        {"\"port\":-1", 12, 0, 5588, 0},
        {"\"port\":0", 13, 0, 5588, 0},
        {"\"port\":1.5", 14, 0, 5588, 0},
        {"\"port\":5500", 15, 0, 5500, 0},
        {"\"hbt\":3", 16, 0, 5588, 3000},
        {"\"hbt\":-3", 17, 0, 5588, 0},
        {"\"hbt\":4294968", 18, 0, 5588, 0},  // would overflow as milliseconds
        {"\"hbt\":1e300", 19, 0, 5588, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string j =
            "{\"sn\":" + std::to_string(c.sn) + "," + c.fields + ",\"cc\":" + cc(c.sn) + "}";
        ASSERT_EQ(reply(j), c.rc);
        ASSERT_TRUE(with_record(c.sn, [&](vk_device_t *d) {
            EXPECT_EQ(d->net.port, c.port);
            EXPECT_EQ(d->net.hb_timeout_ms, c.hbt_ms);
        }));
    }
    // A serial number that does not fit 32 bits is refused: no record.
    for (const char *sn : {"4294967297", "-2147483649", "1.5", "1e20"}) {
        SCOPED_TRACE(sn);
        // Cut to 32 bits, 4294967297 would turn into the valid-looking serial number 1. The
        // expected result is the parameter error, not the check code error, although the "cc" of 0
        // is not computed for these numbers.
        EXPECT_EQ(reply(std::string("{\"sn\":") + sn + ",\"cc\":0}"), VK_ERR_PARAM);
    }
    int32_t all[VK_MAX_DEVICES];
    // The nine rows of the table were registered and the four refused serial numbers added
    // nothing.
    EXPECT_EQ(vk_list_get_all_sn(all, VK_DEV_NET), 9);
}

TEST_F(Discovery, WrongCheckCodeOrNonJsonRegistersNothing) {
    const int good = vksim::sim_check_code(0x21, 99);
    // Adding one and masking gives a different value that is still a byte, even for 255, which
    // becomes 0.
    EXPECT_EQ(reply("{\"sn\":99,\"cc\":" + std::to_string((good + 1) & 0xFF) + "}"),
              VK_ERR_NET_CHECK);
    // A missing "cc" counts as 0, so this reply passes only if the right code happens to be 0. The
    // final count allows for that case too.
    EXPECT_EQ(reply("{\"sn\":99}"), good == 0 ? 0 : VK_ERR_NET_CHECK);
    EXPECT_EQ(reply("not json"), VK_ERR_NET_JSON);
    EXPECT_EQ(reply("[1,2]"), VK_ERR_NET_JSON);
    // The text ends at its first zero byte.
    std::string z = "{\"sn\":99,\"cc\":" + std::to_string(good) + "}";
    // reply() passes the string's full size, so the zero byte and the text after it lie within the
    // length given to the parser.
    z.push_back('\0');
    z += "garbage";
    EXPECT_EQ(reply(z), 0);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), good == 0 ? 2 : 1);
}

TEST_F(Discovery, CheckCodeDependsOnCodeByteAndSerialNumber) {
    // The library and the simulated boards compute it independently.
    int differs_code = 0, differs_sn = 0;
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(netdev_check_code(static_cast<uint8_t>(code), 123456),
                  vksim::sim_check_code(static_cast<uint8_t>(code), 123456));
        differs_code +=
            netdev_check_code(static_cast<uint8_t>(code), 123456) != netdev_check_code(0, 123456);
        differs_sn += netdev_check_code(static_cast<uint8_t>(code), 123456) !=
                      netdev_check_code(static_cast<uint8_t>(code), 123457);
    }
    // Code 0 is compared with itself, so at most 255 can differ here. The threshold leaves room
    // for chance collisions between check codes.
    EXPECT_GT(differs_code, 200);
    EXPECT_GT(differs_sn, 200);
}

TEST(ScanSubnet, EntriesAreSplitTrimmedAndLimited) {
    char list[VK_NET_SUBNET_MAX][VK_NET_SUBNET_LEN];
    // Semicolon, comma and line breaks all separate entries, blanks around an entry are removed,
    // and the empty pieces at the end do not count.
    NetDevice_SetScanSubnet(" 192.168.2 ;10.0.0.5\r\n,,");
    ASSERT_EQ(netdev_scan_subnets(list), 2);
    EXPECT_STREQ(list[0], "192.168.2");
    EXPECT_STREQ(list[1], "10.0.0.5");

    // Of nine entries the first eight are kept and "i" is dropped.
    NetDevice_SetScanSubnet("a,b,c,d,e,f,g,h,i");
    ASSERT_EQ(netdev_scan_subnets(list), 8);
    EXPECT_STREQ(list[7], "h");

    const std::string forty(40, '7');
    NetDevice_SetScanSubnet(forty.c_str());
    ASSERT_EQ(netdev_scan_subnets(list), 1);
    // An overlong entry is cut to 31 characters, not refused.
    EXPECT_EQ(std::string(list[0]), forty.substr(0, 31));

    NetDevice_SetScanSubnet(nullptr);
    EXPECT_EQ(netdev_scan_subnets(list), 0);
}

// Replacing the list while another thread reads it (as a scan does) is safe
// and every read sees a whole list (run under ThreadSanitizer).
TEST(ScanSubnet, ReplacingWhileReadIsSafe) {
    // Set before the writer starts, since an empty list would give a count of 0 and fail the first
    // read.
    NetDevice_SetScanSubnet("192.168.7.7");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            NetDevice_SetScanSubnet(i % 2 ? "10.1.1,10.1.2" : "192.168.7.7");
    });
    char list[VK_NET_SUBNET_MAX][VK_NET_SUBNET_LEN];
    for (int i = 0; i < 20000; ++i) {
        int n = netdev_scan_subnets(list);
        // The two lists differ in length and content, so a count from one with text from the other
        // would show up here.
        if (n == 2) {
            ASSERT_STREQ(list[1], "10.1.2");
        } else {
            ASSERT_EQ(n, 1);
            ASSERT_STREQ(list[0], "192.168.7.7");
        }
    }
    stop = true;
    // The writer must have ended before the list is cleared, or it could fill it again for later
    // tests.
    writer.join();
    NetDevice_SetScanSubnet(nullptr);
}

TEST_F(Discovery, AddWithIpAcceptsOnlyDottedAddresses) {
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"10.1.2.3", 0},
        {"255.255.255.254", 0},
        {"0.0.0.0", VK_ERR_PARAM},
        {"", VK_ERR_PARAM},
        {"abc", VK_ERR_PARAM},
        {"10.1.2", VK_ERR_PARAM},
        {"10.1.2.3.4", VK_ERR_PARAM},
        {"256.1.1.1", VK_ERR_PARAM},
        {"10.1.2.3 ", VK_ERR_PARAM},
        {"-1.2.3.4", VK_ERR_PARAM},
        {"1..2.3", VK_ERR_PARAM},
        {"0001.2.3.4", VK_ERR_PARAM},
    };
    int added = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The -1 tells the two outcomes apart: success writes 0, a refusal leaves the variable
        // untouched.
        int32_t sn = -1;
        EXPECT_EQ(NetDevice_AddWithIp(c.text, &sn), c.rc);
        if (c.rc == 0) {
            ++added;
            EXPECT_EQ(sn, 0);
        } else {
            EXPECT_EQ(sn, -1);
        }
    }
    int32_t sn = 0;
    EXPECT_EQ(NetDevice_AddWithIp(nullptr, &sn), VK_ERR_PARAM);
    EXPECT_EQ(NetDevice_AddWithIp("10.1.2.3", nullptr), VK_ERR_PARAM);
    // Both accepted addresses have serial number 0 and still count as two records; neither
    // replaces the other.
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), added);
    ASSERT_TRUE(with_record(0, [](vk_device_t *d) {  // the newest: 255.255.255.254
        // An address added by hand gets port 5500, unlike a discovery reply without "port", which
        // gets 5588.
        EXPECT_EQ(d->net.port, 5500);
        EXPECT_EQ(d->net.hb_timeout_ms, 0);
        EXPECT_EQ(d->net.ip[0], 255);
        EXPECT_EQ(d->net.ip[3], 254);
    }));
}

// The busy query believes only the queried board: its address and port and a
// check code for this query's code byte.
TEST_F(Discovery, BusyQueryIgnoresAnswersFromElsewhereOrWithoutCheckCode) {
    const std::string board_ip = nettest::random_loopback();
    std::string rogue_ip = nettest::random_loopback();
    const int32_t kSn = 5150;
    ASSERT_EQ(nettest::register_board(kSn, board_ip, 5500, 0), 0);

    auto udp = [](const std::string &ip, uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        // The one-second limit lets the responder thread end, and the join return, even if no
        // query arrives.
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        return fd;
    };
    const int listener = udp(board_ip, 5588);
    const int rogue = udp(rogue_ip, 5588);
    // Port 0 lets the system choose a free port, giving the board's address with a wrong source
    // port.
    const int other_port = udp(board_ip, 0);

    enum Mode { FromRogue, FromOtherPort, BadCheckCode, Genuine };
    auto run = [&](Mode mode) {
        std::thread responder([&] {
            uint8_t req[64];
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            ssize_t n =
                ::recvfrom(listener, req, sizeof(req), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            // The length is checked before byte 17, the query's code byte, is read from the
            // request.
            if (n != NETDEV_DISCOVERY_LEN) return;
            uint8_t cc = vksim::sim_check_code(req[17], kSn);
            // XOR with a non-zero value changes the code whatever it was.
            if (mode == BadCheckCode) cc = static_cast<uint8_t>(cc ^ 0x5A);
            const std::string j = "{\"sn\":" + std::to_string(kSn) +
                                  ",\"busy\":1,\"peer\":\"x\",\"cc\":" + std::to_string(cc) + "}";
            // The sending socket decides which source address and port the library sees; the text
            // is the same for all modes but the bad check code.
            const int via = mode == FromRogue       ? rogue
                            : mode == FromOtherPort ? other_port
                                                    : listener;
            ::sendto(via, j.data(), j.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        });
        // The listener is already bound, so a query sent before the responder thread runs waits in
        // its queue.
        netdev_query_busy(kSn);
        responder.join();
        int32_t busy = -1;
        EXPECT_EQ(NetDevice_GetBroadcastInfo(kSn, nullptr, nullptr, &busy, nullptr), 0);
        return busy;
    };
    EXPECT_EQ(run(FromRogue), 0);
    EXPECT_EQ(run(FromOtherPort), 0);
    EXPECT_EQ(run(BadCheckCode), 0);
    // A busy value of 0 would also result if no answer ever arrived; this run shows that the
    // exchange works and that the three before it were refused for their source or code.
    EXPECT_EQ(run(Genuine), 1);
    ::close(listener);
    ::close(rogue);
    ::close(other_port);
}

// The library hands out Debian's cJSON unchanged: a program that loads it by
// path finds the cJSON functions through the library's own handle.
TEST(CJsonExport, CJsonFunctionsAreFoundThroughTheLibraryHandle) {
    // RTLD_LOCAL keeps the symbols out of the global scope, so the look-ups have to go through
    // this handle. RTLD_NOW makes an unresolved function fail here and not at a later call.
    void *h = dlopen(VK_TEST_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using ParseFn = void *(*)(const char *);
    using DeleteFn = void (*)(void *);
    using SizeFn = int (*)(const void *);
    auto parse = reinterpret_cast<ParseFn>(dlsym(h, "cJSON_Parse"));
    auto del = reinterpret_cast<DeleteFn>(dlsym(h, "cJSON_Delete"));
    auto size = reinterpret_cast<SizeFn>(dlsym(h, "cJSON_GetArraySize"));
    ASSERT_NE(parse, nullptr);
    ASSERT_NE(del, nullptr);
    ASSERT_NE(size, nullptr);
    void *j = parse("[1,2,3]");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(size(j), 3);
    // The function pointers are valid only while the library is loaded, so the parsed tree is
    // freed before dlclose.
    del(j);
    EXPECT_NE(dlsym(h, "NetDevice_Scan"), nullptr);
    dlclose(h);
}

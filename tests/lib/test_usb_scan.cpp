// USB scan, busy entries and counted open/close, against simulated boards on
// the stand-in USB bus.
#include "test_usb_fixture.h"

namespace {

using usbtest::FakeSysfs;
using usbtest::LogCapture;
using usbtest::UsbFixture;

using UsbScan = UsbFixture;

TEST_F(UsbScan, RegistersBoardsSortedAndIgnoresForeignDevices) {
    // Endpoints, packet size and number of configurations all differ from the default board, so
    // the record checks below show that they are read from the descriptors and not assumed.
    vkusb::DeviceSpec other_ep;
    other_ep.in_ep = 0x82;
    other_ep.out_ep = 0x02;
    other_ep.max_packet = 0x1840;  // high-bandwidth bits above the packet size
    other_ep.configs = 2;
    const int no_text = add_board(5);
    vkusb::script(no_text, [](vkusb::Script &s) { s.string_error = true; });
    add_board(3, other_ep);
    const int unreadable = add_board(4);  // its device descriptor cannot be read: skipped
    // Without a device descriptor the board cannot be recognised, so the scan must pass it by
    // before any open; the open counter is checked for that below.
    vkusb::script(unreadable, [](vkusb::Script &s) { s.descriptor_error = true; });
    vkusb::DeviceSpec foreign;  // same vendor, another product
    foreign.pid = 0x5740;
    foreign.sn_word = 99;
    const int foreign_id = add_raw(foreign);
    vkusb::DeviceSpec neg;  // a serial number with bit 31 set reads as a negative int32
    neg.sn_word = 0x80000001u;
    add_raw(neg);

    int rc = 0;
    const auto sns = scan(&rc);
    ASSERT_EQ(rc, 3);
    // The order is by signed value, not by order of adding: 0x80000001 reads as -2147483647 and
    // comes first, then 3 and 5.
    EXPECT_EQ(sns, (std::vector<int32_t>{INT32_MIN + 1, 3, 5}));

    EXPECT_EQ(vkusb::counters(foreign_id).opens, 0) << "a foreign device was opened";
    EXPECT_EQ(vkusb::counters(unreadable).opens, 0);
    EXPECT_EQ(UsbDevice_IsBusy(3), 0);
    EXPECT_EQ(UsbDevice_IsBusy(99), VK_ERR_NOT_FOUND);

    // Held to the end of the test, because the record pointers below belong to the shared registry
    // and are read field by field.
    std::lock_guard<std::mutex> g(vk_registry_lock());
    vk_device_t *r3 = vk_list_get_handle(3);
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(r3->type, VK_DEV_USB);
    EXPECT_EQ(r3->usb.in_ep, 0x82);
    EXPECT_EQ(r3->usb.out_ep, 0x02);
    // 0x1840 has bits 12, 11 and 6 set. Only the low 11 bits give the packet size, which leaves
    // 0x40, or 64 bytes.
    EXPECT_EQ(r3->usb.max_packet, 0x40);
    EXPECT_STREQ(r3->usb.sn_text, "0123ABCD_VK2410_3");
    EXPECT_EQ(r3->usb.handle, nullptr) << "the scan leaves boards closed";
    EXPECT_EQ(r3->usb.open_count, 0);
    vk_device_t *r5 = vk_list_get_handle(5);
    ASSERT_NE(r5, nullptr);
    EXPECT_EQ(r5->usb.in_ep, 0x81);
    EXPECT_EQ(r5->usb.out_ep, 0x01);
    EXPECT_EQ(r5->usb.max_packet, 64);
    EXPECT_STREQ(r5->usb.sn_text, "") << "its serial-number string could not be read";
}

TEST_F(UsbScan, ArgumentsAndConstants) {
    EXPECT_EQ(UsbDevice_Scan(nullptr), VK_ERR_PARAM);
    // 1155 is 0x0483 and 31000 is 0x7918, the decimal forms of the USB ids.
    EXPECT_EQ(UsbDevice_GetVid(), 1155);
    EXPECT_EQ(UsbDevice_GetPid(), 31000);
    add_board(11);
    ASSERT_EQ(scan().size(), 1u);
    char model[VK_USB_MODEL_LEN] = "junk";
    EXPECT_EQ(UsbDevice_GetModel(11, model), 0);
    EXPECT_STREQ(model, "") << "only busy entries carry a model";
    EXPECT_EQ(UsbDevice_GetModel(11, nullptr), VK_ERR_PARAM);
    // Filled again so that the check after the call proves the buffer is emptied even when the
    // serial number is unknown.
    std::strcpy(model, "junk");
    EXPECT_EQ(UsbDevice_GetModel(12, model), VK_ERR_NOT_FOUND);
    EXPECT_STREQ(model, "");
    EXPECT_EQ(UsbDevice_Open(12), VK_ERR_NOT_FOUND);
    EXPECT_EQ(UsbDevice_Close(12), VK_ERR_NOT_FOUND);
}

TEST_F(UsbScan, StalledSerialNumberRequestIsRetriedOnce) {
    const int id = add_board(21);
    // Scripted results are used up one per request: the first serial-number request stalls and the
    // one after the reopen gets the normal answer. Hence two opens and two requests below.
    vkusb::script(id, [](vkusb::Script &s) { s.sn_results = {LIBUSB_ERROR_PIPE}; });
    EXPECT_EQ(scan(), (std::vector<int32_t>{21}));
    EXPECT_EQ(LogCapture::count("read sn stalled, reopen and retry", 2), 1);
    EXPECT_EQ(vkusb::counters(id).opens, 2);
    EXPECT_EQ(vkusb::counters(id).sn_requests, 2);

    // A second stall is not retried again: the scan fails and keeps nothing.
    vkusb::remove_device(id);
    // A new board, so its counters start from nothing and show only what the doubly stalled scan
    // leaves behind.
    const int id2 = add_board(22);
    vkusb::script(id2, [](vkusb::Script &s) {
        s.sn_results = {LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE};
    });
    int rc = 0;
    scan(&rc);
    EXPECT_EQ(rc, VK_ERR_USB + LIBUSB_ERROR_PIPE);
    EXPECT_EQ(record(22), nullptr);
    EXPECT_EQ(vkusb::counters(id2).refs, 0);
    EXPECT_EQ(vkusb::counters(id2).open_handles, 0);
    EXPECT_EQ(vkusb::counters(id2).claimed, 0);
}

// Each failure ends the scan with its code; the failing board leaves nothing
// behind, and boards registered before it stay. A board that went away (no
// device) is left out instead and the scan counts the others.
TEST_F(UsbScan, FailurePathsGiveBackEverything) {
    struct Case {
        const char *name;
        std::function<void(vkusb::Script &)> edit;
        // What the scan returns with board 31 also on the bus: 1 means that board 32 was left out
        // and 31 counted, a negative value is the code that ended the scan.
        int rc;
    } cases[] = {
        {"open: no device", [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_NO_DEVICE}; }, 1},
        {"open: i/o", [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_IO}; },
         VK_ERR_USB + LIBUSB_ERROR_IO},
        {"claim fails twice",
         [](vkusb::Script &s) {
             // Two entries, so that a second try at the claim fails as well.
             s.claim_results = {LIBUSB_ERROR_NOT_FOUND, LIBUSB_ERROR_NOT_FOUND};
         },
         VK_ERR_USB + LIBUSB_ERROR_NOT_FOUND},
        {"serial number: time-out", [](vkusb::Script &s) { s.sn_results = {LIBUSB_ERROR_TIMEOUT}; },
         VK_ERR_USB_TIMEOUT},
        {"serial number: 2 of 4 bytes", [](vkusb::Script &s) { s.sn_results = {2}; },
         VK_ERR_RECEIVE},
        {"serial number: no bytes", [](vkusb::Script &s) { s.sn_results = {0}; }, VK_ERR_RECEIVE},
        {"stall, then the reopen fails",
         [](vkusb::Script &s) {
             s.sn_results = {LIBUSB_ERROR_PIPE};
             // The leading 0 lets the first open succeed; the second entry then meets the reopen
             // that follows the stall.
             s.open_results = {0, LIBUSB_ERROR_NO_DEVICE};
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bus is emptied first, then scanned, which drops the closed records of the previous
        // case. Otherwise an old record of board 31 could satisfy the check below.
        vkusb::reset();
        ids_.clear();
        rescan();
        add_board(31);                  // scanned first: stays registered
        const int bad = add_board(32);  // fails
        vkusb::script(bad, c.edit);
        int rc = 0;
        scan(&rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_NE(record(31), nullptr);
        EXPECT_EQ(record(32), nullptr);
        // References, handles, claims and configuration descriptors must each be back at zero,
        // whichever step failed.
        const vkusb::Counters k = vkusb::counters(bad);
        EXPECT_EQ(k.refs, 0);
        EXPECT_EQ(k.open_handles, 0);
        EXPECT_EQ(k.claimed, 0);
        EXPECT_EQ(k.config_descs, 0);
        EXPECT_EQ(vkusb::device_lists_outstanding(), 0);
    }
}

TEST_F(UsbScan, BoardWithoutPermissionIsLeftOutWithAdvice) {
    const int denied = add_board(41);
    // Refused boards do not end the scan: it counts only board 42, and the log explains the
    // refusal once and names udev as the place to look.
    vkusb::script(denied, [](vkusb::Script &s) { s.open_denied = true; });
    add_board(42);
    int rc = 0;
    EXPECT_EQ(scan(&rc), (std::vector<int32_t>{42}));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(LogCapture::count("permission denied", 1), 1);
    EXPECT_EQ(LogCapture::count("udev", 1), 1);
    EXPECT_EQ(vkusb::counters(denied).refs, 0);
}

TEST_F(UsbScan, ScanWritesAtMostMaxDevices) {
    // More boards than the array holds, spread over buses of 126 addresses.
    const int total = VK_MAX_DEVICES + 20;
    for (int i = 0; i < total; ++i) {
        vkusb::DeviceSpec s;
        // 120 boards per bus stay below the address limit. With 276 boards, buses 2 and 3 take 120
        // each and bus 4 the last 36.
        s.bus = static_cast<uint8_t>(2 + i / 120);
        s.sn_word = static_cast<uint32_t>(1000 + i);
        add_raw(s);
    }
    int rc = 0;
    const auto sns = scan(&rc);  // checks the entry after the last one is untouched
    ASSERT_EQ(rc, VK_MAX_DEVICES);
    EXPECT_TRUE(std::is_sorted(sns.begin(), sns.end()));
    // The lowest serial number is reported, so the cut-off falls on boards further up.
    EXPECT_EQ(sns.front(), 1000);
    EXPECT_EQ(LogCapture::count("only 256 reported"), 1);
    // With a null array the call gives the full number of records; with an array, as below, it
    // stops at VK_MAX_DEVICES and must leave the extra last entry alone.
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_USB), total);
    std::vector<int32_t> all(VK_MAX_DEVICES + 1, 0x5A5A5A5A);
    EXPECT_EQ(vk_list_get_all_sn(all.data(), VK_DEV_USB), VK_MAX_DEVICES);
    EXPECT_EQ(all[VK_MAX_DEVICES], 0x5A5A5A5A);
}

TEST_F(UsbScan, BusyBoardTakesTheSerialNumberOfItsText) {
    FakeSysfs sysfs;
    const int busy = add_board(12345678);
    // The board cannot be claimed, so its serial number cannot be asked for over USB. The scan has
    // to find it in the sysfs text, matched by bus and address.
    vkusb::script(busy, [](vkusb::Script &s) { s.held_elsewhere = true; });
    sysfs.add("usb1", 1, 1, "0000:00:14.0");  // the root hub
    sysfs.add("1-4", vkusb::bus_of(busy), vkusb::address_of(busy), "0123ABCD_VK2410_12345678");
    // An interface entry with the same bus and address as the board; its text must not be taken
    // for the board's.
    sysfs.add("1-4:1.0", vkusb::bus_of(busy), vkusb::address_of(busy), "decoy");
    // Same address on the next bus: matching by address alone could pick up serial number 777.
    sysfs.add("2-1", vkusb::bus_of(busy) + 1, vkusb::address_of(busy), "0123ABCD_VK9999_777");
    add_board(9);

    EXPECT_EQ(scan(), (std::vector<int32_t>{9, 12345678}));
    EXPECT_EQ(UsbDevice_IsBusy(12345678), 1);
    EXPECT_EQ(UsbDevice_IsBusy(9), 0);
    char model[VK_USB_MODEL_LEN] = {};
    EXPECT_EQ(UsbDevice_GetModel(12345678, model), 0);
    EXPECT_STREQ(model, "VK2410");
    EXPECT_EQ(UsbDevice_Open(12345678), VK_ERR_USB_BUSY);
    // A busy entry is registered but was never opened, so closing it succeeds with nothing to do.
    EXPECT_EQ(UsbDevice_Close(12345678), 0);
    EXPECT_EQ(LogCapture::count("USB interface busy, bus 1 address", 2), 1);
    EXPECT_EQ(vkusb::counters(busy).refs, 0) << "a busy entry keeps no device reference";

    // A command to a busy entry fails in its open operation, with no transfer.
    uint8_t reply[64];
    uint32_t n = 0;
    EXPECT_EQ(frame_transfer(12345678, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 200),
              VK_ERR_USB_BUSY);
    EXPECT_EQ(vkusb::counters(busy).bulk_out, 0);
}

TEST_F(UsbScan, BusyBoardsWithoutUsableTextGetRunningNumbers) {
    FakeSysfs sysfs;
    add_board(60);
    ASSERT_EQ(scan(), (std::vector<int32_t>{60}));
    // Held open so that its record survives the next scan and serial number 60 is already taken
    // when c's text is looked at.
    ASSERT_EQ(UsbDevice_Open(60), 0);
    const int a = add_board(51);
    const int b = add_board(52);
    const int c = add_board(53);
    vkusb::script(a, [](vkusb::Script &s) { s.held_elsewhere = true; });
    // This is used up by one open, unlike held_elsewhere, so b is scripted again before the second
    // scan.
    vkusb::script(b, [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_BUSY}; });
    vkusb::script(c, [](vkusb::Script &s) { s.held_elsewhere = true; });
    sysfs.add("1-2", vkusb::bus_of(a), vkusb::address_of(a), "not a board text");
    // c's text names serial number 60, which the open board already has.
    sysfs.add("1-3", vkusb::bus_of(c), vkusb::address_of(c), "0123ABCD_VK2410_60");

    // Numbers are handed out from -2000000000 downwards, one per busy board without a usable
    // serial number. Sorted by value, the last one given comes first.
    const std::vector<int32_t> want = {-2000000002, -2000000001, -2000000000, 60};
    EXPECT_EQ(scan(), want);
    vkusb::script(b, [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_BUSY}; });
    // Numbering starts afresh with each scan; carrying on from the last one would give -2000000003
    // here.
    EXPECT_EQ(scan(), want) << "the same numbers in the next scan";
    EXPECT_EQ(UsbDevice_IsBusy(-2000000000), 1);
    EXPECT_EQ(UsbDevice_Close(60), 0);
}

// The parser is called directly and needs no bus, so this test does without the fixture.
TEST(UsbBusyText, ParsesOnlyTheBoardsForm) {
    struct Case {
        const char *text;
        // Where this is false, only the refusal is checked; the model and serial number of that
        // row are not compared.
        bool ok;
        const char *model;
        int32_t sn;
    } cases[] = {
        {"0123ABCD_VK2410_12345678", true, "VK2410", 12345678},
        {"0123abcdEF_M1_2147483647", true, "M1", 2147483647},
        {"0123ABCD_VK2410_2147483648", false, "", 0},
        {"0123ABCD_VK2410_0", false, "", 0},
        {"0123ABC_VK2410_5", false, "", 0},             // 7 hex digits
        {"0123ABCD__5", false, "", 0},                  // empty model
        {"0123ABCD_ABCDEFGHIJKLMNOP_5", false, "", 0},  // 16-character model
        {"0123ABCD_VK-2410_5", false, "", 0},
        {"0123ABCD_VK2410_5x", false, "", 0},
        {"0123ABCD_VK2410_", false, "", 0},
        {"0123ABCD_VK2410", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Room for 15 characters and the terminator, so a 16-character model must be refused, not
        // cut. Serial numbers are bounded too: 2147483647 is the largest int32_t, and one more is
        // refused.
        char model[16] = "x";
        int32_t sn = -1;
        EXPECT_EQ(usbdev_parse_busy_path(c.text, model, &sn), c.ok);
        if (c.ok) {
            EXPECT_STREQ(model, c.model);
            EXPECT_EQ(sn, c.sn);
        }
    }
}

TEST_F(UsbScan, OpenAndCloseAreCounted) {
    const int id = add_board(70);
    ASSERT_EQ(scan().size(), 1u);
    // Drops the calls made by the scan, so the list read below covers only the two opens and two
    // closes.
    vkusb::clear_calls(id);
    ASSERT_EQ(UsbDevice_Open(70), 0);
    ASSERT_EQ(UsbDevice_Open(70), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 1);
    EXPECT_EQ(vkusb::counters(id).claimed, 1);
    EXPECT_EQ(UsbDevice_Close(70), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 1) << "one open is still counted";
    EXPECT_EQ(vkusb::counters(id).claimed, 1);
    EXPECT_EQ(UsbDevice_Close(70), 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 0);
    EXPECT_EQ(vkusb::counters(id).claimed, 0);
    // Each claim needs its release, counting the one made by the scan as well.
    EXPECT_EQ(vkusb::counters(id).releases, vkusb::counters(id).claims);
    const auto calls = vkusb::calls(id);
    ASSERT_GE(calls.size(), 2u);
    // The interface is released while the handle is still valid; the close must be the very last
    // call.
    EXPECT_EQ(calls[calls.size() - 2], "release 0");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(UsbDevice_Close(70), 0) << "closing a closed board is harmless";

    // A failed open undoes the count.
    vkusb::script(id, [](vkusb::Script &s) { s.open_results = {LIBUSB_ERROR_IO}; });
    // The scripted error meets this open. If the count stayed at 1, the record would pass for an
    // open board without having a handle.
    EXPECT_EQ(UsbDevice_Open(70), VK_ERR_USB + LIBUSB_ERROR_IO);
    EXPECT_EQ(record(70)->usb.open_count, 0);
    EXPECT_EQ(vkusb::counters(id).open_handles, 0);
}

TEST_F(UsbScan, RescanKeepsOpenBoardsAndRebuildsClosedOnes) {
    const int kept = add_board(80);
    const int rebuilt = add_board(81);
    ASSERT_EQ(scan().size(), 2u);
    ASSERT_EQ(UsbDevice_Open(80), 0);
    // The serial-number requests serve as the trace of a scan: a board whose record is kept is not
    // asked again, one whose record is rebuilt is asked once more.
    const long kept_sn_reqs = vkusb::counters(kept).sn_requests;
    const long rebuilt_sn_reqs = vkusb::counters(rebuilt).sn_requests;

    EXPECT_EQ(scan(), (std::vector<int32_t>{80, 81}));
    EXPECT_EQ(vkusb::counters(kept).sn_requests, kept_sn_reqs) << "the open board was not touched";
    EXPECT_EQ(vkusb::counters(rebuilt).sn_requests, rebuilt_sn_reqs + 1);
    EXPECT_EQ(record(80)->usb.open_count, 1);
    EXPECT_EQ(vkusb::counters(kept).open_handles, 1);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_USB), 2) << "no duplicate records";

    ASSERT_EQ(UsbDevice_Close(80), 0);
    // With the count back at zero, board 80 loses its exemption and is rebuilt like any closed
    // board, hence one more request.
    EXPECT_EQ(scan(), (std::vector<int32_t>{80, 81}));
    EXPECT_EQ(vkusb::counters(kept).sn_requests, kept_sn_reqs + 1) << "closed: built anew";
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_USB), 2);

    // An unplugged board vanishes at the next scan and its reference is dropped.
    vkusb::remove_device(rebuilt);
    // The scan is what notices the removal; dropping the old record also gives back its device
    // reference.
    EXPECT_EQ(scan(), (std::vector<int32_t>{80}));
    EXPECT_EQ(vkusb::counters(rebuilt).refs, 0);
}

TEST_F(UsbScan, KernelDriverIsDetachedBeforeTheClaim) {
    const int id = add_board(90);
    vkusb::script(id, [](vkusb::Script &s) { s.kernel_driver = true; });
    ASSERT_EQ(scan(), (std::vector<int32_t>{90}));
    const auto calls = vkusb::calls(id);
    // Gives the position of the first matching call, or calls.size() when there is none. The check
    // against n therefore comes first: it proves that the detach took place before the order is
    // compared.
    auto at = [&](const std::string &c) {
        return std::find(calls.begin(), calls.end(), c) - calls.begin();
    };
    const auto n = static_cast<long>(calls.size());
    ASSERT_LT(at("detach_kernel_driver 0"), n);
    EXPECT_LT(at("open"), at("auto_detach 1"));
    EXPECT_LT(at("auto_detach 1"), at("kernel_driver_active 0"));
    EXPECT_LT(at("kernel_driver_active 0"), at("detach_kernel_driver 0"));
    EXPECT_LT(at("detach_kernel_driver 0"), at("claim 0"));
    const int l1 = LogCapture::find("libusb_set_auto_detach_kernel_driver: 0");
    // Each search starts from the previous hit, so the three lines must appear in this order and
    // an earlier line cannot match.
    const int l2 = LogCapture::find("libusb_kernel_driver_active: 1", l1);
    const int l3 = LogCapture::find("libusb_detach_kernel_driver: 0", l2);
    EXPECT_GE(l1, 0);
    EXPECT_GT(l2, l1);
    EXPECT_GT(l3, l2);
    EXPECT_GE(LogCapture::count("usbdev_detach_kernel_driver_if_needed"), 3);

    // The same steps run when the board is opened later.
    vkusb::script(id, [](vkusb::Script &s) { s.kernel_driver = true; });
    // Cleared so that the detach and claim found below come from this open and not from the scan.
    vkusb::clear_calls(id);
    ASSERT_EQ(UsbDevice_Open(90), 0);
    const auto calls2 = vkusb::calls(id);
    const auto d = std::find(calls2.begin(), calls2.end(), "detach_kernel_driver 0");
    const auto c = std::find(calls2.begin(), calls2.end(), "claim 0");
    // The detach must come before the claim, and the claim must be present: a missing one would
    // sit at the end of the list.
    EXPECT_TRUE(d < c && c != calls2.end());
    EXPECT_EQ(UsbDevice_Close(90), 0);
}

}  // namespace

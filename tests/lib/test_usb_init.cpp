// libusb's initialisation is done once per process, at the first scan or open:
// this program checks it alone, before anything else initialised it.
#include <dlfcn.h>

#include "test_usb_fixture.h"

namespace {

TEST(UsbInit, FailedInitialisationIsReportedAndRetried) {
    vkusb::reset();
    vkusb::set_init_result(LIBUSB_ERROR_NO_MEM);
    std::vector<int32_t> sns(VK_MAX_DEVICES, 7);
    EXPECT_EQ(UsbDevice_Scan(sns.data()), VK_ERR_USB + LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(sns[0], 7) << "a failed scan writes nothing";
    EXPECT_EQ(vkusb::init_count(), 0);

    vkusb::set_init_result(0);
    vksim::Board board(3);
    const int id = vkusb::add_board(board);
    EXPECT_EQ(UsbDevice_Scan(sns.data()), 1);
    EXPECT_EQ(sns[0], 3);
    EXPECT_EQ(UsbDevice_Scan(sns.data()), 1);
    EXPECT_EQ(vkusb::init_count(), 1) << "initialised once, at the first successful try";

    // The library's log level reaches libusb, and libusb's lines come out
    // through the library's log.
    usbtest::LogCapture::start();  // level 4
    EXPECT_EQ(vkusb::log_level(), 4);
    vkusb::emit_log(LIBUSB_LOG_LEVEL_DEBUG, "libusb: debug [stand_in] bus line");
    EXPECT_EQ(usbtest::LogCapture::count("bus line", LIBUSB_LOG_LEVEL_DEBUG), 1);
    idebug_set_log_level(1);
    EXPECT_EQ(vkusb::log_level(), 1);
    vkusb::emit_log(LIBUSB_LOG_LEVEL_DEBUG, "libusb: debug [stand_in] filtered line");
    EXPECT_EQ(usbtest::LogCapture::count("filtered line"), 0);
    usbtest::LogCapture::stop();
    vkusb::remove_device(id);
    EXPECT_EQ(UsbDevice_Scan(sns.data()), 0);
    EXPECT_EQ(vkusb::totals().refs, 0);
}

}  // namespace

namespace {

// Every libusb call the shared library makes is answered by the stand-in, so
// no test ever reaches the system's libusb (or a real bus).
TEST(UsbStandIn, ProvidesEveryLibusbCallOfTheLibrary) {
    const std::string cmd = std::string("nm -D --undefined-only '") + VK_TEST_LIB_PATH + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    char line[512];
    int seen = 0;
    while (std::fgets(line, sizeof line, p.get()) != nullptr) {
        const char *name = std::strstr(line, "libusb_");
        if (name == nullptr) continue;
        std::string sym(name);
        sym.erase(sym.find_last_not_of(" \r\n") + 1);
        ++seen;
        void *addr = dlsym(RTLD_DEFAULT, sym.c_str());
        ASSERT_NE(addr, nullptr) << sym << " is missing from the stand-in";
        Dl_info info{};
        ASSERT_NE(dladdr(addr, &info), 0) << sym;
        EXPECT_NE(std::string(info.dli_fname).find("standin"), std::string::npos)
            << sym << " comes from " << info.dli_fname;
    }
    EXPECT_GE(seen, 12) << "the library should call libusb";
}

}  // namespace

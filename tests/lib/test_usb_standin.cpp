// The stand-in libusb against what a real bus does for the calls the library
// makes: a bulk IN transfer takes packets until a short one, a full buffer or
// the time-out; a packet that does not fit overflows.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <vector>

#include "vkusb.h"

namespace {

struct Bus : ::testing::Test {
    libusb_context *ctx = nullptr;
    libusb_device **list = nullptr;
    libusb_device_handle *h = nullptr;
    size_t reply_len = 0;
    int id = 0;

    void SetUp() override {
        vkusb::reset();
        vkusb::DeviceSpec spec;
        spec.sn_word = 4711;
        spec.handler = [this](const uint8_t *, size_t) {
            vkusb::Reply r;
            for (size_t i = 0; i < reply_len; ++i) r.bytes.push_back(static_cast<uint8_t>(i));
            return r;
        };
        id = vkusb::add_device(spec);
        ASSERT_EQ(libusb_init(&ctx), 0);
        const ssize_t n = libusb_get_device_list(ctx, &list);
        ASSERT_GT(n, 0);
        for (ssize_t i = 0; i < n && h == nullptr; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == 0x0483) {
                ASSERT_EQ(libusb_open(list[i], &h), 0);
            }
        }
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(libusb_claim_interface(h, 0), 0);
    }
    void TearDown() override {
        if (h != nullptr) {
            libusb_release_interface(h, 0);
            libusb_close(h);
        }
        if (list != nullptr) libusb_free_device_list(list, 1);
        if (ctx != nullptr) libusb_exit(ctx);
        EXPECT_EQ(vkusb::totals().misuse, 0);
        vkusb::reset();
    }
    // One request out, then one bulk IN transfer into `cap` bytes.
    int in(int cap, int *got, int timeout_ms = 30) {
        unsigned char buf[512];
        *got = -1;
        return libusb_bulk_transfer(h, 0x81, buf, cap, got, static_cast<unsigned>(timeout_ms));
    }
    void request() {
        unsigned char req[16] = {0xFA, 0xFB};
        int sent = 0;
        ASSERT_EQ(libusb_bulk_transfer(h, 0x01, req, sizeof req, &sent, 100), 0);
    }
};

TEST_F(Bus, BulkInTakesPacketsUntilShortFullOrOverflow) {
    struct Case {
        const char *name;
        size_t reply;
        bool zlp;
        int cap;
        int rc, got;            // the first transfer
        int next_rc, next_got;  // the one after it, with room to spare
    } cases[] = {
        {"short last packet", 70, true, 200, 0, 70, LIBUSB_ERROR_TIMEOUT, 0},
        {"packet overflows, the reply is lost", 200, true, 100, LIBUSB_ERROR_OVERFLOW, 64,
         LIBUSB_ERROR_TIMEOUT, 0},
        {"buffer full on a packet boundary", 200, true, 128, 0, 128, 0, 72},
        {"full packets fill the buffer, zero-length packet waits", 128, true, 128, 0, 128, 0, 0},
        {"full packets fill the buffer, no zero-length packet", 128, false, 128, 0, 128,
         LIBUSB_ERROR_TIMEOUT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vkusb::script(id, [&](vkusb::Script &s) { s.zlp = c.zlp; });
        reply_len = c.reply;
        request();
        int got = 0;
        EXPECT_EQ(in(c.cap, &got), c.rc);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(in(300, &got), c.next_rc);
        EXPECT_EQ(got, c.next_got);
    }
}

}  // namespace

// What callers can make the registry and the stores tied to it hold: adding
// an address twice, adding a serial port whose board another transport
// already holds, and UART reads of boards that are not (or no longer)
// registered.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "SerialPortDev.h"
#include "sim_serial.h"
#include "test_net_fixture.h"

namespace {

int count_of(int type, int32_t sn) {
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    const int n = vk_list_get_sn(nullptr, 0, type);
    std::vector<int32_t> sns(static_cast<size_t>(n));
    vk_list_get_sn(sns.data(), n, type);
    return static_cast<int>(std::count(sns.begin(), sns.end(), sn));
}

std::string ip_of(int32_t sn) {
    char ip[16] = {};
    if (Device_GetIP(sn, ip) != 0) return "-";
    return ip;
}

class RegistryGrowth : public ::testing::Test {
  protected:
    void TearDown() override {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
        vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
    }
};

}  // namespace

// An address already registered keeps its one record: adding it again (by
// either export) answers with that record's serial number and makes it the
// newest, so serial number 0 names the address added last. (Before: a new
// record per call, so repeated adds grew the registry without bound.)
TEST_F(RegistryGrowth, AddingAnAddressAgainReusesItsRecord) {
    int32_t sn = -1;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(NetDevice_AddWithIp("10.9.8.7", &sn), 0);
    EXPECT_EQ(sn, 0);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 1);

    ASSERT_EQ(Device_Add("10.9.8.6", &sn), 0);
    EXPECT_EQ(ip_of(0), "10.9.8.6");
    ASSERT_EQ(Device_Add("10.9.8.7", &sn), 0);
    EXPECT_EQ(sn, 0);
    EXPECT_EQ(ip_of(0), "10.9.8.7");
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 2);

    // A board found by discovery at that address is the record reused.
    ASSERT_EQ(nettest::register_board(5555, "10.9.8.5", 5588, 0), 0);
    ASSERT_EQ(NetDevice_AddWithIp("10.9.8.5", &sn), 0);
    EXPECT_EQ(sn, 5555);
    ASSERT_TRUE(nettest::with_record(5555, [](vk_device_t *d) { EXPECT_EQ(d->net.port, 5588); }));
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 3);
}

// A serial board whose serial number a network board already holds is not
// added: the call fails and neither record changes. (Before: 0 and the
// number were returned, the port name was written into the network record,
// and the serial board was never registered.)
TEST_F(RegistryGrowth, SerialPortOfASerialNumberHeldByAnotherTransportIsAnError) {
    constexpr int32_t kSn = 0x0C0FFEE1;
    vksim::Board board(kSn, "VK2410");
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
    }
    vksim::SerialFront front(board);
    ASSERT_TRUE(front.ok());
    ASSERT_EQ(nettest::register_board(kSn, "10.9.8.4", 5588, 0), 0);

    for (auto add : {&CH343Dev_Add, &Device_Add}) {
        int32_t sn = -1;
        EXPECT_EQ(add(front.path().c_str(), &sn), VK_ERR_SERIAL_HELD);
        EXPECT_EQ(sn, -1);
    }
    EXPECT_EQ(count_of(VK_DEV_SERIAL, kSn), 0);
    EXPECT_EQ(count_of(VK_DEV_NET, kSn), 1);
    ASSERT_TRUE(nettest::with_record(kSn, [](vk_device_t *d) {
        EXPECT_EQ(d->type, VK_DEV_NET);
        EXPECT_STREQ(d->ser.port_name, "");
    }));

    // Once the network board is gone the serial board is added as usual.
    {
        std::lock_guard<std::mutex> vk(vk_registry_lock());
        vk_list_clear(VK_DEV_NET, NetDev_Del_CallBack);
    }
    int32_t sn = -1;
    EXPECT_EQ(CH343Dev_Add(front.path().c_str(), &sn), 0);
    EXPECT_EQ(sn, kSn);
    EXPECT_EQ(count_of(VK_DEV_SERIAL, kSn), 1);
}

// Reads of serial numbers that are not registered keep nothing. (Before:
// every one left a store behind, about 800 bytes each.)
TEST(UartStores, ReadsOfUnknownBoardsKeepNothing) {
    uint8_t buf[16];
    int32_t n = 0;
    ASSERT_EQ(UART_Read(0x7E000000, 0, buf, &n, sizeof buf), VK_ERR_NOT_FOUND);
    const size_t before = mallinfo2().uordblks;
    for (int32_t i = 0; i < 100000; ++i) {
        if (UART_Read(0x7E000001 + i, i & 3, buf, &n, sizeof buf) != VK_ERR_NOT_FOUND) FAIL() << i;
    }
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after > before ? after - before : 0, 1u << 20) << "bytes still allocated";
    EXPECT_EQ(UART_Clear(0x7E000001, 0), VK_ERR_NOT_FOUND);
}

// Bytes kept for a board go with its record: a board registered again (as a
// rescan does) starts with nothing kept. (Before: the old record's bytes were
// served to the new one.)
TEST(UartStores, KeptBytesGoWithTheRecord) {
    constexpr int32_t kSn = 0x0C0FFEE2;
    vksim::Board board(kSn);
    {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().uart_read_max = 4096;
    }
    ASSERT_NE(vksim::attach_inproc(board, VK_DEV_NET), nullptr);
    std::vector<uint8_t> data(300, 0x5A);
    ASSERT_EQ(UART_Write(kSn, 1, data.data(), 300), 0);
    uint8_t buf[100];
    int32_t n = 0;
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, sizeof buf), 0);
    ASSERT_EQ(n, 100);  // 200 kept
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, sizeof buf), 0);
    ASSERT_EQ(n, 100);  // served from what is kept, 100 left

    vksim::detach_inproc(kSn);
    EXPECT_EQ(UART_Read(kSn, 1, buf, &n, sizeof buf), VK_ERR_NOT_FOUND);
    ASSERT_NE(vksim::attach_inproc(board, VK_DEV_NET), nullptr);
    const uint8_t fresh[3] = {1, 2, 3};
    ASSERT_EQ(UART_Write(kSn, 1, fresh, 3), 0);
    ASSERT_EQ(UART_Read(kSn, 1, buf, &n, sizeof buf), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    vksim::detach_inproc(kSn);
}

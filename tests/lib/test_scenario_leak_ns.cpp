// The whole library in one process, for the leak check of the sanitizer build
// (LeakSanitizer runs at exit there): scan every transport, open each board,
// run every command family, close, scan again with the boards gone; then the
// shared object itself loaded, used and unloaded. At the end the registry is
// empty and the stand-in USB bus has every reference back.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "SerialPortDev.h"
#include "system_env.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

namespace {

class Scenario : public systest::AllTransports {
  protected:
    static std::vector<int32_t> device_scan(int *rc) {
        std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
        *rc = Device_Scan(sns.data());
        sns.resize(static_cast<size_t>(std::max(*rc, 0)));
        return sns;
    }
};

// Something from every command family; each must succeed against the board.
void every_command_family(int32_t sn, vksim::Board &board) {
    {
        std::lock_guard<std::mutex> g(board.mutex());
        vksim::I2cSlave eeprom;
        eeprom.addr_bytes = 1;
        eeprom.mem.assign(256, 0xFF);
        board.state().i2c_slaves[0x50] = eeprom;
        board.state().rffe_regs[3] = {};
    }
    char text[VK_MQTT_TEXT_SIZE] = {};
    int32_t v = 0;
    EXPECT_EQ(MISC_GetFwVersion(sn, text), 0);
    EXPECT_STREQ(text, "4.7.1");
    EXPECT_EQ(MISC_GetModel(sn, text), 0);
    EXPECT_EQ(IO_InitPin(sn, 3, 1, 0), 0);
    EXPECT_EQ(IO_WritePin(sn, 3, 1), 0);
    EXPECT_EQ(IO_ReadPin(sn, 3, &v), 0);
    EXPECT_EQ(Counter_Init(sn, 0, 0, 0, 0), 0);
    EXPECT_EQ(Counter_Start(sn, 0), 0);
    EXPECT_EQ(Counter_Read(sn, 0, &v), 0);
    EXPECT_EQ(PWM_Init(sn, 0, 1000, 500, 0, 0), 0);
    EXPECT_EQ(PWM_Start(sn, 0, 0), 0);
    EXPECT_EQ(PWM_Stop(sn, 0), 0);
    EXPECT_EQ(PwrOn_GetPortLevel(sn, &v), 0);
    EXPECT_EQ(ADC_Init(sn, 0, 1000), 0);
    EXPECT_EQ(ADC_Read(sn, 0, &v), 0);
    const int32_t wave[4] = {0, 1000, 2000, 3000};
    EXPECT_EQ(DAC_Init(sn, 0, 250, wave, 4), 0);
    EXPECT_EQ(DAC_Start(sn, 0), 0);
    EXPECT_EQ(DAC_Stop(sn, 0), 0);
    EXPECT_EQ(IIC_Init(sn, 0, 0, 7, 0, 100000, 1), 0);
    const int32_t wr[3] = {0x10, 0xAB, 0xCD};
    EXPECT_EQ(IIC_WriteBytes(sn, 0, 0x50, wr, 3, 100), 0);
    int32_t rd[2] = {};
    EXPECT_EQ(IIC_ReadBytes(sn, 0, 0x50, rd, 2, 100), 0);
    EXPECT_EQ(SPI_Init(sn, 0, 0, 1000000, 0, 0, 0), 0);
    const int32_t spi_out[4] = {1, 2, 3, 4};
    int32_t spi_in[4] = {};
    EXPECT_EQ(SPI_WriteReadBytes(sn, 0, spi_out, spi_in, 4, 4), 0);
    EXPECT_EQ(UART_Init(sn, 0, 115200, 8, 1, 0, 0), 0);
    const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(UART_Write(sn, 0, hello, 5), 0);
    uint8_t back[16] = {};
    int32_t count = 0;
    EXPECT_EQ(UART_Read(sn, 0, back, &count, sizeof back), 0);
    EXPECT_EQ(RFFE_Init(sn, 0, 26000000), 0);
    EXPECT_EQ(RFFE_Reg_Read(sn, 0, 3, 0x1D, &v), 0);
    EXPECT_EQ(MQTT_Set_Passwd(sn, "not-logged"), 0);
    EXPECT_EQ(MQTT_Get_ServerUrl(sn, text), 0);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t got[8] = {};
    EXPECT_EQ(UserData_Write(sn, 16, sizeof data, data), 0);
    EXPECT_EQ(UserData_Read(sn, 16, sizeof got, got), 0);
    EXPECT_EQ(std::memcmp(data, got, sizeof data), 0);
}

TEST_F(Scenario, ScanOpenEveryCommandCloseRescan) {
    add_board(5101);
    vksim::Board &usb_board = *boards_.back();
    systest::LanBoards lan({5102}, 1);  // with a heartbeat
    ASSERT_TRUE(lan.ok);
    systest::PtyBoard pty(5103);
    ASSERT_TRUE(pty.front.ok());
    ports_->set({pty.front.path()});

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int rc = 0;
        ASSERT_EQ(device_scan(&rc), (std::vector<int32_t>{5101, 5102, 5103}));
        for (auto [sn, board] : {std::pair<int32_t, vksim::Board *>{5101, &usb_board},
                                 {5102, lan.boards[0].get()},
                                 {5103, &pty.board}}) {
            SCOPED_TRACE(sn);
            ASSERT_EQ(Device_Open(sn), 0);
            every_command_family(sn, *board);
            EXPECT_EQ(Device_Close(sn), 0);
        }
    }

    // The boards go away; a scan finds nothing and drops every record.
    lan.front.stop();
    pty.front.stop();
    ports_->set({});
    for (int id : ids_) vkusb::remove_device(id);
    ids_.clear();
    int rc = -1;
    EXPECT_TRUE(device_scan(&rc).empty());
    EXPECT_EQ(rc, 0);
    for (int type : {VK_DEV_USB, VK_DEV_NET, VK_DEV_SERIAL})
        EXPECT_EQ(vk_list_get_all_sn(nullptr, type), 0) << "records of type " << type << " left";
}

// The shared object loaded at run time, used against boards on two transports
// and unloaded: its threads end and it leaves nothing behind.
TEST_F(Scenario, LoadUseUnload) {
    add_board(5201);
    systest::LanBoards lan({5202}, 1);
    ASSERT_TRUE(lan.ok);

    void *lib = dlopen(VK_TEST_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto sym = [&](const char *name) {
        void *p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    };
    auto scan = reinterpret_cast<int (*)(int32_t *)>(sym("Device_Scan"));
    auto open = reinterpret_cast<int (*)(int32_t)>(sym("Device_Open"));
    auto close = reinterpret_cast<int (*)(int32_t)>(sym("Device_Close"));
    auto fw = reinterpret_cast<int (*)(int32_t, char *)>(sym("MISC_GetFwVersion"));
    auto write_pin = reinterpret_cast<int (*)(int32_t, int, int)>(sym("IO_WritePin"));
    ASSERT_TRUE(scan && open && close && fw && write_pin);

    for (int round = 0; round < 2; ++round) {
        std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
        const int n = scan(sns.data());
        ASSERT_EQ(n, 2);
        sns.resize(2);
        EXPECT_EQ(sns, (std::vector<int32_t>{5201, 5202}));
        for (int32_t sn : sns) {
            ASSERT_EQ(open(sn), 0) << sn;
            char text[VK_TEXT_SIZE] = {};
            EXPECT_EQ(fw(sn, text), 0) << sn;
            EXPECT_STREQ(text, "4.7.1");
            EXPECT_EQ(write_pin(sn, 1, 1), 0) << sn;
            EXPECT_EQ(close(sn), 0) << sn;
        }
    }
    // Leave the library's registry empty before unloading it.
    lan.front.stop();
    for (int id : ids_) vkusb::remove_device(id);
    ids_.clear();
    std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
    EXPECT_EQ(scan(sns.data()), 0);

    EXPECT_EQ(dlclose(lib), 0) << dlerror();
    // Really gone: nothing (a thread, a unique symbol) pins it in memory.
    void *again = dlopen(VK_TEST_LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, nullptr) << "the library stayed loaded after dlclose";
    if (again != nullptr) dlclose(again);
}

}  // namespace

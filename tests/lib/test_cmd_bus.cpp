// ADC, DAC, I2C, SPI and RFFE exports against the simulated board.
#include <algorithm>
#include <functional>
#include <vector>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;
using cmdtest::LayoutCase;

namespace {

// Adds nothing to CmdTest; it gives these tests a suite name of their own. They share one pattern:
// prepare the board's state or its next reply, call an export on kSn, then compare the return
// code, the caller's buffers and the requests the board recorded.
class BusTest : public CmdTest {};

// Pins the bytes each export puts on the wire. Nothing here looks at decoded results; the other
// tests do that.
TEST_F(BusTest, RequestLayouts) {
    int32_t v = 0, n = 0;
    int32_t samples[4] = {};
    // The three values cover an element wider than a byte, a plain one and a negative one: 0x111
    // goes out as 0x11, 0x22 as itself and -1 as 0xFF.
    const int32_t data3[3] = {0x111, 0x22, -1};  // only the low bytes go out
    int32_t rd[4] = {};
    // DAC samples go out as 16 bits, low byte first, so 0x10001 loses its upper half and is sent
    // as 1, 0, while 0xFFFF is sent whole as 0xFF, 0xFF.
    const int32_t wave[3] = {0x10000 + 1, 2, 0xFFFF};
    // Each row holds a name, the call, the command class, the subcommand and the expected payload.
    // Multi-byte numbers go low byte first: 400000 is 0x61A80, sent as 0x80, 0x1A, 0x06, 0x00. The
    // width of a count depends on the bus: two bytes for ADC, DAC and I2C, four for SPI, one for
    // RFFE. In the write-read calls both counts come before the data, the write count first.
    const LayoutCase cases[] = {
        {"ADC_Init", [](int32_t sn) { return ADC_Init(sn, 1, 1000); }, 3, 0, {1, 0xE8, 3, 0, 0}},
        {"ADC_Read", [&](int32_t sn) { return ADC_Read(sn, 2, &v); }, 3, 1, {2}},
        {"ADC_ReadBuffer",
         [&](int32_t sn) { return ADC_ReadBuffer(sn, 1, samples, 4, &n); },
         3,
         2,
         {1, 4, 0}},
        {"DAC_Init",
         [&](int32_t sn) { return DAC_Init(sn, 1, 0x01020304, wave, 3); },
         13,
         0,
         {1, 4, 3, 2, 1, 3, 0, 1, 0, 2, 0, 0xFF, 0xFF}},
        {"DAC_Start", [](int32_t sn) { return DAC_Start(sn, 1); }, 13, 1, {1}},
        {"DAC_Stop", [](int32_t sn) { return DAC_Stop(sn, 1); }, 13, 2, {1}},
        {"IIC_Init",
         [](int32_t sn) { return IIC_Init(sn, 1, 0, 7, 0x1234, 400000, 1); },
         6,
         0,
         {1, 0, 7, 0x34, 0x12, 0x80, 0x1A, 0x06, 0x00, 1}},
        {"IIC_WriteBytes",
         [&](int32_t sn) { return IIC_WriteBytes(sn, 0, 0x51, data3, 3, 1000); },
         6,
         1,
         {0, 0x51, 0, 0xE8, 3, 0, 0, 3, 0, 0x11, 0x22, 0xFF}},
        {"IIC_ReadBytes",
         [&](int32_t sn) { return IIC_ReadBytes(sn, 0, 0x51, rd, 2, 500); },
         6,
         2,
         {0, 0x51, 0, 0xF4, 1, 0, 0, 2, 0}},
        {"IIC_WriteReadBytes",
         [&](int32_t sn) { return IIC_WriteReadBytes(sn, 1, 0x51, data3, 1, rd, 4, 1000); },
         6,
         3,
         {1, 0x51, 0, 0xE8, 3, 0, 0, 1, 0, 4, 0, 0x11}},
        {"SPI_Init",
         [](int32_t sn) { return SPI_Init(sn, 1, 3, 1000000, 1, 0, 1); },
         5,
         0,
         {1, 3, 0x40, 0x42, 0x0F, 0, 1, 0, 1}},
        {"SPI_WriteBytes",
         [&](int32_t sn) { return SPI_WriteBytes(sn, 0, data3, 3); },
         5,
         1,
         {0, 3, 0, 0, 0, 0x11, 0x22, 0xFF}},
        {"SPI_ReadBytes",
         [&](int32_t sn) { return SPI_ReadBytes(sn, 0, rd, 2); },
         5,
         2,
         {0, 2, 0, 0, 0}},
        {"SPI_WriteReadBytes",
         [&](int32_t sn) { return SPI_WriteReadBytes(sn, 1, data3, rd, 2, 3); },
         5,
         3,
         {1, 2, 0, 0, 0, 3, 0, 0, 0, 0x11, 0x22}},
        {"RFFE_Init",
         [](int32_t sn) { return RFFE_Init(sn, 1, 26000000); },
         12,
         0,
         {1, 0x80, 0xBA, 0x8C, 0x01}},
        {"RFFE_Reg0_Write",
         [](int32_t sn) { return RFFE_Reg0_Write(sn, 0, 5, 0x3C); },
         12,
         1,
         {0, 5, 0x3C}},
        {"RFFE_Reg_Write",
         [](int32_t sn) { return RFFE_Reg_Write(sn, 0, 5, 0x1C, 0x38); },
         12,
         2,
         {0, 5, 0x1C, 0x38}},
        {"RFFE_Reg_Read",
         [&](int32_t sn) { return RFFE_Reg_Read(sn, 0, 5, 0x1D, &v); },
         12,
         3,
         {0, 5, 0x1D}},
        {"RFFE_Ext_Reg_Write",
         [&](int32_t sn) { return RFFE_Ext_Reg_Write(sn, 0, 5, 0x40, data3, 3); },
         12,
         4,
         {0, 5, 0x40, 3, 0x11, 0x22, 0xFF}},
        {"RFFE_Ext_Reg_Read",
         [&](int32_t sn) { return RFFE_Ext_Reg_Read(sn, 0, 5, 0x40, rd, 3); },
         12,
         5,
         {0, 5, 0x40, 3}},
    };
    // The lambdas hold references to the locals above, so the cases must be run before this
    // function returns.
    expect_layouts(cases);
}

// Checks how sample replies are decoded, above all that the count handed back is bounded both by
// what was asked for and by what really arrived.
TEST_F(BusTest, AnalogDecoding) {
    ASSERT_EQ(ADC_Init(kSn, 2, 1000), 0);
    int32_t v = -1;
    ASSERT_EQ(ADC_Read(kSn, 2, &v), 0);
    // The second argument is the position in the channel's sample sequence; this single read takes
    // position 0.
    EXPECT_EQ(v, vksim::adc_sample(2, 0));

    // A 100-sample request answered with 40 samples.
    with_state([](vksim::BoardState &s) {
        s.adc_buffer_max = 40;
        return 0;
    });
    // Filled with -1 so that an element the call did not write can be told from a sample.
    std::vector<int32_t> buf(100, -1);
    int32_t got = -1;
    ASSERT_EQ(ADC_ReadBuffer(kSn, 2, buf.data(), 100, &got), 0);
    ASSERT_EQ(got, 40);
    // The earlier ADC_Read used up position 0, so the buffer starts at position 1.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(buf[i], vksim::adc_sample(2, 1 + i)) << i;
    // The first element after the 40 received samples must be untouched, although the caller had
    // room for 100.
    EXPECT_EQ(buf[40], -1);

    // A board announcing more samples than it sent, or than were asked for.
    script({0x00, 10, 0, 0x34, 0x12, 0x78, 0x56});  // announces 10, carries 2
    // Four data bytes follow the status and the count, which makes two 16-bit samples. The
    // announced 10 must not make the library read past them.
    ASSERT_EQ(ADC_ReadBuffer(kSn, 0, buf.data(), 100, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[0], 0x1234);
    EXPECT_EQ(buf[1], 0x5678);
    script({0x00, 0xFF, 0xFF, 1, 0, 2, 0});  // announces 65535 for 1 asked
    // Here the request is the tightest bound: 65535 are announced, two samples are carried and one
    // was asked for, so one is stored.
    ASSERT_EQ(ADC_ReadBuffer(kSn, 0, buf.data(), 1, &got), 0);
    EXPECT_EQ(got, 1);

    // DAC: 500 samples make a 1007-byte request; the board keeps them.
    std::vector<int32_t> wave(500);
    // The values run up to 499 * 8 = 3992, which needs both bytes of a sample, so a dropped high
    // byte would show.
    for (int i = 0; i < 500; ++i) wave[i] = i * 8;
    ASSERT_EQ(DAC_Init(kSn, 0, 250, wave.data(), 500), 0);
    // One channel byte, four interval bytes, two count bytes and 500 * 2 sample bytes make 1007.
    EXPECT_EQ(last().payload.size(), 1007u);
    ASSERT_EQ(DAC_Start(kSn, 0), 0);
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.dac[0].samples.size(), 500u);
        EXPECT_EQ(s.dac[0].samples[499], 499 * 8);
        EXPECT_EQ(s.dac[0].interval, 250u);
        EXPECT_TRUE(s.dac[0].running);
        return 0;
    });
    ASSERT_EQ(DAC_Stop(kSn, 0), 0);
}

// Signed-status rule (ADC, DAC, SPI): bit 7 set gives band + signed status,
// other statuses succeed; short replies give the band code.
TEST_F(BusTest, SignedStatusRule) {
    const int32_t one[1] = {0x55};
    int32_t rd[2];
    // The values sit on both sides of the sign bit: 0x7F is the largest status that still
    // succeeds, 0x80 the most negative one.
    for (int status : {0x00, 0x01, 0x7F, 0xFF, 0x80}) {
        SCOPED_TRACE(status);
        // Read as signed, 0xFF is -1 and ADC_Init gives -6001; 0x80 is -128 and gives -6128.
        const int8_t s = static_cast<int8_t>(status);
        // Arguments are the class and subcommand to answer, then the status byte. They must match
        // the export called next: 3, 0 is ADC_Init.
        status_once(3, 0, status);
        EXPECT_EQ(ADC_Init(kSn, 0, 1000), s < 0 ? -6000 + s : 0);
        status_once(13, 2, status);
        EXPECT_EQ(DAC_Stop(kSn, 0), s < 0 ? -17000 + s : 0);
        status_once(5, 1, status);
        EXPECT_EQ(SPI_WriteBytes(kSn, 0, one, 1), s < 0 ? -8000 + s : 0);
    }
    // 99 is a marker: the refused read below carries a complete value, yet v must keep its 99.
    int32_t v = 99;
    script({0xFF, 0x34, 0x12});
    EXPECT_EQ(ADC_Read(kSn, 0, &v), -6001);
    EXPECT_EQ(v, 99);
    script({0x00, 0x34, 0x12});
    EXPECT_EQ(ADC_Read(kSn, 0, &v), 0);
    EXPECT_EQ(v, 4660);
    v = 99;
    script({0x00, 0x34});  // value cut short
    // A read needs a status and two value bytes. With a good status but a short value the result
    // is the bare band code, and v is not half written.
    EXPECT_EQ(ADC_Read(kSn, 0, &v), -6000);
    EXPECT_EQ(v, 99);
    script({});
    EXPECT_EQ(DAC_Start(kSn, 0), -17000);
    int32_t got = 5;
    int32_t buf[4];
    script({0x00, 0x01});  // no room for the count
    // The count alone takes two bytes after the status, so this reply ends inside it; got must
    // keep its 5.
    EXPECT_EQ(ADC_ReadBuffer(kSn, 0, buf, 4, &got), -6000);
    EXPECT_EQ(got, 5);
    rd[0] = rd[1] = 7;
    script({0x00, 0xAB});  // one of two bytes
    EXPECT_EQ(SPI_ReadBytes(kSn, 0, rd, 2), -8000);
    EXPECT_EQ(rd[0], 7);
    script({0x02, 0xAB, 0xCD});  // positive status: success
    EXPECT_EQ(SPI_ReadBytes(kSn, 0, rd, 2), 0);
    EXPECT_EQ(rd[0], 0xAB);
    EXPECT_EQ(rd[1], 0xCD);

    // A long read: every byte lands zero-extended in its element, the last
    // ones past a whole multiple of 32 included; a refusal that still carries
    // every data byte leaves the elements as they were.
    constexpr int kLong = 45;
    // Byte 0 is the status and stays zero, meaning success; the data starts at index 1.
    std::vector<uint8_t> reply(1 + kLong);
    // The data starts at 0x80, so sign extension would show at once: the first element must be
    // 128, not -128.
    for (int i = 0; i < kLong; ++i) reply[1 + i] = static_cast<uint8_t>(0x80 + i * 37);
    // One element more than is read, as a guard against a write past the end.
    std::vector<int32_t> big(kLong + 1, -1);
    script(reply);
    ASSERT_EQ(SPI_ReadBytes(kSn, 0, big.data(), kLong), 0);
    for (int i = 0; i < kLong; ++i) EXPECT_EQ(big[i], reply[1 + i]) << i;
    EXPECT_EQ(big[kLong], -1);
    std::fill(big.begin(), big.end(), -1);
    reply[0] = 0x81;
    script(reply);
    // 0x81 is -127 as a signed byte, hence -8127.
    EXPECT_EQ(SPI_ReadBytes(kSn, 0, big.data(), kLong), -8000 - 127);
    EXPECT_EQ(big[0], -1);
    EXPECT_EQ(big[kLong - 1], -1);
}

// Non-zero-status rule (I2C transfers, every RFFE command); IIC_Init returns
// the transfer result whatever the status.
TEST_F(BusTest, NonZeroStatusRule) {
    const int32_t one[1] = {0};
    int32_t v = 0;
    for (int status : {0x00, 0x01, 0xFF}) {
        SCOPED_TRACE(status);
        // The status is still taken as signed, but under this rule positive values fail too: for
        // I2C, 0x01 gives -16000 + 1 = -15999 and 0xFF gives -16001.
        const int8_t s = static_cast<int8_t>(status);
        status_once(6, 1, status);
        EXPECT_EQ(IIC_WriteBytes(kSn, 0, 0x50, one, 1, 1000), s ? -16000 + s : 0);
        status_once(12, 3, status);
        EXPECT_EQ(RFFE_Reg_Read(kSn, 0, 1, 0x1D, &v), s ? -15000 + s : 0);
        status_once(6, 0, status);
        // The one call in this loop whose expected result does not depend on the status.
        EXPECT_EQ(IIC_Init(kSn, 0, 0, 7, 0, 100000, 1), 0);
        status_once(12, 2, status);
        EXPECT_EQ(RFFE_Reg_Write(kSn, 0, 1, 2, 3), s ? -15000 + s : 0);
        status_once(12, 0, status);
        EXPECT_EQ(RFFE_Init(kSn, 0, 1000000), s ? -15000 + s : 0);
        status_once(12, 1, status);
        EXPECT_EQ(RFFE_Reg0_Write(kSn, 0, 1, 3), s ? -15000 + s : 0);
        status_once(12, 4, status);
        EXPECT_EQ(RFFE_Ext_Reg_Write(kSn, 0, 1, 2, one, 1), s ? -15000 + s : 0);
    }
    status_once(6, 1, 0x02);
    EXPECT_EQ(IIC_WriteBytes(kSn, 0, 0x50, one, 1, 1000), -15998);

    // Short replies: nothing unreceived is used.
    int32_t rd[3] = {7, 7, 7};
    script({0x00, 1, 2});  // 2 of 3 bytes
    // Three data bytes need a four-byte reply. This one has three, so the bare band code comes
    // back, and even the two bytes that did arrive are kept from the caller.
    EXPECT_EQ(IIC_ReadBytes(kSn, 0, 0x50, rd, 3, 1000), -16000);
    EXPECT_EQ(rd[0], 7);
    script({});
    EXPECT_EQ(IIC_WriteBytes(kSn, 0, 0x50, one, 1, 1000), -16000);
    script({0x00, 1});
    EXPECT_EQ(IIC_WriteReadBytes(kSn, 0, 0x50, one, 1, rd, 3, 1000), -16000);
    // A whole reply with a refusing status: nothing of it reaches the caller.
    script({0x05, 1, 2, 3});
    EXPECT_EQ(IIC_ReadBytes(kSn, 0, 0x50, rd, 3, 1000), -15995);
    EXPECT_EQ(rd[0], 7);
    script({0x05, 1, 2, 3});
    EXPECT_EQ(IIC_WriteReadBytes(kSn, 0, 0x50, one, 1, rd, 3, 1000), -15995);
    EXPECT_EQ(rd[0], 7);
    v = 5;
    script({0x00});
    // A status with no value behind it is a short reply, not a success, and v keeps its 5.
    EXPECT_EQ(RFFE_Reg_Read(kSn, 0, 1, 0x1D, &v), -15000);
    EXPECT_EQ(v, 5);
    script({0x00, 1});
    EXPECT_EQ(RFFE_Ext_Reg_Read(kSn, 0, 1, 0, rd, 2), -15000);
    EXPECT_EQ(rd[0], 7);
}

TEST_F(BusTest, EepromAndRegisterRoundTrips) {
    // 2-byte word address, then data; read back sequentially.
    const int32_t w[5] = {0x00, 0x10, 0xDE, 0xAD, 0x1BE};
    // The first two elements select address 0x0010 and the other three are stored from there.
    // 0x1BE is cut to its low byte, so it reads back as 0xBE.
    ASSERT_EQ(IIC_WriteBytes(kSn, 0, 0x50, w, 5, 1000), 0);
    const int32_t addr[2] = {0x00, 0x10};
    int32_t rd[3] = {};
    ASSERT_EQ(IIC_WriteReadBytes(kSn, 0, 0x50, addr, 2, rd, 3, 1000), 0);
    EXPECT_EQ(rd[0], 0xDE);
    EXPECT_EQ(rd[1], 0xAD);
    EXPECT_EQ(rd[2], 0xBE);
    // Writing only the address stores nothing; it moves the slave's position back to 0x0010 for
    // the plain read that follows.
    ASSERT_EQ(IIC_WriteBytes(kSn, 0, 0x50, addr, 2, 1000), 0);
    ASSERT_EQ(IIC_ReadBytes(kSn, 0, 0x50, rd, 2, 1000), 0);
    EXPECT_EQ(rd[0], 0xDE);
    EXPECT_EQ(rd[1], 0xAD);
    // An absent slave does not acknowledge.
    EXPECT_EQ(IIC_ReadBytes(kSn, 0, 0x20, rd, 1, 1000), -16001);

    // SPI loopback.
    const int32_t out[3] = {1, 2, 3};
    ASSERT_EQ(SPI_WriteBytes(kSn, 0, out, 3), 0);
    int32_t in[3] = {};
    // The simulated SPI bus hands back the bytes written before, so this read depends on the write
    // just above it.
    ASSERT_EQ(SPI_ReadBytes(kSn, 0, in, 3), 0);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[2], 3);
    ASSERT_EQ(SPI_WriteReadBytes(kSn, 0, out, in, 2, 2), 0);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 2);

    // RFFE register files.
    int32_t v = 0;
    // Nothing in this test has written this register yet, so the value is the simulated board's
    // own preset.
    ASSERT_EQ(RFFE_Reg_Read(kSn, 0, 3, 0x1D, &v), 0);
    EXPECT_EQ(v, 0x43);
    ASSERT_EQ(RFFE_Reg_Write(kSn, 0, 3, 0x05, 0x99), 0);
    ASSERT_EQ(RFFE_Reg_Read(kSn, 0, 3, 0x05, &v), 0);
    EXPECT_EQ(v, 0x99);
    std::vector<int32_t> ext(16);
    for (int i = 0; i < 16; ++i) ext[i] = 0xA0 + i;
    ASSERT_EQ(RFFE_Ext_Reg_Write(kSn, 0, 3, 0x40, ext.data(), 16), 0);
    // Four header bytes and 16 data bytes; the last header byte is the count.
    EXPECT_EQ(last().payload.size(), 20u);
    EXPECT_EQ(last().payload[3], 16);
    std::vector<int32_t> back(16, 0);
    ASSERT_EQ(RFFE_Ext_Reg_Read(kSn, 0, 3, 0x40, back.data(), 16), 0);
    EXPECT_EQ(back, ext);
}

// The probe writes one zero byte to each address in turn, lists those that acknowledge and returns
// how many there were.
TEST_F(BusTest, AddressProbe) {
    std::vector<int32_t> found(VK_IIC_PROBE_7BIT, -1);
    // The default bus holds slaves at 0x50 and 0x51; all others NACK (0xFF).
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 7, found.data()), 2);
    EXPECT_EQ(found[0], 0x50);
    EXPECT_EQ(found[1], 0x51);
    auto reqs = sent();
    // One request for each address from 0 to 127. This must stop the test if wrong, because the
    // loop below takes the index as the address.
    ASSERT_EQ(reqs.size(), 128u);
    for (size_t a = 0; a < reqs.size(); ++a) {
        EXPECT_EQ(reqs[a].cls, 6);
        EXPECT_EQ(reqs[a].sub, 1);
        // Port 0, address a in two bytes, a timeout of 1000 in four, a count of one in two, and
        // the zero byte itself.
        const Bytes expect{0, static_cast<uint8_t>(a), 0, 0xE8, 3, 0, 0, 1, 0, 0};
        EXPECT_EQ(reqs[a].payload, expect) << a;
    }

    // An empty bus: the code of the last address.
    with_state([](vksim::BoardState &s) {
        s.i2c_slaves.clear();
        return 0;
    });
    clear_sent();
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 7, found.data()), -16001);
    EXPECT_EQ(sent_count(), 128u);

    // 10-bit width probes 0..1023.
    with_state([](vksim::BoardState &s) {
        // 0x3A0 lies beyond the 7-bit range, so only the wider probe can reach it.
        s.i2c_slaves[0x3A0].mem.assign(64, 0);
        return 0;
    });
    clear_sent();
    std::vector<int32_t> found10(VK_IIC_PROBE_10BIT, -1);
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 10, found10.data()), 1);
    EXPECT_EQ(found10[0], 0x3A0);
    EXPECT_EQ(sent_count(), 1024u);
}

// Separates a slave that does not acknowledge, which the probe steps over, from any other failure,
// which ends it. Slaves found before the break still count as the result.
TEST_F(BusTest, AddressProbeBrokenPartWay) {
    std::vector<int32_t> found(VK_IIC_PROBE_7BIT, -1);
    with_state([](vksim::BoardState &s) {
        s.i2c_slaves.clear();
        // Address 3 lies among the ten that are answered normally, so there is one find before the
        // link breaks.
        s.i2c_slaves[3].mem.assign(16, 0);
        return 0;
    });
    // Addresses 0..9 answer as the board does; address 10 hits a dead link.
    for (int i = 0; i < 10; ++i) script_board();
    // Two bad replies are queued because a failed exchange is sent a second time; with only one,
    // the repeat could succeed and the probe would go on.
    script({0x00, 0x00});  // 2 bytes for a 1-byte room: the frame layer refuses
    script({0x00, 0x00});
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 7, found.data()), 1);
    EXPECT_EQ(found[0], 3);
    // Ten answered addresses plus two tries at address 10.
    EXPECT_LE(sent_count(), 12u);

    // Broken before any find: that failure is the result.
    with_state([](vksim::BoardState &s) {
        s.i2c_slaves.clear();
        return 0;
    });
    {
        std::lock_guard<std::mutex> g(board.mutex());
        // Two faults spoil both the first try and its repeat, so the CRC error reaches the caller.
        board.faults().add(vksim::FaultKind::BadCrc, 2);
    }
    clear_sent();
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 7, found.data()), VK_ERR_FRAME_CRC);
    EXPECT_EQ(sent_count(), 2u);  // address 0, sent twice

    // A positive status (a refusal, not a NACK) also ends the probe.
    script({0x02});
    clear_sent();
    // Status 2 gives -16000 + 2. No slave was found before it, so the code itself is returned,
    // after a single request with no repeat.
    EXPECT_EQ(IIC_GetSlaveAddress(kSn, 0, 7, found.data()), -15998);
    EXPECT_EQ(sent_count(), 1u);
}

// Null pointers, negative counts and sizes that cannot be framed must all be refused before
// anything is sent.
TEST_F(BusTest, InvalidArgumentsMakeNoExchange) {
    int32_t buf[4] = {};
    int32_t n = 0;
    // The large sizes count their headers too: 65531 SPI bytes and five header bytes make 65536,
    // one more than 16 bits can hold. RFFE stops at 255, so 256 is the first count refused.
    const std::function<int()> calls[] = {
        [&] { return ADC_Read(kSn, 0, nullptr); },
        [&] { return ADC_ReadBuffer(kSn, 0, buf, 4, nullptr); },
        [&] { return ADC_ReadBuffer(kSn, 0, nullptr, 4, &n); },
        [&] { return ADC_ReadBuffer(kSn, 0, buf, 40000, &n); },  // reply beyond a frame
        [&] { return DAC_Init(kSn, 0, 1, buf, -1); },
        [&] { return DAC_Init(kSn, 0, 1, nullptr, 3); },
        [&] { return DAC_Init(kSn, 0, 1, buf, 40000); },
        [&] { return IIC_WriteBytes(kSn, 0, 0x50, buf, -1, 1000); },
        [&] { return IIC_WriteBytes(kSn, 0, 0x50, nullptr, 2, 1000); },
        [&] { return IIC_WriteBytes(kSn, 0, 0x50, buf, 65530, 1000); },  // above a frame
        [&] { return IIC_WriteBytes(kSn, 0, 0x50, buf, 70000, 1000); },  // above 16 bits
        [&] { return IIC_ReadBytes(kSn, 0, 0x50, buf, 65535, 1000); },   // reply + status
        [&] { return IIC_ReadBytes(kSn, 0, 0x50, nullptr, 1, 1000); },
        [&] { return IIC_WriteReadBytes(kSn, 0, 0x50, buf, 1, buf, -4, 1000); },
        [&] { return IIC_WriteReadBytes(kSn, 0, 0x50, nullptr, 1, buf, 1, 1000); },
        [&] { return IIC_GetSlaveAddress(kSn, 0, 7, nullptr); },
        [&] { return SPI_WriteBytes(kSn, 0, buf, -1); },
        [&] { return SPI_WriteBytes(kSn, 0, buf, 65531); },
        [&] { return SPI_ReadBytes(kSn, 0, nullptr, 1); },
        [&] { return SPI_ReadBytes(kSn, 0, buf, 65535); },
        [&] { return SPI_WriteReadBytes(kSn, 0, buf, buf, 1, -1); },
        [&] { return RFFE_Reg_Read(kSn, 0, 0, 0, nullptr); },
        [&] { return RFFE_Ext_Reg_Write(kSn, 0, 0, 0, buf, 256); },  // one length byte
        [&] { return RFFE_Ext_Reg_Write(kSn, 0, 0, 0, nullptr, 1); },
        [&] { return RFFE_Ext_Reg_Read(kSn, 0, 0, 0, buf, -1); },
        [&] { return RFFE_Ext_Reg_Read(kSn, 0, 0, 0, buf, 300); },
    };
    int i = 0;
    for (const auto &call : calls) {
        // The lambdas have no names, so a failure is identified by its position in the table,
        // counted from 0.
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), -2);
    }
    // A return of -2 alone would not prove that the check came first; the empty request log does.
    EXPECT_EQ(sent_count(), 0u);
}

}  // namespace

// PWM (PWM_*) and power-on (PwrOn_*) exports against the simulated board.
#include <chrono>
#include <functional>
#include <thread>

#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;
using cmdtest::LayoutCase;

namespace {

// Each test calls an export and checks its return code, and many also check the frame held by
// last() or the board state seen through with_state. Where a test needs a particular reply, script
// or status_once sets it up just before the call that consumes it. PWM commands travel as class 4
// and fail with -7000, power-on commands as class 2 and fail with -12000, while arguments refused
// locally give -2 and send nothing. Steps inside a test build on the channel state left by earlier
// ones, so their order matters.
class PwmTest : public CmdTest {};

TEST_F(PwmTest, RequestLayouts) {
    // Output target for the two getter rows, captured by reference, so it has to outlive the
    // expect_layouts call.
    int32_t v = 0;
    // A row holds the name, the call, the class, the sub-command and the exact payload. Multi-byte
    // numbers go low byte first: 100000 is 0x000186A0 and is sent as A0 86 01 00, and 250 as FA
    // 00.
    const LayoutCase cases[] = {
        {"PWM_Init",
         [](int32_t sn) { return PWM_Init(sn, 2, 100000, 250, 500, 1); },
         4,
         0,
         {2, 0xA0, 0x86, 0x01, 0x00, 0xFA, 0x00, 0xF4, 0x01, 1}},
        {"PWM_Start",
         [](int32_t sn) { return PWM_Start(sn, 2, 0x01020304); },
         4,
         1,
         {2, 4, 3, 2, 1}},
        {"PWM_SetDuty", [](int32_t sn) { return PWM_SetDuty(sn, 1, 0x0302); }, 4, 3, {1, 2, 3}},
        {"PWM_SetPhase",
         [](int32_t sn) { return PWM_SetPhase(sn, 1, 999); },
         4,
         4,
         {1, 0xE7, 0x03}},
        {"PWM_SetFrequency",
         [](int32_t sn) { return PWM_SetFrequency(sn, 3, 1000000); },
         4,
         5,
         {3, 0x40, 0x42, 0x0F, 0x00}},
        {"PWM_GetNumberOfRemainingPulses",
         [&](int32_t sn) { return PWM_GetNumberOfRemainingPulses(sn, 2, &v); },
         4,
         7,
         {2}},
        {"PWM_Stop", [](int32_t sn) { return PWM_Stop(sn, 2); }, 4, 2, {2}},
        {"PwrOn_SetPortLevel",
         [](int32_t sn) { return PwrOn_SetPortLevel(sn, 500); },
         2,
         5,
         {0xF4, 0x01}},
        {"PwrOn_GetPortLevel", [&](int32_t sn) { return PwrOn_GetPortLevel(sn, &v); }, 2, 6, {}},
        {"PwrOn_DefaultIO", [](int32_t sn) { return PwrOn_DefaultIO(sn); }, 2, 9, {}},
        {"PwrOn_PWM",
         [](int32_t sn) { return PwrOn_PWM(sn, 1, 1, 2000, 300, 400, 1); },
         2,
         1,
         {1, 1, 0xD0, 0x07, 0, 0, 0x2C, 0x01, 0x90, 0x01, 1}},
        {"PwrOn_DefaultPWM", [](int32_t sn) { return PwrOn_DefaultPWM(sn); }, 2, 11, {}},
    };
    expect_layouts(cases);
}

TEST_F(PwmTest, MultiLayoutsAndBoardState) {
    // Preset to a value that is not a success status, so the zeros checked below prove that the
    // call wrote both entries.
    uint8_t st[2] = {0xAA, 0xAA};
    const vk_pwm_config_t cfg[2] = {{0, 1000, 500, 0, 0}, {1, 70000, 100, 200, 1}};
    ASSERT_EQ(PWM_InitMulti(kSn, cfg, st, 2), 0);
    // Records are packed to 10 bytes without padding: channel (1), frequency (4), two 16-bit
    // fields and a final byte. 70000 is 0x00011170, hence 70 11 01 00, which shows that the third
    // frequency byte is carried too.
    EXPECT_EQ(last().payload, (Bytes{0, 0xE8, 0x03, 0,    0, 0xF4, 0x01, 0,    0, 0,  //
                                     1, 0x70, 0x11, 0x01, 0, 0x64, 0,    0xC8, 0, 1}));
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[1], 0);

    // Three bytes per record; 0x0201 has two different bytes, so a swapped order would show up as
    // 2, 1 instead of 1, 2.
    const vk_channel_value16_t duty[2] = {{0, 100}, {1, 0x0201}};
    ASSERT_EQ(PWM_SetDutyMulti(kSn, duty, st, 2), 0);
    EXPECT_EQ(last().sub, 3);
    EXPECT_EQ(last().payload, (Bytes{0, 100, 0, 1, 1, 2}));
    // The same records serve for phase, so it is the sub-command, 4 instead of 3, that tells the
    // two requests apart.
    ASSERT_EQ(PWM_SetPhaseMulti(kSn, duty, st, 2), 0);
    EXPECT_EQ(last().sub, 4);

    const vk_channel_value32_t freq[2] = {{0, 5000}, {1, 6000}};
    ASSERT_EQ(PWM_SetFrequencyMulti(kSn, freq, st, 2), 0);
    EXPECT_EQ(last().sub, 5);
    EXPECT_EQ(last().payload, (Bytes{0, 0x88, 0x13, 0, 0, 1, 0x70, 0x17, 0, 0}));
    // The frequencies from PWM_InitMulti (1000 and 70000) must have been replaced, while the duty
    // of channel 1 still holds 0x0201: setting phase and frequency afterwards must not disturb it.
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.pwm[0].frequency, 5000u);
        EXPECT_EQ(s.pwm[1].frequency, 6000u);
        EXPECT_EQ(s.pwm[1].duty, 0x0201);
        return 0;
    });

    // Pulses count down while a counted run goes on.
    const vk_channel_value32_t start[2] = {{0, 1000000}, {1, 0}};
    // Channel 0 gets a counted run of 1000000 pulses, channel 1 gets 0, which means unlimited.
    ASSERT_EQ(PWM_StartMulti(kSn, start, st, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{0, 0x40, 0x42, 0x0F, 0, 1, 0, 0, 0, 0}));
    // Gives channel 0 time to emit pulses so that the count is strictly below its start. At the
    // 5000 Hz set above, 20 ms is about 100 pulses, far from using up the million.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint8_t ch[2] = {0, 1};
    vk_channel_value32_t left[2] = {};
    ASSERT_EQ(PWM_GetNumberOfRemainingPulsesMulti(kSn, ch, left, 2), 0);
    EXPECT_EQ(last().payload, (Bytes{0, 1}));
    EXPECT_EQ(left[0].channel, 0);
    EXPECT_GT(left[0].value, 0);
    EXPECT_LT(left[0].value, 1000000);
    int32_t one = -1;
    ASSERT_EQ(PWM_GetNumberOfRemainingPulses(kSn, 0, &one), 0);
    // Compared with "at most", not equality, because the run goes on between the two reads.
    EXPECT_LE(one, left[0].value);

    ASSERT_EQ(PWM_StopMulti(kSn, ch, st, 2), 0);
    EXPECT_EQ(last().sub, 2);
    EXPECT_EQ(last().payload, (Bytes{0, 1}));

    // Both entries name channel 2: here the array is a sequence of steps for one channel, not one
    // record per channel. An entry takes 9 bytes, channel (1), frequency (4) and two 16-bit
    // fields.
    const vk_pwm_pulse_t list[2] = {{2, 1000, 100, 0}, {2, 2000, 200, 10}};
    ASSERT_EQ(PWM_Start_withList(kSn, list, st, 2), 0);
    EXPECT_EQ(last().sub, 6);
    EXPECT_EQ(last().payload, (Bytes{2, 0xE8, 0x03, 0, 0, 100, 0, 0, 0,  //
                                     2, 0xD0, 0x07, 0, 0, 200, 0, 10, 0}));
    with_state([](vksim::BoardState &s) {
        EXPECT_EQ(s.pwm[2].list.size(), 2u);
        return 0;
    });
}

TEST_F(PwmTest, StatusRule) {
    // Bit 7 alone decides: 0x01 is non-zero yet counts as success, 0xFF is a failure. The result
    // is the flat module code, without the status added to it.
    for (int status : {0x00, 0x01, 0xFF}) {
        SCOPED_TRACE(status);
        const int expect = status & 0x80 ? -7000 : 0;
        status_once(4, 2, status);
        EXPECT_EQ(PWM_Stop(kSn, 0), expect);
        // The same rule holds for the power-on command, with its own code -12000.
        status_once(2, 1, status);
        EXPECT_EQ(PwrOn_PWM(kSn, 0, 1, 1000, 500, 0, 0), status & 0x80 ? -12000 : 0);
    }
    // The board rejects the second entry of a pulse list.
    const vk_pwm_pulse_t list[2] = {{0, 1000, 100, 0}, {0, 0, 100, 0}};
    uint8_t st[2] = {};
    // One refused entry fails the whole call, yet the statuses are still copied out, so a caller
    // can see that entry 0 was accepted and entry 1, with frequency 0, was not.
    EXPECT_EQ(PWM_Start_withList(kSn, list, st, 2), -7000);
    EXPECT_EQ(st[0], 0x00);
    EXPECT_EQ(st[1], 0xFF);
}

// Pulse counts travel as unsigned 32-bit values (0..4294967295, 0 unlimited):
// counts of 2^31 and above are started and count down like any other.
TEST_F(PwmTest, PulseCountsUseAll32Bits) {
    // The values sit on both sides of the signed 32-bit limit, plus the smallest counted run and
    // the largest count.
    for (uint32_t count : {1u, 0x7FFFFFFFu, 0x80000000u, 3000000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // The parameter is a signed int32_t, so large counts go in as negative numbers with the
        // same bits: 0x80000000 becomes -2147483648 and must still be sent as 00 00 00 80.
        ASSERT_EQ(PWM_Start(kSn, 1, static_cast<int32_t>(count)), 0);
        EXPECT_EQ(last().payload,
                  (Bytes{1, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                         static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)}));
        with_state([&](vksim::BoardState &s) {
            EXPECT_TRUE(s.pwm[1].counted);
            EXPECT_GT(s.pwm[1].remaining, 0);
            // The board's count is compared as 64-bit; narrowed to 32 signed bits, 0xFFFFFFFF
            // would read as -1 and the check would fail.
            EXPECT_LE(s.pwm[1].remaining, static_cast<int64_t>(count));
            return 0;
        });
        int32_t left = 0;
        ASSERT_EQ(PWM_GetNumberOfRemainingPulses(kSn, 1, &left), 0);
        // The output is signed as well and has to be cast back before comparing.
        EXPECT_LE(static_cast<uint32_t>(left), count);
        // Allows up to a million pulses to have gone by since the start. The guard is needed
        // because the subtraction is unsigned: for a count of 1 it would wrap to 4293967297.
        if (count > 1000000u) {
            EXPECT_GT(static_cast<uint32_t>(left), count - 1000000u);
        }
        ASSERT_EQ(PWM_Stop(kSn, 1), 0);
    }
}

TEST_F(PwmTest, ShortRepliesAndOutputs) {
    // A non-zero start value makes the reset to 0 on failure visible.
    int32_t left = 77;
    script({0x00, 1, 2, 3});  // count cut short
    EXPECT_EQ(PWM_GetNumberOfRemainingPulses(kSn, 0, &left), -7000);
    EXPECT_EQ(left, 0);  // set to 0 first, written only on success
    // An empty reply lacks even the status byte and counts as a failure.
    script({});
    EXPECT_EQ(PWM_Stop(kSn, 0), -7000);

    int32_t level = 5;
    // The level in the reply is high byte first, 0x01 0x2C = 300, unlike the request, where 500 is
    // sent as F4 01.
    script({0x00, 0x01, 0x2C});
    EXPECT_EQ(PwrOn_GetPortLevel(kSn, &level), 0);
    EXPECT_EQ(level, 300);
    // Set again to tell an untouched output from a written one: on a short reply the level keeps
    // its old value, whereas the pulse count above is cleared.
    level = 5;
    script({0x00, 0x01});
    EXPECT_EQ(PwrOn_GetPortLevel(kSn, &level), -12000);
    EXPECT_EQ(level, 5);
    script({});
    EXPECT_EQ(PwrOn_DefaultIO(kSn), -12000);
    script({});
    EXPECT_EQ(PwrOn_DefaultPWM(kSn), -12000);
    script({});
    EXPECT_EQ(PwrOn_SetPortLevel(kSn, 330), -12000);
    // Length-only rule: a status byte with bit 7 set is not examined.
    script({0xFF});
    EXPECT_EQ(PwrOn_DefaultIO(kSn), 0);
}

TEST_F(PwmTest, InvalidArgumentsMakeNoExchange) {
    uint8_t st[4] = {};
    uint8_t ch[4] = {0, 1, 2, 3};
    // These arrays hold one element although some calls claim 7000 or 30000, so the size check has
    // to reject the count before any element is accessed.
    vk_pwm_config_t cfg[1] = {};
    vk_channel_value32_t v32[1] = {};
    vk_channel_value16_t v16[1] = {};
    vk_pwm_pulse_t pl[1] = {};
    vk_pwron_pin_t pins[1] = {};
    vk_pwron_pin_readback_t rb[1] = {};
    vk_pwron_pwm_t pw[1] = {};
    vk_pwron_pwm_readback_t prb[1] = {};
    // Each lambda has its own type; std::function lets them share one array.
    const std::function<int()> calls[] = {
        [&] { return PWM_InitMulti(kSn, cfg, st, 0); },
        [&] { return PWM_InitMulti(kSn, cfg, st, 7000); },  // 70000 bytes
        [&] { return PWM_StartMulti(kSn, v32, st, 0); },
        [&] { return PWM_StopMulti(kSn, ch, st, 0); },
        [&] { return PWM_SetDutyMulti(kSn, v16, st, 0); },
        [&] { return PWM_SetPhaseMulti(kSn, v16, nullptr, 1); },
        [&] { return PWM_SetFrequencyMulti(kSn, nullptr, st, 1); },
        [&] { return PWM_GetNumberOfRemainingPulsesMulti(kSn, ch, nullptr, 1); },
        [&] { return PWM_GetNumberOfRemainingPulsesMulti(kSn, ch, v32, 0); },
        [&] { return PWM_Start_withList(kSn, pl, st, 0); },
        [&] { return PWM_Start_withList(kSn, pl, st, -3); },
        [&] { return PWM_GetNumberOfRemainingPulses(kSn, 0, nullptr); },
        [&] { return PwrOn_IO_Multi(kSn, pins, st, 0); },
        [&] { return PwrOn_SetIO_Multi(kSn, pins, st, 0); },
        [&] { return PwrOn_GetIO_Multi(kSn, ch, rb, 0); },
        [&] { return PwrOn_GetIO_Multi(kSn, ch, rb, 30000); },  // 90000-byte reply
        [&] { return PwrOn_PWM_Multi(kSn, pw, st, 0); },
        [&] { return PwrOn_GetPWM_Multi(kSn, ch, prb, 0); },
        [&] { return PwrOn_GetPWM_Multi(kSn, ch, nullptr, 1); },
        [&] { return PwrOn_GetPortLevel(kSn, nullptr); },
    };
    int i = 0;
    for (const auto &call : calls) {
        // The running index identifies the failing entry, since the calls carry no names.
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(), -2);
    }
    // Checked once after the loop: a single frame sent by any of the calls would make it fail.
    EXPECT_EQ(sent_count(), 0u);
}

// Covers settings the board keeps for power-on: they are written, read back, restored to defaults
// and, for pins, checked across a reset.
class PwrOnTest : public CmdTest {};

TEST_F(PwrOnTest, PinStatesPackAndSurviveReset) {
    const vk_pwron_pin_t pins[2] = {{5, 1, 2, 1}, {6, 2, 1, 0}};
    uint8_t st[2] = {0xAA, 0xAA};
    ASSERT_EQ(PwrOn_SetIO_Multi(kSn, pins, st, 2), 0);
    EXPECT_EQ(last().sub, 7);
    // Mode, pull and state share one byte: mode in bits 0-1, pull from bit 2, state in bit 4. Pin
    // 5 gives 1 + (2 << 2) + (1 << 4) = 0x19, pin 6 gives 2 + (1 << 2) = 0x06.
    EXPECT_EQ(last().payload, (Bytes{5, 0x19, 6, 0x06}));
    EXPECT_EQ(st[0], 0);

    // The read-back must come after the reset, otherwise it would not show that the settings
    // outlive it.
    ASSERT_EQ(MISC_Reset(kSn), 0);

    const uint8_t which[2] = {5, 6};
    vk_pwron_pin_readback_t rb[2] = {};
    ASSERT_EQ(PwrOn_GetIO_Multi(kSn, which, rb, 2), 0);
    EXPECT_EQ(last().sub, 8);
    EXPECT_EQ(last().payload, (Bytes{5, 6}));
    EXPECT_EQ(rb[0].status, 0);
    EXPECT_EQ(rb[0].pin, 5);
    EXPECT_EQ(rb[0].mode, 1);
    EXPECT_EQ(rb[0].pull, 2);
    EXPECT_EQ(rb[0].state, 1);
    EXPECT_EQ(rb[1].pin, 6);
    EXPECT_EQ(rb[1].mode, 2);
    EXPECT_EQ(rb[1].pull, 1);
    EXPECT_EQ(rb[1].state, 0);

    // Pin 5 had mode 1 and state 1 until here, so the zeros read next come from this call.
    ASSERT_EQ(PwrOn_DefaultIO(kSn), 0);
    ASSERT_EQ(PwrOn_GetIO_Multi(kSn, which, rb, 2), 0);
    EXPECT_EQ(rb[0].mode, 0);
    EXPECT_EQ(rb[0].state, 0);

    // The older form sends the records as they are; negative statuses pass.
    const vk_pwron_pin_t legacy[2] = {{1, 1, 0, 1}, {40, 0, 0, 0}};
    ASSERT_EQ(PwrOn_IO_Multi(kSn, legacy, st, 2), 0);
    EXPECT_EQ(last().sub, 0);
    EXPECT_EQ(last().payload, (Bytes{1, 1, 0, 1, 40, 0, 0, 0}));
    // Pin 40 is refused, but the call above still returned 0, so with this form the per-pin
    // statuses are the place to notice a refusal.
    EXPECT_EQ(st[1], 0xFF);
    script({0x00});  // one status for two records
    EXPECT_EQ(PwrOn_IO_Multi(kSn, legacy, st, 2), -12000);
}

TEST_F(PwrOnTest, PwmSettingsReadBack) {
    const vk_pwron_pwm_t set[2] = {{0, 1, 20000, 250, 100, 1}, {1, 0, 1, 0, 0, 0}};
    uint8_t st[2] = {};
    ASSERT_EQ(PwrOn_PWM_Multi(kSn, set, st, 2), 0);
    EXPECT_EQ(last().sub, 1);
    // Records of 11 bytes: channel, enable, frequency (4), duty (2), phase (2) and polarity. 20000
    // is 0x4E20, sent as 20 4E 00 00.
    EXPECT_EQ(last().payload, (Bytes{0, 1, 0x20, 0x4E, 0, 0, 0xFA, 0, 0x64, 0, 1,  //
                                     1, 0, 1,    0,    0, 0, 0,    0, 0,    0, 0}));

    const uint8_t ch[2] = {0, 1};
    vk_pwron_pwm_readback_t rb[2] = {};
    ASSERT_EQ(PwrOn_GetPWM_Multi(kSn, ch, rb, 2), 0);
    EXPECT_EQ(last().sub, 10);
    EXPECT_EQ(rb[0].status, 0);
    EXPECT_EQ(rb[0].channel, 0);
    EXPECT_EQ(rb[0].enable, 1);
    EXPECT_EQ(rb[0].frequency, 20000u);
    EXPECT_EQ(rb[0].duty, 250);
    EXPECT_EQ(rb[0].phase, 100);
    EXPECT_EQ(rb[0].polarity, 1);
    EXPECT_EQ(rb[1].channel, 1);
    EXPECT_EQ(rb[1].frequency, 1u);

    ASSERT_EQ(PwrOn_DefaultPWM(kSn), 0);
    ASSERT_EQ(PwrOn_GetPWM_Multi(kSn, ch, rb, 2), 0);
    EXPECT_EQ(rb[0].enable, 0);

    // A channel the board rejects fails the read.
    const uint8_t bad[1] = {50};
    EXPECT_EQ(PwrOn_GetPWM_Multi(kSn, bad, rb, 1), -12000);
    // A reply one byte short fails it too.
    Bytes cut(23, 0);
    // A read-back record has 12 bytes, the 11 of the setting plus a leading status, so two
    // channels need 24 and 23 is one too few.
    script(cut);
    EXPECT_EQ(PwrOn_GetPWM_Multi(kSn, ch, rb, 2), -12000);
}

// Switching a channel's power-on output off is accepted whatever the other
// fields hold (the tool checks them only for an enabled channel); the same
// values with the channel enabled are refused.
TEST_F(PwrOnTest, DisabledChannelAcceptsAnyValues) {
    // The enabled rows mark the limits: duty and phase pass at 1000 and fail at 1001, polarity
    // passes at 1 and fails at 2, and frequency fails at 0 but passes at 1000000.
    struct Case {
        int enable;
        int32_t frequency;
        int duty, phase, polarity;
        int rc;
    } cases[] = {
        {0, 0, 500, 0, 0, 0},
        {0, 2000000, 5000, 5000, 7, 0},
        {1, 0, 500, 0, 0, -12000},
        {1, 1000, 1001, 0, 0, -12000},
        {1, 1000, 500, 1001, 0, -12000},
        {1, 1000, 500, 0, 2, -12000},
        {1, 1000000, 1000, 1000, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << " " << c.frequency << " " << c.duty << " "
                                        << c.phase << " " << c.polarity);
        // Puts the channel back to enabled before each case, since an accepted disabling case
        // leaves it off; without this a refused setting could not be told from a stored one.
        with_state([](vksim::BoardState &s) {
            s.pwron.pwm[1].enable = 1;
            return 0;
        });
        EXPECT_EQ(PwrOn_PWM(kSn, 1, c.enable, c.frequency, c.duty, c.phase, c.polarity), c.rc);
        uint8_t st[1] = {0xAA};
        const vk_pwron_pwm_t one[1] = {
            {1, static_cast<uint8_t>(c.enable), static_cast<uint32_t>(c.frequency),
             static_cast<uint16_t>(c.duty), static_cast<uint16_t>(c.phase),
             static_cast<uint8_t>(c.polarity)}};
        // The single and the multi form must agree on the same values, so both are held to the
        // same code.
        EXPECT_EQ(PwrOn_PWM_Multi(kSn, one, st, 1), c.rc);
        // The preset 0xAA must be overwritten in either outcome, including when the call itself
        // fails.
        EXPECT_EQ(st[0], c.rc == 0 ? 0x00 : 0xFF);
        const uint8_t ch[1] = {1};
        vk_pwron_pwm_readback_t rb[1] = {};
        ASSERT_EQ(PwrOn_GetPWM_Multi(kSn, ch, rb, 1), 0);
        // A refused setting leaves the stored one (enabled) in place.
        EXPECT_EQ(rb[0].enable, c.rc == 0 ? c.enable : 1);
    }
}

TEST_F(PwrOnTest, PortLevelRoundTrip) {
    // 500 needs both bytes and they differ (0x01F4), so a mismatch between the byte order of the
    // request and that of the reply would give another number.
    ASSERT_EQ(PwrOn_SetPortLevel(kSn, 500), 0);
    int32_t level = 0;
    ASSERT_EQ(PwrOn_GetPortLevel(kSn, &level), 0);
    EXPECT_EQ(level, 500);
}

}  // namespace

// RFFE init and writes judge the board's status byte as the other bus
// commands do: a refused command is reported with the RFFE band (-15000 plus
// the signed status), never as done.
#include <functional>

#include "test_cmd_fixture.h"

using cmdtest::CmdTest;

namespace {

class RffeRefusal : public CmdTest {};

struct RffeCase {
    const char *name;
    int sub;
    std::function<int(int32_t)> ok;       // a command the board carries out
    std::function<int(int32_t)> refused;  // one the board refuses on its own
};

const int32_t kData[2] = {0x11, 0x22};

const RffeCase kCases[] = {
    {"RFFE_Init", 0, [](int32_t sn) { return RFFE_Init(sn, 1, 26000000); },
     [](int32_t sn) { return RFFE_Init(sn, 7, 26000000); }},  // no channel 7
    {"RFFE_Reg0_Write", 1, [](int32_t sn) { return RFFE_Reg0_Write(sn, 0, 5, 0x3C); },
     [](int32_t sn) { return RFFE_Reg0_Write(sn, 0, 40, 0x3C); }},  // no slave 40
    {"RFFE_Reg_Write", 2, [](int32_t sn) { return RFFE_Reg_Write(sn, 0, 5, 0x1C, 0x38); },
     [](int32_t sn) { return RFFE_Reg_Write(sn, 0, 5, 0x40, 0x38); }},  // beyond register 31
    {"RFFE_Ext_Reg_Write", 4,
     [](int32_t sn) { return RFFE_Ext_Reg_Write(sn, 0, 5, 0x40, kData, 2); },
     [](int32_t sn) { return RFFE_Ext_Reg_Write(sn, 0, 40, 0x40, kData, 2); }},
};

}  // namespace

TEST_F(RffeRefusal, InitAndWritesReportTheBoardsRefusal) {
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ok(kSn), 0);
        // The board's own refusal (status 0xFF).
        EXPECT_EQ(c.refused(kSn), -15001);
        // Any non-zero status, taken as a signed byte; 0 is success.
        for (int status : {0x01, 0x02, 0x7F, 0x80, 0x00}) {
            SCOPED_TRACE(status);
            status_once(12, c.sub, status);
            EXPECT_EQ(c.ok(kSn), status ? -15000 + static_cast<int8_t>(status) : 0);
        }
        // A reply without its status byte is no success either.
        script({});
        EXPECT_EQ(c.ok(kSn), -15000);
    }
}

// MISC_SetIP's checks before anything is sent: text that is not four
// dot-separated numbers is the module's failure (-5000), four numbers with one
// out of range a bad argument (-2); only a valid address is sent.
#include "test_cmd_fixture.h"

using cmdtest::Bytes;
using cmdtest::CmdTest;

namespace {

class SetIpTest : public CmdTest {};

// (Before: every refused text gave -2.)
TEST_F(SetIpTest, TextThatIsNotFourNumbersGivesTheModuleCodeWithoutAnExchange) {
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"1.2.3", VK_ERR_MISC},       {"", VK_ERR_MISC},
        {"a.b.c.d", VK_ERR_MISC},     {"1.2.3.4x", VK_ERR_MISC},
        {" 1.2.3.4", VK_ERR_MISC},    {"1.2.3.4 ", VK_ERR_MISC},
        {"1..2.3", VK_ERR_MISC},      {"1.2.3.4.5", VK_ERR_MISC},
        {"+1.2.3.4", VK_ERR_MISC},    {"1.2.3.-4", VK_ERR_MISC},
        {"1.2.3.4\n", VK_ERR_MISC},   {"10.0.0.", VK_ERR_MISC},
        {"300.1.1.1", VK_ERR_PARAM},  {"1.2.3.256", VK_ERR_PARAM},
        {"0001.2.3.4", VK_ERR_PARAM}, {"99999999999.1.1.1", VK_ERR_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MISC_SetIP(kSn, c.text), c.rc);
    }
    EXPECT_EQ(MISC_SetIP(kSn, nullptr), VK_ERR_PARAM);
    EXPECT_EQ(sent_count(), 0u);

    ASSERT_EQ(MISC_SetIP(kSn, "192.168.100.200"), 0);
    ASSERT_EQ(sent_count(), 1u);
    EXPECT_EQ(last().cls, 0);
    EXPECT_EQ(last().sub, 10);
    EXPECT_EQ(last().payload, (Bytes{192, 168, 100, 200}));
}

}  // namespace

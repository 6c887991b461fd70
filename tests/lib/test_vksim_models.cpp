// vksim with boards of several models: --models gives them in turn, and its
// list is parsed as strictly as the other options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the vksim program as a shell command and judges it from outside, by its exit status and
// printed text. Both tests go through vksim(), which merges error output into standard output so
// that one search covers reports and complaints. The first test expects status 0 and the right
// model for each serial number; the second expects status 2, a message, the usage text and no
// board. Each case is a fresh process, so cases share no state.
struct Result {
    // Stays -1 when popen fails or the command dies by a signal, which matches neither the 0 nor
    // the 2 that the tests expect.
    int exit_code = -1;
    std::string out;
};

// Runs vksim with `args`, bounded: a program that took bad input and went on
// serving is ended.
Result vksim(const std::string &args) {
    Result r;
    // The shell splits args, so a case can write '' to pass an empty value.
    const std::string cmd = "timeout -s KILL 5 " + std::string(VK_TEST_BUILD_DIR) +
                            "/tests/sim/vksim " + args + " </dev/null 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
    const int status = ::pclose(p);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

TEST(VksimModels, BoardsTakeTheModelsInTurn) {
    struct Case {
        const char *args;
        std::vector<std::string> models;  // of the boards, in serial-number order
    } cases[] = {
        {"--check --boards 5 --models VK2410,VK2420",
         {"VK2410", "VK2420", "VK2410", "VK2420", "VK2410"}},
        {"--check --boards 2 --models VK2430,VK2420,VK2410", {"VK2430", "VK2420"}},
        {"--check --boards 3 --models VK2420", {"VK2420", "VK2420", "VK2420"}},
        {"--check --boards 2 --model VK2430", {"VK2430", "VK2430"}},
        {"--check --boards 2", {"VK2410", "VK2410"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The fixed first serial number lets a case find board i as 300 + i. With five boards and
        // two models, i = 2 is board 302 and is back at VK2410.
        const Result r = vksim(std::string(c.args) + " --sn 300");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (size_t i = 0; i < c.models.size(); ++i) {
            const std::string sn = std::to_string(300 + i);
            // The board itself answers the model it was made with.
            EXPECT_NE(r.out.find("board " + sn + ": model query rc 0 \"" + c.models[i] + "\""),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("board " + sn + ": model " + c.models[i] + ", firmware"),
                      std::string::npos)
                << r.out;
        }
        // Looks for the serial number just past the last one: with five boards, 305.
        EXPECT_EQ(r.out.find("board " + std::to_string(300 + c.models.size()) + ":"),
                  std::string::npos)
            << "more boards than asked for";
    }
}

TEST(VksimModels, ModelListsThatBreakTheRulesAreRefused) {
    const char *list_error = "--models takes models of 1 to 15 characters";
    struct Case {
        const char *args;
        const char *says;
    } cases[] = {
        {"--models", "option --models needs a value"},
        {"--models ''", list_error},
        {"--models ,VK2410", list_error},
        {"--models VK2410,", list_error},
        {"--models VK2410,,VK2420", list_error},
        {"--models VK2410,0123456789abcdef", list_error},
        {"--models VK2410,-x", list_error},
        {"--models --check", list_error},
        {"--model --check", "--model takes a text of 1 to 15 characters"},
        {"--model VK2430 --models VK2410,VK2420", "--model and --models cannot be given together"},
        {"--models VK2410,VK2420 --model VK2430", "--model and --models cannot be given together"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // --check goes first so that a bare --models is the last word and has no value to take.
        const Result r = vksim(std::string("--check ") + c.args);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("usage: vksim"), std::string::npos) << r.out;
        // An accepted run prints this text in its line for a board, so its absence shows that the
        // refusal came first.
        EXPECT_EQ(r.out.find(", firmware "), std::string::npos) << "no board made";
    }
}

}  // namespace

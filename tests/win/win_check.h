// A very small test harness for the programs run under Wine: named cases,
// checks that report file, line and values, and a closing summary line.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace wincheck {

struct Case {
    const char *name;
    std::function<void()> body;
};

inline std::vector<Case> &cases() {
    static std::vector<Case> all;
    return all;
}
inline int &failures_in_case() {
    static int n = 0;
    return n;
}

struct Register {
    Register(const char *name, std::function<void()> body) {
        cases().push_back({name, std::move(body)});
    }
};

inline void fail(const char *file, int line, const std::string &what) {
    std::printf("  %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
    ++failures_in_case();
}

template <typename A, typename B>
void check_eq(const A &a, const B &b, const char *ea, const char *eb, const char *file, int line) {
    if (a == b) return;
    fail(file, line,
         std::string(ea) + " == " + eb + " (" + std::to_string(static_cast<long long>(a)) + " vs " +
             std::to_string(static_cast<long long>(b)) + ")");
}

// Runs the cases whose name contains `filter` (all when null). Prints one line
// per case and a closing "cases: N ok, N failed" line (the job adds the
// programs up into one summary). Returns the exit code.
inline int run(const char *filter) {
    int passed = 0, failed = 0;
    for (const Case &c : cases()) {
        if (filter != nullptr && std::strstr(c.name, filter) == nullptr) continue;
        failures_in_case() = 0;
        c.body();
        const bool ok = failures_in_case() == 0;
        std::printf("%s %s\n", ok ? "[ OK ]  " : "[FAIL]  ", c.name);
        std::fflush(stdout);
        (ok ? passed : failed)++;
    }
    std::printf("cases: %d ok, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wincheck

#define WIN_CAT2(a, b) a##b
#define WIN_CAT(a, b) WIN_CAT2(a, b)
#define WIN_TEST(name)                                                                \
    static void WIN_CAT(wintest_, name)();                                            \
    static wincheck::Register WIN_CAT(winreg_, name)(#name, WIN_CAT(wintest_, name)); \
    static void WIN_CAT(wintest_, name)()
#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) wincheck::fail(__FILE__, __LINE__, "CHECK(" #cond ") failed"); \
    } while (0)
#define CHECK_EQ(a, b) wincheck::check_eq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK_STREQ(a, b)                                                              \
    do {                                                                               \
        const char *wa_ = (a), *wb_ = (b);                                             \
        if (wa_ == nullptr || wb_ == nullptr || std::strcmp(wa_, wb_) != 0)            \
            wincheck::fail(__FILE__, __LINE__,                                         \
                           std::string(#a " == " #b " (\"") + (wa_ ? wa_ : "(null)") + \
                               "\" vs \"" + (wb_ ? wb_ : "(null)") + "\")");           \
    } while (0)

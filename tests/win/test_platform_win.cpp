// The platform services the library takes from the C++ runtime on Windows:
// the monotonic clocks, sleeping, and the locks the registry and log use.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "utils.h"
#include "win_check.h"

namespace {

WIN_TEST(ClocksAgreeWithTheSystemTick) {
    const ULONGLONG tick0 = ::GetTickCount64();
    const uint32_t ms0 = utils_get_systime_ms();
    const uint64_t us0 = utils_get_systime_us();
    utils_sleep_ms(120);
    const uint64_t us1 = utils_get_systime_us();
    const uint32_t ms1 = utils_get_systime_ms();
    const ULONGLONG tick1 = ::GetTickCount64();
    const uint32_t ms = ms1 - ms0;
    CHECK(ms >= 115 && ms < 1000);
    CHECK(us1 - us0 >= 115000 && us1 - us0 < 1000000);
    // The system tick is coarse (up to ~16 ms a step): agree within that.
    const long long diff = static_cast<long long>(ms) - static_cast<long long>(tick1 - tick0);
    CHECK(diff > -40 && diff < 40);
    utils_sleep_ms(0);
    utils_sleep_ms(-5);  // no wait, no failure
}

WIN_TEST(ClockNeverGoesBack) {
    uint64_t last = utils_get_systime_us();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = utils_get_systime_us();
        CHECK(now >= last);
        if (now < last) break;
        last = now;
    }
}

WIN_TEST(RecursiveRecordLockAndPlainLocksAcrossThreads) {
    // The record lock is taken again by the thread that holds it.
    std::recursive_mutex record;
    record.lock();
    CHECK(record.try_lock());
    record.unlock();
    record.unlock();
    // Plain locks serialise several threads.
    std::mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    std::vector<DWORD> ids(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ids[static_cast<size_t>(t)] = ::GetCurrentThreadId();
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<std::mutex> g(m);
                ++counter;
            }
        });
    for (auto &th : threads) th.join();
    CHECK_EQ(counter, 80000L);
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j) CHECK(ids[i] != ids[j]);
}

}  // namespace

int main(int argc, char **argv) { return wincheck::run(argc > 1 ? argv[1] : nullptr); }

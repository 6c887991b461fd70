// Fair ratios: the library's exchange and its baseline alternate in one loop
// (library, baseline, library, baseline ...), so both see the same moment of
// the machine (clock rate, scheduler, caches) and the same peer. Each side is
// timed on its own; the counters give both means and their ratio from that
// one run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace pair {

// `library` and `baseline` return false on a failed exchange, which ends the
// run with an error. Counters: library_us, baseline_us, ratio (library over
// baseline), in microseconds per exchange.
template <typename Library, typename Baseline>
void interleave(benchmark::State &state, Library &&library, Baseline &&baseline) {
    using Clock = std::chrono::steady_clock;
    Clock::duration lib{}, base{};
    int64_t rounds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool lib_ok = library();
        const auto t1 = Clock::now();
        const bool base_ok = baseline();
        const auto t2 = Clock::now();
        if (!lib_ok || !base_ok) {
            state.SkipWithError(lib_ok ? "baseline exchange failed" : "library exchange failed");
            return;
        }
        lib += t1 - t0;
        base += t2 - t1;
        ++rounds;
    }
    if (rounds == 0) return;
    const double lib_us = std::chrono::duration<double, std::micro>(lib).count() / double(rounds);
    const double base_us = std::chrono::duration<double, std::micro>(base).count() / double(rounds);
    state.counters["library_us"] = lib_us;
    state.counters["baseline_us"] = base_us;
    state.counters["ratio"] = base_us > 0 ? lib_us / base_us : 0.0;
}

}  // namespace pair

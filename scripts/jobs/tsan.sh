#!/usr/bin/env bash
# Concurrency under ThreadSanitizer: builds the library, the simulator and the
# tests with -fsanitize=thread and runs the concurrency tests (the stress test
# and the other tests' concurrent cases) inside the private network namespace.
# Any race report, deadlock report or failure fails the job.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages "${VK_BASE_PACKAGES[@]}" "${VK_TEST_PACKAGES[@]}"

build="${VK_TSAN_BUILD:-build-tsan}"
# The stress test, then the concurrent cases of the other test programs.
pattern='_stress_|^Stress\.|Concurren|Parallel|ManyThreads|HeartbeatThread'

mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TSAN=ON -DVK_BUILD_TOOL=OFF \
     -DVK_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "tsan: configure failed"
  exit 1
fi
if ! cmake --build "$build" -j "$(nproc)" >"$build/tsan-build.log" 2>&1; then
  grep -E '^FAILED|error' "$build/tsan-build.log" | head -40
  echo "tsan: the build failed"
  exit 1
fi

# halt_on_error: the first race ends the test program with a report, so a
# race can never pass unnoticed behind a green test.
run_in_netns "TSAN_OPTIONS='halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0' \
  ctest --test-dir $build --output-on-failure -j $(nproc) -R '$pattern' --timeout 240"

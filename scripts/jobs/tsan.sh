#!/usr/bin/env bash
# Concurrency under ThreadSanitizer. One build with -fsanitize=thread of the
# library, the simulator, the library's test programs that hold concurrency
# cases and the tool's worker-test programs (only those, over the tool's code
# as a unity build and Qt's headers precompiled), optimised with line tables
# only, so that build and runs stay short.
# Inside the private network namespace it runs:
#  - the library's concurrency tests (the stress test and the concurrent cases
#    of the other test programs);
#  - the tool's worker tests: workers started and stopped, tabs closed in the
#    middle of a call, on every transport; each program then ends as the tool
#    quits (its remaining workers are asked to stop and waited for) and fails
#    if a worker is still running;
#  - the checks of its own options (tests/sanitizer/tls): a library's
#    thread-locals neither kill the runtime nor hide a race.
# Any race report, deadlock report or failure fails the job.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages "${VK_BASE_PACKAGES[@]}" "${VK_TEST_PACKAGES[@]}" "${VK_TOOL_PACKAGES[@]}"

build="${VK_TSAN_BUILD:-build-tsan}"
# The stress test, then the concurrent cases of the other test programs.
lib_pattern='_stress_|^Stress\.|Concurren|Parallel|ManyThreads|HeartbeatThread'
# Every tool test this build has: the worker tests.
tool_pattern='^tool_'
# The checks of this job's own options (a library's thread-locals).
options_pattern='^tsan_'
options_targets=(vk_tsan_dynamic_tls vk_tsan_thread_local_lib)

flags="-O1 -g1 -DNDEBUG"
mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TSAN=ON -DVK_TOOL_UNITY=ON -DVK_BUILD_BENCH=OFF \
     -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
     >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "tsan: configure failed"
  exit 1
fi
# Only what runs is built: the library test programs that hold a case the
# pattern selects (found in their sources: "TEST_F(Suite, Case)" gives the
# ctest name "Suite.Case"; the program name counts too, for its _NOT_BUILT
# entry), and every tool test program of this build. The other library test
# programs (most of them) would only be compiled under ThreadSanitizer.
lib_targets=()
for src in tests/lib/test_*.cpp; do
  name="$(basename "$src" .cpp)"
  if grep -h -o -E '^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*\w+\s*,\s*\w+' "$src" |
       sed -E 's/^\s*\w+\(\s*(\w+)\s*,\s*(\w+)/\1.\2/' | grep -q -E "$lib_pattern" ||
     [[ "${name}_NOT_BUILT" =~ $lib_pattern ]]; then
    lib_targets+=("$name")
  fi
done
mapfile -t tool_targets < <(ninja -C "$build" -t targets all 2>/dev/null |
  sed -n 's/^\(tool_test_[A-Za-z0-9_]*\): phony$/\1/p' | grep -v '_autogen' | sort -u)
if [ "${#lib_targets[@]}" -eq 0 ] || [ "${#tool_targets[@]}" -eq 0 ]; then
  echo "tsan: no test programs found to build (library: ${#lib_targets[@]}, tool: ${#tool_targets[@]})"
  exit 1
fi
echo "tsan: building ${#lib_targets[@]} library test programs (${lib_targets[*]}) and ${#tool_targets[@]} tool test programs"
if ! cmake --build "$build" -j "$(nproc)" --target "${lib_targets[@]}" "${tool_targets[@]}" "${options_targets[@]}" \
     >"$build/tsan-build.log" 2>&1; then
  grep -E '^FAILED|error' "$build/tsan-build.log" | head -40
  echo "tsan: the build failed"
  exit 1
fi

# halt_on_error: the first race ends the test program with a report, so a
# race can never pass unnoticed behind a green test. die_after_fork=0: the
# tool's tests start helper processes (QProcess) while threads run; the child
# only calls exec. ignore_noninstrumented_modules=1: what Qt does inside its
# own libraries (built without the sanitizer: allocations, copies) is not
# checked; the suppressions name Qt internals only, each with its reason.
tsan_options="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 die_after_fork=0"
tsan_options+=" ignore_noninstrumented_modules=1"
# intercept_tls_get_addr=0: the thread-locals of a library loaded at run time
# (the device library the workers load) live in blocks glibc allocates with
# malloc the first time a thread touches them. This runtime (GCC 12) still
# guesses such a block's extent from glibc 2.19's layout: a block that starts
# 16 bytes into a page is taken to follow a {size, start} header, and the 16
# bytes before it, another heap object's data, are read as that header. With a
# pointer there the runtime clears the shadow of a range of up to the whole
# address space and dies ("ThreadSanitizer failed to allocate 0x... bytes at
# address ..."): now and then, as the heap falls, on correct code. Without the
# interception nothing is lost: the block comes from the intercepted malloc,
# which already gives it fresh shadow, and goes back through free.
tsan_options+=" intercept_tls_get_addr=0"
tsan_options+=" suppressions=$here/tests/sanitizer/tsan.supp"
# The tool's programs mostly wait for boards and timers: two per core.
run_in_netns "TSAN_OPTIONS='$tsan_options' QT_QPA_PLATFORM=offscreen \
  ctest --test-dir $build --output-on-failure -j $(( $(nproc) * 2 )) -R '$lib_pattern|$tool_pattern|$options_pattern' --timeout 300"

#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer over the library as well) and runs each one for a
# bounded time over its seed corpus. Any crash, leak, hang or sanitizer report
# fails the job; the input that caused it is kept under build-fuzz/artifacts/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages cmake ninja-build pkg-config libusb-1.0-0-dev libcjson-dev libgtest-dev libgmock-dev \
  clang libclang-rt-14-dev

build="${VK_FUZZ_BUILD:-build-fuzz}"
seconds="${VK_FUZZ_SECONDS:-12}"
targets=(fuzz_frame_plain fuzz_usb_reply fuzz_discovery fuzz_serial_probe fuzz_link_settings)

mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=ON -DVK_BUILD_FUZZ=ON -DVK_BUILD_BENCH=OFF -DVK_BUILD_TOOL=OFF \
     >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "fuzz: configure failed"
  exit 1
fi
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1; then
  grep -E '^FAILED|error' "$build/fuzz-build.log" | head -40
  echo "fuzz: the fuzz targets do not build"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0

# The desktop tool's parsers of outside input (typed bus data, EEPROM images,
# DAC waveforms, the settings and key files, the feature list, firmware
# packages, version texts): a project of its own under tests/fuzz/tool, built
# with clang against the system's Qt, each target run the same way.
install_packages qt6-base-dev nlohmann-json3-dev libssl-dev zlib1g-dev
tool_build="${VK_FUZZ_TOOL_BUILD:-build-fuzz-tool}"
tool_seconds="${VK_FUZZ_TOOL_SECONDS:-6}"
tool_targets=(fuzz_tool_data_text fuzz_tool_eeprom_image fuzz_tool_dac_waveform fuzz_tool_settings
  fuzz_tool_feature_list fuzz_tool_firmware_package fuzz_tool_version)
tool_started=$SECONDS
tool_built=0
mkdir -p "$tool_build/artifacts"
if ! cmake -S tests/fuzz/tool -B "$tool_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
     >"$tool_build/configure.log" 2>&1; then
  cat "$tool_build/configure.log"
  echo "fuzz: the tool's targets do not configure"
  status=1
elif ! cmake --build "$tool_build" -j "$(nproc)" >"$tool_build/fuzz-build.log" 2>&1; then
  grep -E '^FAILED|error' "$tool_build/fuzz-build.log" | head -40
  echo "fuzz: the tool's targets do not build"
  status=1
else
  echo "fuzz: the tool's targets built in $((SECONDS - tool_started)) s"
  tool_built=1
fi

# Runs one target for `seconds` over the committed corpus (regression inputs
# included) first, then over new inputs kept in the build folder (the committed
# seeds stay untouched); its report goes to <target>.report beside its log, and
# its status is the run's.
#   run_target <build folder> <target> <program> <corpus> <seconds> [libFuzzer options...]
run_target() {
  local dir="$1" t="$2" program="$3" corpus="$4" secs="$5"
  shift 5
  local work="$dir/fuzz-work/$t" log="$dir/artifacts/$t.log" report="$dir/artifacts/$t.report" runs
  mkdir -p "$work" "$dir/artifacts"
  if "$program" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" "$@" \
       "$work" "$corpus" >"$log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "fuzz: $t passed (${runs:-?} inputs in ${secs} s)" >"$report"
    return 0
  fi
  {
    echo "fuzz: $t FAILED"
    grep -E -m3 'ERROR:|runtime error|check failed' "$log"
    grep -E -A12 -m1 'ERROR:|runtime error' "$log" | grep -E '^ +#[0-9]' | head -8
    grep -E 'Test unit written to|crash-|leak-|timeout-' "$log" | tail -1
  } >"$report"
  return 1
}

# Each target is one process on one core for its own time: one runs per core,
# so every target gets the same time as when they ran one after another, and
# the job takes a fraction of the wall time.
runs=()
for t in "${targets[@]}"; do
  runs+=("$build $t $build/tests/fuzz/$t tests/fuzz/corpus/$t $seconds")
done
if [ "$tool_built" -eq 1 ]; then
  for t in "${tool_targets[@]}"; do
    dict=""
    [ -f "tests/fuzz/tool/$t.dict" ] && dict="-dict=tests/fuzz/tool/$t.dict"
    runs+=("$tool_build $t $tool_build/$t tests/fuzz/tool/corpus/$t $tool_seconds $dict")
  done
fi
fuzz_started=$SECONDS
parallel=$(nproc)
declare -A pid_of=()
for r in "${runs[@]}"; do
  # shellcheck disable=SC2086 # the fields hold no blanks
  set -- $r
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$@" &
  pid_of[$2]=$!
done
for r in "${runs[@]}"; do
  # shellcheck disable=SC2086
  set -- $r
  wait "${pid_of[$2]}" || status=1
  cat "$1/artifacts/$2.report"
done
echo "fuzz: ${#runs[@]} targets, $parallel at a time, in $((SECONDS - fuzz_started)) s"
exit "$status"

#!/usr/bin/env bash
# The library on 64-bit ARM and 32-bit x86 Linux: cross-builds it, the board
# simulator and a chosen set of library tests with Debian's cross compilers
# against Debian's arm64 and i386 packages (multiarch), and runs those tests
# inside the private network namespace: AArch64 under qemu-user, 32-bit x86
# natively where the kernel runs 32-bit programs, else under qemu-user too.
# The tests left out, and why, are printed first.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Multiarch: the target packages install beside the host's. Adding an
# architecture changes nothing installed; install_packages refreshes the
# package lists whenever something is missing, so the new architectures'
# lists arrive with the first install.
for arch in arm64 i386; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
cross_packages=(cmake ninja-build pkg-config iproute2 util-linux qemu-user
  g++-aarch64-linux-gnu g++-i686-linux-gnu)
for arch in arm64 i386; do
  # The C and C++ runtimes the emulated or native programs load, and what
  # the library and its tests link.
  cross_packages+=("libc6:$arch" "libstdc++6:$arch" "libusb-1.0-0-dev:$arch" "libcjson-dev:$arch"
    "libgtest-dev:$arch" "libgmock-dev:$arch")
done
if ! install_packages "${cross_packages[@]}"; then
  echo "cross: installing the cross compilers and the target packages failed"
  exit 1
fi

# The test programs built and run for each architecture: the wire format and
# its checksums and cipher, the export table, the registry, the device-level
# exports, the network transport with its discovery and scan, the USB
# transport through the stand-in libusb, and the command families with the
# widest fields (buses, UART, texts and addresses, user data and firmware
# images) against the simulator.
chosen=(test_checksums_cipher test_frame test_exports test_registry test_device
  test_net_sockets test_net_discovery test_net_device test_net_scan_ns
  test_usb_io test_usb_scan
  test_cmd_bus test_cmd_uart test_cmd_misc test_cmd_userdata_iap)

# Why each other test program stays out. The serial layer sets its rates
# through termios2 (TCGETS2/TCSETS2) and checks TIOCGEXCL, and qemu-user 7.2
# translates none of these ioctls. Programs that start other programs of the
# target (helper probes, vksim, a fresh copy of themselves) would need the
# emulator registered with binfmt_misc, a setting of the whole machine that
# this job does not change.
declare -A left_out=(
  [test_serial_layer]="serial ioctls (termios2, TIOCGEXCL) are not translated by qemu-user 7.2"
  [test_serial_link]="serial ioctls (termios2, TIOCGEXCL) are not translated by qemu-user 7.2"
  [test_serial_probe]="serial ioctls (termios2, TIOCGEXCL) are not translated by qemu-user 7.2"
  [test_serial_scan]="serial ioctls (termios2, TIOCGEXCL) are not translated by qemu-user 7.2"
  [test_device_scan_ns]="its scans take a serial-link board (termios2 under qemu-user 7.2)"
  [test_serial_boards_env_ns]="starts vksim and a probe program of the target (needs binfmt_misc)"
  [test_usb_standin_env_ns]="starts a probe program of the target (needs binfmt_misc)"
  [test_log]="starts fresh copies of itself (needs binfmt_misc)"
  [test_stress_ns]="load over every transport: slowest under the emulator; the main run and ThreadSanitizer cover it"
  [test_scenario_leak_ns]="whole-library scenario and unload: the main run and the sanitizer run cover it"
  [test_sim_board]="tests the simulator itself (the test instrument), not the library"
  [test_vksim_models]="tests the simulator program's board models, not the library"
  [test_usb_standin]="tests the stand-in libusb itself, not the library"
  [test_win_parse]="decisions of the Windows backends, which these builds do not contain"
  [test_macos_serial]="the macOS serial source against its stand-in headers: platform, not processor"
)
# Single cases of chosen programs that stay out, as ctest name patterns.
declare -A cases_out=(
  ['^DeviceExports\.PortAddedBoardOpensExchangesAndCloses$']="serial-link board (termios2 under qemu-user 7.2)"
  ['^SocketLayerDeathTest\.']="threadsafe death tests re-execute the program (needs binfmt_misc)"
)
# And those left out on one architecture only.
declare -A i386_cases_out=(
  ['^Exports\.SharedObjectExportsExactlyTheHeader$']="the export-table check reads 64-bit ELF files only"
)
exclude='_NOT_BUILT$|^macos_serial_source_clang_warnings$'
for pattern in "${!cases_out[@]}"; do exclude+="|$pattern"; done
i386_exclude="$exclude"
for pattern in "${!i386_cases_out[@]}"; do i386_exclude+="|$pattern"; done

echo "cross: test programs built and run for arm64 and i386: ${chosen[*]}"
echo "cross: left out, for both:"
for src in tests/lib/test_*.cpp tests/macos/test_*.cpp; do
  name=$(basename "$src" .cpp)
  [[ " ${chosen[*]} " == *" $name "* ]] && continue
  echo "  $name: ${left_out[$name]:-not chosen for this job (time budget)}"
done
for pattern in "${!cases_out[@]}"; do echo "  case $pattern: ${cases_out[$pattern]}"; done
echo "  macos_serial_source_clang_warnings: a host compiler check, the same on every processor"
echo "cross: left out for i386 only:"
for pattern in "${!i386_cases_out[@]}"; do echo "  case $pattern: ${i386_cases_out[$pattern]}"; done

jobs=$(nproc)
status=0

# Configures, builds the chosen programs (and what they need) and runs their
# tests in the private network namespace. -Og keeps the build short; the main
# run tests the optimised build.
run_arch() {
  local arch=$1 toolchain=$2 skip=$3
  shift 3
  local build="build-$arch"
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" \
       -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-Og -DCMAKE_CXX_FLAGS_DEBUG=-Og \
       -DVK_BUILD_TOOL=OFF -DVK_BUILD_BENCH=OFF "$@" >"$build/configure.log" 2>&1; then
    tail -n 30 "$build/configure.log"
    echo "cross $arch: configure failed"
    return 1
  fi
  if ! cmake --build "$build" -j "$jobs" --target velkorin "${chosen[@]}" >"$build/build.log" 2>&1; then
    grep -E '^FAILED|error' "$build/build.log" | head -40
    echo "cross $arch: the build failed (log: $build/build.log)"
    return 1
  fi
  grep -E 'warning:' "$build/build.log" | sort -u | sed "s/^/cross $arch: /"
  # Twice as many tests as cores: under the emulator most of them wait on
  # their boards' replies.
  # Emulation slows a program unevenly, so a case whose peer must answer within
  # a scan's window can miss it once; such a case runs once more, and a real
  # fault fails both times.
  if run_in_netns "ctest --test-dir '$here/$build' -j $((jobs * 2)) --timeout 120 --output-on-failure \
       --repeat until-pass:2 \
       -E '$skip'" >"$build/ctest.log" 2>&1; then
    grep -E 'tests passed|Total Test time' "$build/ctest.log" | sed "s/^/cross $arch: /"
  else
    grep -E -A 30 '\*\*\*(Failed|Timeout|Exception)|SEGFAULT' "$build/ctest.log" | head -200
    sed -n '/The following tests FAILED/,$p' "$build/ctest.log"
    grep -E 'tests passed|Total Test time' "$build/ctest.log" | sed "s/^/cross $arch: /"
    echo "cross $arch: tests failed (log: $build/ctest.log)"
    return 1
  fi
}

echo "== cross: arm64 (AArch64, under $(qemu-aarch64 --version | head -n 1))"
run_arch arm64 linux-aarch64.cmake "$exclude" || status=1

# Not every x86-64 kernel runs 32-bit programs (IA-32 emulation can be left
# out of it): try one, and take the emulator where it does not run.
mkdir -p build-i386
probe="$here/build-i386/native_probe"
i386_args=()
echo 'int main(void) { return 0; }' | i686-linux-gnu-gcc -x c -o "$probe" - 2>/dev/null
if "$probe" >/dev/null 2>&1; then
  echo "== cross: i386 (32-bit x86, native)"
else
  i386_args=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
  echo "== cross: i386 (32-bit x86; this kernel runs no 32-bit programs: under qemu-i386)"
fi
run_arch i386 linux-i686.cmake "$i386_exclude" "${i386_args[@]}" || status=1

[ "$status" -eq 0 ] || echo "cross: FAILED"
exit "$status"

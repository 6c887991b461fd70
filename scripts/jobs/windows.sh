#!/usr/bin/env bash
# The Windows build: cross-compiles every library source for Windows x86-64
# with MinGW-w64 (warnings are errors), then runs the Windows backend tests
# under Wine inside the private network namespace.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages cmake ninja-build gcc libc6-dev libcjson-dev libusb-1.0-0-dev iproute2 util-linux \
  g++-mingw-w64-x86-64-posix wine64

build=build-win
jobs=$(nproc)
status=0

mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
     -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "windows: configure failed"
  exit 1
fi

# 1. Every library source, compiled as for the DLL.
if cmake --build "$build" -j "$jobs" --target velkorin_win_objects >"$build/library.log" 2>&1; then
  echo "windows: every library source compiles for Windows without warnings"
else
  grep -E '^FAILED|error:|warning:' "$build/library.log" | sort -u
  echo "windows: some library sources do not compile for Windows without warnings (log: $build/library.log)"
  status=1
fi

# 2. The backend test programs, and the host-side serial peer.
if ! cmake --build "$build" -j "$jobs" --target test_platform_win test_vsockets_win test_vuart_win \
     test_busy_marker_win >"$build/tests.log" 2>&1; then
  grep -E '^FAILED|error' "$build/tests.log"
  echo "windows: the test programs do not build"
  exit 1
fi
gcc -O1 -Wall -Wextra -o "$build/pty_echo" tests/win/pty_echo.c || status=1

# 3. Under Wine, inside the private network namespace.
run_in_netns "bash '$here/tests/win/run_wine_tests.sh' '$here/$build'" || status=1

[ "$status" -eq 0 ] || echo "windows: FAILED"
exit "$status"

#!/usr/bin/env bash
# The Windows build, for x86-64 and x86, cross-compiled with MinGW-w64
# (warnings are errors in the library):
#
# 1. cJSON and libusb-1.0 for Windows, from Debian's source packages
#    (scripts/jobs/windows/deps.sh; built once, then taken from the cache
#    folder $VK_WIN_DEPS_CACHE, by default ~/.cache/velkorin/windows-deps).
# 2. Per architecture: every library source, libvelkorin.dll with its import
#    library, the examples and the test programs; the DLL's exports are held
#    against the public header and cJSON's (windows/check_exports.sh).
# 3. Under Wine, inside the private network namespace: the backend tests, the
#    DLL's interface test, and the C example against simulated network and
#    serial-link boards (tests/win/run_wine_tests.sh). x86 programs need
#    Wine's 32-bit part (Debian: wine32:i386) and a kernel that runs 32-bit
#    programs; without them they are built and checked but not run, and the
#    job says why.
#
# The boards come from the native build's simulator: $VK_HOST_BUILD/tests/sim/
# vksim (VK_HOST_BUILD defaults to scripts/test's main build, $VK_MAIN_BUILD or
# build-test, which scripts/test makes first); when it is missing, vksim alone
# is built in build-win-host.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh

install_packages cmake ninja-build gcc g++ libc6-dev libcjson-dev libusb-1.0-0-dev pkg-config \
  iproute2 util-linux dpkg-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64

jobs=$(nproc)
status=0
cache="${VK_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velkorin/windows-deps}"
host_build="${VK_HOST_BUILD:-${VK_MAIN_BUILD:-build-test}}"
archs=(x86_64 i686)
declare -A build_dir=([x86_64]=build-win [i686]=build-win32)

# 1. The dependencies.
declare -A deps_prefix=()
if ! deps_out="$(bash scripts/jobs/windows/deps.sh "$cache" "${archs[@]}")"; then
  echo "windows: cJSON and libusb-1.0 for Windows could not be made"
  exit 1
fi
while read -r a p; do deps_prefix[$a]="$p"; done <<<"$deps_out"
echo "windows: cJSON and libusb-1.0 from Debian's sources, built for Windows (cache: $cache; $SECONDS s)"

# The simulator, built for this machine.
case "$host_build" in /*) ;; *) host_build="$here/$host_build" ;; esac
vksim="$host_build/tests/sim/vksim"
if [ ! -x "$vksim" ]; then
  mkdir -p build-win-host
  if cmake -S . -B build-win-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TOOL=OFF \
       -DVK_BUILD_BENCH=OFF >build-win-host/vksim.log 2>&1 &&
     cmake --build build-win-host -j "$jobs" --target vksim >>build-win-host/vksim.log 2>&1; then
    vksim="$here/build-win-host/tests/sim/vksim"
  else
    echo "windows: the simulator does not build (log: build-win-host/vksim.log)"
    vksim=""
    status=1
  fi
fi

# The host-side serial echo peer of the backend test.
mkdir -p build-win
gcc -O1 -Wall -Wextra -o build-win/pty_echo tests/win/pty_echo.c || status=1

# 2. Per architecture: build and check.
for arch in "${archs[@]}"; do
  build="${build_dir[$arch]}"
  prefix="$(case $arch in x86_64) echo x86_64-w64-mingw32 ;; i686) echo i686-w64-mingw32 ;; esac)"
  started=$SECONDS
  # x86 programs run under Wine's 32-bit part, on a kernel that runs 32-bit
  # programs; without either the backend test programs are not even built
  # for x86.
  run_wine=1
  why_not=""
  if [ "$arch" = i686 ]; then
    if [ ! -x /usr/lib/wine/wine ]; then
      run_wine=0
      why_not="Wine's 32-bit part is not installed (Debian: wine32:i386)"
    elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
      run_wine=0
      why_not="this kernel does not run 32-bit x86 programs"
    fi
  fi
  backend_tests=ON
  [ "$run_wine" -eq 1 ] || backend_tests=OFF
  mkdir -p "$build"
  [ "$build" = build-win ] || cp build-win/pty_echo "$build/pty_echo"
  # -O2, as Debian builds its libraries: quicker to build than -O3, and the
  # library's time goes to waiting on boards.
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
       -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVK_WIN_DEPS_PREFIX="${deps_prefix[$arch]}" \
       -DVK_WIN_BACKEND_TESTS=$backend_tests >"$build/configure.log" 2>&1; then
    cat "$build/configure.log"
    echo "windows $arch: configure failed"
    status=1
    continue
  fi
  # Every library source first, so that one warning is reported as such.
  if cmake --build "$build" -j "$jobs" --target velkorin_win_objects >"$build/library.log" 2>&1; then
    echo "windows $arch: every library source compiles for Windows without warnings"
  else
    grep -E '^FAILED|error:|warning:' "$build/library.log" | sort -u
    echo "windows $arch: some library sources do not compile for Windows without warnings (log: $build/library.log)"
    status=1
    continue
  fi
  if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    grep -E '^FAILED|error' "$build/build.log"
    echo "windows $arch: the DLL, the examples or the test programs do not build (log: $build/build.log)"
    status=1
    continue
  fi
  echo "windows $arch: libvelkorin.dll, its import library libvelkorin.dll.a and the examples built"
  bash scripts/jobs/windows/check_exports.sh "$prefix" "$build/bin/libvelkorin.dll" \
    libvelkorin/include/libvelkorin.h "${deps_prefix[$arch]}/include/cjson/cJSON.h" "$build"/bin/*.exe |
    sed "s/^/windows $arch: /"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1

  # 3. Under Wine.
  if [ "$run_wine" -eq 0 ]; then
    echo "windows $arch: built and checked, not run under Wine: $why_not"
  else
    run_in_netns "bash '$here/tests/win/run_wine_tests.sh' '$here/$build' --arch $arch --vksim '$vksim'" ||
      status=1
  fi
  echo "windows $arch: $((SECONDS - started)) s"
done

echo "windows: $SECONDS s in all"
[ "$status" -eq 0 ] || echo "windows: FAILED"
exit "$status"

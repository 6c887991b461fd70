#!/usr/bin/env bash
# Install: the library installed into a temporary prefix the way a user
# installs it (cmake --install), its files checked, the examples built out of
# the tree against it, once through pkg-config and once through CMake's
# find_package, and the built examples run against a simulated network board
# inside the private network namespace.
#
# Reuses the main build folder (build/, which scripts/test has built) when it is
# there, so this job only installs and builds the examples.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh
install_packages cmake ninja-build pkg-config gcc g++ libusb-1.0-0-dev libcjson-dev libgtest-dev \
  libgmock-dev iproute2 util-linux

started=$SECONDS
# VK_INSTALL_BUILD names the build folder to use (made when it has no build).
build="${VK_INSTALL_BUILD:-build}"
# What is installed is a plain library: a sanitized main build (scripts/test
# makes one) is not reused, as programs built against it would need the
# sanitizer's runtime.
if [ -z "${VK_INSTALL_BUILD:-}" ] && grep -q '^VK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  build=build-install
fi
if [ ! -f "$build/build.ninja" ]; then
  # No main build: the library and the simulator only.
  [ -n "${VK_INSTALL_BUILD:-}" ] || build=build-install
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TOOL=OFF \
       -DVK_BUILD_BENCH=OFF >"$build/install-job-configure.log" 2>&1; then
    cat "$build/install-job-configure.log"
    echo "install: configure failed"
    exit 1
  fi
fi
if ! cmake --build "$build" -j "$(nproc)" --target velkorin vksim >"$build/install-job-build.log" 2>&1; then
  tail -n 30 "$build/install-job-build.log"
  echo "install: the library does not build"
  exit 1
fi

work="$(mktemp -d /tmp/vk-install-job.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "install: $*"
  exit 1
}

# 1. Install, and what it put where.
# The library's two parts (the main build holds the tool and tests as well).
for component in velkorin_runtime velkorin_dev; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >>"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install of $component failed"; }
done
pc="$(find "$prefix" -name velkorin.pc -print -quit)"
[ -n "$pc" ] || fail "no pkg-config file velkorin.pc in the prefix"
libdir="$(cd "$(dirname "$pc")/.." && pwd)"
[ -f "$prefix/include/libvelkorin.h" ] || fail "no header in $prefix/include"
real="$(readlink -f "$libdir/libvelkorin.so")"
[ -f "$real" ] || fail "no development link libvelkorin.so in $libdir"
[ "$(readlink "$libdir/libvelkorin.so")" = libvelkorin.so.3 ] || fail "libvelkorin.so does not name the soname link"
[ -L "$libdir/libvelkorin.so.3" ] || fail "no soname link libvelkorin.so.3 in $libdir"
case "$(basename "$real")" in libvelkorin.so.3.*) ;; *) fail "the shared object $real is not versioned" ;; esac
readelf -d "$real" | grep -q 'SONAME.*\[libvelkorin.so.3\]' || fail "$real does not carry the soname libvelkorin.so.3"
for f in velkorinConfig.cmake velkorinConfigVersion.cmake velkorinTargets.cmake; do
  [ -f "$libdir/cmake/velkorin/$f" ] || fail "no $f in $libdir/cmake/velkorin"
done
echo "install: $(basename "$real") with its links, the header, velkorin.pc and the CMake package installed"

# 2. The examples, copied out of the tree so that nothing of the source tree is
# at hand: through pkg-config on the compiler's command line ...
cp -r examples "$work/examples"
export PKG_CONFIG_PATH="$(dirname "$pc")"
mkdir -p "$work/with-pkg-config"
for src in "$work"/examples/*.c; do
  name="$(basename "$src" .c)"
  # shellcheck disable=SC2046 # pkg-config's output is a list of arguments
  cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/with-pkg-config/$name" "$src" \
    $(pkg-config --cflags --libs velkorin) -Wl,-rpath,"$(pkg-config --variable=libdir velkorin)" ||
    fail "$name does not build through pkg-config"
done
echo "install: the examples build through pkg-config ($(pkg-config --modversion velkorin))"

# ... and through find_package.
if ! cmake -S "$work/examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_C_FLAGS=-Werror >"$work/cmake.log" 2>&1 ||
   ! cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1; then
  cat "$work/cmake.log"
  fail "the examples do not build through find_package(velkorin)"
fi
echo "install: the examples build through find_package(velkorin)"

# 3. Run them against one simulated network board in the private network
# namespace: the find_package build scans every transport, the pkg-config build
# adds the board by address. Both open it, exchange commands and close it.
if ! scripts/sim_boards.sh --net 1 --usb 0 --serial 0 --build "$build" -- \
     bash -c '"$1" && "$2" --add 10.213.7.2' run "$work/with-cmake/vk_scan_demo" \
     "$work/with-pkg-config/vk_scan_demo" >"$work/run.log" 2>&1; then
  cat "$work/run.log"
  fail "the installed example did not work with the simulated board"
fi
[ "$(grep -c '^all commands succeeded' "$work/run.log")" -eq 2 ] || { cat "$work/run.log"; fail "an example run did not finish its commands"; }
grep -q '^  SN 20250201 on network at 10.213.7.2' "$work/run.log" || { cat "$work/run.log"; fail "the scan did not list the simulated board"; }
echo "install: the installed example found, opened, drove and closed a simulated network board"
echo "install: passed in $((SECONDS - started)) s"

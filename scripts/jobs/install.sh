#!/usr/bin/env bash
# Install: what a user installs with cmake --install, into temporary prefixes,
# checked the way the README uses it:
#
# 1. the library: its files, and velkorin.pc with the libraries it needs
#    (Requires.private);
# 2. the examples built out of the tree against it, once through pkg-config
#    with the run-time path the README gives (and once without it, run through
#    LD_LIBRARY_PATH), once through CMake's find_package; `--help` of each
#    build succeeds and a wrong option fails;
# 3. the built examples run against a simulated network board inside the
#    private network namespace;
# 4. the desktop tool installed as a desktop program (launcher, library, desktop
#    entry and icon): the entry is valid, and the installed tool starts
#    (offscreen, in the private network namespace), loads the library from its
#    prefix and says so in its log.
#
# The library is built plain (VK_INSTALL_BUILD names the folder; build-install
# by default, the library and the simulator only). The tool is taken from the
# main build (VK_MAIN_BUILD, build-test by default, which scripts/test has
# built) so that it is not built a second time; without one, build-install
# builds it too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh
install_packages cmake ninja-build pkg-config gcc g++ libusb-1.0-0-dev libcjson-dev libgtest-dev \
  libgmock-dev iproute2 util-linux desktop-file-utils

started=$SECONDS
main="${VK_MAIN_BUILD:-build-test}"
build="${VK_INSTALL_BUILD:-}"
# What is installed for the examples is a plain library: a sanitized main build
# (scripts/test makes one) is not reused, as programs built against it would
# need the sanitizer's runtime.
if [ -z "$build" ]; then
  if [ -f "$main/build.ninja" ] && ! grep -q '^VK_SANITIZE:BOOL=ON' "$main/CMakeCache.txt"; then
    build="$main"
  else
    build=build-install
  fi
fi
# The tool: from the main build when it has one, else from this build.
tool_build="$main"
grep -q '^VK_BUILD_TOOL:BOOL=ON' "$tool_build/CMakeCache.txt" 2>/dev/null || tool_build="$build"
# This job's own folder is configured for what it must hold (the tool only
# when no other build has it); another folder only when it has no build yet.
if [ "$build" = build-install ] || [ ! -f "$build/build.ninja" ]; then
  tool=OFF
  [ "$tool_build" != "$build" ] || tool=ON
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TOOL=$tool \
       -DVK_TOOL_UNITY=ON -DVK_BUILD_BENCH=OFF >"$build/install-job-configure.log" 2>&1; then
    cat "$build/install-job-configure.log"
    echo "install: configure failed"
    exit 1
  fi
fi
grep -q '^VK_BUILD_TOOL:BOOL=ON' "$tool_build/CMakeCache.txt" ||
  { echo "install: $tool_build has no desktop tool (VK_BUILD_TOOL=OFF)"; exit 1; }
if ! cmake --build "$build" -j "$(nproc)" --target velkorin vksim >"$build/install-job-build.log" 2>&1; then
  tail -n 30 "$build/install-job-build.log"
  echo "install: the library does not build"
  exit 1
fi
if ! cmake --build "$tool_build" -j "$(nproc)" --target velkorin_tools_linux \
     >"$tool_build/install-job-tool-build.log" 2>&1; then
  tail -n 30 "$tool_build/install-job-tool-build.log"
  echo "install: the tool does not build"
  exit 1
fi

work="$(mktemp -d /tmp/vk-install-job.XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "install: $*"
  exit 1
}

# 1. Install the library, and what it put where.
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

export PKG_CONFIG_PATH="$(dirname "$pc")"
# The libraries the shared object links, for a static link and for dependency
# trackers; the same ones its ELF file names.
requires_private="$(pkg-config --print-requires-private velkorin | awk '{print $1}' | sort | paste -sd' ')"
[ "$requires_private" = "libcjson libusb-1.0" ] ||
  fail "velkorin.pc's Requires.private is '$requires_private', not 'libcjson libusb-1.0'"
for needed in libusb-1.0.so.0 libcjson.so.1; do
  readelf -d "$real" | grep -q "NEEDED.*\[$needed\]" || fail "$real does not link $needed"
done
echo "install: velkorin.pc requires privately: $requires_private (pkg-config --print-requires-private)"

# 2. The examples, copied out of the tree so that nothing of the source tree is
# at hand: through pkg-config on the compiler's command line, as the README
# gives it (the run-time path of the prefix's lib folder at link time) ...
cp -r examples "$work/examples"
mkdir -p "$work/with-pkg-config" "$work/without-rpath"
cd "$work"
for src in examples/*.c; do
  name="$(basename "$src" .c)"
  # shellcheck disable=SC2046 # pkg-config's output is a list of arguments
  cc -o "with-pkg-config/$name" "$src" $(pkg-config --cflags --libs velkorin) \
    -Wl,-rpath,"$(pkg-config --variable=libdir velkorin)" -std=c99 -Wall -Wextra -pedantic -Werror ||
    fail "$name does not build through pkg-config"
  # shellcheck disable=SC2046
  cc -o "without-rpath/$name" "$src" $(pkg-config --cflags --libs velkorin) ||
    fail "$name does not build through pkg-config without a run-time path"
done
cd "$here"
echo "install: the examples build through pkg-config ($(pkg-config --modversion velkorin))"

# ... and through find_package.
if ! cmake -S "$work/examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_C_FLAGS=-Werror >"$work/cmake.log" 2>&1 ||
   ! cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1; then
  cat "$work/cmake.log"
  fail "the examples do not build through find_package(velkorin)"
fi
echo "install: the examples build through find_package(velkorin)"

# --help, as a user runs each build: the usage on standard output and status 0;
# a wrong option: status 2 and the usage on standard error only. The build
# without a run-time path runs through LD_LIBRARY_PATH, as the README says.
# Both are answered before anything is installed, built or started: the
# commands that would do it are stand-ins here that note their name and fail
# (scripts/test --help must not start the suite, nor scripts/run a build).
setup_cmds="$work/setup-commands"
mkdir -p "$work/no-setup"
for cmd in apt-get dpkg-query sudo cmake ninja ctest unshare mount xvfb-run Xvfb; do
  printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$cmd" "$setup_cmds" >"$work/no-setup/$cmd"
  chmod +x "$work/no-setup/$cmd"
done
check_help() {
  local what="$1"
  shift
  local rc=0
  rm -f "$setup_cmds"
  PATH="$work/no-setup:$PATH" "$@" --help >"$work/help.out" 2>"$work/help.err" || rc=$?
  [ ! -e "$setup_cmds" ] || fail "$what --help went on to run: $(sort -u "$setup_cmds" | paste -sd' ')"
  [ "$rc" -eq 0 ] || { cat "$work/help.err"; fail "$what --help exits $rc, not 0"; }
  grep -q '^usage: ' "$work/help.out" || fail "$what --help prints no usage on standard output"
  [ ! -s "$work/help.err" ] || { cat "$work/help.err"; fail "$what --help writes to standard error"; }
  rc=0
  PATH="$work/no-setup:$PATH" "$@" --no-such-option >"$work/help.out" 2>"$work/help.err" || rc=$?
  [ ! -e "$setup_cmds" ] ||
    fail "$what with a wrong option went on to run: $(sort -u "$setup_cmds" | paste -sd' ')"
  [ "$rc" -eq 2 ] || fail "$what with a wrong option exits $rc, not 2"
  [ ! -s "$work/help.out" ] || fail "$what with a wrong option writes to standard output"
  grep -q '^usage: ' "$work/help.err" || fail "$what with a wrong option prints no usage on standard error"
}
check_help "vk_scan_demo (pkg-config, run-time path)" "$work/with-pkg-config/vk_scan_demo"
check_help "vk_scan_demo (pkg-config, LD_LIBRARY_PATH)" \
  env LD_LIBRARY_PATH="$(pkg-config --variable=libdir velkorin)" "$work/without-rpath/vk_scan_demo"
check_help "vk_scan_demo (find_package)" "$work/with-cmake/vk_scan_demo"
check_help vksim "$build/tests/sim/vksim"
help_scripts=(scripts/test scripts/run scripts/sim_boards.sh tests/sim/usb/with_usb_boards.sh
              tests/sim/with_serial_boards.sh)
for script in "${help_scripts[@]}"; do
  check_help "$script" "$script"
done
echo "install: --help of vk_scan_demo (each build), vksim and ${help_scripts[*]} exits 0 with" \
  "the usage; a wrong option exits 2; neither installs, builds or starts anything"

# 3. Run them against one simulated network board in the private network
# namespace: the find_package build scans every transport, the pkg-config
# builds add the board by address. Each opens it, exchanges commands and
# closes it.
if ! scripts/sim_boards.sh --net 1 --usb 0 --serial 0 --build "$build" -- \
     bash -c '"$1" && "$2" --add 10.213.7.2 && LD_LIBRARY_PATH="$4" "$3" --add 10.213.7.2' run \
     "$work/with-cmake/vk_scan_demo" "$work/with-pkg-config/vk_scan_demo" \
     "$work/without-rpath/vk_scan_demo" "$(pkg-config --variable=libdir velkorin)" >"$work/run.log" 2>&1; then
  cat "$work/run.log"
  fail "the installed example did not work with the simulated board"
fi
[ "$(grep -c '^all commands succeeded' "$work/run.log")" -eq 3 ] || { cat "$work/run.log"; fail "an example run did not finish its commands"; }
grep -q '^  SN 20250201 on network at 10.213.7.2' "$work/run.log" || { cat "$work/run.log"; fail "the scan did not list the simulated board"; }
echo "install: the installed examples found, opened, drove and closed a simulated network board"

# 4. The desktop tool: the whole install of the tool's build (library and tool)
# into a prefix of its own, as `cmake --install` does it for a user.
tprefix="$work/tool-prefix"
cmake --install "$tool_build" --prefix "$tprefix" >"$work/tool-install.log" 2>&1 ||
  { cat "$work/tool-install.log"; fail "cmake --install of the tool failed"; }
program="$tprefix/bin/velkorin_tools_linux"
desktop="$tprefix/share/applications/io.velkorin.tools.desktop"
icon="$tprefix/share/icons/hicolor/scalable/apps/io.velkorin.tools.svg"
for f in "$program" "$tprefix/lib/libvelkorin.so.3" "$desktop" "$icon"; do
  [ -e "$f" ] || { cat "$work/tool-install.log"; fail "no ${f#"$tprefix"/} in the prefix"; }
done
readelf -d "$program" | grep -q 'RUNPATH.*\[\$ORIGIN/lib\]' || fail "the launcher's RUNPATH is not \$ORIGIN/lib"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid (desktop-file-validate)"
grep -qx "Exec=$program" "$desktop" || fail "the desktop entry does not start $program"
grep -qx 'Icon=io.velkorin.tools' "$desktop" || fail "the desktop entry does not name the icon io.velkorin.tools"
echo "install: the tool installed as a desktop program: bin/velkorin_tools_linux (RUNPATH \$ORIGIN/lib)," \
  "lib/libvelkorin.so.3, share/applications/io.velkorin.tools.desktop (valid), its icon in" \
  "share/icons/hicolor/scalable/apps"

# The installed tool starts (offscreen, its scan inside the private network
# namespace, a home folder of its own), loads the library from the prefix and
# writes the library's version into its log; then it is ended. A sanitized
# build's tool runs with its sanitizer's runtime.
home="$work/home"
mkdir -p "$home"
inner='
  export HOME="'"$home"'" XDG_CONFIG_HOME="'"$home"'/.config" XDG_DATA_HOME="'"$home"'/.local/share"
  export XDG_RUNTIME_DIR="'"$home"'/runtime" QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS=detect_leaks=0
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  cd /
  "'"$program"'" >"'"$home"'/tool.out" 2>&1 &
  app=$!
  log="$XDG_DATA_HOME/velkorin/velkorin_tools/logs/velkorin_tools.log"
  loaded=0
  for i in $(seq 1 600); do
    if grep -q "动态库版本号: " "$log" 2>/dev/null; then loaded=1; break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  if [ $loaded -eq 1 ]; then
    grep " /.*libvelkorin\.so" /proc/$app/maps | awk "{print \$6}" | sort -u >"'"$home"'/maps"
  fi
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  [ $loaded -eq 1 ]
'
if ! run_in_netns "$inner"; then
  cat "$home/tool.out"
  cat "$home/.local/share/velkorin/velkorin_tools/logs/velkorin_tools.log" 2>/dev/null | tail -n 20
  fail "the installed tool did not start and load its library within 60 s"
fi
want="$(readlink -f "$tprefix/lib/libvelkorin.so.3")"
grep -qx "$want" "$home/maps" || { cat "$home/maps"; fail "the installed tool did not load $want"; }
[ "$(wc -l <"$home/maps")" -eq 1 ] || { cat "$home/maps"; fail "the installed tool loaded another libvelkorin too"; }
version="$(grep -o '动态库版本号: .*' "$home/.local/share/velkorin/velkorin_tools/logs/velkorin_tools.log" | head -n 1)"
echo "install: the installed tool started and loaded ${want#"$work"/} ($version)"
echo "install: passed in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Runs the Windows test programs under Wine. Called by scripts/jobs/windows.sh
# inside the private network namespace, with the build folder as argument.
# Everything Wine starts (its server and services) starts here, inside the
# namespace, in a prefix of its own, and is stopped before returning.
set -uo pipefail
build="$(cd "$1" && pwd)"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver="$(command -v wineserver64 || command -v wineserver)"

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko set-up prompts
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

echo_pid=""
cleanup() {
  [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1
}
trap cleanup EXIT

if ! timeout 120 "$wine" wineboot -i >/dev/null 2>&1; then
  echo "wineboot failed"
  exit 1
fi

# A serial port for the exchange test: COM40 is a pseudo-terminal whose far
# side echoes (tests/win/pty_echo.c, built for the host).
port_args=()
if [ -x "$build/pty_echo" ]; then
  "$build/pty_echo" 90 > "$build/pty_echo.path" &
  echo_pid=$!
  for _ in $(seq 50); do [ -s "$build/pty_echo.path" ] && break; sleep 0.1; done
  pty="$(head -n1 "$build/pty_echo.path" 2>/dev/null)"
  if [ -n "$pty" ]; then
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com40"
    port_args=(--port COM40)
  fi
fi

status=0
ok=0
failed=0

# The echo peer is part of the job: without it the exchange test would pass
# without running.
if [ -x "$build/pty_echo" ] && [ ${#port_args[@]} -eq 0 ]; then
  echo "the serial echo peer did not start"
  status=1
fi

# Inside the private namespace only (never on the host's own links): a second
# address on vkhost, so the listing shows one adapter with two IPv4 records.
net_args=()
self_ns="$(readlink /proc/self/ns/net 2>/dev/null)"
init_ns="$(readlink /proc/1/ns/net 2>/dev/null)"
if [ -n "$self_ns" ] && [ -n "$init_ns" ] && [ "$self_ns" != "$init_ns" ] &&
   ip link show vkhost >/dev/null 2>&1; then
  ip addr add 10.213.7.3/24 dev vkhost 2>/dev/null || true
  net_args=(--in-netns)
fi
run() {
  local name="$1"; shift
  echo "-- $name"
  local out
  out="$(timeout 120 "$wine" "$build/tests/win/$name.exe" "$@" 2>&1)" || status=1
  printf '%s\n' "$out"
  local line
  line="$(printf '%s\n' "$out" | grep -E '^cases: [0-9]+ ok, [0-9]+ failed' | tail -n1)"
  if [ -z "$line" ]; then
    echo "$name ended without its summary"
    status=1
    failed=$((failed + 1))
    return
  fi
  set -- $line
  ok=$((ok + $2))
  failed=$((failed + $4))
}
run test_platform_win
run test_vsockets_win "${net_args[@]}"
run test_vuart_win "${port_args[@]}"
run test_busy_marker_win
echo "windows: $ok passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"

#!/usr/bin/env bash
# Runs the Windows programs of one build folder under Wine. Called by
# scripts/jobs/windows.sh inside the private network namespace:
#
#   run_wine_tests.sh BUILD [--arch x86_64|i686] [--vksim PATH]
#
# 1. the backend test programs (BUILD/tests/win/*.exe, no DLL involved);
# 2. with a linked DLL (BUILD/bin/libvelkorin.dll): the DLL's interface test
#    and the C example against simulated boards: two network boards served by
#    vksim on this side of the namespace, and a serial-link board served by
#    vksim on a pseudo-terminal that Wine shows as COM41, listed as a CH343
#    adapter's port the way its Windows driver lists it. USB has no board here.
#
# Everything Wine starts (its server and services) starts here, inside the
# namespace, in a prefix of its own, and is stopped before returning, as are
# the simulators.
set -uo pipefail
build="$(cd "$1" && pwd)"
shift
arch=x86_64
vksim=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="$2"; shift 2 ;;
    --vksim) vksim="$2"; shift 2 ;;
    *) echo "run_wine_tests.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
tag="windows $arch"

case "$arch" in
  x86_64) wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine="$(command -v wine64 || true)" ;;
  i686) wine=/usr/lib/wine/wine; [ -x "$wine" ] || wine="" ;;
  *) echo "run_wine_tests.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver="$(command -v wineserver64 || command -v wineserver)"
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "$tag: no Wine loader for $arch programs"
  exit 1
fi

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko set-up prompts
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
logs="$build/wine-logs"
rm -rf "$logs"
mkdir -p "$logs"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  "$wineserver" -k >/dev/null 2>&1
  # The prefix is made afresh on every run and takes hundreds of megabytes.
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

if ! timeout 120 "$wine" wineboot -i >/dev/null 2>&1; then
  echo "$tag: wineboot failed"
  exit 1
fi

status=0
ok=0
failed=0
note_failure() {
  echo "$tag: $*"
  status=1
  failed=$((failed + 1))
}

# The private test network: nothing but loopback and the namespace's own veth
# pair in sight.
in_private_netns() {
  local links
  links="$(ip -o link show 2>/dev/null | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ')"
  [ "$links" = "lo vkhost vklan " ]
}

# A serial port for the backend's exchange test: COM40 is a pseudo-terminal
# whose far side echoes (tests/win/pty_echo.c, built for the host).
port_args=()
if [ -x "$build/pty_echo" ]; then
  "$build/pty_echo" 90 >"$logs/pty_echo.path" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$logs/pty_echo.path" ] && break; sleep 0.1; done
  pty="$(head -n1 "$logs/pty_echo.path" 2>/dev/null)"
  if [ -n "$pty" ]; then
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com40"
    port_args=(--port COM40)
  else
    # Without it the exchange test would pass without running.
    note_failure "the serial echo peer did not start"
  fi
fi

# Inside the private namespace only (never on the host's own links): a second
# address on vkhost, so the listing shows one adapter with two IPv4 records.
net_args=()
if in_private_netns; then
  ip addr add 10.213.7.3/24 dev vkhost 2>/dev/null || true
  net_args=(--in-netns)
fi

# Runs one test program (harness summary "cases: N ok, N failed").
run_cases() {
  local exe="$1"; shift
  local name
  name="$(basename "$exe" .exe)"
  echo "-- $name"
  local out
  out="$(timeout 120 "$wine" "$exe" "$@" 2>&1)" || status=1
  printf '%s\n' "$out"
  local line
  line="$(printf '%s\n' "$out" | grep -E '^cases: [0-9]+ ok, [0-9]+ failed' | tail -n1)"
  if [ -z "$line" ]; then
    note_failure "$name ended without its summary"
    return
  fi
  set -- $line
  ok=$((ok + $2))
  failed=$((failed + $4))
}

run_cases "$build/tests/win/test_platform_win.exe"
run_cases "$build/tests/win/test_vsockets_win.exe" "${net_args[@]}"
run_cases "$build/tests/win/test_vuart_win.exe" "${port_args[@]}"
run_cases "$build/tests/win/test_busy_marker_win.exe"

bin="$build/bin"
if [ ! -f "$bin/libvelkorin.dll" ]; then
  echo "$tag: backend tests $ok passed, $failed failed (no DLL in this build)"
  [ "$failed" -eq 0 ] || status=1
  exit "$status"
fi

# The DLL as a caller meets it.
run_cases "$bin/test_dll_win.exe"
echo "$tag: $ok cases passed, $failed failed"
[ "$failed" -eq 0 ] || status=1

# ---------------------------------------------------------------------------
# The C example against simulated boards
# ---------------------------------------------------------------------------
example="$bin/vk_scan_demo.exe"
if [ ! -f "$example" ]; then
  echo "$tag: the example vk_scan_demo was not built"
  exit 1
fi
if ! in_private_netns; then
  # The example scans, and a scan broadcasts on every interface.
  echo "$tag: not inside the private network namespace; the example is not run"
  exit 1
fi
if [ -z "$vksim" ] || [ ! -x "$vksim" ]; then
  echo "$tag: no simulator (--vksim) to run the example against"
  exit 1
fi

net_sn=20250201   # two boards, on 10.213.7.10 and .11
serial_sn=20240601
ip addr add 10.213.7.10/24 dev vklan 2>/dev/null || true
ip addr add 10.213.7.11/24 dev vklan 2>/dev/null || true

# Starts vksim with its arguments, its output (--trace: one line per request)
# into a log, and waits for its "serving" line.
start_vksim() {
  local log="$1"; shift
  "$vksim" "$@" --trace >"$log" 2>&1 &
  pids+=($!)
  local pid=$!
  for _ in $(seq 100); do
    grep -q '^serving ' "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log"
  return 1
}
start_vksim "$logs/vksim-net.log" --boards 2 --sn "$net_sn" --models VK2410,VK2480 \
  --net 10.213.7.10 --broadcast || { echo "$tag: vksim did not serve the network boards"; exit 1; }
start_vksim "$logs/vksim-serial.log" --sn "$serial_sn" --model VK2420 --serial ||
  { echo "$tag: vksim did not serve the serial-link board"; exit 1; }
serial_pty="$(sed -n "s|^board $serial_sn: serial link on \\(/dev/pts/[0-9]*\\)\$|\\1|p" "$logs/vksim-serial.log")"
[ -n "$serial_pty" ] || { echo "$tag: no pseudo-terminal for the serial-link board"; exit 1; }

# COM41 is the board's terminal. The serial-link scan lists the ports class
# and takes a CH343 adapter's port by its USB ids: the entry the adapter's
# driver would leave in the registry, naming COM41.
ln -sfn "$serial_pty" "$WINEPREFIX/dosdevices/com41"
key='HKLM\System\CurrentControlSet\Enum\USB\VID_1A86&PID_55D3\5&1A2B3C4D&0&2'
reg_add() { "$wine" reg add "$@" /f >/dev/null 2>&1; }
if ! { reg_add "$key" /v ClassGUID /t REG_SZ /d '{4d36e978-e325-11ce-bfc1-08002be10318}' &&
       reg_add "$key" /v Class /t REG_SZ /d Ports &&
       reg_add "$key" /v FriendlyName /t REG_SZ /d 'USB-Enhanced-SERIAL CH343 (COM41)' &&
       reg_add "$key" /v DeviceDesc /t REG_SZ /d 'USB-Enhanced-SERIAL CH343' &&
       reg_add "$key" /v HardwareID /t REG_MULTI_SZ /d 'USB\VID_1A86&PID_55D3&REV_0445\0USB\VID_1A86&PID_55D3' &&
       reg_add "$key\\Device Parameters" /v PortName /t REG_SZ /d COM41; }; then
  echo "$tag: cannot list COM41 as a CH343 adapter's port"
  exit 1
fi

# One run per transport: scan everything, then open the board given.
#   run_example NAME SN VKSIM-LOG
run_example() {
  local what="$1" sn="$2" trace="$3"
  local out="$logs/example-$what.log" rc=0
  echo "-- vk_scan_demo --sn $sn ($what board)"
  local before
  before="$(grep -c "^board $sn: request 1 " "$trace")"
  timeout 180 "$wine" "$example" --sn "$sn" >"$out" 2>&1 || rc=$?
  sed 's/^/   | /' "$out"
  local bad=()
  [ "$rc" -eq 0 ] || bad+=("exit status $rc")
  # USB: nothing found, and said so.
  grep -qE '^USB scan: 0 board' "$out" || grep -qE '^USB scan failed' "$out" ||
    bad+=("no word that USB found no board")
  grep -qE '^network scan: 2 board' "$out" || bad+=("the network scan did not report the 2 network boards")
  grep -qE '^serial-link scan: 1 board' "$out" || bad+=("the serial-link scan did not report the board on COM41")
  # The commands reached the simulated board: pin requests (class 1) in its
  # trace, new with this run.
  local after
  after="$(grep -c "^board $sn: request 1 " "$trace")"
  [ "$after" -gt "$before" ] || bad+=("board $sn took no pin request")
  if [ "${#bad[@]}" -eq 0 ]; then
    echo "$tag: the example scanned, opened the $what board $sn and ran its commands on it"
  else
    local b
    for b in "${bad[@]}"; do note_failure "example, $what board: $b"; done
  fi
}
run_example network "$((net_sn + 1))" "$logs/vksim-net.log"
run_example serial-link "$serial_sn" "$logs/vksim-serial.log"

exit "$status"

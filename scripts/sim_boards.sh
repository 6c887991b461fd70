#!/usr/bin/env bash
# Simulated boards on all three transports, for trying scans by hand the way
# the tests do. It makes a private network namespace (loopback plus the veth
# pair vkhost 10.213.7.1 / vklan 10.213.7.2, see run_in_netns in
# scripts/lib.sh), starts vksim's network boards in it, and then, inside it,
# opens a shell (or runs the command given after --) in which
#
#   network      boards answer discovery and frames at 10.213.7.2, .3, ...
#                (broadcast discovery too: a scan without a subnet finds them);
#   USB          programs load the stand-in libusb (tests/sim/usb), which puts
#                the simulated USB boards on their bus;
#   serial link  boards sit on pseudo-terminals shown as /dev/ttyCH343USB0, ...
#                (tests/sim/with_serial_boards.sh, a mount namespace of its own).
#
# Nothing reaches a real network: a scan run in here broadcasts only on the
# veth pair. Leave the shell (exit) and the boards and the namespace end.
#
#   scripts/sim_boards.sh                          a shell with 2 network, 1 USB, 1 serial board
#   scripts/sim_boards.sh --usb 2 --serial 0       choose how many boards of each kind
#   scripts/sim_boards.sh -- build-run/examples/vk_scan_demo    run one program, then end
#
# Needs root (or sudo): namespaces. Needs a build: scripts/run's (build-run/),
# else scripts/test's (build-test/); --build names another build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
me="scripts/sim_boards.sh"

# The usage: on standard output with status 0 when asked for (--help), on
# standard error with status 2 after a wrong option.
usage() {
  local status="${1:-2}"
  [ "$status" -eq 0 ] || exec 1>&2
  cat <<'EOF'
usage: scripts/sim_boards.sh [--net N] [--usb N] [--serial N] [--build DIR] [-- COMMAND [ARGS...]]

  --net N     network boards, 0 to 8 (default 2): SN 20250201, ... at 10.213.7.2, .3, ...
  --usb N     USB boards, 0 to 8 (default 1): SN 20250101, ... on the stand-in USB bus
  --serial N  serial-link boards, 0 to 4 (default 1): SN 20250301, ... on /dev/ttyCH343USB0, ...
  --build DIR the build folder with tests/sim/vksim and the stand-in libusb
              (default: build-run/ of scripts/run in this source tree, else
              build-test/ of scripts/test)
  COMMAND     run it among the boards and end when it ends (its exit status is
              this script's); without one, an interactive shell is opened
  -h, --help  this text
EOF
  exit "$status"
}
die() {
  echo "$me: $*" >&2
  usage
}

net=2 usb=1 serial=1 build="$here/build-run"
[ -d "$build" ] || [ ! -d "$here/build-test" ] || build="$here/build-test"
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage 0 ;;
    --) shift; break ;;
    --net | --usb | --serial | --build)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --net) net="$2"; max=8 ;;
        --usb) usb="$2"; max=8 ;;
        --serial) serial="$2"; max=4 ;;
        --build) build="$2"; max="" ;;
      esac
      if [ -n "$max" ] && { ! [[ "$2" =~ ^[0-9]$ ]] || [ "$2" -gt "$max" ]; }; then
        die "$1 takes a number of boards from 0 to $max, not '$2'"
      fi
      shift 2
      ;;
    *) die "unknown option '$1'" ;;
  esac
done
[ "$((net + usb + serial))" -gt 0 ] || die "no boards asked for: give --net, --usb or --serial a number above 0"
[ -d "$build" ] || die "no build folder '$build' (run scripts/run or scripts/test first, or give --build)"
build="$(cd "$build" && pwd -P)"
vksim="$build/tests/sim/vksim"
standin="$build/tests/sim/usb/standin"
[ -x "$vksim" ] || die "no simulator at $vksim (build the project with its tests)"
[ "$usb" -eq 0 ] || [ -f "$standin/libusb-1.0.so.0" ] ||
  die "no stand-in libusb in $standin (build the project with its tests)"

models=(VK2410 VK2480 VK2760 VK2702)
model_of() { echo "${models[$(($1 % ${#models[@]}))]}"; }

# ---------------------------------------------------------------------------
# Outside: into the private network namespace, running this script again.
# ---------------------------------------------------------------------------
if [ -z "${_VK_SIM_BOARDS_INSIDE:-}" ]; then
  source "$here/scripts/lib.sh"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! $sudo unshare -n -m true 2>/dev/null; then
    echo "$me: needs root (or sudo) for its private network and mount namespaces" >&2
    exit 1
  fi
  again="_VK_SIM_BOARDS_INSIDE=1 exec bash $(printf '%q ' "$here/scripts/sim_boards.sh" \
    --net "$net" --usb "$usb" --serial "$serial" --build "$build" -- "$@")"
  run_in_netns "$again"
  exit $?
fi

# ---------------------------------------------------------------------------
# Inside: the boards, then the shell or the command.
# ---------------------------------------------------------------------------
unset _VK_SIM_BOARDS_INSIDE
work="$(mktemp -d /tmp/vk-sim-boards.XXXXXX)"
vksim_pid=""
interactive=0
[ $# -gt 0 ] || interactive=1
finish() {
  if [ -n "$vksim_pid" ]; then
    kill -TERM "$vksim_pid" 2>/dev/null || true
    wait "$vksim_pid" 2>/dev/null || true
  fi
  # A person was shown the boards' log and may still want it.
  [ "$interactive" -eq 1 ] || rm -rf "$work"
}
trap finish EXIT

echo "Simulated boards (in a private network namespace; no packet leaves this machine):"
if [ "$net" -gt 0 ]; then
  # Board i answers at 10.213.7.(2+i): every address after the first is added
  # to vklan.
  for ((i = 1; i < net; i++)); do ip addr add "10.213.7.$((2 + i))/24" dev vklan; done
  net_models="$(for ((i = 0; i < net; i++)); do model_of "$i"; done | paste -sd,)"
  setsid setpriv --pdeathsig TERM -- "$vksim" --boards "$net" --sn 20250201 --models "$net_models" \
    --fw 4.7.1 --net 10.213.7.2 --broadcast >"$work/vksim-net.log" 2>&1 &
  vksim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^serving' "$work/vksim-net.log" 2>/dev/null && break
    kill -0 "$vksim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^serving' "$work/vksim-net.log"; then
    cat "$work/vksim-net.log" >&2
    echo "$me: the network boards did not start" >&2
    exit 3
  fi
  for ((i = 0; i < net; i++)); do
    echo "  network      SN $((20250201 + i)) $(model_of "$i") at 10.213.7.$((2 + i)) (UDP 5588, TCP 5500)"
  done
fi
usb_list=""
for ((i = 0; i < usb; i++)); do
  usb_list+="${usb_list:+,}$((20250101 + i)):$(model_of "$i"):4.7.1"
  echo "  USB          SN $((20250101 + i)) $(model_of "$i") on the stand-in USB bus"
done
serial_models=""
for ((i = 0; i < serial; i++)); do
  serial_models+="${serial_models:+,}$(model_of "$((i + 3))")"
  echo "  serial link  SN $((20250301 + i)) $(model_of "$((i + 3))") on /dev/ttyCH343USB$i"
done

# The command, wrapped for USB, then for the serial links.
if [ $# -gt 0 ]; then
  cmd=("$@")
else
  cmd=(env "PS1=[vk-sim boards] \\w\\$ " bash --norc -i)
fi
[ "$usb" -eq 0 ] || cmd=("$here/tests/sim/usb/with_usb_boards.sh" --standin "$standin" "$usb_list" "${cmd[@]}")
[ "$serial" -eq 0 ] ||
  cmd=("$here/tests/sim/with_serial_boards.sh" --vksim "$vksim" --boards "$serial" --sn 20250301
       --models "$serial_models" -- "${cmd[@]}")

if [ $# -eq 0 ]; then
  ex="$build/examples/vk_scan_demo"
  cat <<EOF

A shell among these boards: every program started from it sees them. Try:
  $ex
      scan every transport, open the first free board, a few commands, close
  $ex --sn SN
      the same with the board SN
  $ex --add 10.213.7.2
      no scan: add a network board by its address
  $vksim --help
      what the simulator can do
  ip -brief addr      the namespace's interfaces
  exit                end the boards and the namespace
EOF
  [ "$net" -eq 0 ] || echo "The network boards' log: $work/vksim-net.log"
fi
set +e
"${cmd[@]}"
status=$?
set -e
exit "$status"

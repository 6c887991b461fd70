#!/usr/bin/env bash
# Starts a program with simulated serial-link boards on its serial ports: the
# program, and the libvelkorin.so it loads, stay as they are. vksim serves the
# boards on pseudo-terminals; in a mount namespace of its own the program sees
# a /dev where those terminals are /dev/ttyCH343USB0, 1, ... and a
# /sys/class/tty that gives them the USB-serial adapter's ids, so the library's
# port search lists them and its serial-link scan finds the boards. When the
# program ends, so does vksim; the exit status is the program's.
#
#   tests/sim/with_serial_boards.sh --boards 2 --sn 20240601 --models VK2410,VK2420 -- \
#       build-run/bin/velkorin_tools_linux
#
# It composes with the private test network and with the USB stand-in, in
# either order, so that one program sees boards on every transport:
#
#   source scripts/lib.sh
#   run_in_netns "tests/sim/with_serial_boards.sh --boards 2 --sn 20240601 -- \
#       tests/sim/usb/with_usb_boards.sh 20240501:VK2410:4.7.1 build-run/bin/velkorin_tools_linux"
#
# Needs root (a mount namespace and mounts in it). Everything it mounts and makes
# lives in that namespace, private from its first step: the system's /dev and
# /sys are never written. The program's /dev holds only what programs commonly
# use (null, zero, full, random, urandom, tty, pts, ptmx, an empty shm, and
# dri, bus/usb and log when the system has them), so the system's own serial
# ports are out of its sight.
set -euo pipefail

me="with_serial_boards.sh"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The usage: on standard output with status 0 when asked for (--help), on
# standard error with status 2 after a wrong command line.
usage() {
  local status="${1:-2}"
  [ "$status" -eq 0 ] || exec 1>&2
  cat <<'EOF'
usage: with_serial_boards.sh [--vksim PATH] [--verbose] [BOARD OPTIONS] -- PROGRAM [ARGS...]

  BOARD OPTIONS (vksim's, which checks them; one board by default)
    --boards N          1 to 64 boards, on /dev/ttyCH343USB0 to N-1
    --sn FIRST          serial number of the first board; the others follow
    --model TEXT        the model of every board
    --models A,B,...    the boards' models in turn
    --fw TEXT           the firmware version of every board
    --boot PROFILE      every board's boot loader for firmware updates
                        (see sim_boot_profile.h)
  The boards answer at the serial-link scan's first settings (2000000 baud,
  even parity, 1 stop bit, RTS/CTS).
  --vksim PATH  the simulator (default: tests/sim/vksim of build-run/,
                else of build-test/, beside this source tree)
  --verbose     say on standard error which board is on which port
  -h, --help    this text
Needs root: the program runs in a mount namespace of its own.
EOF
  exit "$status"
}

die() {
  echo "$me: $*" >&2
  usage
}

# Failures of the machinery (not of the command line): exit 3.
fail() {
  echo "$me: $*" >&2
  exit 3
}

# ---------------------------------------------------------------------------
# The command line
# ---------------------------------------------------------------------------

# By default the simulator of scripts/run's build, else of scripts/test's.
vksim="$here/../../build-run/tests/sim/vksim"
[ -e "$vksim" ] || [ ! -e "$here/../../build-test/tests/sim/vksim" ] || vksim="$here/../../build-test/tests/sim/vksim"
verbose=0
board_opts=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage 0 ;;
    --) shift; break ;;
    --vksim)
      [ $# -ge 2 ] || die "--vksim needs a path"
      vksim="$2"
      shift 2
      ;;
    --verbose) verbose=1; shift ;;
    --boards | --sn | --model | --models | --fw | --boot)
      [ $# -ge 2 ] || die "$1 needs a value"
      board_opts+=("$1" "$2")
      shift 2
      ;;
    *)
      # vksim's other options (--serial, --net, --check, ...) are the
      # wrapper's business or not for it.
      die "unknown option '$1' (board options come before '--', the program after it)"
      ;;
  esac
done
[ $# -ge 1 ] || die "give the program to start after '--'"

if [ ! -f "$vksim" ] || [ ! -x "$vksim" ]; then
  die "no simulator at '$vksim' (build the project, or give --vksim)"
fi
vksim="$(cd "$(dirname "$vksim")" && pwd -P)/$(basename "$vksim")"

# ---------------------------------------------------------------------------
# Into a mount namespace of its own
# ---------------------------------------------------------------------------

# unshare starts this script again, in the new namespace; the mark (the
# namespace left behind) tells the second run where it is. It is gone before
# the program starts, so a program that uses this script in turn starts afresh.
if [ -z "${_VK_SERIAL_BOARDS_NS:-}" ]; then
  # The board options are vksim's: let it judge them once, in process, before
  # anything is set up. Its own message says what is wrong.
  if ! refusal="$(env -u VKUSB_SIM_BOARDS "$vksim" "${board_opts[@]}" --check 2>&1 >/dev/null)"; then
    die "the simulator refused the board options: ${refusal%%$'\n'*}"
  fi
  [ "$(id -u)" -eq 0 ] ||
    fail "needs root: the program runs in a mount namespace of its own"
  unshare --mount --propagation private true ||
    fail "cannot make a mount namespace"
  args=(--vksim "$vksim")
  [ "$verbose" -eq 0 ] || args+=(--verbose)
  _VK_SERIAL_BOARDS_NS="$(readlink /proc/self/ns/mnt)" exec unshare --mount --propagation private -- \
    /bin/bash "${BASH_SOURCE[0]}" "${args[@]}" "${board_opts[@]}" -- "$@"
fi
[ "$(readlink /proc/self/ns/mnt)" != "$_VK_SERIAL_BOARDS_NS" ] ||
  fail "still in the mount namespace it meant to leave; nothing was changed"
unset _VK_SERIAL_BOARDS_NS
# The signals the caller has this script ignore (bit n-1 for signal n).
ignored_at_start="$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status")"

# Nothing mounted from here on may reach the system's namespace.
mount --make-rprivate / || fail "cannot make the mounts private; nothing was changed"

# ---------------------------------------------------------------------------
# A /dev of its own
# ---------------------------------------------------------------------------

# The system's /dev stays reachable through a descriptor once the new one
# hides it. mount must take the descriptor's path as it is: canonicalised, it
# would name the new /dev.
exec {old_dev}</dev
old="/proc/$$/fd/$old_dev"
bind_from_old() { # NAME: a file or folder of the system's /dev, bound at the same place
  local name="$1"
  if [ -d "$old/$name" ]; then
    mkdir -p "/dev/$name"
  else
    mkdir -p "$(dirname "/dev/$name")"
    : >"/dev/$name"
  fi
  mount --no-canonicalize --rbind "$old/$name" "/dev/$name" || fail "cannot bind /dev/$name"
}

mount -t tmpfs -o mode=0755,nosuid,size=1m vkserial-dev /dev || fail "cannot mount a /dev of its own"
for n in null zero full random urandom tty; do
  [ -c "$old/$n" ] || fail "the system has no /dev/$n"
  bind_from_old "$n"
done
[ -d "$old/pts" ] || fail "the system has no /dev/pts"
bind_from_old pts
ln -s pts/ptmx /dev/ptmx
mkdir /dev/shm
mount -t tmpfs -o mode=1777,nosuid,nodev vkserial-shm /dev/shm || fail "cannot mount /dev/shm"
# Display, a board on the USB bus, the system log: kept when the system has them.
[ ! -d "$old/dri" ] || bind_from_old dri
[ ! -d "$old/bus/usb" ] || bind_from_old bus/usb
[ ! -S "$old/log" ] || bind_from_old log
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
exec {old_dev}<&-

# ---------------------------------------------------------------------------
# The boards
# ---------------------------------------------------------------------------

vksim_pid=""
stop_vksim() {
  [ -n "$vksim_pid" ] || return 0
  kill -TERM "$vksim_pid" 2>/dev/null || true
  wait "$vksim_pid" 2>/dev/null || true
  vksim_pid=""
}
trap stop_vksim EXIT

# vksim serves in the background, in a session of its own: a Ctrl-C is the
# program's to heed, the boards stay until it ends. Should this script die
# before it can stop vksim, the kernel sends vksim SIGTERM. Its output comes
# through a pipe. A USB board list is the program's, not the simulator's.
coproc VKSIM {
  exec setsid setpriv --pdeathsig TERM -- env -u VKUSB_SIM_BOARDS "$vksim" "${board_opts[@]}" --serial
}
# shellcheck disable=SC2153 # coproc sets VKSIM_PID
vksim_pid="$VKSIM_PID"
vksim_out="${VKSIM[0]}"

# "board SN: serial link on PATH" for each board, then "serving N board(s)".
ptys=()
sns=()
served=0
line_re='^board (-?[0-9]+): serial link on (/dev/pts/[0-9]+)$'
while IFS= read -r -t 30 line <&"$vksim_out"; do
  if [[ "$line" =~ $line_re ]]; then
    sns+=("${BASH_REMATCH[1]}")
    ptys+=("${BASH_REMATCH[2]}")
  elif [[ "$line" == serving\ * ]]; then
    served=1
    break
  fi
done
if [ "$served" -ne 1 ] || [ "${#ptys[@]}" -eq 0 ]; then
  fail "vksim did not start its boards"
fi

# Each board's terminal under the adapter's name. A bind of the terminal, not
# a node of its own with its device numbers: the kernel opens a terminal of
# a pseudo-terminal pair only through its pts file system.
mount -t tmpfs -o mode=0755,nosuid,nodev,noexec,size=1m vkserial-tty /sys/class/tty ||
  fail "cannot mount a /sys/class/tty of its own"
for i in "${!ptys[@]}"; do
  pty="${ptys[$i]}"
  name="ttyCH343USB$i"
  read -r major minor < <(stat -c '%t %T' "$pty") || fail "cannot read $pty"
  major=$((16#$major))
  minor=$((16#$minor))
  : >"/dev/$name"
  mount --bind "$pty" "/dev/$name" || fail "cannot put $pty at /dev/$name"
  # What the kernel shows of a terminal of a CH343 adapter: the terminal's
  # numbers, and the USB interface it hangs from with the adapter's ids.
  mkdir -p "/sys/class/tty/$name/device"
  printf 'MAJOR=%d\nMINOR=%d\nDEVNAME=%s\n' "$major" "$minor" "$name" >"/sys/class/tty/$name/uevent"
  printf '%d:%d\n' "$major" "$minor" >"/sys/class/tty/$name/dev"
  printf '%s\n' 'DEVTYPE=usb_interface' 'DRIVER=ch343' 'PRODUCT=1a86/55d3/445' \
    'INTERFACE=2/2/1' 'MODALIAS=usb:v1A86p55D3d0445dc02dsc00dp00ic02isc02ip01in00' \
    >"/sys/class/tty/$name/device/uevent"
  [ "$verbose" -eq 0 ] || echo "$me: board ${sns[$i]} on /dev/$name ($pty)" >&2
done

# ---------------------------------------------------------------------------
# The program
# ---------------------------------------------------------------------------

# Started in the background with the terminal's standard input, so that this
# script can hand on a SIGTERM or SIGHUP meant for it; a Ctrl-C reaches the
# program directly, and this script waits for the program to end either way.
# A background command would ignore SIGINT and SIGQUIT: the program gets them
# back unless this script itself was started with them ignored.
keep_default=()
(((16#$ignored_at_start & (1 << 1)) != 0)) || keep_default+=(INT)
(((16#$ignored_at_start & (1 << 2)) != 0)) || keep_default+=(QUIT)
if [ "${#keep_default[@]}" -gt 0 ]; then
  env --default-signal="$(IFS=,; echo "${keep_default[*]}")" -- "$@" <&0 &
else
  "$@" <&0 &
fi
program=$!
trap 'kill -TERM "$program" 2>/dev/null || true' TERM
trap 'kill -HUP "$program" 2>/dev/null || true' HUP
trap ':' INT
set +e
while :; do
  wait "$program"
  status=$?
  # A signal handled above ends the wait early; the program may still run.
  kill -0 "$program" 2>/dev/null || break
done
set -e
stop_vksim
exit "$status"

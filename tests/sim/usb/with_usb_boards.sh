#!/usr/bin/env bash
# Starts a program with simulated USB boards on its USB bus: the program, and
# the libvelkorin.so it loads, stay as they are. The stand-in libusb is found
# ahead of the system's through LD_LIBRARY_PATH (the library names
# libusb-1.0.so.0 and carries no run path of its own), and VKUSB_SIM_BOARDS,
# which only the stand-in reads, lists the boards it puts on the bus (see
# tests/sim/usb/vkusb.h).
#
#   tests/sim/usb/with_usb_boards.sh "20240501:VK2410:4.7.1,20240502:VK2420:5.0.3:busy" \
#       build-run/bin/velkorin_tools_linux
#
# A program whose own DT_RPATH (not DT_RUNPATH) names a folder holding a
# libusb-1.0.so.0 keeps that one; set-user-ID programs ignore LD_LIBRARY_PATH.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The usage: on standard output with status 0 when asked for (--help), on
# standard error with status 2 after a wrong command line.
usage() {
  local status="${1:-2}"
  [ "$status" -eq 0 ] || exec 1>&2
  cat <<'EOF'
usage: with_usb_boards.sh [--standin DIR] BOARDS PROGRAM [ARGS...]

  BOARDS  SN:MODEL:FW[:busy],...  for example
          20240501:VK2410:4.7.1,20240502:VK2420:5.0.3,20240503:VK2410:4.7.1:busy
            SN     serial number, decimal, 1 to 2147483647
            MODEL  1 to 15 letters and digits
            FW     firmware version, 1 to 15 of A-Z a-z 0-9 . _ + -
            busy   held by another process: listed as busy, cannot be opened
          at most 64 boards, each serial number once; "" is an empty bus.
          The stand-in checks the whole list when the program loads it and
          names any fault on standard error ("vkusb: VKUSB_SIM_BOARDS: ...").
  --standin DIR
          the folder holding the stand-in libusb-1.0.so.0 (default:
          tests/sim/usb/standin of build-run/, else of build-test/, beside
          this source tree)
  -h, --help
          this text
EOF
  exit "$status"
}

die() {
  echo "with_usb_boards.sh: $*" >&2
  usage
}

# By default the stand-in of scripts/run's build, else of scripts/test's.
standin="$here/../../../build-run/tests/sim/usb/standin"
[ -e "$standin" ] || [ ! -e "$here/../../../build-test/tests/sim/usb/standin" ] ||
  standin="$here/../../../build-test/tests/sim/usb/standin"
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then usage 0; fi
if [ "${1:-}" = "--standin" ]; then
  [ $# -ge 2 ] || die "--standin needs a folder"
  standin="$2"
  shift 2
fi
# A board list never starts with '-'.
case "${1:-}" in -*) die "unknown option '$1'" ;; esac
[ $# -ge 2 ] || die "give the board list and the program to start"
boards="$1"
shift

# The shape of the list; ranges and repeated serial numbers are the stand-in's
# to check.
entry='[0-9]{1,10}:[A-Za-z0-9]{1,15}:[A-Za-z0-9._+-]{1,15}(:busy)?'
list_re="^(${entry}(,${entry})*)?$"
[[ "$boards" =~ $list_re ]] || die "the board list '$boards' is not SN:MODEL:FW[:busy],..."

[ -f "$standin/libusb-1.0.so.0" ] ||
  die "no stand-in libusb-1.0.so.0 in '$standin' (build the project, or give --standin)"
standin="$(cd "$standin" && pwd -P)"

export VKUSB_SIM_BOARDS="$boards"
export LD_LIBRARY_PATH="$standin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$@"

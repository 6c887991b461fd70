# Shared by scripts/test and scripts/run.
VK_BASE_PACKAGES=(cmake ninja-build pkg-config g++ libusb-1.0-0-dev libcjson-dev iproute2 util-linux)
VK_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)
# The desktop tool: Qt 6 with its Chinese texts for Qt's own dialogs, JSON,
# the firmware checks' crypto and CRC, a CJK font, a virtual display for
# screenshots, and xprop (x11-utils) for the launcher test's look at the
# window's class on that display.
VK_TOOL_PACKAGES=(qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n nlohmann-json3-dev
                  libssl-dev zlib1g-dev fonts-noto-cjk xvfb xauth x11-utils)

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Runs a command in a fresh network namespace: loopback up, plus a veth pair
# with private addresses that stands in for a LAN. Nothing reaches a real network.
run_in_netns() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo unshare -n -- bash -c '
    set -e
    ip link set lo up
    ip link add vkhost type veth peer name vklan
    ip addr add 10.213.7.1/24 dev vkhost
    ip addr add 10.213.7.2/24 dev vklan
    ip link set vkhost up
    ip link set vklan up
    '"$1"
}

# Wall and processor time of the steps of a run (scripts/test): `vk_timed NAME
# COMMAND...` runs the command, prints "time NAME: wall ... processor ..." and
# keeps the figures for `vk_times_table`. Processor time is that of the
# command's processes (user + system, as bash's `times` counts the children it
# has waited for: builds, tests, emulators, all but what outlives the step).
# Returns the command's status.
VK_TIMES=()
VK_TIMES_FILE=""
# Processor seconds of this shell's waited-for children so far. `times` runs
# in this shell (not in a command substitution, whose subshell has children
# of its own); its second line is the children's user and system time.
_vk_children_cpu() {
  [ -n "$VK_TIMES_FILE" ] || VK_TIMES_FILE="$(mktemp)"
  times >"$VK_TIMES_FILE"
  _vk_cpu=$(awk 'NR == 2 {
    n = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); n += p[1] * 60 + p[2] }
    printf "%.1f\n", n
  }' "$VK_TIMES_FILE")
}
_vk_mmss() { awk -v s="$1" 'BEGIN { s = int(s + 0.5); printf "%d:%02d", s / 60, s % 60 }'; }
vk_timed() {
  local name="$1" wall0=$SECONDS cpu0 cpu1 rc=0
  shift
  _vk_children_cpu
  cpu0=$_vk_cpu
  "$@" || rc=$?
  _vk_children_cpu
  cpu1=$_vk_cpu
  local wall=$((SECONDS - wall0)) cpu
  cpu="$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.0f", b - a }')"
  VK_TIMES+=("$name $wall $cpu")
  echo "time $name: wall $(_vk_mmss "$wall") ($wall s), processor $(_vk_mmss "$cpu") ($cpu s)"
  return "$rc"
}
# The table of every step timed so far, with the sums.
vk_times_table() {
  local row name wall cpu total_wall=0 total_cpu=0
  printf '%-16s %10s %12s\n' step wall processor
  for row in "${VK_TIMES[@]}"; do
    read -r name wall cpu <<<"$row"
    printf '%-16s %10s %12s\n' "$name" "$(_vk_mmss "$wall")" "$(_vk_mmss "$cpu")"
    total_wall=$((total_wall + wall))
    total_cpu=$((total_cpu + cpu))
  done
  printf '%-16s %10s %12s\n' total "$(_vk_mmss "$total_wall")" "$(_vk_mmss "$total_cpu")"
}

# Shared by scripts/test and scripts/run.
VK_BASE_PACKAGES=(cmake ninja-build pkg-config g++ libusb-1.0-0-dev libcjson-dev iproute2 util-linux)
VK_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)
# The desktop tool: Qt 6 with its Chinese texts for Qt's own dialogs, JSON,
# the firmware checks' crypto and CRC, a CJK font, and a virtual display for
# screenshots.
VK_TOOL_PACKAGES=(qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n nlohmann-json3-dev
                  libssl-dev zlib1g-dev fonts-noto-cjk xvfb xauth)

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

#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velcadi need.
# Idempotent: when everything is present it installs nothing and prints nothing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # window
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # MIDI backends
  libasound2-dev libjack-jackd2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # a real MIDI server and its peers for the end-to-end tests
  jackd2
  # a virtual display for running the window with no screen, and driving it there
  xvfb xauth x11-apps imagemagick xdotool
  # the start-up benchmark watches the virtual display for the window
  libxcb1-dev
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # the alsa stage: a virtual machine with a kernel ALSA sequencer (scripts/in-alsa-vm.sh)
  qemu-system-x86 busybox-static kmod xz-utils alsa-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# jackd2 asks whether to enable real-time scheduling; answer no without a prompt.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

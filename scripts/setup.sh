#!/usr/bin/env bash
# Installs the Debian packages that Velcadi needs. Idempotent: when everything
# is present it installs nothing and prints nothing.
#
#   scripts/setup.sh run      what building the three programs and running them needs (scripts/run.sh)
#   scripts/setup.sh package  that and what making the Debian package needs (scripts/package.sh)
#   scripts/setup.sh windows  what the Windows build and its tests under Wine need
#                             (scripts/build-windows.sh, the windows stage of scripts/test.sh)
#   scripts/setup.sh          all of it, and what the tests and benchmarks need (scripts/test.sh)
set -euo pipefail

kind=${1:-all}
case $kind in run | package | windows | all) ;; *)
  echo "setup.sh: unknown set '$kind' (known: run, package, windows, or none for everything)" >&2
  exit 2
  ;;
esac

# The Windows build: the mingw-w64 cross compiler (posix threads), Wine to
# run its programs and tests, and GoogleTest's sources to build with it.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest)

# Building and running.
packages=(
  # build
  cmake ninja-build g++ pkg-config
  # window
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # MIDI backends
  libasound2-dev libjack-jackd2-dev
  # a virtual display for running the window with no screen, finding its window there
  # (xwininfo) and photographing it (import)
  xvfb xauth x11-utils imagemagick
)

if [[ $kind == windows ]]; then
  packages=("${windows_packages[@]}")
elif [[ $kind != run ]]; then
  # man pages from --help, and CPack's finder of the libraries the programs need
  packages+=(help2man dpkg-dev file)
fi

if [[ $kind == all ]]; then
  packages+=(
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # a real MIDI server and its peers for the end-to-end tests
    jackd2
    # the pipewire stage: PipeWire's server, its tools (pw-metadata, pw-dump)
    # and its JACK library, run in jackd's place (PipeWire 1.4 comes from
    # scripts/pipewire-1.4.sh, into a folder of its own)
    pipewire pipewire-bin pipewire-jack
    # driving the window on the virtual display
    x11-apps xdotool
    # the start-up benchmark watches the virtual display for the window
    libxcb1-dev
    # fuzzing and sanitizers
    clang libclang-rt-14-dev
    # the naming rule and the fault checks of .clang-tidy (scripts/tidy.sh)
    clang-tidy
    # the checks of the installed package: its desktop entry, metainfo, file type and man pages
    desktop-file-utils appstream shared-mime-info man-db
    # the alsa stage: a virtual machine with a kernel ALSA sequencer (scripts/in-alsa-vm.sh)
    qemu-system-x86 busybox-static kmod xz-utils alsa-utils
    # the windows stage
    "${windows_packages[@]}"
  )
fi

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

#!/usr/bin/env bash
# Configures and builds Velcadi into build/ (or $VELCADI_BUILD_DIR).
#
#   scripts/build.sh             everything: the programs, tests, benchmarks and man pages
#   scripts/build.sh --programs  only velcadi, velcadi-cli and korbane-emulator
#                                (scripts/run.sh; needs only `scripts/setup.sh run`)
#
# A folder first made for the programs alone is made whole again by the first
# full build; a full folder stays full.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELCADI_BUILD_DIR:-build}

case ${1:-} in
--programs)
  if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELCADI_BUILD_TYPE:-RelWithDebInfo}" \
      -DVELCADI_BUILD_TESTS=OFF -DVELCADI_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build_dir" --target velcadi velcadi-cli korbane-emulator
  ;;
"")
  if [[ ! -f $build_dir/build.ninja ]] ||
    grep -q -E '^VELCADI_BUILD_(TESTS|BENCH):BOOL=OFF$' "$build_dir/CMakeCache.txt"; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${VELCADI_BUILD_TYPE:-RelWithDebInfo}" \
      -DVELCADI_BUILD_TESTS=ON -DVELCADI_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build_dir"
  ;;
*)
  echo "build.sh: unknown option '$1' (known: --programs)" >&2
  exit 2
  ;;
esac

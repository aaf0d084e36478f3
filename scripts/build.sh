#!/usr/bin/env bash
# Configures and builds Velcadi into build/ (or $VELCADI_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELCADI_BUILD_DIR:-build}
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${VELCADI_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
fi
cmake --build "$build_dir"

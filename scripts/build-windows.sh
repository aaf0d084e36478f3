#!/usr/bin/env bash
# Cross-builds Velcadi for 64-bit Windows into build-windows/ (or
# $VELCADI_WINDOWS_BUILD_DIR) with mingw-w64: the Qt-free core, velcadi-cli
# and their tests. The window needs a Qt for Windows, which this build does
# not have (README: Windows). Needs `scripts/setup.sh windows`.
#
#   scripts/build-windows.sh             velcadi-cli and the tests
#   scripts/build-windows.sh --programs  velcadi-cli alone
#
# GoogleTest is built once with the same compiler from the sources of
# Debian's googletest package, into <build folder>/googletest/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELCADI_WINDOWS_BUILD_DIR:-build-windows}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
gtest_src=/usr/src/googletest
gtest_prefix=$PWD/$build_dir/googletest/install

tests=ON
case ${1:-} in
--programs) tests=OFF ;;
"") ;;
*)
  echo "build-windows.sh: unknown option '$1' (known: --programs)" >&2
  exit 2
  ;;
esac

gtest_options=()
if [[ $tests == ON ]]; then
  if [[ ! -f $gtest_prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    cmake -S "$gtest_src" -B "$build_dir/googletest/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$build_dir/googletest/build"
    cmake --install "$build_dir/googletest/build" >/dev/null
  fi
  gtest_options=(-DGTest_DIR="$gtest_prefix/lib/cmake/GTest")
fi

if [[ ! -f $build_dir/build.ninja ]] ||
  ! grep -q "^VELCADI_BUILD_TESTS:BOOL=$tests\$" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE="${VELCADI_BUILD_TYPE:-RelWithDebInfo}" \
    -DVELCADI_BUILD_TESTS=$tests -DVELCADI_BUILD_BENCH=OFF "${gtest_options[@]}" >/dev/null
fi
cmake --build "$build_dir"

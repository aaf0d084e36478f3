#!/usr/bin/env bash
# Builds Velcadi's Debian package with CPack, in build-package/ (or
# $VELCADI_PACKAGE_DIR), and prints the package's path as its last line:
#
#   scripts/package.sh     ->  build-package/velcadi_<version>-1_<arch>.deb
#
# The package installs under /usr: the three programs, the desktop entry, the
# icon, the metainfo, the .syx file type and the man pages. Its dependencies
# are the libraries the programs link, as dpkg-shlibdeps finds them.
# Install it with: sudo apt-get install ./build-package/velcadi_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh package
dir=${VELCADI_PACKAGE_DIR:-build-package}
# Configured each time: the folder is only ever this build, so nothing is lost.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELCADI_BUILD_TESTS=OFF -DVELCADI_BUILD_BENCH=OFF -DVELCADI_REQUIRE_MAN_PAGES=ON >/dev/null
cmake --build "$dir"
rm -f "$dir"/velcadi_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/velcadi_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "package.sh: CPack made no single velcadi_*.deb in $dir" >&2
  exit 1
fi
echo "${debs[0]}"

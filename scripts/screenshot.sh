#!/usr/bin/env bash
# Starts the real Velcadi window on a virtual display (Xvfb), photographs the
# window into a PNG and ends it.
#
#   scripts/screenshot.sh [output.png]      (default: docs/screenshot.png)
#
# Builds the program first when build/app/velcadi is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshot.png}
exe=build/app/velcadi
if [[ ! -x $exe ]]; then
  [[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target velcadi
fi
mkdir -p "$(dirname "$out")"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$1" 2>/dev/null & app=$!
  trap "kill $app 2>/dev/null || true; wait $app 2>/dev/null || true" EXIT
  if ! window=$(scripts/wait-for-window.sh); then
    echo "screenshot: the Velcadi window did not appear" >&2
    exit 1
  fi
  sleep 0.5  # let the first paint finish
  import -window "$window" "$2"
' screenshot "$exe" "$out"
echo "screenshot: $out"

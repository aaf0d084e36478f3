#!/usr/bin/env bash
# Installs what is missing, builds the three programs and starts the window.
# With no display it starts the window on a virtual display (Xvfb) and writes
# a screenshot of it, so that a machine with no screen still shows it started:
#
#   VELCADI_SCREENSHOT=shot.png scripts/run.sh   (default: screenshots/velcadi-run.png)
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what building and running need: the tests' packages come with scripts/test.sh.
bash scripts/setup.sh run
bash scripts/build.sh --programs
exe=build/app/velcadi

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$exe"
fi

shot=${VELCADI_SCREENSHOT:-screenshots/velcadi-run.png}
mkdir -p "$(dirname "$shot")"
echo "run: no display; starting Velcadi on a virtual display (Xvfb)."
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & app=$!
  # wait for the window to be mapped, then photograph it
  window=$(scripts/wait-for-window.sh) || window=
  sleep 0.5
  if [[ -n $window ]] && import -window "$window" "$2"; then
    echo "run: screenshot of the window written to $2"
  else
    echo "run: could not photograph the window" >&2
  fi
  echo "run: Velcadi runs on the virtual display; press Ctrl-C to end it."
  wait "$app"
' run "$exe" "$shot"

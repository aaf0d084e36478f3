#!/usr/bin/env bash
# Installs what is missing, builds Velcadi and starts it.
# With no display it starts the window on a virtual display (Xvfb) and writes
# a screenshot of it, so that a machine with no screen still shows it started.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
exe=build/app/velcadi

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$exe"
fi

shot=${VELCADI_SCREENSHOT:-$PWD/velcadi-screenshot.png}
echo "run: no display; starting Velcadi on a virtual display (Xvfb)."
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & app=$!
  # wait for the window to be mapped, then photograph the screen
  for _ in $(seq 1 50); do
    xwininfo -root -tree 2>/dev/null | grep -q "Velcadi" && break
    sleep 0.2
  done
  sleep 1
  import -window root "$2"
  echo "run: screenshot of the window written to $2"
  echo "run: Velcadi runs on the virtual display; press Ctrl-C to end it."
  wait "$app"
' run "$exe" "$shot"

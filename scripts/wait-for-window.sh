#!/usr/bin/env bash
# Prints the X window id of the Velcadi main window once it is mapped on
# $DISPLAY; exits 1 when it has not appeared within about ten seconds.
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/\("velcadi" "Velcadi"\)/ { print $1; exit }')
  if [[ -n $window ]]; then
    echo "$window"
    exit 0
  fi
  sleep 0.1
done
exit 1

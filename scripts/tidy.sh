#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over the project's own sources and
# headers (app/ controls/ midi/ platform/ timing/ tools/), two at a time, with
# the compile commands of an already configured and built build/ (or
# $VELCADI_BUILD_DIR). Fails on any warning.
#
#   scripts/tidy.sh            every file
#   scripts/tidy.sh FILE...    only these (paths from the repository's root)
#
# Each header is checked as a main file of its own, with the flags of a source
# beside it, so that a header's findings are reported once and the generated
# moc and ui files of build/ are never checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VELCADI_BUILD_DIR:-build}
jobs=${VELCADI_TIDY_JOBS:-2}

if [[ ! -f $build_dir/compile_commands.json ]]; then
  echo "tidy.sh: no $build_dir/compile_commands.json; configure and build first (scripts/build.sh)" >&2
  exit 2
fi

# The port components, the window, the form's controls and the multimedia
# services API: their names follow the conventions of the system they come
# from, so the naming rule skips them; every other check applies.
own_names=(
  app/PortComboBox.cpp app/PortComboBox.h
  app/Unit1.cpp app/Unit1.h
  controls/Knob.cpp controls/Knob.h
  midi/MidiIn.cpp midi/MidiIn.h
  midi/MidiOut.cpp midi/MidiOut.h
  midi/mmsystem.h
  platform/Component.cpp platform/Component.h
  platform/Events.h
  platform/Message.h
  timing/TempoTimer.cpp timing/TempoTimer.h
)
# Not checked yet: being reworked into the services' test library.
not_yet=(
  midi/DeviceList.h
  midi/DeviceSeams.cpp midi/DeviceSeams.h
  midi/MmDevices.cpp
  midi/MmTimer.cpp
  midi/TimerSeams.h
)

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  # Sources that this build compiles (the other platform's are not in it);
  # headers but the winmm backend's, which need the Windows headers.
  mapfile -t files < <(
    git ls-files -- app controls midi platform timing tools | grep -E '\.(cpp|h)$' |
      grep -v '^midi/backends/winmm/' |
      while read -r f; do
        [[ $f == *.h ]] || grep -qF "\"file\": \"$PWD/$f\"" "$build_dir/compile_commands.json" && echo "$f"
      done
  )
fi

checked=()
naming_off=()
for f in "${files[@]}"; do
  [[ " ${not_yet[*]} " == *" $f "* ]] && continue
  if [[ " ${own_names[*]} " == *" $f "* ]]; then
    naming_off+=("$f")
  else
    checked+=("$f")
  fi
done

start=$SECONDS
status=0
if [[ ${#checked[@]} -gt 0 ]]; then
  printf '%s\0' "${checked[@]}" |
    xargs -0 -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet || status=1
fi
if [[ ${#naming_off[@]} -gt 0 ]]; then
  printf '%s\0' "${naming_off[@]}" |
    xargs -0 -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet \
      --checks=-readability-identifier-naming || status=1
fi
echo "tidy.sh: $((${#checked[@]} + ${#naming_off[@]})) files in $((SECONDS - start)) s"
if [[ $status -ne 0 ]]; then
  echo "tidy.sh: clang-tidy found faults (above)" >&2
fi
exit $status

#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over the project's own sources and
# headers (app/ controls/ midi/ platform/ timing/ tools/), two at a time, with
# the compile commands of an already configured and built build/ (or
# $VELCADI_BUILD_DIR). Fails on any warning.
#
#   scripts/tidy.sh            every file
#   scripts/tidy.sh FILE...    only these (paths from the repository's root)
#
# Each header is checked as a main file of its own, with the flags of the
# window's source (which sees every include folder and Qt), so that a header's
# findings are reported once and the generated moc and ui files of build/ are
# never checked. The compiler's own warnings are off there (-w): a header read as
# a main file warns of its `#pragma once` and its unused constants, and the
# build already compiles every header with -Werror.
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
  midi/components/MidiIn.cpp midi/components/MidiIn.h
  midi/components/MidiOut.cpp midi/components/MidiOut.h
  midi/mmsystem.h
  platform/Component.cpp platform/Component.h
  platform/Events.h
  platform/Message.h
  timing/TempoTimer.cpp timing/TempoTimer.h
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
  if [[ " ${own_names[*]} " == *" $f "* ]]; then
    naming_off+=("$f")
  else
    checked+=("$f")
  fi
done

# The window source's compile command without its compiler, input and output.
mapfile -t header_flags < <(
  python3 - "$build_dir/compile_commands.json" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("/app/Unit1.cpp"):
        words = shlex.split(entry["command"])
        words = words[2:] if words[0].endswith("ccache") else words[1:]
        flags, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MF", "-MT"):
                skip = True
            elif word not in ("-c", entry["file"]) and not word.startswith("-MD"):
                flags.append(word)
        print("\n".join(flags))
EOF
)
if [[ ${#header_flags[@]} -eq 0 ]]; then
  echo "tidy.sh: app/Unit1.cpp is not in $build_dir/compile_commands.json (a full build/ is needed)" >&2
  exit 2
fi

# tidy on|off FILE...: with the naming rule or without it; sources with their
# own compile commands, headers with the window source's flags.
tidy() {
  local naming=()
  [[ $1 == off ]] && naming=(--checks=-readability-identifier-naming)
  shift
  local sources=() headers=()
  for f in "$@"; do
    if [[ $f == *.h ]]; then headers+=("$f"); else sources+=("$f"); fi
  done
  local failed=0
  if [[ ${#sources[@]} -gt 0 ]]; then
    printf '%s\0' "${sources[@]}" |
      xargs -0 -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet "${naming[@]}" || failed=1
  fi
  if [[ ${#headers[@]} -gt 0 ]]; then
    printf '%s\0' "${headers[@]}" |
      xargs -0 -P "$jobs" -I '{}' clang-tidy --quiet "${naming[@]}" '{}' -- -x c++ \
        "${header_flags[@]}" -w || failed=1
  fi
  return $failed
}

start=$SECONDS
status=0
[[ ${#checked[@]} -eq 0 ]] || tidy on "${checked[@]}" || status=1
[[ ${#naming_off[@]} -eq 0 ]] || tidy off "${naming_off[@]}" || status=1
echo "tidy.sh: $((${#checked[@]} + ${#naming_off[@]})) files in $((SECONDS - start)) s"
if [[ $status -ne 0 ]]; then
  echo "tidy.sh: clang-tidy found faults (above)" >&2
fi
exit $status

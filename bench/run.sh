#!/usr/bin/env bash
# Builds the benchmarks, runs every one of them once and writes bench/RESULTS.md.
#
#   bench/run.sh          about 15 minutes: sends longer than 30 s are measured
#                         over their first 30 s, the idle CPU over 30 s
#   bench/run.sh --full   every send whole (a 32999-byte dump at speed 6 alone
#                         takes an hour and a half), the idle CPU over 60 s
#
# The figures are timings on a shared machine: the load at start and end is
# written beside them. Run scripts/setup.sh first on a fresh machine (this
# script runs it too).
set -euo pipefail
cd "$(dirname "$0")/.."

full=()
[[ ${1:-} == --full ]] && full=(--full)

bash scripts/setup.sh
build_dir=${VELCADI_BUILD_DIR:-build}
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELCADI_BUILD_TESTS=ON -DVELCADI_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" -j2 --target velcadi minimal_window startup_bench \
  tick_jitter_bench block_bench pacing_bench cpu_bench reception_bench jack_bench

bin=$build_dir/bench
body=$(mktemp)
trap 'rm -f "$body"' EXIT
load_start=$(cat /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

section() {
  printf '\n## %s\n\n' "$1" >>"$body"
  echo "bench: $1" >&2
}

# The window benchmarks run headless.
export QT_QPA_PLATFORM=offscreen

section "1. Pacing of the paced send"
printf 'To the emulated device (JACK: section 6):\n\n' >>"$body"
"$bin/pacing_bench" "${full[@]}" --no-jack >>"$body"

section "2. Tick timing"
"$bin/tick_jitter_bench" >>"$body"

section "3. CPU"
"$bin/cpu_bench" "${full[@]}" --no-jack >>"$body"
printf '\nOne block, in process (Google Benchmark, medians of 5 repetitions; the device finishes blocks at once):\n\n' >>"$body"
"$bin/block_bench" --benchmark_filter=block >>"$body"

section "4. Reception"
"$bin/reception_bench" >>"$body"
printf '\nIn process (Google Benchmark, medians of 5 repetitions):\n\n' >>"$body"
"$bin/block_bench" --benchmark_filter=dump >>"$body"

section "5. Start-up and memory"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" \
  "$bin/startup_bench" "$build_dir/app/velcadi" "$bin/minimal_window" >>"$body"
# Where the time and the memory go, as measured once (bench/STARTUP.md).
sed -e '1d' -e 's/^## /### /' bench/STARTUP.md >>"$body"

section "6. Through JACK: pacing and CPU at several periods"
"$bin/jack_bench" >>"$body"

commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD -- . ':!bench/RESULTS.md' || commit+=" (with uncommitted changes)"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh ${full[*]}\`. Timings come from a machine shared with other"
  echo "work: read them with the load beside them."
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| started | $started |"
  echo "| commit | $commit |"
  echo "| machine | $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') |"
  echo "| load at start (/proc/loadavg) | $load_start |"
  echo "| load at end | $(cat /proc/loadavg) |"
  cat "$body"
} >bench/RESULTS.md
echo "bench: wrote bench/RESULTS.md" >&2

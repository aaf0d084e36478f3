#!/usr/bin/env bash
# Runs one fuzzer over its corpus and seeds. Prints one line with the
# executions it made, how long it ran, how many a second and the corpus size,
# or the fuzzer's log when it found something. The log and any finding
# (crash-*, leak-*, timeout-*) go beside the fuzzer.
# Usage: run-fuzzer.sh [--long] <fuzzer> <corpus folder> <seed folder> [libFuzzer flags...]
#   short (default): for VELCADI_FUZZ_SECONDS seconds (default 30)
#   --long: for VELCADI_FUZZ_SECONDS seconds (default 3600), then on until it
#           has made VELCADI_FUZZ_RUNS executions in all (default 10000000)
set -uo pipefail
long=false
if [[ ${1:-} == --long ]]; then
  long=true
  shift
fi
if [[ $# -lt 3 ]]; then
  echo "usage: run-fuzzer.sh [--long] <fuzzer> <corpus folder> <seed folder> [libFuzzer flags...]" >&2
  exit 2
fi
fuzzer=$1 corpus=$2 seeds=$3
shift 3
flags=("$@")
if $long; then
  seconds=${VELCADI_FUZZ_SECONDS:-3600}
  least_runs=${VELCADI_FUZZ_RUNS:-10000000}
else
  seconds=${VELCADI_FUZZ_SECONDS:-30}
  least_runs=0
fi
# A quarantine smaller than AddressSanitizer's 256 MiB still holds every block
# an input frees, and spares the fresh pages that a full one costs on every
# allocation: those cost more than the input itself.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
name=$(basename "$fuzzer")
mkdir -p "$corpus"
work=$(dirname "$fuzzer")
log=$work/$name.log
: >"$log"

# run <libFuzzer limits...>: one session, its log appended; sets status and
# adds its executions to total_runs. Only this session writes its corpus
# folder, so it never reads the folder again for units of other sessions
# (-reload=0): otherwise, each second in which it kept a new unit, it looks
# at every file of the folder again, up to a tenth of its time over a corpus
# of thousands of files.
# A flag given to the script still comes after and wins.
total_runs=0
run() {
  local part=$work/$name.part.log
  "$fuzzer" -reload=0 "${flags[@]}" "$@" -print_final_stats=1 -artifact_prefix="$work/" "$corpus" "$seeds" >"$part" 2>&1
  status=$?
  cat "$part" >>"$log"
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part" | tail -n 1)
  rm -f "$part"
  total_runs=$((total_runs + ${runs:-0}))
}

started=$(date +%s)
run -max_total_time="$seconds"
# The time is up but not the executions: on until there are enough.
while [[ $status -eq 0 && $total_runs -lt $least_runs ]]; do
  run -runs=$((least_runs - total_runs))
done
elapsed=$(($(date +%s) - started))
rate=$((total_runs / (elapsed > 0 ? elapsed : 1)))
# The processor time the fuzzer had (user and system, in whole seconds): on a
# shared machine it is what the rate per second of that time speaks of.
times_file=$(mktemp)
times >"$times_file" # here, not in a subshell, which would speak of itself
cpu=$(tail -n 1 "$times_file" | awk '{
  t = 0
  for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + p[2] }
  printf "%d", t }')
rm -f "$times_file"
cpu_rate=$((total_runs / (cpu > 0 ? cpu : 1)))

if [[ $status -ne 0 ]]; then
  tail -n 100 "$log"
  echo "$name: FAILED (exit $status) after $total_runs executions in $elapsed s ($cpu s of" \
    "processor time); log: $log"
  exit 1
fi
echo "$name: $total_runs executions in $elapsed s ($rate a second;" \
  "$cpu s of processor time, $cpu_rate a second of it)," \
  "corpus $(ls "$corpus" | wc -l) inputs ($(du -sk "$corpus" | cut -f1) KiB), no finding"

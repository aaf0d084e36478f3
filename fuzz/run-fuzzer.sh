#!/usr/bin/env bash
# Runs one fuzzer for a fixed time over its corpus and seeds. Prints one line
# with the executions it made, or the fuzzer's log when it found something.
# The log and any finding (crash-*, leak-*, timeout-*) go beside the fuzzer.
# Usage: run-fuzzer.sh <fuzzer> <corpus folder> <seed folder>
#   VELCADI_FUZZ_SECONDS: how long, in seconds (default 30)
set -uo pipefail
fuzzer=$1 corpus=$2 seeds=$3
seconds=${VELCADI_FUZZ_SECONDS:-30}
name=$(basename "$fuzzer")
mkdir -p "$corpus"
work=$(dirname "$fuzzer")
log=$work/$name.log

"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
  "$corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [[ $status -ne 0 ]]; then
  tail -n 100 "$log"
  echo "$name: FAILED (exit $status) after ${runs:-?} executions; log: $log"
  exit 1
fi
echo "$name: ${runs:-?} executions in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs, no finding"

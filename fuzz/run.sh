#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each one in turn.
# Usage: fuzz/run.sh [seconds-per-target]        (default 20; CI passes a few seconds)
#        FUZZ_RUNS=10000000 fuzz/run.sh           (a fixed number of executions per target)
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_TARGETS (names, default all).
# New inputs go to $FUZZ_BUILD/fuzz-work/<target>; the committed seeds in fuzz/corpus/<target>
# are only read. A crash leaves its input in $FUZZ_BUILD/fuzz-work/ and ends with status 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
runs=${FUZZ_RUNS:-}
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=(${FUZZ_TARGETS:-fuzz_codec fuzz_decode fuzz_values fuzz_sim_request fuzz_reply_search
  fuzz_rfc2217 fuzz_text fuzz_ini_file fuzz_profile fuzz_csv fuzz_mbap_reply fuzz_options_file fuzz_port_name})

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DTMX_FUZZ=ON -DTMX_BUILD_UI=OFF -DTMX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}"

# Frames are at most 256 bytes and their text about three times that. The module target reads
# a request record every few bytes, so longer inputs only slow it down; the framer's cost grows
# with the square of its input, and a reply with some garbage in front fits in 128 bytes.
declare -A max_len=([fuzz_codec]=1024 [fuzz_decode]=300 [fuzz_values]=256 [fuzz_sim_request]=128
                       [fuzz_reply_search]=128 [fuzz_rfc2217]=512 [fuzz_text]=256
                       [fuzz_ini_file]=1024 [fuzz_profile]=2048 [fuzz_csv]=1024
                       [fuzz_mbap_reply]=600 [fuzz_options_file]=1024
                       [fuzz_port_name]=512)

status=0
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  mkdir -p "$work"
  limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs="$runs")
  log=$build/fuzz-work/$t.log
  start=$(date +%s)
  # One process, in the foreground: -jobs/-fork would hand the run to a worker with its own log.
  if "$build/fuzz/$t" "${limit[@]}" -max_len="${max_len[$t]:-1024}" \
       -print_final_stats=1 -artifact_prefix="$build/fuzz-work/$t-" \
       "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result=CRASH
    status=1
  fi
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  printf '%-18s %-5s executions %-10s in %5ss  exec/s %-7s %s\n' \
    "$t" "$result" "${execs:-?}" "$took" "${speed:-?}" "$last"
  [ "$result" = ok ] || grep -E 'ERROR|property failed|SUMMARY' "$log" | head -5
done
exit $status

#!/usr/bin/env bash
# Soak: N back-to-back temperature reads through tmx27k-cli against the virtual module, which
# flips one random bit in 1 % of its replies. Reports what was accepted and rejected, whether any
# accepted value was wrong, and the reader's memory and open descriptors at the start and the end.
# Usage: bench/soak.sh [BUILD_DIR] [READS]   (defaults: build, 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reads=${2:-100000}
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"
sim= cli=
# The virtual module writes its port map until it ends: stop it and wait for it before the folder
# goes, or the removal races its last write ("Directory not empty").
cleanup() {
  for pid in $cli $sim; do kill "$pid" 2>/dev/null || true; done
  for pid in $cli $sim; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/apps/tmx27k-sim/tmx27k-sim" --com 3 --quiet --seed 7 --temperature 25.0 \
  --fault-corrupt-rate 0.01 >"$work/sim.out" 2>/dev/null &
sim=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done

start=$(date +%s.%N)
"$build/apps/tmx27k-cli/tmx27k-cli" --port COM3 --baud 9600 --address 1 monitor --interval 0 \
  --count "$reads" >"$work/readings.csv" 2>"$work/stats.txt" &
cli=$!
sleep 2
sample() { echo "$(awk '/VmRSS/ {print $2}' /proc/$cli/status) kB RSS, $(ls /proc/$cli/fd | wc -l) fds"; }
first=$(sample)
while kill -0 $cli 2>/dev/null; do last=$(sample 2>/dev/null || echo "$last"); sleep 1; done
wait $cli || true
end=$(date +%s.%N)

echo "reads:            $reads in $(echo "$end - $start" | bc) s"
echo "reader at 2 s:    $first"
echo "reader at end:    $last"
awk -F, 'NR > 1 && $4 == "ok" { ok++; if ($2 < 24.0 || $2 > 26.0) wrong++ }
         NR > 1 && $4 != "ok" { bad[$4]++ }
         END { printf "accepted:         %d (outside 24.0..26.0: %d)\n", ok, wrong + 0;
               for (k in bad) printf "rejected %-8s  %d\n", k ":", bad[k] }' "$work/readings.csv"
echo "statistics of the reader:"
sed 's/^/  /' "$work/stats.txt"

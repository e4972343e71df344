#!/usr/bin/env bash
# The suite's wall time and peak memory with 1, 2, 4, 8 and 16 worker threads.
#   bench/scale.sh [BUILD_DIR] [RUNS_PER_POINT]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
suite="$build/native_vesk"
[ -x "$suite" ] || { echo "no suite at $suite; build first" >&2; exit 2; }
for threads in 1 2 4 8 16; do
  best=""; peak=0
  for ((i = 0; i < runs; i++)); do
    out=$( { /usr/bin/time -f '%e %M' "$suite" -q --test-threads "$threads" >/dev/null; } 2>&1 | tail -1)
    read -r secs kib <<<"$out"
    if [ -z "$best" ] || (( $(echo "$secs < $best" | bc -l) )); then best=$secs; fi
    (( kib > peak )) && peak=$kib
  done
  printf 'threads %2d: best wall %.2f s of %d runs, peak RSS %d KiB (suite process only)\n' "$threads" "$best" "$runs" "$peak"
done

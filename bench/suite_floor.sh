#!/usr/bin/env bash
# Runs the whole suite against the bundled vesk several times and prints the
# median wall time and its ratio to the deferred case's fixed timeline
# (500 ms + 1500 ms + the 100 ms status interval = 2.1 s), the floor no run
# can go below.
#   bench/suite_floor.sh [BUILD_DIR] [RUNS] [extra suite options...]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
shift $(( $# > 2 ? 2 : $# ))
suite="$build/native_vesk"
[ -x "$suite" ] || { echo "no suite at $suite; build first" >&2; exit 2; }

times=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s.%N)
  "$suite" -q "$@" >/dev/null || { echo "run $i failed" >&2; exit 1; }
  end=$(date +%s.%N)
  times+=("$(echo "$end - $start" | bc -l)")
done
printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$runs" '
  { t[NR] = $1 }
  END {
    median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "suite wall time over %d runs: median %.3f s, min %.3f s, max %.3f s; median / 2.1 s floor = %.3f (target <= 1.05)\n", runs, median, t[1], t[NR], median / 2.1
  }'

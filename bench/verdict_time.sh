#!/usr/bin/env bash
# Time to a verdict on a vesk whose every command hangs: the suite built
# against the scriptable fake (the project's tests build it), with a script
# that makes every call hang, default options but a short --timeout. Prints
# each run's wall time and its ratio to the limit (target: at most 1.2; with
# every case running at once it is one limit plus the longest fixed pause a
# case makes before its first hanging run).
#   bench/verdict_time.sh [BUILD_DIR] [TIMEOUT_SECONDS] [RUNS] [extra suite options...]
set -euo pipefail
build=${1:-build}
limit=${2:-10}
runs=${3:-3}
shift $(( $# > 3 ? 3 : $# ))
suite="$build/tests/suite/native_vesk_on_fake"
[ -x "$suite" ] || { echo "no suite on the fake at $suite; build the project's tests first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'rule *\n  hang\n' >"$work/script"

for ((i = 0; i < runs; i++)); do
  start=$(date +%s.%N)
  status=0
  FAKE_VESK_SCRIPT="$work/script" "$suite" -q --timeout "$limit" "$@" </dev/null >"$work/report" || status=$?
  end=$(date +%s.%N)
  [ "$status" = 101 ] || { echo "run $i ended with $status, not 101:" >&2; cat "$work/report" >&2; exit 1; }
  grep -q '0 passed; 22 failed' "$work/report" || { echo "run $i: not every case failed:" >&2; cat "$work/report" >&2; exit 1; }
  echo "$end - $start" | bc -l | awk -v limit="$limit" -v run="$i" \
    '{ printf "run %d: %.2f s for a %d s limit: ratio %.3f (target <= 1.2)\n", run, $1, limit, $1 / limit }'
done

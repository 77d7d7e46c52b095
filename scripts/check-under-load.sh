#!/usr/bin/env bash
# Runs the whole test suite (the Release tests and the sanitizer tests, display tests and fuzz
# corpora included) beside a CPU-burning load of twice the cores, several rounds, and reports
# what failed in each: a test that fails only on a busy machine fails here.
#
#   scripts/check-under-load.sh [rounds]        five rounds by default
#
# It brings the builds of scripts/test.sh (build/test, build/asan) up to date first; run that
# once before. RB_JOBS sets the tests' parallel jobs (every core), RB_LOAD the number of
# burning processes (twice the cores). Pinned to fewer cores it leaves a shared machine the
# rest, at the same load per core:
#
#   taskset -c 0,1 scripts/check-under-load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
cores=$(nproc)
jobs=${RB_JOBS:-$cores}
load=${RB_LOAD:-$((2 * cores))}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

for build in build/test build/asan; do
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "check-under-load: $build is not there: run scripts/test.sh once first" >&2
    exit 2
  fi
  cmake --build "$build" -j "$jobs"
done

logs=build/under-load
mkdir -p "$logs"
burners=()
stop_burning() {
  for pid in "${burners[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  burners=()
}
trap stop_burning EXIT

failed_rounds=0
summary=()
for round in $(seq 1 "$rounds"); do
  for _ in $(seq 1 "$load"); do
    sh -c 'while :; do :; done' &
    burners+=($!)
  done
  failures=()
  for suite in release sanitizers; do
    log=$logs/round$round-$suite.log
    start=$(date +%s)
    status=0
    ./scripts/run-tests.sh "$suite" "$jobs" >"$log" 2>&1 || status=$?
    # CTest lists the failed tests after "The following tests FAILED:".
    mapfile -t failed < <(sed -n '/The following tests FAILED:/,/^Errors while running/p' "$log" |
      grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+[0-9]+ - /'"$suite"': /')
    if [ "$status" -ne 0 ] && [ ${#failed[@]} -eq 0 ]; then
      failed=("$suite: the run ended with $status (see $log)")
    fi
    failures+=("${failed[@]}")
    echo "round $round, $suite: $((${#failed[@]})) failed, $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  stop_burning
  if [ ${#failures[@]} -gt 0 ]; then
    failed_rounds=$((failed_rounds + 1))
    for f in "${failures[@]}"; do
      summary+=("round $round: $f")
    done
  fi
done

echo
echo "$rounds rounds on $cores cores, $jobs jobs, $load burning processes: $failed_rounds with failures"
for line in "${summary[@]}"; do
  echo "  $line"
done
echo "Logs: $logs"
[ "$failed_rounds" -eq 0 ]

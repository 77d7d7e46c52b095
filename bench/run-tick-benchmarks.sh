#!/usr/bin/env bash
# Runs the tick benchmarks (every window's longest tick and its thread's processor time, a
# batch's start, the first screen of a folder) twice: at the machine's own load, then beside
# burning processes it starts (twice the cores) and stops by their PIDs. Prints every figure
# against its goal, with the load average sampled during each run and the processes that
# used the machine besides.
#
#   bench/run-tick-benchmarks.sh [build folder] [benchmark filter]
#
# The build folder (build/test by default) must hold bench_uiticks (-DRB_BENCH=ON). RB_LOAD
# sets the number of burning processes; RB_ONLY=normal or RB_ONLY=loaded runs one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
filter=${2:-.}
program=$build/bench/uiticks/bench_uiticks
if [ ! -x "$program" ]; then
  echo "run-tick-benchmarks: $program is not built (configure with -DRB_BENCH=ON)" >&2
  exit 2
fi
cores=$(nproc)
load=${RB_LOAD:-$((2 * cores))}
out=$build/tick-benchmarks
mkdir -p "$out"

owned=()
sampler=
stop_owned() {
  if [ -n "$sampler" ]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=
  fi
  for pid in "${owned[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${owned[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  owned=()
}
trap stop_owned EXIT

# Other processes' share of the machine, summed by name (our burners show as "sh").
busiest() {
  ps -eo pcpu=,comm= | awk '{ c[$2] += $1 } END { for (k in c) if (c[k] >= 10) printf "%s %.0f%%\n", k, c[k] }' |
    sort -k2 -t' ' -rn | head -8 | paste -sd, - | sed 's/,/, /g'
}

run() {
  local label=$1
  local samples=$out/$label.load
  : >"$samples"
  (while :; do
    cut -d' ' -f1 /proc/loadavg >>"$samples"
    sleep 5
  done) &
  sampler=$!
  echo "== $label: $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg), busiest: $(busiest)"
  local status=0
  "$program" --benchmark_filter="$filter" --benchmark_out="$out/$label.json" --benchmark_out_format=json \
    >"$out/$label.log" 2>&1 || status=$?
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  sampler=
  echo "   ended $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
    "1-minute average during the run $(sort -n "$samples" | sed -n '1p') to $(sort -n "$samples" | tail -1)," \
    "busiest: $(busiest)"
  if [ "$status" -ne 0 ]; then
    echo "   the benchmarks ended with $status (see $out/$label.log)"
  fi
  python3 - "$out/$label.json" "$label" <<'PY'
import json, sys

path, label = sys.argv[1], sys.argv[2]
loaded = label == "loaded"
try:
    runs = json.load(open(path))["benchmarks"]
except (OSError, ValueError, KeyError) as error:
    print("   no figures:", error)
    sys.exit(0)
tick_keys = ["max_tick_ms", "p99_tick_ms", "max_cpu_ms", "p99_cpu_ms", "longest_tick_cpu_ms", "longest_tick_waited_ms", "max_blocked_ms", "blocked_ms",
             "idle_max_tick_ms", "idle_max_cpu_ms", "ticks_over_16ms", "ticks"]
not_counters = {"family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
                "iterations", "real_time", "cpu_time"}
for run in runs:
    name = run["name"].split("/")[0]
    if run.get("error_occurred"):
        print(f"   {name}: not measured: {run.get('error_message', '')}")
        continue
    shown = []
    verdict = ""
    if "max_tick_ms" in run and "idle_max_tick_ms" in run:
        goal = run["idle_max_tick_ms"] + 16 if loaded else 16.0
        verdict = f"goal {goal:.1f} ms: {'met' if run['max_tick_ms'] <= goal else 'MISSED'} " \
                  f"(x{run['max_tick_ms'] / goal:.2f})"
    if "frames_painted_ms" in run:
        scale = 2 if loaded else 1
        parts = []
        for key, goal in (("frames_painted_ms", 300 * scale), ("thumbnails_ms", 800 * scale)):
            parts.append(f"{key} goal {goal} ms: {'met' if run[key] <= goal else 'MISSED'} "
                         f"(x{run[key] / goal:.2f})")
        verdict = "; ".join(parts)
    for key in tick_keys:
        if key in run:
            shown.append(f"{key}={run[key]:.1f}")
    for key in sorted(run):
        if key not in tick_keys and key not in not_counters and isinstance(run[key], (int, float)):
            shown.append(f"{key}={run[key]:.1f}")
    print(f"   {name}: {verdict}")
    print("      " + " ".join(shown))
PY
}

only=${RB_ONLY:-}
if [ "$only" != loaded ]; then
  run normal
fi
if [ "$only" != normal ]; then
  for _ in $(seq 1 "$load"); do
    sh -c 'while :; do :; done' &
    owned+=($!)
  done
  run loaded
  stop_owned
fi
echo "Logs and JSON: $out"

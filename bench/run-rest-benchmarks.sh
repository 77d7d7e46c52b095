#!/usr/bin/env bash
# Runs the rest benchmarks: Rawbench left alone for 30 s in each state (the browser on a folder,
# the review with its palette, the image's information, a dialog, a camera connected), on a fresh
# virtual display, under a window manager when one is named, measured from outside beside the
# program's own display loop with one bare window asked to block with no timer. Prints each
# figure against the goal (at most 0.1% of a core and 2 wake-ups a second) with the load average
# sampled during the run.
#
#   bench/run-rest-benchmarks.sh [build folder] [none|openbox|xfwm4|mutter|fluxbox|blackbox]
#
# The build folder (build/test by default) must hold bench_rest (-DRB_BENCH=ON -DRB_TESTS=ON).
# RB_REST_PROGRAM measures another Rawbench (an older build's, for a figure before a change);
# RB_REST_SECONDS sets the time at rest; RB_REST_FOLDER names the folder of images; RB_LOAD
# starts that many processor-burning processes beside the run (on the processors the run may
# use, as `taskset` gives them) and stops them by their PIDs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
wm=${2:-none}
program=$build/bench/rest/bench_rest
if [ ! -x "$program" ]; then
  echo "run-rest-benchmarks: $program is not built (configure with -DRB_BENCH=ON -DRB_TESTS=ON)" >&2
  exit 2
fi
out=$build/rest-benchmarks
mkdir -p "$out"
label=rest-$wm

samples=$out/$label.load
: >"$samples"
(while :; do
  cut -d' ' -f1 /proc/loadavg >>"$samples"
  sleep 5
done) &
owned=($!)
stop_owned() {
  for pid in "${owned[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${owned[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_owned EXIT
for _ in $(seq 1 "${RB_LOAD:-0}"); do
  sh -c 'while :; do :; done' &
  owned+=($!)
done

echo "== $label: $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "program ${RB_REST_PROGRAM:-$build/app/Rawbench}, ${RB_LOAD:-0} burning processes beside it"
status=0
if [ "$wm" = none ]; then
  scripts/fresh-xvfb.sh 1280x1024 "$program" --benchmark_out="$out/$label.json" --benchmark_out_format=json \
    >"$out/$label.log" 2>&1 || status=$?
else
  scripts/fresh-xvfb.sh 1280x1024 scripts/with-window-manager.sh "$wm" "$program" \
    --benchmark_out="$out/$label.json" --benchmark_out_format=json >"$out/$label.log" 2>&1 || status=$?
fi
echo "   ended $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "1-minute average during the run $(sort -n "$samples" | sed -n '1p') to $(sort -n "$samples" | tail -1)"
if [ "$status" -ne 0 ]; then
  echo "   the benchmarks ended with $status (see $out/$label.log)"
fi
python3 - "$out/$label.json" <<'PY'
import json, sys

names = {0: "reference", 1: "browser", 2: "review and palette", 3: "information", 4: "dialog", 5: "camera"}
try:
    runs = json.load(open(sys.argv[1]))["benchmarks"]
except (OSError, ValueError, KeyError) as error:
    print("   no figures:", error)
    sys.exit(0)
reference = None
for run in runs:
    state = int(run["name"].split("state:")[1].split("/")[0])
    name = names.get(state, str(state))
    if run.get("error_occurred"):
        print(f"   {name}: not measured: {run.get('error_message', '')}")
        continue
    core, wakes = run["core_percent"], run["wakeups_per_s"]
    if state == 0:
        reference = run
    met = core <= 0.1 and wakes <= 2
    line = f"   {name}: {core:.3f}% of a core, {wakes:.2f} wake-ups/s ({run['main_thread_wakeups_per_s']:.2f} " \
           f"on the display thread), load {run['load']:.2f}"
    if state != 0:
        line += f"; goal 0.1% and 2/s: {'met' if met else 'MISSED'}"
        if reference:
            line += f"; reference {reference['core_percent']:.3f}%, {reference['wakeups_per_s']:.2f}/s"
    print(line)
    if "handover_to_review_s" in run:
        print(f"      a second start to the review on screen: {run['handover_to_review_s']:.2f} s "
              f"(the second start's own run: {run['second_start_run_s']:.2f} s)")
PY
echo "Logs and JSON: $out"

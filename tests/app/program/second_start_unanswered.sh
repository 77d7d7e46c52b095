#!/bin/sh
# A second start that the running Rawbench does not answer (here: stopped) says so in a box
# and ends with status 1, never 0 as if its path had been taken.
#   second_start_unanswered.sh <Rawbench> <work folder>
set -u
exe="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/config" "$work/runtime" "$work/pictures"
chmod 700 "$work/runtime"
# exec: the pid of the background job is then Rawbench itself.
run() {
  export LANG=C LC_ALL= XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
  exec "$exe" "$@"
}
. "$(dirname "$0")/on_screen.sh"
run >"$work/first.out" 2>&1 &
first=$!
end() {
  kill -CONT "$first" 2>/dev/null
  kill -TERM "$first" 2>/dev/null
  wait "$first"
  exit "$1"
}
wait_on_screen "Rawbench" || { echo "the first start shows no window:"; cat "$work/first.out"; end 1; }
# The running side listens once its window is up; stopped, it takes nothing.
kill -STOP "$first"
run "$work/pictures" >"$work/second.out" 2>&1 &
second=$!
if ! wait_on_screen "Rawbench is already running"; then
  kill -0 "$second" 2>/dev/null && kill -KILL "$second"
  wait "$second"
  echo "no notice of the second start (exit status $?):"; cat "$work/second.out"; end 1
fi
# The notice is closed as a quit closes any box; the start still ends in failure.
kill -TERM "$second"
wait "$second"
status=$?
grep -q "did not take" "$work/second.out" || { echo "nothing said on standard error:"; cat "$work/second.out"; end 1; }
[ "$status" -eq 1 ] || { echo "the second start ended with status $status"; end 1; }
echo "the unanswered second start said so and ended with status 1"
end 0

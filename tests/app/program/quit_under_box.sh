#!/bin/sh
# A quit signal while a message box waits for its answer (the notice of a damaged preference
# file, shown at start): the box closes, Rawbench ends as Quit does with its state written,
# and no process it started (the box's among them) outlives it.
#   quit_under_box.sh <Rawbench> <work folder> <TERM|INT>
set -u
exe="$1"
work="$2"
signal="$3"
title="Start When Camera Connects"
rm -rf "$work"
mkdir -p "$work/config/Rawbench/Talvo" "$work/runtime"
chmod 700 "$work/runtime"
printf '<AUTO_LAUNCH><damaged' >"$work/config/Rawbench/Talvo/AutoLaunchPreferences.xml"
LANG=C LC_ALL= XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" "$exe" >"$work/out" 2>&1 &
pid=$!
. "$(dirname "$0")/on_screen.sh"
# The notice is up once its window is on the display; the script's own window of that title
# stays hidden.
if ! wait_on_screen "$title"; then
  echo "no notice on the display:"; cat "$work/out"; kill -KILL "$pid" 2>/dev/null; exit 1
fi
# Whatever processes Rawbench started must end with it.
children=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
state="$work/config/Rawbench/Rawbench.state.xml"
rm -f "$state"
kill -"$signal" "$pid"
# The start goes on after the box, then the loop quits: allow a loaded machine its time.
i=0
while [ $i -lt 1200 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  i=$((i + 1))
done
failed=0
if kill -0 "$pid" 2>/dev/null; then
  echo "Rawbench still runs 120 s after SIG$signal under its notice"
  failed=1
  kill -KILL "$pid"
fi
wait "$pid"
status=$?
left=""
for child in $children; do
  kill -0 "$child" 2>/dev/null && left="$left $child"
done
if [ -n "$left" ]; then
  echo "processes of Rawbench outlive it:$left"
  for child in $left; do kill -KILL "$child" 2>/dev/null; done
  failed=1
fi
if on_screen "$title"; then
  echo "the notice is still on the display"
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/out"; exit 1; }
iconv -f UTF-16 -t UTF-8 "$state" 2>/dev/null | grep -q "PERDATA" || { echo "no state written"; exit 1; }
echo "ended within $((i * 100)) ms of SIG$signal with its state written and its notice gone"

#!/bin/sh
# Rawbench on a display, reading a virtual camera's card of 2,000 raws, ends as Quit does when
# the session sends SIGTERM: no crash, whatever the card's reader is doing, and the state file
# written.
#   quit_while_card_read.sh <Rawbench> <work folder> <samples folder>
set -u
exe="$1"
work="$2"
samples="$3"
rm -rf "$work"
mkdir -p "$work/config" "$work/runtime" "$work/VirtualCamera/dev" "$work/VirtualCamera/cf/images"
chmod 700 "$work/runtime"
raw=
for name in astronaut chelsea coffee rocket chart; do
  [ -f "$samples/$name.q7f" ] && { raw="$samples/$name.q7f"; break; }
done
[ -n "$raw" ] || { echo "no sample raw in $samples"; exit 1; }
touch "$work/VirtualCamera/Connected"
# The card's size and free space in KiB: 64 GiB, 32 GiB free.
printf '\000\000\000\004\000\000\000\002' >"$work/VirtualCamera/dev/CF"
# Hard links: two thousand names for one file, made in one process.
perl -e 'for (1..2000) { link($ARGV[0], sprintf("%s/IMG_%04d.q7f", $ARGV[1], $_)) or die "link: $!" }' \
  "$raw" "$work/VirtualCamera/cf/images" || exit 1
# Started without a folder, with a camera that holds images: the camera's card is read.
cd "$work"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" "$exe" >"$work/out" 2>&1 &
pid=$!
. "$(dirname "$0")/on_screen.sh"
wait_on_screen "Rawbench"
if ! kill -0 "$pid" 2>/dev/null; then
  echo "Rawbench did not start:"; cat "$work/out"; exit 1
fi
# Signalled while the card's reader is at the card: a file or the folder of its images open.
reading() {
  for fd in /proc/"$pid"/fd/*; do
    case "$(readlink "$fd" 2>/dev/null)" in
    "$work"/VirtualCamera/cf/images*) return 0 ;;
    esac
  done
  return 1
}
i=0
while [ $i -lt 1200 ] && ! reading; do
  sleep 0.1
  i=$((i + 1))
done
reading || { echo "the card was never read"; kill -KILL "$pid"; exit 1; }
state="$work/config/Rawbench/Rawbench.state.xml"
rm -f "$state"
kill -TERM "$pid"
i=0
# A bound only a hang reaches: a loaded machine may take seconds to quit.
while [ $i -lt 1200 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  echo "Rawbench still runs 120 s after SIGTERM"
  kill -KILL "$pid"
  exit 1
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/out"; exit 1; }
iconv -f UTF-16 -t UTF-8 "$state" 2>/dev/null | grep -q "PERDATA" || { echo "no state written"; exit 1; }
echo "ended within $((i * 100)) ms with its state written"

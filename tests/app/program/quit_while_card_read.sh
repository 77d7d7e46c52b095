#!/bin/sh
# Rawbench on a display of its own, reading a virtual camera's card of 2,000 raws, or with no
# camera, at the end of a desktop session: SIGTERM alone, SIGTERM with the X server gone at once
# after it, or the X server gone alone. Whatever the card's reader is doing, the program ends
# without a crash and with its state written; SIGTERM alone ends it as Quit does (status 0).
#   quit_while_card_read.sh <Rawbench> <work folder> <samples folder>
set -u
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
top="$2"
samples="$3"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/on_screen.sh"
raw=
for name in astronaut chelsea coffee rocket chart; do
  [ -f "$samples/$name.q7f" ] && { raw="$samples/$name.q7f"; break; }
done
[ -n "$raw" ] || { echo "no sample raw in $samples"; exit 1; }
rm -rf "$top"
mkdir -p "$top"
failed=0
xpid=
pid=

finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$xpid" ] && kill -KILL "$xpid" 2>/dev/null
}
trap finish EXIT

# One case: camera (card or none), end (term, term+x, x).
run_case() {
  camera=$1 end=$2
  work="$top/$camera-$end"
  mkdir -p "$work/config" "$work/runtime"
  chmod 700 "$work/runtime"
  if [ "$camera" = card ]; then
    mkdir -p "$work/VirtualCamera/dev" "$work/VirtualCamera/cf/images"
    touch "$work/VirtualCamera/Connected"
    # The card's size and free space in KiB: 64 GiB, 32 GiB free.
    printf '\000\000\000\004\000\000\000\002' >"$work/VirtualCamera/dev/CF"
    # Hard links: two thousand names for one file, made in one process.
    perl -e 'for (1..2000) { link($ARGV[0], sprintf("%s/IMG_%04d.q7f", $ARGV[1], $_)) or die "link: $!" }' \
      "$raw" "$work/VirtualCamera/cf/images" || return 1
  fi
  # A display of the case's own, which the case may take away.
  rm -f "$work/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset -fp built-ins 9>"$work/display" \
    >"$work/xvfb.out" 2>&1 &
  xpid=$!
  i=0
  while [ $i -lt 1200 ] && ! [ -s "$work/display" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ -s "$work/display" ] || { echo "$camera/$end: no display"; cat "$work/xvfb.out"; return 1; }
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  # Started without a folder: with a camera that holds images, the camera's card is read.
  (cd "$work" && XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" exec "$exe") \
    >"$work/out" 2>&1 &
  pid=$!
  if [ "$camera" = card ]; then
    # The end comes while the card's reader is at the card (a file or its folder open), looked
    # for closely from the start: a card that is read quickly is read for a second or two.
    perl -e 'use Time::HiRes qw(sleep time);
      my ($pid, $dir) = @ARGV; my $end = time + 120;
      while (time < $end) {
        opendir(my $fds, "/proc/$pid/fd") or exit 2;
        for (readdir $fds) { my $to = readlink("/proc/$pid/fd/$_"); exit 0 if defined $to && index($to, $dir) == 0 }
        closedir $fds; sleep 0.002;
      }
      exit 1' "$pid" "$work/VirtualCamera/cf/images" ||
      { echo "$camera/$end: the card was never read"; cat "$work/out"; return 1; }
  else
    # A window once seen counts: a second look may miss it while windows come and go.
    wait_on_screen "Rawbench" || { echo "$camera/$end: no window"; cat "$work/out"; return 1; }
  fi
  state="$work/config/Rawbench/Rawbench.state.xml"
  rm -f "$state"
  case "$end" in
  term) kill -TERM "$pid" ;;
  term+x) kill -TERM "$pid"; kill -KILL "$xpid" ;;
  x) kill -KILL "$xpid" ;;
  esac
  if ! ended_in_time "$pid"; then
    echo "$camera/$end: Rawbench still runs 120 s after the end began"
    return 1
  fi
  wait "$pid"
  status=$?
  pid=
  kill -KILL "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  xpid=
  ok=1
  # SIGTERM alone is Quit; a display that went away is a failure the program says, never a crash.
  if [ "$end" = term ]; then
    [ "$status" -eq 0 ] || ok=0
  else
    [ "$status" -eq 0 ] || [ "$status" -eq 1 ] || ok=0
  fi
  written=1
  iconv -f UTF-16 -t UTF-8 "$state" 2>/dev/null | grep -q "PERDATA" || written=0
  if [ $ok -eq 1 ] && [ $written -eq 1 ]; then
    echo "$camera/$end: ended with status $status within $((i * 100)) ms, its state written"
    return 0
  fi
  echo "$camera/$end: exit status $status; state $([ $written -eq 1 ] && echo written || echo NOT written)"
  tail -n 20 "$work/out"
  return 1
}

for case in card:term card:term+x none:term+x card:x none:x; do
  run_case "${case%%:*}" "${case#*:}" || failed=1
done
exit $failed

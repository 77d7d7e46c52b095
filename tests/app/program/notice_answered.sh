#!/bin/sh
# A notice Rawbench must tell at start is on the display in a box, which Return answers as a
# user would. A record found damaged is set aside and Rawbench runs on, its window shown; a
# program without its script has no window to show and ends in failure.
#   notice_answered.sh <Rawbench> <work folder> <turns|autolaunch|noscript>
set -u
exe="$1"
work="$2"
kind="$3"
rm -rf "$work"
mkdir -p "$work/config/Rawbench/Talvo" "$work/runtime"
chmod 700 "$work/runtime"
case "$kind" in
turns)
  title="Turned Pictures"
  printf '<PICTURE_TURNS><PICTURE URL="disk://%%002F" ID=' >"$work/config/Rawbench/PictureTurns.xml"
  ;;
autolaunch)
  title="Start When Camera Connects"
  printf '<AUTO_LAUNCH><damaged' >"$work/config/Rawbench/Talvo/AutoLaunchPreferences.xml"
  ;;
noscript)
  title="ERROR"
  mkdir -p "$work/lone/bin"
  cp "$exe" "$work/lone/bin/Rawbench"
  exe="$work/lone/bin/Rawbench"
  ;;
*)
  echo "no notice \"$kind\""
  exit 2
  ;;
esac
LANG=C LC_ALL= XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" "$exe" >"$work/out" 2>&1 &
pid=$!
. "$(dirname "$0")/on_screen.sh"
end() {
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  exit "$1"
}
wait_on_screen "$title" || { echo "no notice \"$title\" on the display:"; cat "$work/out"; end 1; }
# The box holds the keyboard: Return goes to it.
xdotool key Return
i=0
while [ $i -lt 1200 ] && on_screen "$title"; do
  sleep 0.1
  i=$((i + 1))
done
on_screen "$title" && { echo "Return did not answer the notice"; end 1; }
if [ "$kind" = noscript ]; then
  i=0
  while [ $i -lt 1200 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -0 "$pid" 2>/dev/null && { echo "Rawbench runs on without its script"; end 1; }
  wait "$pid"
  status=$?
  # A start that never ran ends in failure.
  [ "$status" -eq 1 ] || { echo "exit status $status"; cat "$work/out"; exit 1; }
  echo "the notice \"$title\" was on the display, Return answered it, and Rawbench ended with 1"
  exit 0
fi
kill -0 "$pid" 2>/dev/null || { echo "Rawbench ended with its notice:"; cat "$work/out"; exit 1; }
wait_on_screen "Rawbench" || { echo "Rawbench shows no window after its notice"; end 1; }
ls "$work/config/Rawbench" "$work/config/Rawbench/Talvo" | grep -q "unreadable" || { echo "nothing set aside"; end 1; }
echo "the notice \"$title\" was on the display, Return answered it, and Rawbench runs on"
end 0

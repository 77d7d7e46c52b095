# Sourced by the display tests' scripts: what the display shows, as a user would see it, and
# whether the program has ended.

# True when a window titled exactly $1 is on the display: mapped and viewable. A window of
# the same title that the program made but has not shown does not count, and neither does
# one whose class names the title.
on_screen() {
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v title="\"$1\":" '
    $1 ~ /^0x[0-9a-f]+$/ { rest = substr($0, index($0, $1) + length($1) + 1); if (index(rest, title) == 1) print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
  done
  return 1
}

# Waits until on_screen "$1" (a loaded machine takes seconds); false after two minutes. One
# look may fail while windows come and go, so a window once seen counts.
wait_on_screen() {
  i=0
  while [ $i -lt 1200 ]; do
    on_screen "$1" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# Waits until process $1 has ended (a loaded machine may take seconds to end); false when it
# still runs after two minutes.
ended_in_time() {
  i=0
  while [ $i -lt 1200 ] && kill -0 "$1" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  ! kill -0 "$1" 2>/dev/null
}

#!/usr/bin/env bash
# Runs a command on the current X display under a window manager, as a user's desktop has one:
#
#   scripts/with-window-manager.sh openbox|xfwm4|mutter|fluxbox|blackbox|kwin|none <command> [arguments...]
#
# The manager is started first and the command only once the manager has claimed the display
# (the root window names its check window); the manager ends with the command. xfwm4 and
# mutter need a session bus of their own, as KDE's kwin does; mutter manages X programs as GNOME
# runs them. fluxbox, blackbox and kwin write their settings into a home of their own, not the
# user's.
# RB_WINDOW_MANAGER tells the command which manager runs, RB_WINDOW_MANAGER_GROUP its process
# group (a test makes the manager late by stopping it a moment).
set -euo pipefail
wm=${1:?usage: scripts/with-window-manager.sh openbox|xfwm4|mutter|fluxbox|blackbox|kwin|none <command> [arguments...]}
shift
: "${DISPLAY:?with-window-manager: no display}"

case "$wm" in
none)
  RB_WINDOW_MANAGER=none exec "$@"
  ;;
openbox) manager=(openbox --sm-disable) ;;
xfwm4) manager=(dbus-run-session -- xfwm4 --compositor=off --sm-client-disable) ;;
mutter) manager=(dbus-run-session -- mutter --x11 --replace --sm-disable) ;;
kwin)
  # Its settings in a home of its own; no compositing, which a virtual display draws in software;
  # Alt+Tab switches without its list, which a desktop's own shell draws.
  manager_home=$(mktemp -d)
  mkdir -p "$manager_home/.config"
  printf '[TabBox]\nShowTabBox=false\n\n[Compositing]\nEnabled=false\n' >"$manager_home/.config/kwinrc"
  manager=(env HOME="$manager_home" XDG_CONFIG_HOME="$manager_home/.config" KWIN_COMPOSE=N
    dbus-run-session -- kwin_x11 --replace)
  ;;
fluxbox)
  manager_home=$(mktemp -d)
  # No wallpaper: where setting it fails, fluxbox says so in a window of its own.
  mkdir -p "$manager_home/.fluxbox"
  printf 'background: none\n' >"$manager_home/.fluxbox/overlay"
  printf 'session.styleOverlay: %s\n' "$manager_home/.fluxbox/overlay" >"$manager_home/.fluxbox/init"
  # Its wallpaper setter runs all the same, and with no setter it knows of shows a message window
  # that takes the keys a moment after the manager starts: a setter of its own that does nothing.
  mkdir -p "$manager_home/bin"
  printf '#!/bin/sh\nexit 0\n' >"$manager_home/bin/fbsetbg"
  chmod +x "$manager_home/bin/fbsetbg"
  manager=(env HOME="$manager_home" PATH="$manager_home/bin:$PATH" fluxbox)
  ;;
blackbox)
  manager_home=$(mktemp -d)
  manager=(env HOME="$manager_home" blackbox)
  ;;
*)
  echo "with-window-manager: no window manager \"$wm\"; give openbox, xfwm4, mutter, fluxbox, blackbox, kwin or none" >&2
  exit 2
  ;;
esac

if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "with-window-manager: a window manager already runs on $DISPLAY" >&2
  exit 2
fi

log=$(mktemp)
# Its own process group, so that the session bus and the manager end together.
setsid "${manager[@]}" >"$log" 2>&1 &
pid=$!
stop() {
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  [ -z "${manager_home:-}" ] || rm -rf "$manager_home"
}
trap stop EXIT

# The manager has claimed the display once the root names a check window that names itself.
claimed() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*') || return 1
  xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$check"
}
for _ in $(seq 1 600); do
  claimed && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "with-window-manager: $wm ended before it claimed the display:" >&2
    cat "$log" >&2
    exit 2
  fi
  sleep 0.1
done
if ! claimed; then
  echo "with-window-manager: $wm did not claim the display within a minute:" >&2
  cat "$log" >&2
  exit 2
fi

status=0
RB_WINDOW_MANAGER=$wm RB_WINDOW_MANAGER_GROUP=$pid "$@" || status=$?
exit "$status"

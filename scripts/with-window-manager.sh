#!/usr/bin/env bash
# Runs a command on the current X display under a window manager, as a user's desktop has one:
#
#   scripts/with-window-manager.sh <manager> <command> [arguments...]
#
# <manager>: openbox, xfwm4, mutter, fluxbox, blackbox, kwin, awesome, fvwm, twm, none, or
# openbox-sloppy, mutter-sloppy, kwin-sloppy: the same manager set up to give the keys to the
# window the pointer enters, as users who want focus to follow the mouse set it (no delay).
#
# The manager is started first and the command only once the manager has claimed the display
# (the root window names its check window; twm, which speaks none of the desktop conventions,
# once it holds the root's redirection, as a manager alone may); the manager ends with the
# command. xfwm4, mutter, kwin and awesome need a session bus of their own; mutter manages X
# programs as GNOME runs them. Every manager but openbox, xfwm4 and mutter (and mutter where
# focus follows the mouse) reads and writes its settings in a home of its own, not the user's,
# removed as it ends. awesome, fvwm and twm run with their Debian settings, which give the keys to
# the window the pointer enters.
# RB_WINDOW_MANAGER tells the command which manager runs (openbox for openbox-sloppy),
# RB_WINDOW_MANAGER_FOCUS how it gives the keys: "mouse" to the window the pointer enters,
# "click" to the window clicked; RB_WINDOW_MANAGER_GROUP its process group (a test makes the
# manager late by stopping it a moment).
set -euo pipefail
managers="openbox, xfwm4, mutter, fluxbox, blackbox, kwin, awesome, fvwm, twm, openbox-sloppy, mutter-sloppy, kwin-sloppy or none"
wm=${1:?usage: scripts/with-window-manager.sh <manager> <command> [arguments...]; <manager>: $managers}
shift
: "${DISPLAY:?with-window-manager: no display}"

focus=click
case "$wm" in
*-sloppy)
  focus=mouse
  ;;
awesome | fvwm | twm)
  focus=mouse
  ;;
esac
base=${wm%-sloppy}

manager_home=
stop_home() {
  [ -z "$manager_home" ] || rm -rf "$manager_home"
}
new_home() {
  manager_home=$(mktemp -d)
  trap stop_home EXIT
}

case "$wm" in
none)
  RB_WINDOW_MANAGER=none RB_WINDOW_MANAGER_FOCUS=click exec "$@"
  ;;
openbox) manager=(openbox --sm-disable) ;;
openbox-sloppy)
  # The Debian settings, but for the keys following the pointer at once.
  new_home
  sed -e 's#<followMouse>no</followMouse>#<followMouse>yes</followMouse>#' \
    -e 's#<focusDelay>[0-9]*</focusDelay>#<focusDelay>0</focusDelay>#' \
    /etc/xdg/openbox/rc.xml >"$manager_home/rc.xml"
  if ! grep -q '<followMouse>yes</followMouse>' "$manager_home/rc.xml" ||
    ! grep -q '<focusDelay>0</focusDelay>' "$manager_home/rc.xml"; then
    echo "with-window-manager: /etc/xdg/openbox/rc.xml no longer holds followMouse and focusDelay" >&2
    exit 2
  fi
  manager=(openbox --sm-disable --config-file "$manager_home/rc.xml")
  ;;
xfwm4) manager=(dbus-run-session -- xfwm4 --compositor=off --sm-client-disable) ;;
mutter) manager=(dbus-run-session -- mutter --x11 --replace --sm-disable) ;;
mutter-sloppy)
  # The setting is read from the session's own settings store, written into a home of its own.
  new_home
  manager=(env HOME="$manager_home" XDG_CONFIG_HOME="$manager_home/.config" dbus-run-session -- sh -c
    'gsettings set org.gnome.desktop.wm.preferences focus-mode sloppy &&
     exec mutter --x11 --replace --sm-disable')
  ;;
kwin | kwin-sloppy)
  # Its settings in a home of its own; no compositing, which a virtual display draws in software;
  # Alt+Tab switches without its list, which a desktop's own shell draws.
  new_home
  mkdir -p "$manager_home/.config"
  printf '[TabBox]\nShowTabBox=false\n\n[Compositing]\nEnabled=false\n' >"$manager_home/.config/kwinrc"
  [ "$wm" = kwin ] ||
    printf '\n[Windows]\nFocusPolicy=FocusFollowsMouse\nDelayFocusInterval=0\n' >>"$manager_home/.config/kwinrc"
  manager=(env HOME="$manager_home" XDG_CONFIG_HOME="$manager_home/.config" KWIN_COMPOSE=N
    dbus-run-session -- kwin_x11 --replace)
  ;;
fluxbox)
  new_home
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
  new_home
  manager=(env HOME="$manager_home" blackbox)
  ;;
awesome)
  # Its Debian settings: windows float where they ask to be, and the keys follow the pointer.
  new_home
  mkdir -p "$manager_home/.config"
  manager=(env HOME="$manager_home" XDG_CONFIG_HOME="$manager_home/.config" dbus-run-session -- awesome)
  ;;
fvwm)
  # Its Debian settings, less the banner it shows over the middle of the screen for its first
  # seconds, where a test clicks.
  new_home
  mkdir -p "$manager_home/.fvwm"
  printf '%s\n' 'Read $[FVWM_DATADIR]/default-config/config' 'DestroyFunc StartFunction' \
    'AddToFunc StartFunction' '+ I Test (Init) InitBackground' '+ I Module FvwmButtons RightPanel' \
    '+ I Module FvwmEvent EventNewDesk' >"$manager_home/.fvwm/config"
  manager=(env HOME="$manager_home" FVWM_USERDIR="$manager_home/.fvwm" fvwm)
  ;;
twm)
  # Its Debian settings in the fonts a fresh X server has: without its fonts it ends at once.
  new_home
  sed -E 's/^([A-Za-z]*Font)[[:space:]].*/\1 "fixed"/' /etc/X11/twm/system.twmrc >"$manager_home/.twmrc"
  manager=(env HOME="$manager_home" twm)
  ;;
*)
  echo "with-window-manager: no window manager \"$wm\"; give $managers" >&2
  exit 2
  ;;
esac

# A manager holds the root's redirection: a second one cannot start.
redirected() {
  xwininfo -root -events 2>/dev/null | grep -q SubstructureRedirect
}
if redirected; then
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
  # The rest of its group may still write into its home as it ends (awesome its cache).
  for _ in $(seq 1 100); do
    kill -0 -- "-$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$log"
  stop_home
}
trap stop EXIT

# The manager has claimed the display once the root names a check window that names itself; twm
# names none, and has it once it holds the root's redirection, which it takes before it manages
# any window (a window mapped meanwhile waits for it).
claimed() {
  if [ "$base" = twm ]; then
    redirected
    return
  fi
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
RB_WINDOW_MANAGER=$base RB_WINDOW_MANAGER_FOCUS=$focus RB_WINDOW_MANAGER_GROUP=$pid "$@" || status=$?
exit "$status"

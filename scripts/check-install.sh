#!/usr/bin/env bash
# Installs a build the three ways a user or a distribution does, uses it and removes
# it again, checking what a desktop sees of it:
#
#   cmake --install   into a prefix with spaces, quotes, "%", "$" and non-ASCII: the
#                     tree, the menu entry (desktop-file-validate), the metainfo
#                     (appstreamcli), the file type (xdg-mime), other programs' files
#                     kept, a prefix that cannot be written and a build not finished
#                     refused before anything is copied; then its uninstall.cmake
#                     leaves the prefix byte for byte as it was
#   RawbenchSetup     run on a virtual display as a user clicks through it, into a
#                     home of its own; its uninstall leaves the home as it was but
#                     for the settings the README says are kept
#   the Debian package, made by cpack from the same build (nothing is built again),
#                     checked by lintian (no error, no warning, hardened), installed
#                     with dpkg into a scratch root, run, and purged
#
# Each installed program is started on the virtual display and opens its user guide
# with F1 (Help > User Guide): the program finds the guide itself, and the opener,
# a stand-in here, must be handed the guide's file.
#
#   ./scripts/check-install.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: check-install.sh <build folder>}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# Every entry below a folder with its kind, mode, size, target and digest, one a line.
snapshot() {
  (cd "$1" && find . -printf '%y %m %s %l %p\n' | sort) >"$2.list"
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >>"$2.list"
}
same_tree() { # folder, snapshot name, what
  snapshot "$1" "$work/now"
  diff -u "$2.list" "$work/now.list" >&2 || fail "$3 left the tree changed (above: - before, + after)"
}

app_id=$(sed -n 's/^set(RB_APP_ID \(.*\))$/\1/p' "$repo/CMakeLists.txt")
[ -n "$app_id" ] || fail "no RB_APP_ID in CMakeLists.txt"

# A prefix a careless script would break: spaces, quotes, "%", "$" and non-ASCII.
prefix="$work/Raw bench 'q\"%\$x é"
share="$prefix/share"
mkdir -p "$share/applications" "$share/mime/packages"
# Another program's menu entry and file type, already there.
cat >"$share/applications/other-viewer.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Other Viewer
Exec=other-viewer %f
MimeType=application/x-other-thing;
ENTRY
cat >"$share/mime/packages/other-viewer.xml" <<'TYPES'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-other-thing"><comment>Other thing</comment><glob pattern="*.othr"/></mime-type>
</mime-info>
TYPES
cp "$share/applications/other-viewer.desktop" "$share/mime/packages/other-viewer.xml" "$work/"
# ... with the caches its own install brought up to date.
update-mime-database "$share/mime" >/dev/null 2>&1
update-desktop-database -q "$share/applications"
snapshot "$prefix" "$work/prefix-before"

echo "== cmake --install into a prefix with spaces, quotes, %, \$ and non-ASCII"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "the install failed"
}
program="$prefix/libexec/rawbench/Rawbench"
for file in bin/RawbenchSetup libexec/rawbench/Rawbench libexec/rawbench/ui.btb \
  libexec/rawbench/Rawbench-User-Guide.html libexec/rawbench/uninstall.cmake \
  "share/applications/$app_id.desktop" share/mime/packages/rawbench.xml "share/metainfo/$app_id.metainfo.xml" \
  share/man/man1/rawbench.1.gz share/doc/rawbench/copyright share/doc/rawbench/changelog.gz; do
  [ -s "$prefix/$file" ] || fail "missing: $file"
done
[ -x "$prefix/bin/RawbenchSetup" ] && [ -x "$program" ] || fail "a program is not executable"
[ "$(readlink -f "$prefix/bin/rawbench")" = "$(readlink -f "$program")" ] || fail "bin/rawbench does not lead to the program"
for size in 16 24 32 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  file -b "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "icon $size: $(file -b "$icon")"
done
cmp -s "$work/other-viewer.desktop" "$share/applications/other-viewer.desktop" || fail "another program's menu entry changed"
cmp -s "$work/other-viewer.xml" "$share/mime/packages/other-viewer.xml" || fail "another program's type file changed"
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$share/man/man1/rawbench.1.gz" 2>/dev/null) || true
  [[ "$page" == *"rawbench - browse"* ]] || fail "the manual page does not read"
fi
# The version has one place: the program, its manual page and its metainfo agree.
version=$("$prefix/bin/rawbench" --version | sed -n 's/^Rawbench \([0-9.]*\) (build [0-9]*)$/\1/p')
[ -n "$version" ] || fail "the installed program does not answer --version"
gzip -dc "$share/man/man1/rawbench.1.gz" | grep -q "\"Rawbench $version\"" || fail "the manual page is not of version $version"
gzip -dc "$share/doc/rawbench/changelog.gz" | head -n 1 | grep -q "^rawbench ($version) " ||
  fail "the changelog is not of version $version"
grep -q "<release version=\"$version\"" "$share/metainfo/$app_id.metainfo.xml" || fail "the metainfo is not of version $version"

echo "== the menu entry and the metainfo"
desktop-file-validate "$share/applications/$app_id.desktop"
appstreamcli validate-tree --no-net "$prefix"
grep -q "^Icon=$app_id$" "$share/applications/$app_id.desktop" || fail "the menu entry does not name the icon $app_id"

echo "== the raw file type"
samples="$work/samples"
mkdir -p "$samples"
if maker=$(find "$build" -type f -name rb_make_samples -perm -u+x -print -quit) && [ -n "$maker" ]; then
  "$maker" "$samples" >/dev/null
fi
raw=$(find "$samples" -name '*.q7f' -print -quit)
[ -n "$raw" ] || { printf 'BRIb\1\0\2\0' >"$samples/made.q7f" && raw="$samples/made.q7f"; }
head -c 64 "$raw" >"$work/no-extension"
printf "other program data\n" >"$work/thing.othr"
if command -v xdg-mime >/dev/null && command -v gio >/dev/null; then
  query() { XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$share" XDG_DATA_DIRS=/usr/share xdg-mime "$@"; }
  for f in "$raw" "$work/no-extension"; do
    type=$(query query filetype "$f")
    [ "$type" = image/x-rawbench-raw ] || fail "xdg-mime calls $f \"$type\""
  done
  type=$(query query filetype "$work/thing.othr")
  [ "$type" = application/x-other-thing ] || fail "the other program's type was lost (\"$type\")"
  # Rawbench is offered for the types it opens, its raw files and the pictures beside them.
  for type in image/x-rawbench-raw image/jpeg image/tiff inode/directory; do
    grep -q "^$type=.*$app_id.desktop" "$share/applications/mimeinfo.cache" || fail "Rawbench is not offered for $type"
  done
else
  echo "xdg-mime or gio is missing: the type query is not checked"
fi

echo "== a prefix whose menu entry belongs to another program"
kept="$work/kept"
mkdir -p "$kept/share/applications"
cp "$work/other-viewer.desktop" "$kept/share/applications/$app_id.desktop"
update-desktop-database -q "$kept/share/applications"
snapshot "$kept" "$work/kept-before"
cmake --install "$build" --prefix "$kept" >"$work/kept.log" 2>&1 || fail "the install over a foreign entry failed"
cmp -s "$work/other-viewer.desktop" "$kept/share/applications/$app_id.desktop" || fail "a foreign entry was replaced"
grep -q "belongs to another program" "$work/kept.log" || fail "the kept entry was not reported"
# Its uninstall takes only its own files: the foreign entry stays.
cmake -P "$kept/libexec/rawbench/uninstall.cmake" >"$work/kept-removal.log" 2>&1 || fail "the uninstall failed"
same_tree "$kept" "$work/kept-before" "an install and uninstall over a foreign entry"

echo "== a prefix that cannot be written"
locked="$work/locked"
mkdir -p "$locked"
status=0
if [ "$(id -u)" -ne 0 ]; then
  chmod 0555 "$locked"
  cmake --install "$build" --prefix "$locked/usr" >"$work/locked.log" 2>&1 || status=$?
elif unshare -m true 2>/dev/null; then
  # root writes anywhere a permission allows: the prefix is a read-only file system instead.
  unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && exec cmake --install "$2" --prefix "$1/usr"' \
    sh "$locked" "$build" >"$work/locked.log" 2>&1 || status=$?
else
  status=skip
  echo "running as root without mount namespaces: the read-only prefix is not checked"
fi
if [ "$status" != skip ]; then
  [ "$status" -ne 0 ] || fail "an install into a read-only prefix reported success"
  grep -q "cannot be written" "$work/locked.log" || { cat "$work/locked.log" >&2; fail "no clear error for a read-only prefix"; }
  [ -z "$(ls -A "$locked")" ] || fail "a refused install left files behind"
fi

echo "== a build that is not finished is refused before anything is copied"
unfinished="$work/unfinished"
mkdir -p "$unfinished"
# The build's list of what it installs, with a file that was never built.
cp "$build/install-inputs.txt" "$work/inputs.txt"
printf 'setup\t%s\n' "$work/never-built/RawbenchSetup" >>"$work/inputs.txt"
status=0
(cd "$build" && cmake -DRB_INSTALL_INPUTS_FILE="$work/inputs.txt" -DCMAKE_INSTALL_PREFIX="$unfinished/usr" \
  -P cmake_install.cmake) >"$work/unfinished.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "an install of an unfinished build reported success"
grep -q "has not been built" "$work/unfinished.log" || { cat "$work/unfinished.log" >&2; fail "no clear error for an unfinished build"; }
[ -z "$(ls -A "$unfinished")" ] || fail "a refused install left files behind"

echo "== the Debian package, from the same build"
deb="$work/deb"
cpack --config "$build/CPackConfig.cmake" -B "$deb" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
}
package=$(find "$deb" -maxdepth 1 -name 'rawbench_*.deb' | head -n 1)
[ -n "$package" ] || fail "cpack made no rawbench_*.deb"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "the package is not of version $version"
dpkg-deb -c "$package" | grep -q "RawbenchSetup" && fail "the package carries the per-user installer"
# Debian's own checker: no error and no warning, and the program hardened as a Debian
# package build hardens it (fortify, stack protector, relro and bind-now, PIE).
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup.sh installs it)"
status=0
lintian --display-info --pedantic --fail-on error,warning "$package" >"$work/lintian.log" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/  lintian: /' || true
[ "$status" -eq 0 ] || fail "lintian finds errors or warnings in the package (above)"
grep -q "hardening-" "$work/lintian.log" && fail "lintian finds the program not hardened (above)"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
snapshot "$root" "$work/root-before"
dpkg=(dpkg --root="$root" --log=/dev/null --force-depends)
if [ "$(id -u)" -ne 0 ]; then
  dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
fi
"${dpkg[@]}" -i "$package" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg could not install the package"; }
"$root/usr/bin/rawbench" --version | grep -qx "Rawbench $version (build [0-9]*)" || fail "the packaged program does not run"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate-tree --no-net "$root/usr" >/dev/null || fail "the packaged metainfo does not validate"

if ! command -v xvfb-run >/dev/null || ! command -v gio >/dev/null || ! command -v xdotool >/dev/null; then
  echo "xvfb-run, gio or xdotool is missing: the programs are not started, RawbenchSetup is not run"
  "${dpkg[@]}" --purge rawbench >>"$work/dpkg.log" 2>&1 || fail "dpkg could not remove the package"
  cmake -P "$prefix/libexec/rawbench/uninstall.cmake" >"$work/removal.log" 2>&1 || fail "the uninstall failed"
  same_tree "$prefix" "$work/prefix-before" "install and uninstall"
  exit 0
fi

echo "== on a virtual display: the programs started from their menu entries, the guides, RawbenchSetup"
home="$work/home"
setup_home="$work/setup home"
# The session's runtime folders, as a login makes them, outside the homes.
mkdir -p "$home/runtime" "$work/setup runtime" "$setup_home/Downloads" "$work/opener"
chmod 0700 "$home/runtime" "$work/setup runtime"
cp "$build/installer/setup/bin/RawbenchSetup" "$setup_home/Downloads/"
snapshot "$setup_home" "$work/setup-home-before"
# The desktop's opener, standing in: it notes what it was asked to open.
cat >"$work/opener/xdg-open" <<'OPENER'
#!/bin/sh
printf '%s\n' "$1" >>"$RB_OPENED"
OPENER
chmod +x "$work/opener/xdg-open"
cat >"$work/gui.sh" <<'GUI'
#!/usr/bin/env bash
# Runs inside the virtual display.
set -euo pipefail
work=$1 app_id=$2 prefix=$3 root=$4 samples=$5 raw=$6
setup_home="$work/setup home"
fail() {
  echo "$*" >&2
  exit 1
}
find_pid() { # program
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$(readlink -f "$1")" ] && { basename "$p"; return 0; }
  done
  return 1
}
# Waits up to 30 s for a shown window of that title, wider than `min_width` if given; it
# becomes $window.
find_window() { # title [min_width]
  for _ in $(seq 1 300); do
    for window in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      width=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | sed -n 's/^WIDTH=//p') || width=0
      [ "${width:-0}" -gt "${2:-0}" ] && return 0
    done
    sleep 0.1
  done
  return 1
}
# The browser: a message box the program draws itself may carry its name too, and is narrower.
main_window() { find_window Rawbench 600; }
# True once the process has ended, within 10 s; one still running then is killed.
ended() { # pid
  for _ in $(seq 1 100); do
    [ -d "/proc/$1" ] || return 0
    sleep 0.1
  done
  kill -KILL "$1"
  return 1
}
# Quits as a user does, with the main window's key: the state is written on the way out.
quit() { # pid
  xdotool windowfocus --sync "$window" key ctrl+q
  ended "$1" || fail "Rawbench did not end within 10 s of Ctrl+Q"
}
# Help > User Guide (F1): the opener is handed the guide the program found; it must be ours.
open_guide() { # what
  rm -f "$RB_OPENED"
  xdotool windowfocus --sync "$window" key F1
  for _ in $(seq 1 100); do
    [ -s "$RB_OPENED" ] && break
    sleep 0.1
  done
  [ -s "$RB_OPENED" ] || fail "$1: F1 did not hand the user guide to the opener"
  guide=$(head -n 1 "$RB_OPENED")
  cmp -s "$guide" "$work/guide.html" || fail "$1: F1 opened \"$guide\", which is not the user guide"
  echo "$1: F1 opened $guide"
}
# Starts a program on a folder, opens its guide and quits it.
use() { # what, program
  "$2" "$samples" &
  local pid=$!
  main_window || fail "$1: Rawbench did not come up"
  open_guide "$1"
  quit "$pid"
}

echo "-- cmake --install: started from its menu entry, handed a second start's path, its guide"
entry="$prefix/share/applications/$app_id.desktop"
gio launch "$entry" "$samples"
main_window || fail "Rawbench did not come up from its menu entry"
pid=$(find_pid "$prefix/libexec/rawbench/Rawbench") || fail "no Rawbench process"
# A second start hands its image to the running one and ends at once.
timeout 20 "$prefix/bin/rawbench" "$raw" || fail "the second start failed"
[ "$(find_pid "$prefix/libexec/rawbench/Rawbench")" = "$pid" ] || fail "the running Rawbench did not survive a second start"
open_guide "cmake --install"
quit "$pid"
[ -s "$HOME/.config/Rawbench/Rawbench.state.xml" ] || fail "Rawbench ended without writing its state: not a clean end"

echo "-- the Debian package"
use "the Debian package" "$root/usr/bin/rawbench"

echo "-- RawbenchSetup, clicked through as a user does"
export HOME="$setup_home" XDG_CONFIG_HOME="$setup_home/.config" XDG_DATA_HOME="$setup_home/.local/share" \
  XDG_CACHE_HOME="$setup_home/.cache" XDG_RUNTIME_DIR="$work/setup runtime"
setup="$setup_home/Downloads/RawbenchSetup"
setup_window() { find_window "Rawbench Setup"; }
# The window is 560 by 360 and its pages lay out alike: the default button of every page
# (Next, Install, Finish, Uninstall, Close) sits in its lower right corner.
click() { # x y
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}
default_button() { click 492 331; }
destination="$setup_home/.local/share/Talvo/Rawbench"
"$setup" &
pid=$!
setup_window || fail "RawbenchSetup did not come up"
click 68 110 # English
default_button # Next
default_button # Next
default_button # Install
for _ in $(seq 1 300); do
  [ -f "$XDG_CONFIG_HOME/Rawbench/Talvo/Uninstall.xml" ] && break
  sleep 0.1
done
[ -f "$XDG_CONFIG_HOME/Rawbench/Talvo/Uninstall.xml" ] || fail "RawbenchSetup did not install"
default_button # Finish
ended "$pid" || fail "RawbenchSetup did not end with Finish"
menu="$XDG_DATA_HOME/applications/$app_id.desktop"
desktop-file-validate "$menu"
[ -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/$app_id.png" ] || fail "RawbenchSetup did not install the icon"
[ -s "$XDG_DATA_HOME/mime/packages/rawbench.xml" ] || fail "RawbenchSetup did not install the file type"
type=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_DIRS=/usr/share xdg-mime query filetype "$raw")
[ "$type" = image/x-rawbench-raw ] || fail "after RawbenchSetup xdg-mime calls a raw file \"$type\""
# xdg-mime's own default query breaks on a home with a blank: asked of gio, as xdg-mime would.
# Read whole before it is looked at: gio flushes each line, so a reader that stops early
# (head, grep -q) kills it with SIGPIPE, which pipefail reports as a failure.
raw_handlers() { XDG_DATA_DIRS=/usr/share gio mime image/x-rawbench-raw 2>/dev/null || true; }
raw_opened_by_rawbench() {
  local handlers
  handlers=$(raw_handlers)
  [[ "${handlers%%$'\n'*}" == *"$app_id.desktop"* ]]
}
for _ in $(seq 1 100); do
  raw_opened_by_rawbench && break
  sleep 0.1
done
raw_opened_by_rawbench || {
  raw_handlers >&2
  ls -la "$XDG_DATA_HOME/applications" >&2 || true
  cat "$menu" >&2
  fail "after RawbenchSetup raw files are not opened with Rawbench"
}
gio launch "$menu" "$samples"
main_window || fail "RawbenchSetup's Rawbench did not come up from its menu entry"
pid=$(find_pid "$destination/Rawbench") || fail "no Rawbench process of RawbenchSetup's"
open_guide "RawbenchSetup"
quit "$pid"
"$setup" &
pid=$!
setup_window || fail "RawbenchSetup did not come up again"
default_button # Uninstall
default_button # Close
ended "$pid" || fail "RawbenchSetup did not end with Close"
GUI
chmod +x "$work/gui.sh"
cp "$repo/app/guide/Rawbench-User-Guide.html" "$work/guide.html"
# The display's GL driver keeps a shader cache of its own in the cache folder: not Rawbench's.
# The display is a fresh desktop's: built-in fonts only, no zenity (scripts/fresh-xvfb.sh).
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$share" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_DIRS=/usr/share PATH="$work/opener:$PATH" RB_OPENED="$work/opened" \
  MESA_SHADER_CACHE_DISABLE=true \
  "$repo/scripts/fresh-xvfb.sh" 1920x1080 "$work/gui.sh" "$work" "$app_id" "$prefix" "$root" "$samples" "$raw"

echo "== removal: each way leaves what it found"
"${dpkg[@]}" --purge rawbench >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg could not remove the package"; }
# dpkg keeps its own records of what it did.
rm -rf "$root/var/lib/dpkg"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
same_tree "$root" "$work/root-before" "the Debian package's install, use and purge"
cmake -P "$prefix/libexec/rawbench/uninstall.cmake" >"$work/removal.log" 2>&1 || {
  cat "$work/removal.log" >&2
  fail "the uninstall failed"
}
same_tree "$prefix" "$work/prefix-before" "cmake --install, use and its uninstall"
# What the README says is kept: the settings Rawbench wrote while it was used.
[ -s "$setup_home/.config/Rawbench/Rawbench.state.xml" ] || fail "RawbenchSetup's uninstall did not keep the settings"
rm -rf "$setup_home/.config"
same_tree "$setup_home" "$work/setup-home-before" "RawbenchSetup's install, use and uninstall"
echo "check-install: all good"

#!/usr/bin/env bash
# Runs a command on a virtual display as a fresh Debian 12 desktop offers it, whatever else
# this machine has installed: an X server with only its built-in fonts (no core fonts such as
# xfonts-base) and no zenity on the PATH. A test that passes only because of something
# installed by hand fails here.
#
#   scripts/fresh-xvfb.sh <width>x<height> <command> [arguments...]
set -euo pipefail
size=${1:?usage: scripts/fresh-xvfb.sh <width>x<height> <command> [arguments...]}
shift

# Each folder of the PATH that holds zenity is replaced by one that holds the same programs
# but zenity.
shadows=$(mktemp -d)
trap 'rm -rf "$shadows"' EXIT
path=
n=0
IFS=: read -r -a folders <<<"$PATH"
for folder in "${folders[@]}"; do
  if [ -n "$folder" ] && [ -e "$folder/zenity" ]; then
    n=$((n + 1))
    mkdir "$shadows/$n"
    for program in "$folder"/* "$folder"/.[!.]*; do
      [ -e "$program" ] || continue
      [ "${program##*/}" = zenity ] || ln -s "$program" "$shadows/$n/"
    done
    folder=$shadows/$n
  fi
  path=${path:+$path:}$folder
done
if PATH=$path command -v zenity >/dev/null; then
  echo "fresh-xvfb: zenity is still on the PATH" >&2
  exit 2
fi

# The server must not reset when its last client leaves: one that resets refuses the next
# program while it starts again, the longer the busier the machine.
PATH=$path xvfb-run -a -s "-screen 0 ${size}x24 -noreset -fp built-ins" "$@"

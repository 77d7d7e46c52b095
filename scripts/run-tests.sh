#!/usr/bin/env bash
# Runs the CTest suites of a build that scripts/test.sh made, as the test command does:
#
#   scripts/run-tests.sh release [jobs]      build/test: every test, then the display tests on Xvfb,
#                                            those of windows and keys under nine window managers,
#                                            three of them again with focus following the mouse
#   scripts/run-tests.sh sanitizers [jobs]   build/asan: the same under AddressSanitizer and
#                                            UndefinedBehaviorSanitizer, and every fuzz corpus; the
#                                            windows and keys under one manager
#
# Jobs default to RB_JOBS, or every core.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: scripts/run-tests.sh release|sanitizers [jobs]}
jobs=${2:-${RB_JOBS:-$(nproc)}}
ctest_run=(ctest --output-on-failure --no-tests=error)

case "$suite" in
release)
  build=build/test
  # The journeys of windows and keys under every window manager here; in the other build under
  # one, with the costly arrivals journey made short.
  managers=(openbox xfwm4 mutter fluxbox blackbox kwin awesome fvwm twm openbox-sloppy mutter-sloppy kwin-sloppy)
  echo "== tests"
  "${ctest_run[@]}" --test-dir "$build" -j "$jobs" -LE 'xvfb|fuzz'
  ;;
sanitizers)
  build=build/asan
  managers=(mutter)
  export RB_SHORT_JOURNEYS=1
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  echo "== tests and fuzz corpora under AddressSanitizer and UndefinedBehaviorSanitizer"
  "${ctest_run[@]}" --test-dir "$build" -j "$jobs" -LE xvfb
  # The display libraries keep their own allocations: no leak checks there.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
  ;;
*)
  echo "run-tests.sh: no suite \"$suite\"; give release or sanitizers" >&2
  exit 2
  ;;
esac

echo "== tests on a real display (Xvfb): windows, menus, input, clipboard, screenshot, boxes"
# One at a time: they share one display, where one test's new window takes the pointer and
# the focus from another's. The display is a fresh desktop's: built-in fonts only, no zenity.
scripts/fresh-xvfb.sh 1280x1024 "${ctest_run[@]}" --test-dir "$build" -j 1 -L xvfb
# Users run a window manager, which decides what is in front and where the keys go: the tests
# of windows and keys again under each of them (GNOME's among them).
for wm in "${managers[@]}"; do
  echo "== tests of windows and keys under $wm"
  filter='*'
  case "$wm" in
  # Under KDE's manager the journeys of the keys between Rawbench and other programs, and the
  # palette's drag, which its hold of the pointer once cut short: the others show windows with no
  # doing of a user's, which it keeps behind the window that has the keys. Under awesome, fvwm and
  # twm, whose keys follow the pointer, the journeys of the keys between programs, to keep the test
  # command's time: the others are of Rawbench's own windows.
  kwin) filter='ClickElsewhere*:TypingElsewhere*:WayBack*:ComingBack*:Desk*:PaletteDrag*' ;;
  awesome | fvwm | twm) filter='ClickElsewhere*:TypingElsewhere*:WayBack*' ;;
  # Where a manager set up for it gives the keys to the window the pointer enters, the ways back
  # to Rawbench, that one among them.
  *-sloppy) filter='WayBack*' ;;
  esac
  GTEST_FILTER=$filter scripts/fresh-xvfb.sh 1280x1024 scripts/with-window-manager.sh "$wm" \
    "${ctest_run[@]}" --test-dir "$build" -j 1 -L wm
done

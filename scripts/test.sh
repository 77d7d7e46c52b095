#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: once as shipped with gcc
# (warnings are errors), once built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, which build also replays every fuzz corpus through its libFuzzer
# program; then the threaded tests under ThreadSanitizer. Prints each stage's wall and CPU
# time at the end. RB_JOBS limits the parallel jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${RB_JOBS:-$(nproc)}
# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
# The builds reuse one precompiled header; the cache may serve what includes it.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# ---- the stage table: wall time, CPU time (user and system of everything a stage ran) and
# the load average at each stage's end, printed however the command ends.
stage_log=$(mktemp)
stage_name=
times_file=$(mktemp)
stage() {
  local now cpu
  now=$(date +%s.%N)
  # In this shell, not a subshell: a subshell's times count only the subshell.
  times >"$times_file"
  cpu=$(awk '{ for (i = 1; i <= NF; ++i) { split($i, t, "m"); sum += t[1] * 60 + t[2] } }
    END { printf "%.1f", sum }' "$times_file")
  if [ -n "$stage_name" ]; then
    printf '%-44s %9.1f %9.1f   %s\n' "$stage_name" "$(echo "$now - $stage_wall" | bc)" \
      "$(echo "$cpu - $stage_cpu" | bc)" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$stage_log"
  fi
  stage_name=$1 stage_wall=$now stage_cpu=$cpu
}
stage_table() {
  local status=$?
  stage ""
  echo
  echo "Stages on $(nproc) cores, $jobs jobs$([ "$status" -ne 0 ] && echo ", ended with $status"):"
  printf '%-44s %9s %9s   %s\n' stage "wall s" "CPU s" "load at its end"
  cat "$stage_log"
  awk '{ wall += $(NF-4); cpu += $(NF-3) } END { printf "%-44s %9.1f %9.1f\n", "all", wall, cpu }' "$stage_log"
  rm -f "$stage_log" "$times_file"
}
trap stage_table EXIT

stage "format"
./scripts/check-format.sh

stage "Release build (gcc)"
# The flags of the run command's Release build, so that the fresh copy below finds every
# object of the program in the compiler cache; assertions are checked under the sanitizers.
# A test program's tests run in a few processes, as under the sanitizers: a process a test spent
# more on starting than on testing.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DRB_WERROR=ON -DRB_SANITIZE=OFF -DRB_TESTS=ON \
  -DRB_TESTS_PER_PROGRAM=ON -DRB_BENCH=ON >/dev/null
cmake --build build/test -j "$jobs"

stage "Release tests and display tests"
./scripts/run-tests.sh release "$jobs"

stage "fresh copy: run command, installer, install"
echo "== the run command in a fresh copy (Release, -O3, warnings are errors), RawbenchSetup, and the install"
./scripts/check-fresh-clone.sh "$jobs"
# A packager builds without the tests: that configuration must stand on its own.
cmake -S . -B build/release-package -G Ninja -DRB_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DRB_TESTS=OFF -DRB_BENCH=OFF >/dev/null

stage "sanitizer and libFuzzer build (clang)"
echo "== build with clang under AddressSanitizer and UndefinedBehaviorSanitizer, fuzz programs with libFuzzer"
# One build serves the tests (each program's tests in a few processes) and the fuzz programs.
# A folder an older checkout configured with another compiler keeps that compiler: start it afresh.
if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/asan/CMakeCache.txt; then
  rm -rf build/asan/CMakeCache.txt build/asan/CMakeFiles
fi
# The fuzz programs only replay their corpora here: no coverage marks outside them, which would
# slow every test of the build (scripts/fuzz.sh fuzzes in a build of its own that has them).
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRB_WERROR=ON \
  -DRB_SANITIZE=ON -DRB_FUZZ_LIBFUZZER=ON -DRB_FUZZ_COVERAGE=OFF -DRB_TESTS=ON -DRB_TESTS_PER_PROGRAM=ON -DRB_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build build/asan -j "$jobs"

stage "sanitizer tests, fuzz corpora, display tests"
./scripts/run-tests.sh sanitizers "$jobs"

stage "ThreadSanitizer build and tests"
echo "== threaded tests under ThreadSanitizer"
./scripts/tsan.sh "$jobs"

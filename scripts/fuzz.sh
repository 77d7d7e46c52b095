#!/usr/bin/env bash
# Fuzzes with clang's libFuzzer, starting from the seed corpora.
#   scripts/fuzz.sh <name> [seconds]   one target, for as long as asked (60 s), in build/fuzz,
#                                      where every library carries the coverage marks that
#                                      guide libFuzzer
#   scripts/fuzz.sh --smoke            every target built and run once over its seed corpus, in
#                                      the sanitizer build of the test command (build/asan),
#                                      which only replays and so marks the targets alone
# New inputs go to build/fuzz/corpus-<name>; copy a crash into fuzz/<name>/corpus
# so that CI replays it for ever. RB_JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh <name>|--smoke [seconds]}
./scripts/setup.sh
jobs=${RB_JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
configure() { # <folder> <coverage ON|OFF>
  CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRB_WERROR=ON \
    -DRB_SANITIZE=ON -DRB_FUZZ_LIBFUZZER=ON -DRB_FUZZ_COVERAGE="$2" -DRB_TESTS=ON -DRB_TESTS_PER_PROGRAM=ON \
    -DRB_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
}

# Undefined behaviour stops a run as a crash does.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$name" = --smoke ]; then
  # Configured as scripts/test.sh configures it, so that the two share one build.
  configure build/asan OFF
  targets=()
  for folder in fuzz/*/; do
    [ -f "$folder/CMakeLists.txt" ] && targets+=("fuzz_$(basename "$folder")")
  done
  cmake --build build/asan -j "$jobs" --target "${targets[@]}"
  exec ctest --test-dir build/asan -j "$jobs" -L fuzz --output-on-failure --no-tests=error
fi

seconds=${2:-60}
configure build/fuzz ON
cmake --build build/fuzz -j "$jobs" --target "fuzz_$name"
# The font library keeps allocations for the life of the process: only its leaks are let be.
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan-suppressions.txt
work=build/fuzz/corpus-$name
mkdir -p "$work"
exe=$(find build/fuzz/fuzz -name "fuzz_$name" -type f -executable | head -1)
# An input may spend 30 s of processor time (RB_FUZZ_CPU_SECONDS), however busy the machine
# (fuzz/CpuLimit.cpp): the seeds spend up to 7 under the sanitizers. The wall-time limit only
# catches an input that hangs without working.
"$exe" -max_total_time="$seconds" -timeout=900 -rss_limit_mb=2048 "$work" "fuzz/$name/corpus"

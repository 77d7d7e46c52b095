#!/usr/bin/env bash
# Builds the tests of the code that runs threads under ThreadSanitizer and runs those tests:
# the band pool and the page store the bands share, the pixel kernels' bands, a frame read on
# several threads, the image-processing engine and its loaders, the browser's folder reader and
# its file workers, and the application's own threads (the camera's worker, the camera count,
# the lock and file workers, the progress window's reads, a camera image's copy, the watches
# that wake the display loop and tell of cameras coming and going). Only those
# programs are built, and of the file, storage and application programs only the tests that
# start threads are run.
# Usage: scripts/tsan.sh [jobs]   (RB_JOBS, or every core)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-${RB_JOBS:-$(nproc)}}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRB_WERROR=ON -DRB_SANITIZE=OFF -DRB_TESTS=ON \
  -DRB_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null

# Each program with the tests of it that run threads ('*' for all), the longest first.
runs=(
  "Libraries/lib_ImageProc/Src/endtoend/test_imageproc_endtoend *"
  "Libraries/lib_PixelProc2/Src/test_pixelproc *"
  "app/browser/test_app_browser *"
  "Libraries/lib_ImageProc/Src/test_imageproc *"
  "Libraries/lib_ImageProc/Src/manager/test_manager *"
  "Libraries/foundation/test_foundation *"
  "Libraries/lib_ImageProc/Src/loaders/test_loaders *"
  "app/windows/test_app_windows CameraObjectTest.*:MainWindowTest.*:ReviewWindow*:ProgressTest.*:CopyCamera*:ChooserTest.*"
  "app/camera/test_app_camera CameraCopyStallTest.*:CameraRestJourney.*"
  "Libraries/lib_FileIO/Src/test_fileio FBribImageDecodeFile.*"
  "Libraries/lib_Threading/test_threading *"
  "Libraries/storage/test_storage DiskDesktop.*"
  "ui/widgets/test_uiwidgets TreeTest.*:ListScrollbarTest.*"
  "ui/framework/os/test_uiframework_os OsLoopWatchTest.*"
  "camera/test_camera UsbTest.Notices*"
)
targets=()
for run in "${runs[@]}"; do
  program=${run%% *}
  targets+=("${program##*/}")
done
cmake --build build/tsan -j "$jobs" --target "${targets[@]}"

# A program's tests run in one process, several programs at once; each one's output (with the
# trace of a test that failed) is shown when it ends.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
logs=build/tsan/logs
rm -rf "$logs"
mkdir -p "$logs"
running=0
for run in "${runs[@]}"; do
  program=${run%% *}
  name=${program##*/}
  (
    status=0
    build/tsan/tests/$program --gtest_brief=1 --gtest_filter="${run#* }" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$logs/$name.status"
  ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
status=0
for run in "${runs[@]}"; do
  program=${run%% *}
  name=${program##*/}
  echo "-- $name ${run#* }"
  cat "$logs/$name.log"
  [ "$(cat "$logs/$name.status")" = 0 ] || status=1
done
exit $status

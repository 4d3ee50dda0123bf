#!/usr/bin/env bash
# Static analysis of the program, its tests, its fuzz targets and the
# benchmark's helpers: clang-tidy with the checks of the .clang-tidy files (not
# on bench/, which the test build leaves out), and cppcheck with the
# suppressions in tools/cppcheck-suppressions.txt; then clang-format's check
# of the layout. Exits non-zero on any finding.
#
# clang-tidy takes the compile commands of build-test/ (of build-cups/ for the
# queue's printer and its tests, of build-no-cups/ for the calls that refuse
# a queue, and of build-fuzz/ for fuzz/, which only clang builds); a missing
# build folder is configured first.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy() {  # tidy BUILD-FOLDER FILE...: clang-tidy, four files at a time
  local build=$1
  shift
  set +e
  printf '%s\n' "$@" | xargs -P 4 -n 1 clang-tidy -p "$build" --quiet 2>&1 |
    grep -v -E '^[0-9]+ warnings? generated\.$'
  local statuses=("${PIPESTATUS[@]}")
  set -e
  return "${statuses[1]}"
}

if [ ! -f build-test/compile_commands.json ]; then
  cmake --preset test >/dev/null
fi
# The queue's printer and its tests are compiled only by a build for a queue.
queue_files=(platform/cups_*.cpp tests/cups_*.cpp)
# ... and the calls that refuse a queue only by a build without queue support.
no_queue_files=(platform/printer_no_cups.cpp)
device_files=()
for file in cmdline/*.cpp printing/*.cpp platform/*.cpp tests/*.cpp; do
  case " ${queue_files[*]} ${no_queue_files[*]} " in *" $file "*) ;; *) device_files+=("$file") ;; esac
done
echo "-- clang-tidy: cmdline/ printing/ platform/ tests/"
tidy build-test "${device_files[@]}"

if [ ! -f build-cups/compile_commands.json ]; then
  cmake --preset cups >/dev/null
fi
echo "-- clang-tidy: the queue's printer and its tests"
tidy build-cups "${queue_files[@]}"

if [ ! -f build-no-cups/compile_commands.json ]; then
  cmake --preset no-cups >/dev/null
fi
echo "-- clang-tidy: a build without queue support"
tidy build-no-cups "${no_queue_files[@]}" tests/printer_setting_test.cpp

if [ ! -f build-fuzz/compile_commands.json ]; then
  cmake --preset fuzz >/dev/null
fi
echo "-- clang-tidy: fuzz/"
tidy build-fuzz fuzz/*.cpp

echo "-- cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --library=googletest --library=posix --inline-suppr \
  --suppressions-list=tools/cppcheck-suppressions.txt --error-exitcode=1 -q \
  -I . cmdline printing platform settings.h tests fuzz bench

echo "-- layers: cmdline/ over printing/ over platform/, never upward"
layer_faults=$(
  grep -n '#include "cmdline/' printing/* platform/* || true
  grep -n '#include "printing/' platform/* || true
  # The platform's interface is portable: only its *_posix headers, shared
  # among the POSIX modules, include system headers or hand out descriptors.
  for header in platform/*.h; do
    case $header in *_posix.h | platform/cups_queue.h) continue ;; esac
    grep -Hn -E '#include <(unistd|fcntl|poll|termios|signal)\.h>|#include <sys/|\bint fd\b' "$header" || true
  done
  # Outside the platform no file includes a POSIX twin's own header.
  grep -n -E '#include "platform/[a-z_]*_posix\.h"' cmdline/* printing/* || true
)
if [ -n "$layer_faults" ]; then
  printf '%s\n' "$layer_faults"
  echo "an include runs against the layers (README.md, \"The house\")"
  exit 1
fi

echo "-- clang-format: the layout of .clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "-- lint clean"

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
# ... and the Windows twins only by the windows preset's cross build.
windows_files=(platform/*_win32.cpp tests/windows/*.cpp)
device_files=()
for file in cmdline/*.cpp printing/*.cpp platform/*.cpp tests/*.cpp; do
  case " ${queue_files[*]} ${no_queue_files[*]} ${windows_files[*]} " in
    *" $file "*) ;;
    *) device_files+=("$file") ;;
  esac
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

# The Windows twins with the compile commands of the mingw-w64 cross build
# (build-windows/), clang told the target and GCC's C++ headers for it. The
# Win32 API's own types need three checks off there: its records are unions
# (INPUT_RECORD), its byte buffers are cast to records and GetProcAddress's
# results to the calls' types, and WritePrinter takes its bytes non-const.
mingw_headers=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -d "$mingw_headers" ]; then
  if [ ! -f build-windows/compile_commands.json ]; then
    cmake --preset windows >/dev/null
  fi
  echo "-- clang-tidy: the Windows twins and their tests"
  set +e
  printf '%s\n' "${windows_files[@]}" | xargs -P 4 -n 1 clang-tidy -p build-windows --quiet \
    --checks=-cppcoreguidelines-pro-type-union-access,-cppcoreguidelines-pro-type-reinterpret-cast,-cppcoreguidelines-pro-type-const-cast \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-Wno-ignored-optimization-argument \
    --extra-arg=-nostdinc++ --extra-arg=-isystem"$mingw_headers" \
    --extra-arg=-isystem"$mingw_headers/x86_64-w64-mingw32" \
    --extra-arg=-isystem"$mingw_headers/backward" 2>&1 |
    grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$'
  statuses=("${PIPESTATUS[@]}")
  set -e
  [ "${statuses[1]}" -eq 0 ] || exit "${statuses[1]}"
else
  echo "-- clang-tidy: the Windows twins left out (no mingw-w64 g++-posix)"
fi

echo "-- cppcheck"
# The twins of one system at a time: the POSIX build's and the Windows
# build's are never linked together, so their structs of the same names
# (InputStream, FileId, the tests' ProgramRun) are no clash.
windows_ignored=()
for file in "${windows_files[@]}"; do
  windows_ignored+=(-i "$file")
done
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --library=googletest --library=posix --inline-suppr -U_WIN32 \
  --suppressions-list=tools/cppcheck-suppressions.txt --error-exitcode=1 -q \
  "${windows_ignored[@]}" -I . cmdline printing platform settings.h tests fuzz bench
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --library=googletest --library=windows --inline-suppr -D_WIN32 \
  --suppressions-list=tools/cppcheck-suppressions.txt --error-exitcode=1 -q \
  -I . -I tests "${windows_files[@]}"

echo "-- layers: cmdline/ over printing/ over platform/, never upward"
layer_faults=$(
  grep -n '#include "cmdline/' printing/* platform/* || true
  grep -n '#include "printing/' platform/* || true
  # The platform's interface is portable: only its *_posix and *_win32
  # headers, shared among a twin's modules, include system headers or hand
  # out descriptors.
  for header in platform/*.h; do
    case $header in *_posix.h | *_win32.h | platform/cups_queue.h) continue ;; esac
    grep -Hn -E '#include <(unistd|fcntl|poll|termios|signal)\.h>|#include <sys/|\bint fd\b' "$header" || true
  done
  # Outside the platform no file includes a twin's own header.
  grep -n -E '#include "platform/[a-z_]*_(posix|win32)\.h"' cmdline/* printing/* || true
)
if [ -n "$layer_faults" ]; then
  printf '%s\n' "$layer_faults"
  echo "an include runs against the layers (README.md, \"The house\")"
  exit 1
fi

echo "-- clang-format: the layout of .clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "-- lint clean"

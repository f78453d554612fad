#!/usr/bin/env bash
# Builds the program and its tests under sanitizers, in a folder of its own,
# and runs the tests there. Any sanitizer report fails the test it occurs in.
#
# Usage: scripts/sanitize.sh asan|tsan [ctest arguments...]
#   asan  AddressSanitizer (with leak checking) and UndefinedBehaviorSanitizer, in build-asan
#   tsan  ThreadSanitizer, in build-tsan
# Left out: the Wine test (a Windows cross-build, not instrumented), the
# fuzz targets (they have their own clang build: scripts/fuzz.sh), and under
# tsan the end-to-end test (see below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suppressions=$root/scripts/sanitizers

kind=${1:-}
skip=
shift || true
common="-g -fno-omit-frame-pointer"
case "$kind" in
  asan)
    build=$root/build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined $common"
    # Full stacks through Qt (built without frame pointers), so that leak
    # suppressions can name our own functions.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  tsan)
    build=$root/build-tsan
    flags="-fsanitize=thread $common"
    export TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:print_suppressions=0
    # The whole program under Xvfb starts Qt's D-Bus thread, whose hand-offs
    # to the GUI thread happen inside Qt where ThreadSanitizer cannot see them.
    skip='|e2e'
    ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments...]" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DVANTOR_WINE_TESTS=OFF -DVANTOR_FUZZ=OFF >/dev/null
cmake --build "$build" -j2
cd "$build"
ctest --output-on-failure --timeout 900 -LE "wine|fuzz$skip" "$@"

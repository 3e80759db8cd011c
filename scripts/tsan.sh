#!/usr/bin/env bash
# Every C++ suite built with ThreadSanitizer and run twice: with the kernels on one
# thread, so only the library's own threads run, and with the kernels threaded as well.
# Sets everything up itself. Not part of CI.
#   bash scripts/tsan.sh [gtest filter]     (TARVEX3_JOBS caps the compile jobs)
# Any report fails the run; the reports are kept in build/tsan/reports/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/tsan
FILTER=${1:-*}
# All of them rather than a list of those that start threads: threads start deep inside
# the kernels, the fusion and the transpiler, and a list goes stale.
mapfile -t SUITES < <(cd "$ROOT/tests/cpp" && ls test_*.cpp | sed 's/\.cpp$//')

TARVEX3_BUILD_DIR=$BUILD TARVEX3_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX3_TSAN=ON" \
  TARVEX3_BUILD_TARGETS="${SUITES[*]}" bash "$ROOT/scripts/setup.sh"

REPORTS=$BUILD/reports
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
# The OpenMP runtime is not instrumented: the thread helper marks each region's fork and
# join for the sanitizer, and tsan.supp names the workers' reads of the region's arguments.
# It names OpenBLAS's accesses as well: that library is not instrumented either.
# The fork tests start threads in a child of a threaded parent, which the sanitizer refuses
# by default (die_after_fork): the child's own threads are what those tests check.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 die_after_fork=0 suppressions=$ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}"
failed=()
for kernel_threads in 1 4; do
  for t in "${SUITES[@]}"; do
    log=$REPORTS/$t.threads$kernel_threads.log
    echo "== $t (kernel threads: $kernel_threads)"
    if ! OMP_NUM_THREADS=$kernel_threads TSAN_OPTIONS="$TSAN_OPTIONS log_path=$log" \
        "$BUILD/$t" --gtest_brief=1 --gtest_filter="$FILTER" >"$log.out" 2>&1; then
      failed+=("$t/$kernel_threads")
      tail -n 20 "$log.out"
    fi
  done
done
if compgen -G "$REPORTS/*.log.[0-9]*" >/dev/null; then
  echo "ThreadSanitizer reports:"; ls "$REPORTS"/*.log.[0-9]*
fi
((${#failed[@]} == 0)) || { echo "failed: ${failed[*]}"; exit 1; }
echo "no ThreadSanitizer reports"

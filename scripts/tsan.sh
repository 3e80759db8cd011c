#!/usr/bin/env bash
# The C++ suites that start threads (transpiler passes, unitaries, threaded kernels),
# built with ThreadSanitizer and run twice: with the kernels on one thread, so only the
# library's own threads run, and with the kernels threaded as well. Not part of CI.
#   bash scripts/tsan.sh [gtest filter]     (TARVEX3_JOBS caps the compile jobs)
# Any report fails the run; the reports are kept in build/tsan/reports/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/tsan
VENV=${TARVEX3_VENV:-$ROOT/.venv}
FILTER=${1:-*}
SUITES=(
  test_threads test_shots test_large_program_step test_two_qubit_synthesis
  test_transpiler test_routing test_optimization test_translation test_program_translation
  test_simulator test_state_cpu test_dense_kernels test_noise
  test_qinfo_states test_qinfo_matrix test_qinfo_channels test_qinfo_analysis
  test_controlled_synthesis test_isometry
)

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX3_TSAN=ON \
    -DPython_EXECUTABLE="$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
fi
cmake --build "$BUILD" --target "${SUITES[@]}" -j "${TARVEX3_JOBS:-$(nproc)}"

REPORTS=$BUILD/reports
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
# The OpenMP runtime is not instrumented: the thread helper marks each region's fork and
# join for the sanitizer, and tsan.supp names the workers' reads of the region's arguments.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp ${TSAN_OPTIONS:-}"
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

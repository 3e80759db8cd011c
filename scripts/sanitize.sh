#!/usr/bin/env bash
# The C++ and Python tests on an AddressSanitizer + UndefinedBehaviorSanitizer build.
# Not part of CI: run it before landing changes to kernels or memory handling.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TARVEX3_BUILD_DIR=$ROOT/build/asan
export TARVEX3_CMAKE_ARGS="-DTARVEX3_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
# The interpreter itself is not instrumented, so the runtime must be preloaded
# and leak reports (numerous and not ours from CPython) switched off.
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1
# Capturing at the file-descriptor level would swallow a sanitizer report when it ends the process.
export PYTEST_ARGS="-p no:cacheprovider --capture=sys"
asan_rt=$(g++ -print-file-name=libasan.so)
ubsan_rt=$(g++ -print-file-name=libubsan.so)
bash "$ROOT/scripts/setup.sh"
ctest --test-dir "$TARVEX3_BUILD_DIR" --output-on-failure -j "$(nproc)"
cd "$ROOT"
LD_PRELOAD="$asan_rt $ubsan_rt" PYTHONPATH="$TARVEX3_BUILD_DIR/python" \
  "$ROOT/.venv/bin/python" -m pytest -q tests/python $PYTEST_ARGS

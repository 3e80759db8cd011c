#!/usr/bin/env bash
# The C++ and Python tests on an AddressSanitizer + UndefinedBehaviorSanitizer build, then
# both entries of the reader's fuzz target for a few thousand runs on the seeds (a clang
# build, which keeps them building). Sets everything up itself. Not part of CI: run it
# before landing changes to kernels, memory handling or the reader.
#   bash scripts/sanitize.sh      (TARVEX3_JOBS caps the compile and test jobs)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/asan
VENV=${TARVEX3_VENV:-$ROOT/.venv}
JOBS=${TARVEX3_JOBS:-$(nproc)}
TARVEX3_BUILD_DIR=$BUILD TARVEX3_CMAKE_ARGS="-DTARVEX3_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo" \
  bash "$ROOT/scripts/setup.sh"
export UBSAN_OPTIONS=print_stacktrace=1

echo "== C++ tests (leaks reported)"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

echo "== Python tests"
# The interpreter itself is not instrumented, so the runtime must be preloaded, and leak
# reports (numerous, and CPython's own) are switched off. Capturing at the file-descriptor
# level would swallow a sanitizer report when it ends the process.
cd "$ROOT"
ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  PYTHONPATH="$BUILD/python" "$VENV/bin/python" -m pytest -q tests/python -p no:cacheprovider --capture=sys

echo "== reader fuzz entries"
bash "$ROOT/scripts/fuzz_reader.sh" --smoke

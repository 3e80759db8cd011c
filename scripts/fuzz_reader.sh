#!/usr/bin/env bash
# Fuzzes the NuvrelIR reader with libFuzzer under AddressSanitizer + UBSan (clang).
# Not part of CI. Needs the dev build (for the seed corpus): bash scripts/setup.sh first.
#   bash scripts/fuzz_reader.sh [runs]     (default 1000000 executions)
# Findings are written to build/fuzz/findings/; each becomes a case of the reader tests.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${1:-1000000}
BUILD=$ROOT/build/fuzz
VENV=${TARVEX3_VENV:-$ROOT/.venv}
DEV=${TARVEX3_BUILD_DIR:-$ROOT/build/dev}

if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi
if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX3_BUILD_FUZZ=ON -DTARVEX3_BUILD_TESTS=OFF \
    -DPython_EXECUTABLE="$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
fi
cmake --build "$BUILD" --target fuzz_nuvrelir_reader -j "${TARVEX3_JOBS:-$(nproc)}"

mkdir -p "$BUILD/corpus" "$BUILD/findings"
PYTHONPATH="$DEV/python" "$VENV/bin/python" "$ROOT/tests/fuzz/make_seeds.py" "$BUILD/seeds"
# The reader's error lines and custom-gate dumps would drown the fuzzer's own report.
"$BUILD/fuzz_nuvrelir_reader" "$BUILD/corpus" "$BUILD/seeds" -runs="$RUNS" -max_len=2048 -timeout=20 \
  -rss_limit_mb=4096 -close_fd_mask=3 -artifact_prefix="$BUILD/findings/" -print_final_stats=1

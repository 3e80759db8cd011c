#!/usr/bin/env bash
# Sets everything up (see setup.sh) and runs every C++ and Python test.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TARVEX3_BUILD_DIR:-$ROOT/build/dev}
VENV=${TARVEX3_VENV:-$ROOT/.venv}
bash "$ROOT/scripts/setup.sh"

echo "== C++ tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${TARVEX3_JOBS:-$(nproc)}"

echo "== Python tests"
cd "$ROOT"
PYTHONPATH="$BUILD_DIR/python" "$VENV/bin/python" -m pytest -q tests/python ${PYTEST_ARGS:-}

#!/usr/bin/env bash
# Sets everything up (see setup.sh) and runs the short demo.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TARVEX3_BUILD_DIR:-$ROOT/build/dev}
VENV=${TARVEX3_VENV:-$ROOT/.venv}
bash "$ROOT/scripts/setup.sh" >/dev/null
PYTHONPATH="$BUILD_DIR/python" "$VENV/bin/python" "$ROOT/examples/demo.py"

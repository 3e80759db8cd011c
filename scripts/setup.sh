#!/usr/bin/env bash
# Brings a fresh Debian machine to a built tree: system packages, a Python 3.12
# virtualenv with the build and test tools, and a configured, compiled build.
# Safe to run again: every step is skipped when already done.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TARVEX3_BUILD_DIR:-$ROOT/build/dev}
VENV=${TARVEX3_VENV:-$ROOT/.venv}

# TARVEX3_EXTRA_DEBS names the further packages a build needs (the fuzz build's clang).
debs=(g++ libeigen3-dev libfmt-dev rapidjson-dev libgtest-dev libbenchmark-dev libopenblas-openmp-dev ninja-build ccache ${TARVEX3_EXTRA_DEBS:-})
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python312() {
  local c
  for c in /root/.pyenv/versions/3.12*/bin/python3.12 "$(command -v python3.12 || true)"; do
    [[ -n "$c" && -x "$c" ]] && { echo "$c"; return; }
  done
  echo "no CPython 3.12 found (pyenv or PATH)" >&2; exit 1
}

if [[ ! -x "$VENV/bin/python" ]]; then
  echo "== creating virtualenv $VENV"
  "$(find_python312)" -m venv "$VENV"
fi
stamp="$VENV/.requirements.sha"
want=$(sha256sum "$ROOT/requirements-dev.txt" | cut -d' ' -f1)
if [[ "$(cat "$stamp" 2>/dev/null)" != "$want" ]]; then
  echo "== installing Python requirements"
  "$VENV/bin/python" -m pip install -q --upgrade pip >/dev/null
  "$VENV/bin/python" -m pip install -q -r "$ROOT/requirements-dev.txt"
  echo "$want" > "$stamp"
fi

export PATH="$VENV/bin:$PATH"
# Paths relative to the checkout let every clone on this machine share the compiler cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  echo "== configuring $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
    -DPython_EXECUTABLE="$VENV/bin/python" \
    -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" \
    ${TARVEX3_CMAKE_ARGS:-} >/dev/null
fi
echo "== building"
# TARVEX3_JOBS caps the compile jobs when several builds share the machine;
# TARVEX3_BUILD_TARGETS (blank-separated) builds only those targets.
cmake --build "$BUILD_DIR" -j "${TARVEX3_JOBS:-$(nproc)}" ${TARVEX3_BUILD_TARGETS:+--target $TARVEX3_BUILD_TARGETS}

#!/usr/bin/env bash
# The C++ and Python tests on an AddressSanitizer + UndefinedBehaviorSanitizer build, then
# both entries of the reader's fuzz target for a few thousand runs on the seeds (a clang
# build, which keeps them building). Sets everything up itself. Not part of CI: run it
# before landing changes to kernels, memory handling or the reader.
#   bash scripts/sanitize.sh      (TARVEX3_JOBS caps the compile and test jobs)
# The Python test files run in parallel; a failed test or any sanitizer report fails the run,
# and every report is kept in build/asan/reports/.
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
# One sanitized interpreter per test file, JOBS at a time, the longest files first so that
# no long file starts last; each gets an equal share of the cores for its threads. The
# interpreter itself is not instrumented, so the runtime must be preloaded, and leak reports
# (numerous, and CPython's own) are switched off. The processes a test starts inherit the
# options: every process writes its reports to a file of its own (the runtime appends its
# pid), where a test that reads a child's stderr cannot hide them. UBSan's runtime prints to
# stderr beside the preloaded ASan runtime, whose log path its own setting overwrites (hence
# the same path in both): a UBSan finding aborts, and ASan turns the abort into a report in
# that file. Capturing at the file-descriptor level would swallow what a process prints as a
# report ends it. xargs, not the shell's background jobs, starts the files: those ignore
# Ctrl-C, and would run on after it.
cd "$ROOT"
export REPORTS=$BUILD/reports BUILD VENV
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
export PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export THREADS=$(($(nproc) / JOBS > 0 ? $(nproc) / JOBS : 1))
mapfile -t FILES < <(wc -c tests/python/test_*.py | sort -rn | awk '$2 != "total" {print $2}')
run_file() {
  local name=$(basename "$1" .py) start=$SECONDS status=0
  OMP_NUM_THREADS=$THREADS OPENBLAS_NUM_THREADS=$THREADS LD_PRELOAD=$PRELOAD PYTHONPATH=$BUILD/python \
    ASAN_OPTIONS="detect_leaks=0:handle_abort=1:log_path=$REPORTS/$name.san" \
    UBSAN_OPTIONS="print_stacktrace=1:abort_on_error=1:log_path=$REPORTS/$name.san" \
    "$VENV/bin/python" -m pytest -q "$1" -p no:cacheprovider --capture=sys \
    --basetemp="$REPORTS/$name.tmp" >"$REPORTS/$name.log" 2>&1 || status=$?
  echo "$status" >"$REPORTS/$name.status"
  printf '%-36s %-16s %6d s\n' "$name" "$( ((status == 0)) && echo passed || echo "FAILED (exit $status)")" \
    $((SECONDS - start))
}
export -f run_file
started=$SECONDS
printf '%s\0' "${FILES[@]}" | xargs -0 -n 1 -P "$JOBS" bash -c 'run_file "$1"' _ || true
echo "${#FILES[@]} files in $((SECONDS - started)) s, $JOBS at a time, $THREADS thread(s) each; logs in $REPORTS"
failed=()
for f in "${FILES[@]}"; do
  name=$(basename "$f" .py)
  [[ $(cat "$REPORTS/$name.status" 2>/dev/null) == 0 ]] || failed+=("$name")
done
for name in "${failed[@]}"; do
  echo "--- $name: $REPORTS/$name.log"; tail -n 25 "$REPORTS/$name.log"
done
grep -H 'runtime error:' "$REPORTS"/*.log || true
shopt -s nullglob
SAN_REPORTS=("$REPORTS"/*.san.*)
for r in "${SAN_REPORTS[@]}"; do
  echo "--- sanitizer report: $r"; head -n 16 "$r"
done
if ((${#failed[@]} + ${#SAN_REPORTS[@]})); then
  echo "FAILED: ${failed[*]:-no test file}; ${#SAN_REPORTS[@]} sanitizer report(s); all in $REPORTS"
  exit 1
fi

echo "== reader fuzz entries"
bash "$ROOT/scripts/fuzz_reader.sh" --smoke

#!/usr/bin/env bash
# Fuzzes the NuvrelIR reader with libFuzzer under AddressSanitizer + UBSan, leak detection
# on (clang). Sets everything up itself, the dev build included (it writes the seeds).
#   bash scripts/fuzz_reader.sh [--entry text|statements] [--jobs N] [--seconds S] [--runs N]
#   bash scripts/fuzz_reader.sh --smoke      (both entries, a few thousand runs on the seeds)
# Entries: text (default) reads any byte string as NuvrelIR text; statements feeds the
# bytes as tokens to the statement grammar of the parser interface, which no text reaches.
# --jobs runs N fuzzing processes on one shared corpus (build/fuzz/corpus-<entry>);
# --seconds stops the whole run after S seconds, --runs after N executions in total.
# Findings land in build/fuzz/findings/; each becomes a case of the reader tests.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/fuzz
ENTRY=text JOBS=1 SECONDS_LIMIT=0 RUNS=-1 SMOKE=0
while (($#)); do
  case $1 in
    --entry) ENTRY=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --seconds) SECONDS_LIMIT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --smoke) SMOKE=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case $ENTRY in
  text) TARGET=fuzz_nuvrelir_reader ;;
  statements) TARGET=fuzz_nuvrelir_statements ;;
  *) echo "--entry is text or statements" >&2; exit 2 ;;
esac

# The dev build (and the virtualenv) first: the seeds are the reader tests' texts and
# the writer's text of random programs.
bash "$ROOT/scripts/setup.sh"
VENV=${TARVEX3_VENV:-$ROOT/.venv}
DEV=${TARVEX3_BUILD_DIR:-$ROOT/build/dev}
TARVEX3_BUILD_DIR=$BUILD TARVEX3_EXTRA_DEBS="clang libclang-rt-14-dev libomp-14-dev" \
  TARVEX3_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX3_BUILD_FUZZ=ON -DTARVEX3_BUILD_TESTS=OFF" \
  TARVEX3_BUILD_TARGETS="fuzz_nuvrelir_reader fuzz_nuvrelir_statements" bash "$ROOT/scripts/setup.sh"

mkdir -p "$BUILD/findings"
PYTHONPATH="$DEV/python" "$VENV/bin/python" "$ROOT/tests/fuzz/make_seeds.py" "$BUILD/seeds" >/dev/null
# -close_fd_mask=3: the reader's error lines would drown the fuzzer's own report.
# -report_slow_units: any input over a second is kept in the findings as slow-unit-*.
FLAGS=(-max_len=2048 -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 -report_slow_units=1
       -artifact_prefix="$BUILD/findings/" -print_final_stats=1)

if ((SMOKE)); then
  for target in fuzz_nuvrelir_reader fuzz_nuvrelir_statements; do
    work=$(mktemp -d)
    echo "== $target: 4000 runs on the seeds"
    if ! "$BUILD/$target" "$work" "$BUILD/seeds" -runs=4000 -seed=1 "${FLAGS[@]}" >"$work/log" 2>&1; then
      tail -n 60 "$work/log"
      exit 1
    fi
    grep -E '^(Done|stat::new_units_added)' "$work/log"
    rm -rf "$work"
  done
  exit 0
fi

CORPUS=$BUILD/corpus-$ENTRY
mkdir -p "$CORPUS"
LIMITS=(-runs="$RUNS")
((SECONDS_LIMIT > 0)) && LIMITS+=(-max_total_time="$SECONDS_LIMIT")
# Fork mode shares one corpus among the jobs and counts the executions of all of them.
((JOBS > 1)) && LIMITS+=(-fork="$JOBS" -ignore_crashes=1)
seeds=()
[[ $ENTRY == text ]] && seeds=("$BUILD/seeds")
"$BUILD/$TARGET" "$CORPUS" "${seeds[@]}" "${LIMITS[@]}" "${FLAGS[@]}"

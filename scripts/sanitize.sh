#!/usr/bin/env bash
# The sanitizer job: the text normalisation suites (and any suites named in
# SANITIZE_SUITES) under AddressSanitizer and UndefinedBehaviorSanitizer, then
# every libFuzzer target of the project (listed by CMake in fuzzers.tsv), each
# for a bounded time.
#   FUZZ_SECONDS (default 20) bounds each fuzz run; the runs share the cores.
#   FUZZ_BUDGET, when set, is the fuzz phase's wall time in seconds instead:
#   each target gets its share of it on every core (at least 3 s), so a
#   machine with more cores fuzzes longer in the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/sanitize
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-20}

# Reuse the grammars the test build already compiled: they do not depend on
# the compiler or its flags.
grammars=()
if [ -f build/test/textnorm/grammars/embedded_grammars.cpp ]; then
  grammars=(-DTEXTNORM_PREBUILT_GRAMMARS="$PWD/build/test/textnorm/grammars/embedded_grammars.cpp")
fi

phase="bash scripts/phase.sh"
# -O1 and line tables: the usual sanitizer trade between speed and build time.
$phase sanitize-configure cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_FUZZERS=ON -DORVANTA_DEVELOPER_HOOKS=ON "${grammars[@]}" >/dev/null
fuzzers=$(cut -f1 "$build/fuzzers.tsv")
# CI runs the text normalisation suites (a C interface over raw buffers) and
# the fuzzers; the larger suites of the other libraries are a developer's
# choice (SANITIZE_SUITES="PlatformTests NimbrelTests PellomarTests ..."),
# since building them sanitized costs more than CI's budget allows.
tests="TextNormTests TextNormCHeaderTest ${SANITIZE_SUITES:-}"
$phase sanitize-build cmake --build "$build" -j "$jobs" --target $tests $fuzzers
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only the suites named above are built here; skip the others' placeholders.
$phase sanitize-tests ctest --test-dir "$build" -j "$jobs" -E '_NOT_BUILT' --output-on-failure --timeout 600

# Fuzz runs, $jobs at a time; each writes its log beside the build.
count=$(grep -c . "$build/fuzzers.tsv")
if [ -n "${FUZZ_BUDGET:-}" ]; then
  seconds=$(( FUZZ_BUDGET * jobs / count ))
  [ "$seconds" -ge 3 ] || seconds=3
fi
logs="$build/fuzz-logs"
rm -rf "$logs"; mkdir -p "$logs"
# run_one <line number of fuzzers.tsv>
run_one() {
  local name exe seeds args
  IFS=$'\t' read -r name exe seeds args < <(sed -n "$1p" "$build/fuzzers.tsv")
  local corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  # shellcheck disable=SC2086
  if "$exe" -max_total_time="$seconds" -print_final_stats=1 $args "$corpus" >"$logs/$name.log" 2>&1; then
    echo "fuzz $name: clean, $(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log") runs"
  else
    echo "fuzz $name: FAILED" >&2
    tail -n 60 "$logs/$name.log" >&2
    return 1
  fi
}
export -f run_one
export build seconds logs
# xargs bounds the parallelism and fails when any run failed.
$phase fuzz bash -c "seq 1 $count | xargs -P $jobs -I{} bash -c 'run_one {}'"
echo "sanitizers: tests and fuzz runs of ${seconds}s each clean"

#!/usr/bin/env bash
# The text normalisation library's C interface under AddressSanitizer and
# UndefinedBehaviorSanitizer: its test suite, then a fuzz run bounded in time.
#   FUZZ_SECONDS (default 60) bounds the fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/sanitize
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-60}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_FUZZERS=ON >/dev/null
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(TextNorm[A-Za-z]*Tests\|TextNormCHeaderTest\|textnorm_fuzz\): .*/\1/p' | sort -u)
cmake --build "$build" -j "$jobs" --target $targets
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only the text normalisation executables are built here; skip the others' placeholders.
ctest --test-dir "$build" -j "$jobs" -E '_NOT_BUILT' --output-on-failure --timeout 600

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
for seed in "\x00twenty one" "\x01I have twenty three dollars and five cents" "\x03\$5.50" \
            "\x04Call 555-123-4567 on Jan. 5, 2024." "\x05123" "\x2d1234,5 €" "\x06two hundred" "\x07"; do
  printf "$seed" > "$corpus/$(printf '%s' "$seed" | sha1sum | cut -c1-12)"
done
"$build/textnorm/fuzz/textnorm_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 -print_final_stats=1 "$corpus"
echo "textnorm sanitizers: tests and ${seconds}s fuzz run clean"

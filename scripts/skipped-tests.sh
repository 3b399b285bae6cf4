#!/usr/bin/env bash
# skipped-tests.sh [BUILD_DIR...]: lists the GoogleTest cases the last ctest
# run of each build folder skipped, with the reason each gave. CTest runs a
# whole suite in one process, so a skipped case does not show in its summary;
# it is read from the run's log (Testing/Temporary/LastTest.log).
# Default folders: build/test and build/sanitize.
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/test build/sanitize

found=0
listing=""
for dir in "$@"; do
  log="$dir/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || continue
  found=1
  # gtest writes "[ RUN      ] S.C", then "<file>:<line>: Skipped" and the
  # reason's lines, then "[  SKIPPED ] S.C (<n> ms)".
  listing+=$(awk -v where="$dir" '
    /^\[ RUN      \] / { name = substr($0, 14); reading = 0; reason = ""; next }
    /: Skipped$/ && name != "" { reading = 1; reason = ""; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
      case_name = substr($0, 14); sub(/ \([0-9]+ ms\)$/, "", case_name)
      if (reason == "") reason = "no reason given"
      printf "%s: %s (%s)\n", case_name, reason, where
      name = ""; reading = 0; reason = ""; next
    }
    /^\[/ { reading = 0; next }
    reading && NF > 0 { reason = reason == "" ? $0 : reason " " $0 }
  ' "$log")
  listing+=$'\n'
done

[ "$found" -eq 1 ] || exit 0
listing=$(printf '%s' "$listing" | sed '/^$/d' | LC_ALL=C sort -u)
if [ -z "$listing" ]; then
  echo "--- skipped tests: none"
else
  echo "--- skipped tests: $(printf '%s\n' "$listing" | wc -l)"
  printf '%s\n' "$listing"
fi

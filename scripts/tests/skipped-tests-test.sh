#!/usr/bin/env bash
# scripts/skipped-tests.sh on small ctest logs: skipped cases with their
# reasons, and nothing else that merely mentions a skip.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/skipped-tests.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; printf 'got:\n%s\n' "$2"; exit 1; }

mkdir -p "$work/a/Testing/Temporary" "$work/b/Testing/Temporary" "$work/clean/Testing/Temporary"
cat >"$work/a/Testing/Temporary/LastTest.log" <<'LOG'
1/2 Testing: Locale
Output:
----------------------------------------------------------
[ RUN      ] Locale.FilesAreSkipped
[       OK ] Locale.FilesAreSkipped (0 ms)
[ RUN      ] Locale.CommaDecimal
/src/LocaleTests.cpp:59: Skipped
no French locale here
on this machine

[  SKIPPED ] Locale.CommaDecimal (1 ms)
[ RUN      ] Locale.Fails
/src/LocaleTests.cpp:70: Failure
Expected: Skipped
[  FAILED  ] Locale.Fails (0 ms)
[  PASSED  ] 1 test.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Locale.CommaDecimal
<end of output>
LOG
cat >"$work/b/Testing/Temporary/LastTest.log" <<'LOG'
[ RUN      ] Display.NeedsX
/src/DisplayTests.cpp:12: Skipped

[  SKIPPED ] Display.NeedsX (0 ms)
LOG
cat >"$work/clean/Testing/Temporary/LastTest.log" <<'LOG'
[ RUN      ] Plain.Works
[       OK ] Plain.Works (0 ms)
LOG

got=$(bash "$script" "$work/a" "$work/missing" "$work/b")
expected="--- skipped tests: 2
Display.NeedsX: no reason given ($work/b)
Locale.CommaDecimal: no French locale here on this machine ($work/a)"
[ "$got" = "$expected" ] || fail "two skipped cases" "$got"

got=$(bash "$script" "$work/clean")
[ "$got" = "--- skipped tests: none" ] || fail "a run without skips" "$got"

got=$(bash "$script" "$work/missing")
[ -z "$got" ] || fail "no run at all" "$got"
echo "skipped-tests.sh: ok"

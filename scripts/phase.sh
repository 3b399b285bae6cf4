#!/usr/bin/env bash
# phase.sh <name> <command...>: runs the command and records how long it took
# in build/phase-times.txt, so CI can print what each phase cost.
set -uo pipefail
name=$1; shift
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$root/build"
start=$(date +%s.%N)
"$@"
status=$?
end=$(date +%s.%N)
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
printf '%-22s %8s s%s\n' "$name" "$seconds" "$([ $status -eq 0 ] || echo "  (failed: $status)")" >> "$root/build/phase-times.txt"
echo "phase $name: ${seconds} s"
exit $status

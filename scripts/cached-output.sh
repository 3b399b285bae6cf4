#!/usr/bin/env bash
# Runs a build step whose output depends only on the files it is given, and
# keeps the output in a cache outside the checkout, keyed by those files'
# contents: another checkout (or a fresh clone in CI) copies it instead of
# running the step again.
#
#   cached-output.sh OUTPUT ROOT KEY FILE... -- COMMAND [ARG...]
#
# ROOT: the folder the FILE paths are hashed relative to (so checkouts agree);
# KEY: any further text the output depends on (a library version, say).
# The cache folder is ORVANTA_OUTPUT_CACHE, else ~/.cache/orvanta/outputs.
set -euo pipefail
output=$1 root=$2 key=$3
shift 3
files=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do files+=("$1"); shift; done
[ "${1:-}" = "--" ] || { echo "cached-output.sh: missing -- before the command" >&2; exit 2; }
shift

cache=${ORVANTA_OUTPUT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/outputs}
hash=$(
  {
    printf '%s\n%s\n' "$key" "$(basename "$output")"
    for f in "${files[@]}"; do
      printf '%s ' "$(realpath --relative-to="$root" "$f")"
      sha256sum <"$f"
    done
  } | LC_ALL=C sort | sha256sum | cut -c1-64
)
entry=$cache/$hash

if [ -f "$entry" ]; then
  mkdir -p "$(dirname "$output")"
  cp "$entry" "$output.tmp.$$" && mv "$output.tmp.$$" "$output"
  touch "$entry"
  echo "cached-output: reused $(basename "$output") ($hash)"
  exit 0
fi

"$@"
# A cache that cannot be written only costs the next checkout a rerun.
if mkdir -p "$cache" 2>/dev/null && cp "$output" "$entry.tmp.$$" 2>/dev/null; then
  mv "$entry.tmp.$$" "$entry"
  # Entries unused for a month go.
  find "$cache" -maxdepth 1 -type f -mtime +30 -delete 2>/dev/null || true
fi

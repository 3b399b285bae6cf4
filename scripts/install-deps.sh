#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# non-interactive: it touches apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libsecret-1-dev libicu-dev libcld2-dev
  libpoppler-cpp-dev
  libfst-dev zlib1g-dev
  clang libclang-rt-14-dev
  hunspell-fr-classical hunspell-en-us
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Run as root or install sudo to add: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Files from npm that benchmarks run as peers (never the build or the tests),
# fetched by package name and pinned by sha256, unpacked under .cache/npm/<name>.
npm_packages=(
  "eventsource-parser 4.1.3 9d293b3613d7e1fbfc90929fb42ddd1a61dfc04aa342a898e207815641f87006"
)
npm_dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/npm"
if command -v npm >/dev/null 2>&1; then
  for entry in "${npm_packages[@]}"; do
    read -r name version sha <<<"$entry"
    [ -f "$npm_dir/$name/.sha256" ] && [ "$(cat "$npm_dir/$name/.sha256")" = "$sha" ] && continue
    work="$(mktemp -d)"
    (cd "$work" && npm pack --silent "$name@$version" >/dev/null) || { echo "npm: could not fetch $name@$version" >&2; rm -rf "$work"; continue; }
    tarball="$(ls "$work"/*.tgz)"
    if [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$sha" ]; then
      echo "npm: $name@$version does not match its pinned sha256; not installed" >&2
      rm -rf "$work"
      continue
    fi
    rm -rf "${npm_dir:?}/$name"
    mkdir -p "$npm_dir/$name"
    tar -xzf "$tarball" -C "$npm_dir/$name" --strip-components=1
    echo "$sha" >"$npm_dir/$name/.sha256"
    rm -rf "$work"
  done
else
  echo "npm not found: the benchmarks' node peers are skipped" >&2
fi

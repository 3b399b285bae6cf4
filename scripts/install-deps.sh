#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# non-interactive: it touches apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libsecret-1-dev libicu-dev libcld2-dev
  libpoppler-cpp-dev
  libfst-dev zlib1g-dev
  clang libclang-rt-14-dev
  libsentencepiece-dev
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

# Benchmark peers from npm, fetched by name and pinned by the sha256 of the
# package file; unpacked under ORVANTA_NPM_DIR. Skipped without npm.
npm_dir="${ORVANTA_NPM_DIR:-/usr/local/share/orvanta/npm}"
fetch_npm() {  # name version sha256
  local dest="$npm_dir/$1-$2" tmp
  [ -f "$dest/package.json" ] && return 0
  command -v npm >/dev/null 2>&1 || { echo "npm missing: $1 not fetched" >&2; return 1; }
  tmp="$(mktemp -d)"
  if (cd "$tmp" && npm pack --silent "$1@$2" >/dev/null) &&
     echo "$3  $tmp/$1-$2.tgz" | sha256sum -c --quiet - &&
     mkdir -p "$dest" && tar xzf "$tmp/$1-$2.tgz" -C "$dest" --strip-components=1; then
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$tmp" "$dest"
  return 1
}
# The byte-level BPE benchmark's peer; the build and the tests do without it.
fetch_npm tiktoken 1.0.22 55c339e756fdb17604f7c7e3eb35d2bcbffe4d960e8096e50285d1cefa51dd90 ||
  echo "warning: the tiktoken package was not installed; bpe_peer_bench will say so" >&2

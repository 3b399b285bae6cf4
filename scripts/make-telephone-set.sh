#!/usr/bin/env bash
# Builds the telephone-band speech set the chain benchmark reads: French and
# English recordings from Debian's packages, each band-limited to
# 300-3400 Hz, taken to 8 kHz and back to 16 kHz mono (as a phone line
# carries it), 16-bit WAV. Two parts, split by speaker and source so that
# no voice is in both:
#   tune/    what the engine's limits were set on: asterisk-prompt-fr-armelle
#            (French, one woman, prompts and digits), klettres-data (French
#            and English syllables), pocketsphinx-testdata (English read
#            speech), alsa-utils (English channel names)
#   heldout/ what figures are reported on: asterisk-core-sounds-fr-wav
#            (Canadian French, another woman), asterisk-core-sounds-en-wav
#            (American English), tuxpaint-stamps-default (French and English
#            stamp names and descriptions, other readers)
# Layout: <out>/<part>/<fr|en>/<source>__<file>.wav. Idempotent: a finished
# set (its .done stamp) is left alone.
#
#   make-telephone-set.sh [out]   (default ${ORVANTA_DEPS_CACHE:-~/.cache/orvanta-deps}/telephone-speech-2)
set -euo pipefail

cache=${ORVANTA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-deps}
out=${1:-$cache/telephone-speech-2}
[ -f "$out/.done" ] && exit 0
command -v sox >/dev/null || { echo "make-telephone-set.sh: sox is missing" >&2; exit 1; }

tmp="$out.partial"
rm -rf "$tmp"
mkdir -p "$tmp"/{tune,heldout}/{fr,en}

# phone <input> <part> <lang> <source> [sox input options...]
phone() {
  local in=$1 part=$2 lang=$3 source=$4
  shift 4
  local name
  name=$(basename "${in%.*}")
  # Names repeat across folders (digits/4, silence/4): each keeps its folder.
  name=$(basename "$(dirname "$in")")-$name
  sox -q "$@" "$in" -b 16 -c 1 "$tmp/$part/$lang/${source}__$name.wav" sinc 300-3400 rate 8000 rate 16000 2>/dev/null || true
}

count=0
each() {  # each <part> <lang> <source> <find args...> [-- sox input options]
  local part=$1 lang=$2 source=$3
  shift 3
  local args=() opts=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; opts=("$@"); }
  [ -e "${args[0]}" ] || return 0
  while IFS= read -r f; do
    phone "$f" "$part" "$lang" "$source" "${opts[@]}"
    count=$((count + 1))
  done < <(find "${args[@]}" ! -path '*/silence/*' | sort)
}

a=/usr/share/asterisk/sounds
each tune fr armelle "$a/fr" -maxdepth 1 -name '*.gsm' -- -t gsm -r 8000 -c 1
each tune fr armelle-digits "$a/fr/digits" -name '*.gsm' -- -t gsm -r 8000 -c 1
each tune fr klettres /usr/share/klettres/fr -name '*.ogg'
each tune en klettres /usr/share/klettres/en -name '*.ogg'
each tune en pocketsphinx /usr/share/pocketsphinx/test/data/librivox /usr/share/pocketsphinx/test/data/cards -name '*.wav'
each tune en alsa /usr/share/sounds/alsa -name '[FRS]*_*.wav'
each heldout fr june "$a/fr_CA_f_June" -name '*.wav'
each heldout en allison "$a/en_US_f_Allison" -name '*.wav'
t=/usr/share/tuxpaint/stamps
each heldout fr tuxpaint "$t" -name '*_fr.ogg'
each heldout en tuxpaint "$t" '(' -name '*_desc.ogg' -o -name '*_en_GB.ogg' ')'

# Silence and tones are no speech.
find "$tmp" -name '*beep*' -o -name '*tone*' -o -name '*silence*' | xargs -r rm -f
echo "$count recordings" >"$tmp/.done"
rm -rf "$out"
mv "$tmp" "$out"
echo "telephone-band speech set: $out ($(find "$out" -name '*.wav' | wc -l) files)"

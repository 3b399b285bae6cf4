#!/usr/bin/env bash
# Builds a second set of French and English speech for choosing the
# foreign-speech limits, from readers and recording chains the telephone-band
# set does not hold: KTuberling's words (French and English), the voice lines
# of two games (English narration and radio messages, English character voices;
# grunts and cries left out). Each through the same telephone band as
# make-telephone-set.sh (300-3400 Hz, 8 kHz and back to 16 kHz mono), in the
# layout foreign_speech_probe reads:
#   <out>/extra/<fr|en>/<source>__<file>.wav
# The packages are fetched with `apt-get download` and unpacked in a temporary
# folder, never installed (about 340 MB of downloads). Not run by the tests.
#
#   make-voices-set.sh [out]   (default ${ORVANTA_DEPS_CACHE:-~/.cache/orvanta-deps}/voices-set-1)
set -euo pipefail

cache=${ORVANTA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-deps}
out=${1:-$cache/voices-set-1}
[ -f "$out/.done" ] && exit 0
command -v sox >/dev/null || { echo "make-voices-set.sh: sox is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "make-voices-set.sh: python3 is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download ktuberling-data warzone2100-data hedgewars-data >/dev/null)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/root"; done

tmp="$out.partial"
rm -rf "$tmp"
mkdir -p "$tmp/extra/fr" "$tmp/extra/en"
phone() {  # phone <input> <lang> <name>
  sox -q "$1" -b 16 -c 1 "$tmp/extra/$2/$3.wav" sinc 300-3400 rate 8000 rate 16000 2>/dev/null || true
}

k="$work/root/usr/share/ktuberling/sounds"
for f in "$k"/fr/*.wav; do phone "$f" fr "ktuberling__$(basename "${f%.*}")"; done
for f in "$k"/en/*.ogg; do phone "$f" en "ktuberling__$(basename "${f%.*}")"; done

# The game's archive is a zip; its speech lies in a few folders.
python3 - "$work/root/usr/share/games/warzone2100/base.wz" "$work/warzone" <<'EOF'
import os, sys, zipfile
speech = ("audio/tutorial", "audio/memressp", "audio/countdown", "audio/vtoltalk", "audio/nexus",
          "sequenceaudio", "audio/coltive", "audio/extra")
os.makedirs(sys.argv[2], exist_ok=True)
with zipfile.ZipFile(sys.argv[1]) as archive:
    for name in archive.namelist():
        if name.lower().endswith(".ogg") and name.startswith(speech):
            with open(os.path.join(sys.argv[2], name.replace("/", "_")), "wb") as f:
                f.write(archive.read(name))
EOF
for f in "$work"/warzone/*.ogg; do phone "$f" en "warzone__$(basename "${f%.*}")"; done

h="$work/root/usr/share/games/hedgewars/Data/Sounds/voices"
for voice in British Classic Default HillBilly Mobster Pirate Singer Surfer; do
  for f in "$h/$voice"/*.ogg; do
    line=$(basename "${f%.*}")
    case "$line" in Ooff*|Ow*|Jump*|Firepunch*|Laugh*|Poison*|Hmm*|Nooo*|Ouch*) continue ;; esac
    phone "$f" en "hedgewars-${voice}__$line"
  done
done

echo "$(find "$tmp" -name '*.wav' | wc -l) recordings" >"$tmp/.done"
rm -rf "$out"
mv "$tmp" "$out"
echo "voices set: $out ($(find "$out" -name '*.wav' | wc -l) files)"

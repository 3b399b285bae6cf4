#!/usr/bin/python3
"""Synthetic French and English speech for training the Whisper language
probe: espeak-ng reads words and short phrases from the hunspell word lists
with several voices, variants and rates, each kept at full band and passed
through a telephone band (300-3400 Hz, 8 kHz and back). Writes
<out>/<lang>/<n>-<band>.wav and <out>/list.tsv (label, path). Deterministic.
  make-language-probe-set.py <out> [count per language]"""
import os
import random
import re
import subprocess
import sys

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
rng = random.Random(20261217)

VOICES = {
    "fr": ["fr", "fr-be", "fr-ch"],
    "en": ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-gb-x-gbcwmd"],
}
VARIANTS = ["", "+m1", "+m3", "+m5", "+m7", "+f1", "+f2", "+f3", "+f4", "+f5", "+klatt", "+klatt3",
            "+steph", "+john", "+linda", "+max", "+michel", "+paul", "+grandma", "+Andy"]
DICTS = {"fr": "/usr/share/hunspell/fr.dic", "en": "/usr/share/hunspell/en_US.dic"}


def words(path):
    with open(path, encoding="utf-8", errors="ignore") as f:
        next(f)
        found = []
        for line in f:
            w = line.split("/")[0].split("\t")[0].strip()
            # Ordinary lower-case words: no abbreviations, names or numbers.
            if re.fullmatch(r"[a-zà-ÿœæ'-]{2,14}", w) and not w.startswith("-"):
                found.append(w)
        return found


lists = {lang: words(path) for lang, path in DICTS.items()}
rows = []
for lang in ("fr", "en"):
    os.makedirs(f"{out}/{lang}", exist_ok=True)
    for n in range(count):
        r = rng.random()
        size = 1 if r < 0.5 else rng.randint(2, 3) if r < 0.8 else rng.randint(4, 8)
        text = " ".join(rng.choice(lists[lang]) for _ in range(size))
        voice = rng.choice(VOICES[lang]) + rng.choice(VARIANTS)
        rate = rng.randint(120, 210)
        pitch = rng.randint(25, 75)
        raw = f"{out}/{lang}/{n}-raw.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(rate), "-p", str(pitch), "-w", raw, text], check=True,
                       stderr=subprocess.DEVNULL)
        full, phone = f"{out}/{lang}/{n}-full.wav", f"{out}/{lang}/{n}-phone.wav"
        subprocess.run(["sox", "-q", raw, "-b", "16", "-c", "1", full, "gain", "-3", "rate", "16000"], check=True)
        subprocess.run(["sox", "-q", raw, "-b", "16", "-c", "1", phone, "gain", "-3", "sinc", "300-3400", "rate", "8000", "rate", "16000"],
                       check=True)
        os.remove(raw)
        rows += [f"{lang}\t{full}\n", f"{lang}\t{phone}\n"]
with open(f"{out}/list.tsv", "w") as f:
    f.writelines(rows)

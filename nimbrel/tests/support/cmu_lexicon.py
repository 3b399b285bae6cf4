#!/usr/bin/python3
"""Writes a real English lexicon in the synthesiser's file format.

Reads the CMU pronouncing dictionary as Debian's festlex-cmu ships it
(/usr/share/festival/dicts/cmu/cmudict-0.4.out: one entry a line,
("word" pos (((phones) stress) ...))), turns each entry's ARPAbet phones into
the Kokoro phoneme symbols and writes "us_lexicon_cache.json" ({"lower":
word -> symbols, "caseSensitive": letter name -> symbols}) into the folder.

usage: cmu_lexicon.py english FOLDER [--every N] [--include w,w] [--exclude w,w]

Every Nth entry is kept (default 30, a few thousand words), plus the words of
--include; the words of --exclude are always left out. Also writes
"symbols.txt", every symbol the table can produce, one a line, and
"words.txt", the words kept.
"""

import json
import os
import re
import sys

CMU_FILE = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"

# ARPAbet (festival's lower case) to Kokoro symbols: A = eɪ, I = aɪ, O = oʊ,
# W = aʊ, Y = ɔɪ. "ah" and "er" have a reduced form when unstressed.
VOWELS = {
    "aa": "ɑ", "ae": "æ", "ah": "ʌ", "ao": "ɔ", "aw": "W", "ay": "I", "eh": "ɛ", "er": "ɜɹ",
    "ey": "A", "ih": "ɪ", "iy": "i", "ow": "O", "oy": "Y", "uh": "ʊ", "uw": "u", "ax": "ə",
    "axr": "əɹ",
}
UNSTRESSED = {"ah": "ə", "er": "əɹ"}
CONSONANTS = {
    "b": "b", "ch": "ʧ", "d": "d", "dh": "ð", "f": "f", "g": "ɡ", "hh": "h", "jh": "ʤ", "k": "k",
    "l": "l", "m": "m", "n": "n", "ng": "ŋ", "p": "p", "r": "ɹ", "s": "s", "sh": "ʃ", "t": "t",
    "th": "θ", "v": "v", "w": "w", "y": "j", "z": "z", "zh": "ʒ",
}
PRIMARY, SECONDARY = "ˈ", "ˌ"

ENTRY = re.compile(r'^\("([^"]+)" (\S+) \((.*)\)\)$')
SYLLABLE = re.compile(r"\(\(([a-z ]+)\) ([0-9])\)")


def to_kokoro(syllables):
    """Phonemes of one entry: the first stressed syllable takes the primary
    mark before its vowel, later stressed ones the secondary mark."""
    out = []
    seen_primary = False
    for phones, stress in syllables:
        for phone in phones:
            if phone in VOWELS:
                if stress > 0:
                    out.append(SECONDARY if seen_primary else PRIMARY)
                    seen_primary = True
                    out.append(VOWELS[phone])
                else:
                    out.append(UNSTRESSED.get(phone, VOWELS[phone]))
            elif phone in CONSONANTS:
                out.append(CONSONANTS[phone])
            else:
                raise ValueError("unknown phone " + phone)
    return "".join(out)


def read_entries():
    """(word, pos, phonemes) in file order; entries with phones outside the
    table are skipped."""
    entries = []
    with open(CMU_FILE, encoding="latin-1") as f:
        for line in f:
            m = ENTRY.match(line.strip())
            if not m:
                continue
            word, pos, body = m.groups()
            syllables = [(s.split(), int(k)) for s, k in SYLLABLE.findall(body)]
            try:
                entries.append((word, pos, to_kokoro(syllables)))
            except ValueError:
                continue
    return entries


def symbols(phonemes):
    return list(phonemes)


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "english":
        sys.exit(__doc__)
    folder = args[1]
    every, include, exclude = 30, set(), set()
    rest = args[2:]
    while rest:
        flag, value = rest[0], rest[1]
        rest = rest[2:]
        if flag == "--every":
            every = int(value)
        elif flag == "--include":
            include = set(filter(None, value.split(",")))
        elif flag == "--exclude":
            exclude = set(filter(None, value.split(",")))
        else:
            sys.exit("unknown option " + flag)

    entries = read_entries()
    lower = {}
    letters = {}
    for index, (word, pos, phonemes) in enumerate(entries):
        if len(word) == 1 and word.isalpha():
            # Letter names: the last entry of a letter is its name ("a" n).
            letters[word.upper()] = phonemes
        if word in exclude or word in lower:
            continue  # the first of several readings wins
        if index % every == 0 or word in include:
            lower[word] = phonemes
    missing = include - set(lower)
    if missing:
        sys.exit("not in the dictionary: " + ",".join(sorted(missing)))

    os.makedirs(folder, exist_ok=True)
    document = {
        "lower": {w: symbols(p) for w, p in sorted(lower.items())},
        "caseSensitive": {w: symbols(p) for w, p in sorted(letters.items())},
    }
    with open(os.path.join(folder, "us_lexicon_cache.json"), "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False)
    table = set(PRIMARY + SECONDARY)
    for value in list(VOWELS.values()) + list(UNSTRESSED.values()) + list(CONSONANTS.values()):
        table.update(value)
    with open(os.path.join(folder, "symbols.txt"), "w", encoding="utf-8") as f:
        f.write("".join(s + "\n" for s in sorted(table)))
    with open(os.path.join(folder, "words.txt"), "w", encoding="utf-8") as f:
        f.write("".join(w + "\n" for w in sorted(lower)))


if __name__ == "__main__":
    main()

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
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no cache there
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from cmu_dictionary import CMU_FILE, PRIMARY, SECONDARY, spell  # noqa: E402
from cmu_dictionary import read_entries as read_dictionary  # noqa: E402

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


def to_kokoro(syllables):
    """Phonemes of one entry, stress marked as the dictionary gives it."""
    return spell(syllables, VOWELS, UNSTRESSED, CONSONANTS)


def read_entries():
    """(word, pos, phonemes) in file order; entries with phones outside the
    table are skipped."""
    return read_dictionary(CMU_FILE, to_kokoro)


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

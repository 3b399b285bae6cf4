"""Reads the CMU pronouncing dictionary as Debian's festlex-cmu ships it.

The file (/usr/share/festival/dicts/cmu/cmudict-0.4.out) has one entry a
line, ("word" pos (((phones) stress) ...)), with festival's lower-case
ARPAbet phones. The callers turn phones into their own symbols; what they
share is the entry syntax and where the stress marks go.
"""

import re

CMU_FILE = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"

PRIMARY, SECONDARY = "ˈ", "ˌ"

ENTRY = re.compile(r'^\("([^"]+)" (\S*) \((.*)\)\)$')
SYLLABLE = re.compile(r"\(\(([a-z ]+)\) ([0-9])\)")


def spell(syllables, vowels, unstressed, consonants, consonant=None):
    """Symbols of one entry's [(phones, stress)]: the first stressed vowel
    takes the primary mark before it, later stressed ones the secondary mark;
    an unstressed vowel takes its form in `unstressed` where it has one.
    `consonant(phones, i)`, where given, spells the consonant at i of the
    (phone, stress or None) list. ValueError for a phone in neither table."""
    phones = []
    for names, stress in syllables:
        for phone in names:
            if phone not in vowels and phone not in consonants:
                raise ValueError("unknown phone " + phone)
            phones.append((phone, stress if phone in vowels else None))
    out = []
    seen_primary = False
    for i, (phone, stress) in enumerate(phones):
        if stress is None:
            out.append(consonant(phones, i) if consonant else consonants[phone])
        elif stress > 0:
            out.append(SECONDARY if seen_primary else PRIMARY)
            seen_primary = True
            out.append(vowels[phone])
        else:
            out.append(unstressed.get(phone, vowels[phone]))
    return "".join(out)


def read_entries(path, convert):
    """(word, pos, convert(syllables)) in file order. Lines that are not
    entries, entries without syllables and those `convert` rejects with
    ValueError are skipped."""
    entries = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = ENTRY.match(line.strip())
            if not m:
                continue
            word, pos, body = m.groups()
            syllables = [(s.split(), int(k)) for s, k in SYLLABLE.findall(body)]
            if not syllables:
                continue
            try:
                entries.append((word, pos, convert(syllables)))
            except ValueError:
                continue
    return entries

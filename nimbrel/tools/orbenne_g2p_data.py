#!/usr/bin/python3
"""Writes the Orbenne English G2P resources from the CMU pronouncing dictionary.

Reads the dictionary as Debian's festlex-cmu ships it
(/usr/share/festival/dicts/cmu/cmudict-0.4.out: one entry a line,
("word" pos (((phones) stress) ...))) and writes into FOLDER:

- "orbenne_en_us_lexicon.tsv.zz": a raw DEFLATE stream (no zlib header) of
  UTF-8 lines "headword TAB mid TAB final TAB unstr TAB vowel TAB pause TAB
  start TAB rvar", trailing empty columns left out;
- "orbenne_en_us_g2p_aux.json": {"phrases", "homographs", "flag_sets",
  "letters"}.

usage: orbenne_g2p_data.py FOLDER [--cmu PATH]

Pronunciations are IPA with the primary stress "ˈ" and the secondary "ˌ"
before the stressed vowel. What the dictionary itself gives: one row per
word, homograph readings by part of speech (n noun, v verb, v_p past, j read
as the noun), letter names, words written in capitals that are read as words,
and abbreviations read letter by letter. Derived by rule: the American
flapped "t" inside words and, as a variant, before a vowel-initial word.
Written here as data: the weak forms of English function words, the common
contractions, a few fixed phrases and homographs, the words that steer
homograph context, and the few unit words the normaliser writes that the
dictionary lacks.
"""

import json
import os
import sys
import zlib

sys.dont_write_bytecode = True  # run from the source tree: leave no cache there
from cmu_dictionary import CMU_FILE, PRIMARY, SECONDARY, read_entries, spell  # noqa: E402

LEXICON = "orbenne_en_us_lexicon.tsv.zz"
AUX = "orbenne_en_us_g2p_aux.json"

# ARPAbet (festival's lower case) to IPA. "ah", "er" and "iy" have their
# own unstressed forms.
VOWELS = {
    "aa": "ɑː", "ae": "æ", "ah": "ʌ", "ao": "ɔː", "aw": "aʊ", "ay": "aɪ", "eh": "ɛ", "er": "ɜː",
    "ey": "eɪ", "ih": "ɪ", "iy": "iː", "ow": "oʊ", "oy": "ɔɪ", "uh": "ʊ", "uw": "uː", "ax": "ə",
    "axr": "ɚ",
}
UNSTRESSED = {"ah": "ə", "er": "ɚ", "iy": "i"}
CONSONANTS = {
    "b": "b", "ch": "tʃ", "d": "d", "dh": "ð", "f": "f", "g": "ɡ", "hh": "h", "jh": "dʒ", "k": "k",
    "l": "l", "m": "m", "n": "n", "ng": "ŋ", "p": "p", "r": "ɹ", "s": "s", "sh": "ʃ", "t": "t",
    "th": "θ", "v": "v", "w": "w", "y": "j", "z": "z", "zh": "ʒ",
}
# The first characters of the vowels above: what "begins with a vowel" means.
VOWEL_START = set("aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ")

# Words the English normaliser writes for units written short ("115.9 ms",
# "3.4GHz", "40 TB") that the dictionary lacks, in its own notation
# (syllables of phones, stress 1 primary, 2 secondary, 0 none); a dictionary
# that lists them wins.
UNIT_WORDS = {
    "millisecond": [(["m", "ih"], 1), (["l", "ih"], 0), (["s", "eh"], 2), (["k", "ax", "n", "d"], 0)],
    "milliseconds": [(["m", "ih"], 1), (["l", "ih"], 0), (["s", "eh"], 2), (["k", "ax", "n", "d", "z"], 0)],
    "gigahertz": [(["g", "ih"], 1), (["g", "ax"], 0), (["hh", "er", "t", "s"], 0)],
    "terabyte": [(["t", "eh"], 1), (["r", "ax"], 0), (["b", "ay", "t"], 2)],
    "terabytes": [(["t", "eh"], 1), (["r", "ax"], 0), (["b", "ay", "t", "s"], 2)],
    # Electrical units and short times of data sheets ("5 mA", "32 µs").
    "microsecond": [(["m", "ay"], 1), (["k", "r", "ow"], 0), (["s", "eh"], 2), (["k", "ax", "n", "d"], 0)],
    "microseconds": [(["m", "ay"], 1), (["k", "r", "ow"], 0), (["s", "eh"], 2), (["k", "ax", "n", "d", "z"], 0)],
    "nanosecond": [(["n", "ae"], 1), (["n", "ow"], 0), (["s", "eh"], 2), (["k", "ax", "n", "d"], 0)],
    "milliamp": [(["m", "ih"], 1), (["l", "iy"], 0), (["ae", "m", "p"], 2)],
    "milliamps": [(["m", "ih"], 1), (["l", "iy"], 0), (["ae", "m", "p", "s"], 2)],
    "microamp": [(["m", "ay"], 1), (["k", "r", "ow"], 0), (["ae", "m", "p"], 2)],
    "microamps": [(["m", "ay"], 1), (["k", "r", "ow"], 0), (["ae", "m", "p", "s"], 2)],
    "millivolt": [(["m", "ih"], 1), (["l", "ih"], 0), (["v", "ow", "l", "t"], 2)],
    "millivolts": [(["m", "ih"], 1), (["l", "ih"], 0), (["v", "ow", "l", "t", "s"], 2)],
    "kilovolt": [(["k", "ih"], 1), (["l", "ax"], 0), (["v", "ow", "l", "t"], 2)],
    "kilovolts": [(["k", "ih"], 1), (["l", "ax"], 0), (["v", "ow", "l", "t", "s"], 2)],
}

# Weak forms of function words: (word, weak form used inside a clause,
# strong form at the clause's end and before a pause).
FUNCTION_WORDS = [
    ("a", "ə", "ˈeɪ"), ("an", "ən", "ˈæn"), ("the", "ðə", "ðˈiː"), ("to", "tə", "tˈuː"),
    ("of", "əv", "ˈʌv"), ("and", "ənd", "ˈænd"), ("for", "fɚ", "fˈɔːɹ"), ("from", "fɹəm", "fɹˈʌm"),
    ("at", "ət", "ˈæt"), ("as", "əz", "ˈæz"), ("or", "ɚ", "ˈɔːɹ"), ("but", "bət", "bˈʌt"),
    ("than", "ðən", "ðˈæn"), ("that", "ðət", "ðˈæt"), ("can", "kən", "kˈæn"), ("have", "həv", "hˈæv"),
    ("has", "həz", "hˈæz"), ("had", "həd", "hˈæd"), ("was", "wəz", "wˈʌz"), ("were", "wɚ", "wˈɜː"),
    ("are", "ɚ", "ˈɑːɹ"), ("them", "ðəm", "ðˈɛm"), ("some", "səm", "sˈʌm"), ("does", "dəz", "dˈʌz"),
    ("would", "wəd", "wˈʊd"), ("could", "kəd", "kˈʊd"), ("should", "ʃəd", "ʃˈʊd"), ("must", "məst", "mˈʌst"),
    ("your", "jɚ", "jˈɔːɹ"), ("his", "hɪz", "hˈɪz"), ("her", "hɚ", "hˈɜː"), ("him", "ɪm", "hˈɪm"),
    ("be", "bi", "bˈiː"), ("been", "bɪn", "bˈiːn"), ("is", "ɪz", "ˈɪz"), ("am", "əm", "ˈæm"),
    ("into", "ɪntə", "ˈɪntuː"), ("by", "baɪ", "bˈaɪ"), ("on", "ɑːn", "ˈɑːn"), ("in", "ɪn", "ˈɪn"),
    ("with", "wɪð", "wˈɪð"), ("it", "ɪt", "ˈɪt"), ("you", "juː", "jˈuː"), ("we", "wiː", "wˈiː"),
    ("he", "hiː", "hˈiː"), ("she", "ʃiː", "ʃˈiː"), ("they", "ðeɪ", "ðˈeɪ"), ("my", "maɪ", "mˈaɪ"),
    ("our", "aʊɚ", "ˈaʊɚ"), ("their", "ðɛɹ", "ðˈɛɹ"), ("its", "ɪts", "ˈɪts"), ("will", "wɪl", "wˈɪl"),
    ("do", "duː", "dˈuː"), ("not", "nɑːt", "nˈɑːt"), ("so", "soʊ", "sˈoʊ"), ("if", "ɪf", "ˈɪf"),
    ("i", "aɪ", "ˈaɪ"),
]
# Before a vowel: "the apple", "to eat".
EXTRA_VOWEL_FORMS = {"the": "ði", "to": "tʊ"}

CONTRACTIONS = {
    "don't": "dˈoʊnt", "doesn't": "dˈʌzənt", "didn't": "dˈɪdənt", "can't": "kˈænt", "won't": "wˈoʊnt",
    "isn't": "ˈɪzənt", "aren't": "ˈɑːɹnt", "wasn't": "wˈʌzənt", "weren't": "wˈɜːnt",
    "haven't": "hˈævənt", "hasn't": "hˈæzənt", "hadn't": "hˈædənt", "wouldn't": "wˈʊdənt",
    "couldn't": "kˈʊdənt", "shouldn't": "ʃˈʊdənt", "mustn't": "mˈʌsənt", "ain't": "ˈeɪnt",
    "i'm": "ˈaɪm", "you're": "jˈʊɹ", "we're": "wˈɪɹ", "they're": "ðˈɛɹ", "i've": "ˈaɪv",
    "you've": "jˈuːv", "we've": "wˈiːv", "they've": "ðˈeɪv", "i'll": "ˈaɪl", "you'll": "jˈuːl",
    "we'll": "wˈiːl", "he'll": "hˈiːl", "she'll": "ʃˈiːl", "it'll": "ˈɪɾəl", "they'll": "ðˈeɪl",
    "i'd": "ˈaɪd", "you'd": "jˈuːd", "he'd": "hˈiːd", "she'd": "ʃˈiːd", "we'd": "wˈiːd",
    "they'd": "ðˈeɪd", "let's": "lˈɛts", "o'clock": "əklˈɑːk",
}

# Words that steer the reading of the next homograph.
FLAG_SETS = {
    # ... the next word is a verb: "to record", "will present"
    "verbf": ["to", "will", "would", "can", "could", "shall", "should", "may", "might", "must", "do", "did",
              "don't", "didn't", "won't", "can't", "cannot", "i", "we", "they", "you", "let's"],
    # ... the next word is a verb when it ends in "s": "he records"
    "verbsf": ["he", "she", "it", "who", "which"],
    # ... the next word is a noun: "the record", "a present"
    "nounf": ["a", "an", "the", "this", "these", "those", "my", "your", "his", "her", "our", "their", "its",
              "every", "each", "no", "some", "any"],
    # ... the next two words are past forms: "have read", "was read"
    "pastf": ["have", "has", "had", "having", "was", "were", "been", "i've", "we've", "you've", "they've"],
    # keep the context: "to not record", "will never read"
    "verbextend": ["not", "never", "also", "always", "just", "really", "still", "then", "even", "only"],
    # a pause may fall before these
    "pause": ["and", "but", "because", "although", "though", "while", "whereas", "which", "unless"],
    "brk": ["or"],
}

# Fixed expressions said differently from their words one by one.
PHRASES = {
    "used to": {"mid": "jˈuːst tə", "final": "jˈuːst tuː"},
    "have to": {"mid": "hˈæf tə", "final": "hˈæf tuː"},
    "has to": {"mid": "hˈæs tə", "final": "hˈæs tuː"},
    "supposed to": {"mid": "səpˈoʊst tə", "final": "səpˈoʊst tuː"},
}

# Homographs the dictionary gives one reading of: (default, readings by context).
HOMOGRAPHS = {
    "read": ("ɹˈiːd", {"verb": "ɹˈiːd", "noun": "ɹˈiːd", "past": "ɹˈɛd"}),
    "wound": ("wˈuːnd", {"noun": "wˈuːnd", "past": "wˈaʊnd"}),
}

# Written in capitals and read as words.
ACRONYM_WORDS = ["nasa", "nato", "awol", "unesco", "unicef", "nafta", "opec", "laser", "radar", "scuba", "aids",
                 "ok", "okay", "vol"]


def to_ipa(syllables):
    """IPA of one entry, stress marked as the dictionary gives it. A "t"
    between a vowel (or "r" after one) and an unstressed vowel is flapped, as
    American English says it ("better", "city"), except before a syllabic
    "n" ("button")."""
    return spell(syllables, VOWELS, UNSTRESSED, CONSONANTS,
                 consonant=lambda phones, i: "ɾ" if phones[i][0] == "t" and flaps(phones, i)
                 else CONSONANTS[phones[i][0]])


def flaps(phones, i):
    if i == 0 or i + 1 >= len(phones):
        return False
    before, after = phones[i - 1], phones[i + 1]
    if before[1] is None:
        if before[0] != "r" or i < 2 or phones[i - 2][1] is None:
            return False
    if after[1] is None or after[1] > 0:
        return False
    if after[0] in ("ax", "ah") and i + 2 < len(phones) and phones[i + 2][0] == "n":
        return False
    return True


def bare(ipa):
    return ipa.replace(PRIMARY, "").replace(SECONDARY, "")


def flapped(mid):
    """A final "t" after a vowel or "ɹ" flaps before a vowel ("get it")."""
    if len(mid) >= 2 and mid.endswith("t") and (mid[-2] in VOWEL_START or mid[-2] in "ːɹʊɪ"):
        return mid[:-1] + "ɾ"
    return None


def build(entries):
    by_word = {}
    for word, pos, ipa in entries:
        by_word.setdefault(word, []).append((pos, ipa))

    letters = {}
    for letter in "abcdefghijklmnopqrstuvwxyz":
        readings = {}
        for pos, ipa in by_word.get(letter, []):
            readings.setdefault(pos, ipa)
        name = readings.get("n", readings.get("nil"))
        if name is not None:
            letters[letter] = name

    rows = {}
    homographs = {}
    for word, readings in by_word.items():
        kinds = {}
        for pos, ipa in readings:
            kinds.setdefault(pos, ipa)
        # The default reading: the one without part of speech, else the noun,
        # else the first.
        mid = kinds.get("nil", kinds.get("n", readings[0][1]))
        rows[word] = {"mid": mid}
        keyed = {}
        for pos, key in (("n", "noun"), ("j", "noun"), ("v", "verb"), ("v_p", "past")):
            if pos in kinds and key not in keyed:
                keyed[key] = kinds[pos]
        if len(set(keyed.values())) > 1:
            homographs[word.lower()] = keyed

    # Capitalised entries are found from their lower-case form too.
    for word in list(rows):
        lower = word.lower()
        if lower not in rows:
            rows[lower] = dict(rows[word])

    for word, row in rows.items():
        vowel = flapped(row["mid"])
        if vowel is not None:
            row["vowel"] = vowel

    for word, weak, strong in FUNCTION_WORDS:
        row = {"mid": weak, "final": strong, "pause": strong}
        if word in EXTRA_VOWEL_FORMS:
            row["vowel"] = EXTRA_VOWEL_FORMS[word]
        elif flapped(weak):
            row["vowel"] = flapped(weak)
        rows[word] = row
    for word, ipa in CONTRACTIONS.items():
        rows[word] = {"mid": ipa}
    for word, (mid, readings) in HOMOGRAPHS.items():
        rows[word] = {"mid": mid}
        homographs[word] = dict(readings)

    # Said letter by letter: the letter names run together, whatever the
    # stress, length and flapping.
    def plain(ipa):
        return bare(ipa).replace("ː", "").replace("ɾ", "t")

    abbrev = sorted(w.lower() for w in rows
                    if 2 <= len(w) <= 6 and w.isalpha()
                    and plain(rows[w]["mid"]) == "".join(plain(letters.get(c, "?")) for c in w.lower()))
    capitals = [w.lower() for w, _ in by_word.items() if w.isupper() and len(w) > 1]
    allcaps = sorted(set(capitals + [w for w in ACRONYM_WORDS if w in rows]) - set(abbrev))

    flag_sets = dict(FLAG_SETS)
    flag_sets["allcaps"] = allcaps
    flag_sets["abbrev"] = sorted(set(abbrev))
    aux = {"phrases": PHRASES, "homographs": homographs, "flag_sets": flag_sets, "letters": letters}
    return rows, aux


COLUMNS = ["mid", "final", "unstr", "vowel", "pause", "start", "rvar"]


def lexicon_text(rows):
    lines = []
    for word in sorted(rows):
        row = rows[word]
        fields = [word] + [row.get(c, "") for c in COLUMNS]
        while len(fields) > 2 and fields[-1] == "":
            fields.pop()
        lines.append("\t".join(fields))
    return "\n".join(lines) + "\n"


def raw_deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def write_atomically(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    folder, cmu = args[0], CMU_FILE
    rest = args[1:]
    while rest:
        if rest[0] == "--cmu" and len(rest) > 1:
            cmu = rest[1]
            rest = rest[2:]
        else:
            sys.exit("unknown option " + rest[0])
    entries = read_entries(cmu, to_ipa)
    if not entries:
        sys.exit("no entries in " + cmu)
    listed = {word for word, _, _ in entries}
    entries += [(word, "nil", to_ipa(syllables)) for word, syllables in UNIT_WORDS.items() if word not in listed]
    rows, aux = build(entries)
    os.makedirs(folder, exist_ok=True)
    write_atomically(os.path.join(folder, LEXICON), raw_deflate(lexicon_text(rows).encode("utf-8")))
    write_atomically(os.path.join(folder, AUX),
                     json.dumps(aux, ensure_ascii=False, sort_keys=True).encode("utf-8"))


if __name__ == "__main__":
    main()

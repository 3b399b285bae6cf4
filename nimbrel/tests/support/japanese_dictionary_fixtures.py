#!/usr/bin/python3
"""Japanese dictionary fixtures from Debian's MeCab packages.

convert SRC DST PRON KANA
    Copies the compiled dictionary SRC (mecab-ipadic-utf8, unidic-mecab) to
    DST with each feature string of sys.dic and unk.dic rewritten to
    "<column 0>,<column PRON>,<column KANA>" (missing columns read "*"), so
    that the front end finds the pronunciation and the reading where it looks
    for them. char.bin and matrix.bin are linked, not copied.

long-e IPADIC_CSV_DIR UNIDIC_CSV OUT
    Writes OUT: the words of ipadic (its source CSV files) whose reading has
    an e-row kana before イ and that unidic lists whole with the same reading,
    one a line, "surface TAB reading TAB unidic's pronunciation TAB dev|held"
    (a quarter held out by a hash of the surface). Words written in katakana
    or with Latin letters, which the front end does not read through their
    readings, are left out.

capital-words UNIDIC_CSV OUT
    Writes OUT: the words of three to five Latin capitals that unidic reads
    as a word, not letter by letter, one a line, "capitals TAB pronunciation":
    those whose every entry is an acronym (its lemma written in full-width
    capitals) with one pronunciation, and that pronunciation is not made of
    the letters' names (RAID レード, UNIX ユニックス; not DHCP).

latin-words UNIDIC_CSV OUT
    Writes OUT: the words of two or more Latin letters, one of them small,
    that unidic reads (Windows ウインドーズ, book ブック, kbps), one a line,
    "word TAB pronunciation": those that are no sign and have one
    pronunciation, written in katakana; names of products and firms whose
    lemma gives no source word (unidic's guesses: Knoppix) left out.

reference DICDIR SENTENCES OUT PRON KANA
    Runs Debian's mecab command with DICDIR over SENTENCES (one per line)
    and writes OUT: one line per sentence, its words separated by U+001E,
    each word "surface U+001F column PRON U+001F column KANA" ("*" and
    absent columns empty; unknown words have both empty).
"""
import csv
import os
import re
import struct
import subprocess
import sys

HEADER = 72


def columns(feature):
    out, field, quoted = [], [], False
    for ch in feature:
        if ch == '"':
            quoted = not quoted
            field.append(ch)
        elif ch == ',' and not quoted:
            out.append(''.join(field))
            field = []
        else:
            field.append(ch)
    out.append(''.join(field))
    return out


def rewrite_lexicon(src, dst, pron, kana):
    data = open(src, 'rb').read()
    words = list(struct.unpack_from('<10I', data, 0))
    trie, tokens, features = words[6], words[7], words[8]
    token_base = HEADER + trie
    feature_base = token_base + tokens
    section = data[feature_base:feature_base + features]
    new_features = bytearray()
    remap = {}
    records = bytearray(data[token_base:token_base + tokens])
    for i in range(tokens // 16):
        (offset,) = struct.unpack_from('<I', records, 16 * i + 8)
        if offset not in remap:
            end = section.find(b'\0', offset)
            cols = columns(section[offset:end].decode('utf-8'))
            pick = lambda k: cols[k] if k < len(cols) and cols[k] != '' else '*'
            text = ','.join([cols[0], pick(pron), pick(kana)])
            remap[offset] = len(new_features)
            new_features += text.encode('utf-8') + b'\0'
        struct.pack_into('<I', records, 16 * i + 8, remap[offset])
    while len(new_features) % 4:
        new_features += b'\0'
    words[8] = len(new_features)
    header = struct.pack('<10I', *words) + data[40:HEADER]
    with open(dst, 'wb') as out:
        out.write(header + data[HEADER:token_base] + records + new_features)


def convert(src, dst, pron, kana):
    os.makedirs(dst, exist_ok=True)
    for name in ('sys.dic', 'unk.dic'):
        rewrite_lexicon(os.path.join(src, name), os.path.join(dst, name), pron, kana)
    for name in ('char.bin', 'matrix.bin'):
        target = os.path.join(dst, name)
        if not os.path.exists(target):
            os.symlink(os.path.realpath(os.path.join(src, name)), target)


def plain_output(dicdir, scratch):
    """The dictionary seen through a dicrc without a named output format (which
    would override the formats given on the command line)."""
    rc = open(os.path.join(dicdir, 'dicrc'), encoding='utf-8').read().split('\n')
    if not any(line.startswith('output-format-type') for line in rc):
        return dicdir
    for name in ('sys.dic', 'unk.dic', 'char.bin', 'matrix.bin'):
        os.symlink(os.path.realpath(os.path.join(dicdir, name)), os.path.join(scratch, name))
    with open(os.path.join(scratch, 'dicrc'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(line for line in rc if not line.startswith('output-format-type')))
    return scratch


def reference(dicdir, sentences, out, pron, kana):
    scratch = os.path.join(os.path.dirname(os.path.abspath(out)), 'dictionary')
    os.makedirs(scratch, exist_ok=True)
    dicdir = plain_output(dicdir, scratch)
    text = open(sentences, encoding='utf-8').read()
    fmt = '%m\x1f%f[' + str(pron) + ']\x1f%f[' + str(kana) + ']\x1e'
    result = subprocess.run(['mecab', '-d', dicdir, '-F', fmt, '-U', '%m\x1f\x1f\x1e', '-E', '\n'],
                            input=text.encode('utf-8'), stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode('utf-8').split('\n')
    with open(out, 'w', encoding='utf-8') as f:
        for line in lines[:len(text.split('\n')) - (1 if text.endswith('\n') else 0)]:
            words = []
            for word in line.split('\x1e'):
                if not word:
                    continue
                surface, p, k = word.split('\x1f')
                words.append('\x1f'.join([surface, '' if p == '*' else p, '' if k == '*' else k]))
            f.write('\x1e'.join(words) + '\n')


E_ROW = set('エケゲセゼテデネヘベペメレ')


def long_e(ipadic_dir, unidic_csv, out):
    import csv
    import glob
    import hashlib
    ipadic = {}
    for name in sorted(glob.glob(os.path.join(ipadic_dir, '*.csv'))):
        for line in open(name, encoding='euc-jp', errors='replace'):
            cols = line.rstrip('\n').split(',')
            if len(cols) < 13:
                continue
            surface, reading = cols[0], cols[11]
            if not any(reading[k] == 'イ' and reading[k - 1] in E_ROW and reading[k + 1:k + 2] != 'ェ'
                       for k in range(1, len(reading))):
                continue
            if all('\u30a0' <= c <= '\u30ff' for c in surface):
                continue
            if any(c.isascii() or '\uff01' <= c <= '\uff5e' for c in surface):
                continue
            ipadic.setdefault(surface, set()).add(reading)
    best = {}
    with open(unidic_csv, encoding='utf-8', newline='') as f:
        for cols in csv.reader(f):
            surface = cols[0]
            if surface not in ipadic or len(cols) < 25 or cols[24] not in ipadic[surface]:
                continue
            key = (surface, cols[24])
            cost = int(cols[3])
            if key not in best or cost < best[key][0]:
                best[key] = (cost, cols[13])
    with open(out, 'w', encoding='utf-8') as f:
        for (surface, reading), (_, pron) in sorted(best.items()):
            if len(pron) != len(reading):
                continue
            part = 'held' if int(hashlib.md5(surface.encode('utf-8')).hexdigest(), 16) % 4 == 0 else 'dev'
            f.write('\t'.join([surface, reading, pron, part]) + '\n')


LETTER_NAMES = {
    'エー', 'ビー', 'シー', 'ディー', 'イー', 'エフ', 'ジー', 'エイチ', 'アイ', 'ジェー', 'ケー', 'エル', 'エム',
    'エヌ', 'オー', 'ピー', 'キュー', 'アール', 'エス', 'ティー', 'ユー', 'ブイ', 'ダブリュー', 'エックス', 'ワイ',
    'ゼット',
    # Other ways the letters are named (ジェイ, エッチ, the German ゲー and ペー).
    'ジェイ', 'ディ', 'ティ', 'ダブル', 'ダブルー', 'ヴィー', 'ゼッド', 'ズィー', 'エッチ', 'エーチ', 'ゲー', 'ペー',
    'ウー', 'デー', 'テー', 'ベー', 'ツェー', 'エイ', 'オウ', 'キュ', 'ビ', 'シ',
}


def spelled(pron):
    if not pron:
        return True
    return any(pron.startswith(n) and spelled(pron[len(n):]) for n in LETTER_NAMES)


def capital_words(unidic_csv, out):
    entries = {}
    with open(unidic_csv, encoding='utf-8', newline='') as f:
        for row in csv.reader(f):
            if re.fullmatch(r'[A-Z]{3,5}', row[0]):
                entries.setdefault(row[0], set()).add((row[13], row[11]))
    with open(out, 'w', encoding='utf-8') as f:
        for capitals, forms in sorted(entries.items()):
            prons = {pron for pron, _ in forms}
            if len(prons) != 1 or not all(re.fullmatch('[Ａ-Ｚ]+', lemma) for _, lemma in forms):
                continue
            pron = next(iter(prons))
            if not spelled(pron):
                f.write(capitals + '\t' + pron + '\n')


def latin_words(unidic_csv, out):
    entries = {}
    with open(unidic_csv, encoding='utf-8', newline='') as f:
        for row in csv.reader(f):
            if re.fullmatch(r'[A-Za-z]*[a-z][A-Za-z]*', row[0]) and len(row[0]) >= 2 and row[4] not in ('記号', '補助記号'):
                # A name of a product or firm whose lemma gives no source word is
                # unidic's guess at it (Knoppix クノーピクス): left out.
                guessed = row[5] == '固有名詞' and row[6] == '一般' and not re.search('-[A-Za-z]', row[11])
                entries.setdefault(row[0], set()).add(None if guessed else row[13])
    with open(out, 'w', encoding='utf-8') as f:
        for word, prons in sorted(entries.items()):
            pron = next(iter(prons))
            if len(prons) == 1 and pron is not None and re.fullmatch('[ァ-ヴー]+', pron):
                f.write(word + '\t' + pron + '\n')


if __name__ == '__main__':
    if sys.argv[1] == 'convert':
        convert(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == 'long-e':
        long_e(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == 'capital-words':
        capital_words(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'latin-words':
        latin_words(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'reference':
        reference(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit('unknown command ' + sys.argv[1])

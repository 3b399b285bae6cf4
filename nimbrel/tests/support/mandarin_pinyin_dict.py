#!/usr/bin/python3
"""Pinyin dictionary files for the Mandarin front end's tests.

Usage: mandarin_pinyin_dict.py OUTDIR

Writes OUTDIR/pinyin_single.bin and OUTDIR/pinyin_phrases.bin in the
dictionary's binary formats (little-endian; length-prefixed UTF-8 readings).

Single characters: every entry of the table of Debian's
golang-github-mozillazg-go-pinyin-dev (PinyinDict in pinyin_dict.go: code
point to comma-separated tone-marked readings, the first being the default).

Phrases: that package ships no phrase table, so the words below carry their
standard dictionary readings, written for these tests; each syllable is
checked to be one of the package's readings of its character, so the phrases
only choose among the Debian data's readings.
"""
import os
import re
import struct
import sys
import unicodedata

GO_TABLE = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go"

PHRASES = [
    ("银行", "yín háng"), ("行走", "xíng zǒu"), ("重庆", "chóng qìng"), ("重要", "zhòng yào"),
    ("长城", "cháng chéng"), ("长大", "zhǎng dà"), ("快乐", "kuài lè"), ("音乐", "yīn yuè"),
    ("觉得", "jué de"), ("睡觉", "shuì jiào"), ("你好", "nǐ hǎo"), ("展览馆", "zhǎn lǎn guǎn"),
    ("雨伞", "yǔ sǎn"), ("水果", "shuǐ guǒ"), ("可以", "kě yǐ"), ("所以", "suǒ yǐ"),
    ("管理", "guǎn lǐ"), ("保险", "bǎo xiǎn"), ("了解", "liǎo jiě"), ("为了", "wèi le"),
    ("数学", "shù xué"), ("处理", "chǔ lǐ"), ("好处", "hǎo chù"), ("还是", "hái shì"),
    ("一样", "yī yàng"), ("一起", "yī qǐ"), ("一天", "yī tiān"), ("一般", "yī bān"),
    ("不是", "bù shì"), ("不要", "bù yào"), ("不好", "bù hǎo"), ("不同", "bù tóng"),
    ("一会儿", "yī huì ér"), ("玩儿", "wán ér"), ("女儿", "nǚ ér"), ("花儿", "huā ér"),
    ("小孩儿", "xiǎo hái ér"), ("婴儿", "yīng ér"), ("老鼠", "lǎo shǔ"), ("手表", "shǒu biǎo"),
    ("软件包", "ruǎn jiàn bāo"), ("文件系统", "wén jiàn xì tǒng"), ("系统", "xì tǒng"),
]


def go_singles():
    table = {}
    with open(GO_TABLE, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*0x([0-9A-Fa-f]+):\s*"([^"]*)",', line)
            if m:
                table[int(m.group(1), 16)] = [r for r in m.group(2).split(",") if r]
    return table


def reading_bytes(readings):
    out = bytearray([len(readings)])
    for r in readings:
        b = r.encode("utf-8")
        out += bytes([len(b)]) + b
    return bytes(out)


def main():
    out = sys.argv[1]
    singles = go_singles()
    with open(os.path.join(out, "pinyin_single.bin"), "wb") as f:
        for cp in sorted(singles):
            f.write(struct.pack("<I", cp) + reading_bytes(singles[cp]))
    with open(os.path.join(out, "pinyin_phrases.bin"), "wb") as f:
        for word, text in PHRASES:
            readings = text.split()
            assert len(readings) == len(word), word
            for ch, r in zip(word, readings):
                known = [unicodedata.normalize("NFC", x) for x in singles.get(ord(ch), [])]
                if unicodedata.normalize("NFC", r) not in known:
                    sys.exit(f"{word}: {r} is not a reading of {ch} ({known})")
            key = word.encode("utf-8")
            f.write(struct.pack("<H", len(key)) + key + reading_bytes(readings))


if __name__ == "__main__":
    main()

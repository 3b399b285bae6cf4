#!/usr/bin/python3
"""Full-size Mandarin front-end files for mandarin_g2p_bench, made at start.

usage: mandarin_bench_tables.py OUTDIR

Writes into OUTDIR:
  pinyin_single.bin    go-pinyin's whole single-character table (as the tests'
                       mandarin_pinyin_dict.py writes it);
  pinyin_phrases.bin   every word of two or more characters of python3-jieba's
                       dictionary (dict.txt, about 330,000 words), each character
                       read with its first go-pinyin reading, then the tests'
                       hand-checked phrases: a phrase table of the real one's
                       size and key lengths, not of its readings;
  jieba_hmm_*.bin      python3-jieba's HMM tables (mandarin_jieba_reference.py);
  vocab.txt            the g2pW tokenizer's vocabulary: the four special tokens,
                       then every character of the single table;
  POLYPHONIC_CHARS.txt every character with two or more readings, one line per
                       reading (pinyin stands in for bopomofo: the catalog does
                       not look inside readings);
  labels.txt           the catalog's number of distinct readings.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "nimbrel", "tests", "support"))
import mandarin_jieba_reference  # noqa: E402
import mandarin_pinyin_dict  # noqa: E402

JIEBA_DICT = "/usr/lib/python3/dist-packages/jieba/dict.txt"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    singles = mandarin_pinyin_dict.go_singles()
    reading_bytes = mandarin_pinyin_dict.reading_bytes
    with open(os.path.join(out, "pinyin_single.bin"), "wb") as f:
        for cp in sorted(singles):
            f.write(struct.pack("<I", cp) + reading_bytes(singles[cp]))

    phrases = {}
    with open(JIEBA_DICT, encoding="utf-8") as f:
        for line in f:
            word = line.split(" ", 1)[0]
            if len(word) < 2 or any(not singles.get(ord(c)) for c in word):
                continue
            phrases[word] = [singles[ord(c)][0] for c in word]
    for word, text in mandarin_pinyin_dict.PHRASES:
        phrases[word] = text.split()
    with open(os.path.join(out, "pinyin_phrases.bin"), "wb") as f:
        for word, readings in phrases.items():
            if len(readings) > 255:
                continue
            key = word.encode("utf-8")
            f.write(struct.pack("<H", len(key)) + key + reading_bytes(readings))

    mandarin_jieba_reference.write_tables(out)

    with open(os.path.join(out, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write("[PAD]\n[UNK]\n[CLS]\n[SEP]\n")
        for cp in sorted(singles):
            if 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
                continue
            f.write(chr(cp) + "\n")
    labels = set()
    with open(os.path.join(out, "POLYPHONIC_CHARS.txt"), "w", encoding="utf-8") as f:
        for cp in sorted(singles):
            readings = singles[cp]
            if len(readings) < 2 or 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
                continue
            for r in readings:
                f.write(f"{chr(cp)}\t{r}\n")
                labels.add(r)
    with open(os.path.join(out, "labels.txt"), "w") as f:
        f.write(f"{len(labels)}\n")
    print(f"{len(singles)} singles, {len(phrases)} phrases, {len(labels)} labels")


if __name__ == "__main__":
    main()

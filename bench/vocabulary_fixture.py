#!/usr/bin/env python3
"""Inputs of the vocabulary rescoring benchmark, made from Debian's English
reference manual: a spoken-length transcript, up to 10,000 domain terms (the
manual's rarer words, as written) and a 1,024-piece word-boundary BPE
tokenizer learnt from the same text, laid out as a CTC model folder.

usage: vocabulary_fixture.py <out-dir>
"""
import collections
import gzip
import json
import os
import re
import sys

SOURCE = "/usr/share/debian-reference/debian-reference.{}.txt.gz"
# Terms come from every Latin-script translation too: one language alone has too few rare words.
TERM_LANGUAGES = ["en", "fr", "de", "es", "it", "pt"]
PIECES = 1024
MARK = "\u2581"


def words_of(text):
    return re.findall(r"[^\W\d_](?:(?:[^\W\d_]|['\-])*[^\W\d_])?", text)


def read(language):
    path = SOURCE.format(language)
    if not os.path.exists(path):
        return ""
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        return f.read()


def train_bpe(counts, size):
    # Words as symbol tuples with the boundary mark in front, weighted by frequency.
    corpus = {tuple(MARK + w): c for w, c in counts.items()}
    symbols = sorted({s for word in corpus for s in word})
    vocab = ["<unk>"] + symbols
    merges = []
    while len(vocab) < size:
        pairs = collections.Counter()
        for word, c in corpus.items():
            for a, b in zip(word, word[1:]):
                pairs[(a, b)] += c
        if not pairs:
            break
        (a, b), _ = max(pairs.items(), key=lambda item: (item[1], item[0]))
        merges.append((a, b))
        vocab.append(a + b)
        merged = {}
        for word, c in corpus.items():
            out, i = [], 0
            while i < len(word):
                if i + 1 < len(word) and word[i] == a and word[i + 1] == b:
                    out.append(a + b)
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            merged[tuple(out)] = merged.get(tuple(out), 0) + c
        corpus = merged
    return vocab, merges


def main():
    out = sys.argv[1]
    words = words_of(read("en"))
    lower = collections.Counter(w.lower() for w in words)
    # Learn on the frequent words: enough for realistic pieces, quick to train.
    common = dict(lower.most_common(4000))
    vocab, merges = train_bpe(common, PIECES)
    model_dir = os.path.join(out, "parakeet-ctc-110m-coreml")
    os.makedirs(model_dir, exist_ok=True)
    tokenizer = {
        "model": {"type": "BPE", "vocab": {p: i for i, p in enumerate(vocab)},
                  "merges": [a + " " + b for a, b in merges]},
        "added_tokens": [{"content": "<unk>", "id": 0}],
    }
    with open(os.path.join(model_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    with open(os.path.join(model_dir, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(i): p for i, p in enumerate(vocab)}, f, ensure_ascii=False)
    # Terms: the rarer words as written, five to twenty letters.
    cased = collections.Counter()
    for language in TERM_LANGUAGES:
        cased.update(w for w in words_of(read(language)) if 5 <= len(w) <= 20)
    terms = sorted(cased, key=lambda w: (cased[w], w))[:10000]
    with open(os.path.join(out, "terms.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(terms) + "\n")
    with open(os.path.join(out, "transcript.txt"), "w", encoding="utf-8") as f:
        f.write(" ".join(words[:20000]) + "\n")


if __name__ == "__main__":
    main()

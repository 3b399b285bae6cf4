#!/usr/bin/env python3
"""ARPA back-off language models for the CTC decoding tests, and a reference scorer.

  arpa_fixtures.py write OUT --source TEXT.gz [--sentences N] [--order 2|3] [--layout tabs|spaces]
      Counts words of the first N sentences of a text (gzip or plain) and
      writes an absolute-discounting back-off model of that order.
  arpa_fixtures.py pairs MODEL OUT [--count N] [--seed S]
      Reads MODEL on its own (nothing shared with the writer) and writes
      (word, previous word) pairs with their reference scores, one a line:
      word TAB 1|0 (whether there is a previous word) TAB previous TAB score.
      The first line is "# unigrams U bigrams B".

Scores are natural logs. A bigram found is its own log-probability; otherwise
the previous word's back-off (when it is a unigram) plus the word's unigram
log-probability, or -23.026 for a word the unigrams lack. Nothing else (no
<unk>, no sentence markers, no longer histories) is consulted.
"""

import argparse
import gzip
import math
import random
import re
import sys
from collections import Counter, defaultdict

LN10 = math.log(10.0)
UNK_LOG_PROB = -23.026
BOS, EOS = "<s>", "</s>"
WORD = re.compile(r"[^\W_]+(?:['\-][^\W_]+)*")


def sentences(path, limit):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", errors="replace") as f:
        text = f.read()
    out = []
    for chunk in re.split(r"[.!?;:]\s+|\n\s*\n", text):
        words = WORD.findall(chunk.lower())
        if len(words) >= 3:
            out.append(words)
            if len(out) == limit:
                break
    return out


def discount(counts):
    n1 = sum(1 for c in counts.values() if c == 1)
    n2 = sum(1 for c in counts.values() if c == 2)
    return n1 / (n1 + 2 * n2) if n1 + n2 else 0.5


class Model:
    """Absolute discounting with back-off: every context's distribution over
    the vocabulary (all words but <s>) sums to 1."""

    def __init__(self, corpus, order):
        self.order = order
        uni = Counter()
        grams = [None, None, Counter(), Counter()]
        for words in corpus:
            seq = [BOS] + words + [EOS]
            uni.update(seq[1:])
            for n in range(2, order + 1):
                for i in range(len(seq) - n + 1):
                    grams[n][tuple(seq[i:i + n])] += 1
        total = sum(uni.values())
        self.vocab = sorted(uni)  # what can be predicted
        self.p1 = {w: c / total for w, c in uni.items()}
        self.p = [None, None, {}, {}]       # n-gram -> probability
        self.alpha = [None, {}, {}, None]    # context of n words -> back-off weight
        for n in range(2, order + 1):
            d = discount(grams[n])
            context_total = Counter()
            context_types = Counter()
            for g, c in grams[n].items():
                context_total[g[:-1]] += c
                context_types[g[:-1]] += 1
            seen = defaultdict(list)
            for g, c in grams[n].items():
                self.p[n][g] = (c - d) / context_total[g[:-1]]
                seen[g[:-1]].append(g[-1])
            for h, words in seen.items():
                left = d * context_types[h] / context_total[h]
                lower = sum(self.prob(w, h[1:]) for w in words)
                if 1.0 - lower <= 1e-12:
                    raise SystemExit("context %r predicts the whole vocabulary" % (h,))
                self.alpha[n - 1][h] = left / (1.0 - lower)

    def prob(self, w, h):
        if not h:
            return self.p1.get(w, 0.0)
        g = h + (w,)
        if g in self.p[len(g)]:
            return self.p[len(g)][g]
        return self.alpha[len(h)].get(h, 1.0) * self.prob(w, h[1:])

    def check(self, rng):
        """Full sums over the vocabulary for a sample of contexts."""
        contexts = [()]
        for n in range(1, self.order):
            keys = sorted(self.alpha[n])
            contexts += rng.sample(keys, min(40, len(keys)))
        for h in contexts:
            s = sum(self.prob(w, h) for w in self.vocab)
            if abs(s - 1.0) > 1e-9:
                raise SystemExit("context %r sums to %.12f" % (h, s))

    def write(self, path, layout):
        sep = "\t" if layout == "tabs" else " "
        lg = lambda p: "%.7f" % math.log10(p)
        lines = {1: [], 2: [], 3: []}
        for w in [BOS] + self.vocab:
            lp = "-99" if w == BOS else lg(self.p1[w])
            line = lp + "\t" + w
            if (w,) in self.alpha[1]:
                line += "\t" + lg(self.alpha[1][(w,)])
            lines[1].append(line)
        for n in range(2, self.order + 1):
            for g in sorted(self.p[n]):
                line = lg(self.p[n][g]) + "\t" + sep.join(g)
                if n < self.order and g in self.alpha[n]:
                    line += "\t" + lg(self.alpha[n][g])
                lines[n].append(line)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write("\n\\data\\\n")
            for n in range(1, self.order + 1):
                f.write("ngram %d=%d\n" % (n, len(lines[n])))
            for n in range(1, self.order + 1):
                f.write("\n\\%d-grams:\n" % n)
                f.write("".join(l + "\n" for l in lines[n]))
            f.write("\n\\end\\\n")


def read_arpa(path):
    """Unigrams word -> (logProb, backoff) and bigrams (prev, word) -> logProb, natural logs."""
    unigrams, bigrams, section = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("ngram "):
                continue
            if line == "\\end\\":
                break
            if line.startswith("\\"):
                section = line
                continue
            fields = line.split()
            if section == "\\1-grams:":
                unigrams[fields[1]] = (float(fields[0]) * LN10, float(fields[2]) * LN10 if len(fields) > 2 else 0.0)
            elif section == "\\2-grams:":
                bigrams[(fields[1], fields[2])] = float(fields[0]) * LN10
    return unigrams, bigrams


def score(unigrams, bigrams, word, prev):
    if prev is not None and (prev, word) in bigrams:
        return bigrams[(prev, word)]
    backoff = unigrams[prev][1] if prev is not None and prev in unigrams else 0.0
    return backoff + (unigrams[word][0] if word in unigrams else UNK_LOG_PROB)


def pairs(model, out, count, seed):
    unigrams, bigrams = read_arpa(model)
    rng = random.Random(seed)
    words = sorted(unigrams)
    seen = sorted(bigrams)
    unknown = ["zzq%dx" % i for i in range(50)] + ["\u00e9t\u00e9", "na\u00efve", "\u6771\u4eac"]
    chosen = []
    share = count // 8
    chosen += [(w, p) for p, w in rng.sample(seen, min(3 * share, len(seen)))]
    while len(chosen) < 5 * share:  # unseen bigrams of known words: the back-off path
        p, w = rng.choice(words), rng.choice(words)
        if (p, w) not in bigrams:
            chosen.append((w, p))
    chosen += [(rng.choice(unknown), rng.choice(words)) for _ in range(share // 2)]
    chosen += [(rng.choice(words), rng.choice(unknown)) for _ in range(share // 2)]
    chosen += [(rng.choice(unknown), rng.choice(unknown)) for _ in range(share // 4)]
    chosen += [(rng.choice(words + unknown), None) for _ in range(count - len(chosen))]
    # Every context of the written file sums to 1 under this scorer.
    for p in rng.sample(words, 30):
        total = sum(math.exp(score(unigrams, bigrams, w, p)) for w in words if w != BOS)
        if abs(total - 1.0) > 1e-4:
            raise SystemExit("history %r sums to %.6f" % (p, total))
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("# unigrams %d bigrams %d\n" % (len(unigrams), len(bigrams)))
        for w, p in chosen:
            f.write("%s\t%d\t%s\t%.9g\n" % (w, p is not None, p or "", score(unigrams, bigrams, w, p)))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("out")
    w.add_argument("--source", required=True)
    w.add_argument("--sentences", type=int, default=3000)
    w.add_argument("--order", type=int, choices=(2, 3), default=2)
    w.add_argument("--layout", choices=("tabs", "spaces"), default="tabs")
    p = sub.add_parser("pairs")
    p.add_argument("model")
    p.add_argument("out")
    p.add_argument("--count", type=int, default=4000)
    p.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    if args.command == "write":
        corpus = sentences(args.source, args.sentences)
        if len(corpus) < args.sentences:
            raise SystemExit("only %d sentences in %s" % (len(corpus), args.source))
        model = Model(corpus, args.order)
        model.check(random.Random(1))
        model.write(args.out, args.layout)
    else:
        pairs(args.model, args.out, args.count, args.seed)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Jieba HMM tables and a segmentation reference for the Mandarin front end's tests.

Usage: mandarin_jieba_reference.py OUTDIR

Writes into OUTDIR:
  jieba_hmm_start.bin, jieba_hmm_trans.bin, jieba_hmm_emit.bin
      the finalseg probability tables of Debian's python3-jieba in the
      segmenter's binary formats (little-endian float32; states B, M, E, S);
      a probability the tables lack is written as -3.14e38, which swamps every
      other term just as jieba's own -3.14e100 does;
  runs.txt       the distinct runs of Han characters of the Debian Reference's
                 Chinese pages (/usr/share/debian-reference/*.zh-cn.html),
                 one per line;
  jieba.txt      jieba.finalseg.cut of each run, words separated by one space;
  expected.txt   the same runs cut by the segmenter's own rules (tables read
                 back from the binary files, ties to the first listed
                 predecessor, -3.14e38 for unknown characters);
  causes.txt     for each run where the two disagree: the run, a tab, and the
                 cause: "narrowing" when jieba's own search on its tables
                 narrowed to float32 already gives our cut; "ties" when our
                 search on jieba's own numbers gives our cut, so only the
                 settling of equal scores differs (jieba takes the greater
                 state letter, we the first listed predecessor). A
                 disagreement with neither cause is left out, so the test
                 reports it as unexplained;
  runs_unknown.txt, jieba_unknown.txt, expected_unknown.txt, causes_unknown.txt
                 the same for the first 500 runs with U+4E04, a Han character
                 jieba's tables lack, put in the middle.
"""
import glob
import html
import os
import re
import struct
import sys

import jieba.finalseg as finalseg

STATES = "BMES"  # raw values 0..3: begin, middle, end, single
MISSING = -3.14e38
UNKNOWN = -3.14e38
PREV = {"B": "ES", "M": "MB", "E": "BM", "S": "SE"}  # our tie order: first listed wins
HAN = re.compile("([\u4E00-\u9FD5]+)")


def f32(v):
    # jieba's -3.14e100 stays as it is: it only stands for "impossible".
    if abs(v) > 3.4e38:
        return v
    return struct.unpack("<f", struct.pack("<f", v))[0]


def write_tables(out):
    start = [finalseg.start_P.get(s, MISSING) for s in STATES]
    with open(os.path.join(out, "jieba_hmm_start.bin"), "wb") as f:
        f.write(struct.pack("<4f", *[max(v, MISSING) for v in start]))
    with open(os.path.join(out, "jieba_hmm_trans.bin"), "wb") as f:
        for a in STATES:
            f.write(struct.pack("<4f", *[max(finalseg.trans_P[a].get(b, MISSING), MISSING) for b in STATES]))
    chars = set()
    for s in STATES:
        chars.update(finalseg.emit_P[s].keys())
    with open(os.path.join(out, "jieba_hmm_emit.bin"), "wb") as f:
        for c in sorted(chars, key=ord):
            if len(c) != 1:
                continue
            f.write(struct.pack("<I", ord(c)))
            f.write(struct.pack("<4f", *[finalseg.emit_P[s].get(c, MISSING) for s in STATES]))


def read_tables(out):
    with open(os.path.join(out, "jieba_hmm_start.bin"), "rb") as f:
        start = dict(zip(STATES, struct.unpack("<4f", f.read())))
    with open(os.path.join(out, "jieba_hmm_trans.bin"), "rb") as f:
        values = struct.unpack("<16f", f.read())
        trans = {a: {b: values[4 * i + j] for j, b in enumerate(STATES)} for i, a in enumerate(STATES)}
    emit = {}
    with open(os.path.join(out, "jieba_hmm_emit.bin"), "rb") as f:
        data = f.read()
    for at in range(0, len(data), 20):
        cp, *row = struct.unpack("<I4f", data[at:at + 20])
        emit[chr(cp)] = dict(zip(STATES, row))
    return start, trans, emit


def our_cut(text, start, trans, emit, unknown=UNKNOWN):
    """The segmenter's search: ties go to the first listed predecessor."""
    n = len(text)
    if n <= 1:
        return [text] if n else []
    absent = {s: unknown for s in STATES}
    e = emit.get(text[0], absent)
    V = [{"B": start["B"] + e["B"], "S": start["S"] + e["S"], "M": float("-inf"), "E": float("-inf")}]
    back = [{s: s for s in STATES}]
    for t in range(1, n):
        e = emit.get(text[t], absent)
        row, ptr = {}, {}
        for s in STATES:
            best, choice = float("-inf"), PREV[s][0]
            for p in PREV[s]:
                score = e[s] + (V[t - 1][p] + trans[p][s])
                if score > best:
                    best, choice = score, p
            row[s], ptr[s] = best, choice
        V.append(row)
        back.append(ptr)
    states = ["S" if V[n - 1]["S"] > V[n - 1]["E"] else "E"]
    for k in range(n - 1, 0, -1):
        states.append(back[k][states[-1]])
    states.reverse()
    words, begin = [], 0
    for k, s in enumerate(states):
        if s == "E":
            words.append(text[begin:k + 1])
            begin = k + 1
        elif s == "S":
            words.append(text[k])
            begin = k + 1
    if begin < n:
        words.append(text[begin:])
    return words


def jieba_cut_on(text, start, trans, emit):
    """jieba's own search (its tie rule, its -3.14e100) on the given tables."""
    prob, path = finalseg.viterbi(text, "BMES", start, trans, emit)
    words, begin = [], 0
    for i, s in enumerate(path):
        if s == "B":
            begin = i
        elif s == "E":
            words.append(text[begin:i + 1])
            begin = i + 1
        elif s == "S":
            words.append(text[i])
            begin = i + 1
    if begin < len(text):
        words.append(text[begin:])
    return words


def corpus_runs():
    runs, seen = [], set()
    for path in sorted(glob.glob("/usr/share/debian-reference/*.zh-cn.html")):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = html.unescape(re.sub(r"<[^>]*>", " ", f.read()))
        for run in HAN.findall(text):
            if run not in seen:
                seen.add(run)
                runs.append(run)
    return runs


def write_set(out, suffix, runs, tables, jieba_numbers, narrowed):
    start, trans, emit = tables
    with open(os.path.join(out, "runs%s.txt" % suffix), "w", encoding="utf-8") as r, \
            open(os.path.join(out, "jieba%s.txt" % suffix), "w", encoding="utf-8") as j, \
            open(os.path.join(out, "expected%s.txt" % suffix), "w", encoding="utf-8") as x, \
            open(os.path.join(out, "causes%s.txt" % suffix), "w", encoding="utf-8") as c:
        for run in runs:
            theirs = list(finalseg.cut(run))
            ours = our_cut(run, start, trans, emit)
            r.write(run + "\n")
            j.write(" ".join(theirs) + "\n")
            x.write(" ".join(ours) + "\n")
            if theirs == ours:
                continue
            if jieba_cut_on(run, *narrowed) == ours:
                c.write(run + "\tnarrowing\n")
            elif our_cut(run, *jieba_numbers, unknown=finalseg.MIN_FLOAT) == ours:
                c.write(run + "\tties\n")


def main():
    out = sys.argv[1]
    write_tables(out)
    tables = read_tables(out)
    # jieba's own numbers in our layout (absent values as its -3.14e100), for the attribution.
    j_emit = {}
    for s in STATES:
        for ch in finalseg.emit_P[s]:
            j_emit[ch] = {t: finalseg.emit_P[t].get(ch, finalseg.MIN_FLOAT) for t in STATES}
    j_trans = {a: {b: finalseg.trans_P[a].get(b, finalseg.MIN_FLOAT) for b in STATES} for a in STATES}
    jieba_numbers = (dict(finalseg.start_P), j_trans, j_emit)
    # jieba's dictionaries per state, narrowed to float32.
    narrowed = ({s: f32(v) for s, v in finalseg.start_P.items()},
                {a: {b: f32(v) for b, v in row.items()} for a, row in finalseg.trans_P.items()},
                {s: {c: f32(v) for c, v in row.items()} for s, row in finalseg.emit_P.items()})
    runs = corpus_runs()
    write_set(out, "", runs, tables, jieba_numbers, narrowed)
    # The same runs with a Han character that jieba's tables lack (U+4E04) in the middle:
    # from there on every score is swamped and the two tie rules decide.
    unknown = [r[:len(r) // 2] + "\u4e04" + r[len(r) // 2:] for r in runs[:500]]
    write_set(out, "_unknown", unknown, tables, jieba_numbers, narrowed)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reference speaker-cache update for the Nemotron 3 state updater tests.

  nemotron3_state_reference.py DIR

DIR holds params.json (the configuration sizes and rates, the state lengths,
chunkEncLength, lc, rc) and little-endian float32 files spkcache.f32,
spkcachePreds.f32, fifo.f32, fifoPreds.f32, chunkEmbeddings.f32,
predictions.f32 and highRes.f32. Writes out_<same names>.f32 for the four
state arrays, out_probabilities.f32 and out.json (lengths, compressed flag,
frameCount).

Written with NumPy on its own terms (stable argsorts, whole-array maths in
float32, logarithms taken in float64 and rounded) so that it shares nothing
with the C++ code but the rules.
"""

import json
import sys

import numpy as np

N, D, U, MAX_INDEX = 8, 512, 8, 99999
F32 = np.float32
LN2 = F32(0.6931472)


def load(folder, name, width):
    return np.fromfile(f"{folder}/{name}.f32", dtype="<f4").reshape(-1, width)


def log32(values):
    return np.log(values.astype(np.float64)).astype(F32)


def boost_top_k(scores, k, factor):
    frames = scores.shape[0]
    if k <= 0 or frames == 0:
        return
    k = min(k, frames)
    for s in range(N):
        finite = np.nonzero(scores[:, s] != -np.inf)[0]
        best = finite[np.argsort(-scores[finite, s], kind="stable")][:k]
        scores[best, s] += F32(factor) * LN2


def compress(p, emb, preds, silence):
    cap, sil = p["spkcacheLen"], p["spkcacheSilFramesPerSpk"]
    frames = emb.shape[0]
    q = cap // N - sil
    strong = int(F32(p["strongBoostRate"]) * F32(q))
    weak = int(F32(p["weakBoostRate"]) * F32(q))
    min_pos = int(F32(p["minPosScoresRate"]) * F32(q))

    thr = F32(p["predScoreThreshold"])
    ln_a = log32(np.maximum(preds, thr))
    ln_b = log32(np.maximum(F32(1) - preds, thr))
    total = np.zeros(frames, dtype=F32)
    for s in range(N):
        total = total + ln_b[:, s]
    scores = (total[:, None] + (ln_a - ln_b)) + LN2

    active = preds > F32(0.5)
    positives = (active & (scores > 0)).sum(axis=0)
    weak_scores = active & (scores <= 0) & (positives[None, :] >= min_pos)
    scores[~active | weak_scores] = -np.inf

    latest = F32(p["scoresBoostLatest"])
    if latest > 0 and frames > cap:
        tail = scores[cap:]
        tail[tail != -np.inf] += latest
    boost_top_k(scores, strong, 2.0)
    boost_top_k(scores, weak, 1.0)

    extended = np.vstack([scores, np.full((sil, N), np.inf, dtype=F32)])
    total_frames = extended.shape[0]
    flat = extended.T.reshape(-1)  # slot-major: s * F' + f
    chosen = np.argsort(-flat, kind="stable")[:cap]
    entries = [int(i) if flat[i] != -np.inf else MAX_INDEX for i in chosen]
    entries += [MAX_INDEX] * (cap - len(entries))
    entries.sort()

    new_emb = np.zeros((cap, D), dtype=F32)
    new_preds = np.zeros((cap, N), dtype=F32)
    for j, index in enumerate(entries):
        frame = 0 if index == MAX_INDEX else index % total_frames
        if index == MAX_INDEX or frame >= total_frames - sil:
            new_emb[j] = silence[:D]
        else:
            new_emb[j] = emb[frame]
            new_preds[j] = preds[frame]
    return new_emb, new_preds


def main(folder):
    with open(f"{folder}/params.json") as f:
        p = json.load(f)
    cap, fifo_cap = p["spkcacheLen"], p["fifoLen"]
    spkcache, spkcache_preds = load(folder, "spkcache", D), load(folder, "spkcachePreds", N)
    fifo = load(folder, "fifo", D)
    chunk = load(folder, "chunkEmbeddings", D)
    preds = load(folder, "predictions", N)
    high_res = np.fromfile(f"{folder}/highRes.f32", dtype="<f4")
    silence = np.fromfile(f"{folder}/silence.f32", dtype="<f4")
    l, b, lc, rc = p["spkcacheLength"], p["fifoLength"], p["lc"], p["rc"]
    chunk_frames = p["chunkLen"] + p["chunkLeftContext"] + p["chunkRightContext"]

    v = max(min(p["chunkEncLength"] - lc, chunk_frames - lc - rc), 0)
    start = l + b + lc
    probabilities = high_res[U * N * start: U * N * (start + v)]

    fifo_emb = np.vstack([fifo[:b], chunk[lc:lc + v]])
    fifo_preds = np.vstack([preds[l:l + b], preds[start:start + v]])
    k = b + v
    if v == 0:
        pop = b
    elif k <= fifo_cap:
        pop = 0
    else:
        pop = min(max(k - fifo_cap, p["spkcacheUpdatePeriod"]), k)
    new_fifo = np.zeros((fifo_cap, D), dtype=F32)
    new_fifo_preds = np.zeros((fifo_cap, N), dtype=F32)
    new_fifo[:k - pop] = fifo_emb[pop:]
    new_fifo_preds[:k - pop] = fifo_preds[pop:]

    compressed = p["spkcacheCompressed"]
    length = l
    w = l + pop
    if w > cap:
        known = spkcache_preds[:l] if compressed else preds[:l]
        spkcache, spkcache_preds = compress(p, np.vstack([spkcache[:l], fifo_emb[:pop]]),
                                            np.vstack([known, fifo_preds[:pop]]), silence)
        length, compressed = cap, True
    elif pop > 0:
        spkcache[l:w] = fifo_emb[:pop]
        spkcache_preds[l:w] = fifo_preds[:pop]
        length = w

    for name, values in (("spkcache", spkcache), ("spkcachePreds", spkcache_preds), ("fifo", new_fifo),
                         ("fifoPreds", new_fifo_preds), ("probabilities", probabilities)):
        values.astype("<f4").tofile(f"{folder}/out_{name}.f32")
    with open(f"{folder}/out.json", "w") as f:
        json.dump({"spkcacheLength": length, "spkcacheCompressed": compressed, "fifoLength": k - pop,
                   "frameCount": v * U}, f)


if __name__ == "__main__":
    main(sys.argv[1])

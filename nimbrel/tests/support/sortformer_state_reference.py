#!/usr/bin/env python3
"""Reference state update for the Sortformer state updater tests.

  sortformer_state_reference.py DIR

DIR holds params.json (numSpeakers, preEncoderDims, the configuration's sizes
and rates, the state's lengths and silenceFrameCount, which prediction
arrays are present, leftContext, rightContext) and little-endian float32
files spkcache.f32, spkcachePreds.f32 (when present), fifo.f32,
fifoPreds.f32 (when present), meanSilence.f32, chunk.f32 and preds.f32.
Writes out_spkcache.f32, out_spkcachePreds.f32 (when present), out_fifo.f32,
out_fifoPreds.f32, out_meanSilence.f32, out_confirmed.f32, out_tentative.f32
and out.json (lengths, silenceFrameCount, presence flags).

Written with NumPy on its own terms (stable sorts over whole arrays, float32
arithmetic, logarithms in float64 rounded to float32) so that it shares
nothing with the C++ code but the rules.
"""

import json
import sys

import numpy as np

F32 = np.float32
LN2 = F32(0.6931472)
TWO_LN2 = F32(1.3862944)


def load(folder, name):
    return np.fromfile(f"{folder}/{name}.f32", dtype="<f4")


def trunc_clamped(value):
    value = F32(value)
    if np.isnan(value):
        return 0
    return int(np.clip(value, F32(-1e9), F32(1e9)))


def log_scores(preds, thr):
    a = np.log(np.maximum(preds, thr).astype(np.float64)).astype(F32)
    b = np.log1p(-np.minimum(np.maximum(preds, F32(0)), F32(1) - thr).astype(np.float64)).astype(F32)
    total = np.zeros(preds.shape[0], dtype=F32)
    for s in range(preds.shape[1]):
        total = total + b[:, s]
    return ((a - b) + LN2) + total[:, None]


def boost(scores, k, bonus):
    for s in range(scores.shape[1]):
        usable = np.nonzero(scores[:, s] != -np.inf)[0]
        best = usable[np.argsort(-scores[usable, s], kind="stable")][:k]
        scores[best, s] += bonus


def compress(p, cache, cache_preds, silence):
    n = cache_preds.shape[1]
    frames = cache_preds.shape[0]
    cap, sil = p["spkcacheLen"], p["spkcacheSilFramesPerSpk"]
    budget = F32(cap // n - sil)
    strong = trunc_clamped(F32(p["strongBoostRate"]) * budget)
    weak = trunc_clamped(F32(p["weakBoostRate"]) * budget)
    min_pos = trunc_clamped(F32(p["minPosScoresRate"]) * budget)

    scores = log_scores(cache_preds, F32(p["predScoreThreshold"]))
    speaking = cache_preds > F32(0.5)
    positives = (speaking & (scores > 0)).sum(axis=0)
    drop = ~speaking | (~(scores > 0) & (positives >= min_pos)[None, :])
    scores[drop] = -np.inf
    scores[cap:] += F32(p["scoresBoostLatest"])
    if strong > 0:
        boost(scores, min(frames, strong), TWO_LN2)
    if weak > 0:
        boost(scores, min(frames, weak), LN2)

    scores = np.vstack([scores, np.full((sil, n), np.inf, dtype=F32)])
    total = frames + sil
    flat = scores.T.reshape(-1)  # slot-major: s * total + f
    kept = np.argsort(-flat, kind="stable")[:cap]
    marker = p["maxIndex"]
    indices = sorted([int(i) if flat[i] != -np.inf else marker for i in kept] + [marker] * (cap - len(kept)))

    new_cache = np.zeros((cap, cache.shape[1]), dtype=F32)
    new_preds = np.zeros((cap, n), dtype=F32)
    for j, index in enumerate(indices):
        frame = index % total
        if index == marker or frame >= total - sil:
            new_cache[j] = silence
        else:
            new_cache[j] = cache[frame]
            new_preds[j] = cache_preds[frame]
    return new_cache, new_preds


def main(folder):
    with open(f"{folder}/params.json") as f:
        p = json.load(f)
    n, d = p["numSpeakers"], p["preEncoderDims"]
    s0, f0 = p["spkcacheLength"], p["fifoLength"]
    lc, rc = p["leftContext"], p["rightContext"]
    cache = load(folder, "spkcache").reshape(-1, d)
    cache_preds = load(folder, "spkcachePreds").reshape(-1, n) if p["hasSpkcachePreds"] else None
    fifo = load(folder, "fifo").reshape(-1, d)
    fifo_preds = load(folder, "fifoPreds").reshape(-1, n) if p["hasFifoPreds"] else np.zeros((0, n), F32)
    silence = load(folder, "meanSilence")
    silence_count = p["silenceFrameCount"]
    chunk = load(folder, "chunk").reshape(-1, d)
    preds = load(folder, "preds").reshape(-1, n)

    if f0 > 0:
        fifo_preds = preds[s0:s0 + f0]
    c = chunk.shape[0] - lc - rc
    start = s0 + f0 + lc
    confirmed, tentative = preds[start:start + c], preds[start + c:start + c + rc]
    fifo = np.vstack([fifo, chunk[lc:lc + c]])
    fifo_preds = np.vstack([fifo_preds, confirmed])

    if fifo.shape[0] > p["fifoLen"]:
        pop = min(fifo.shape[0], max(fifo.shape[0] - p["fifoLen"], p["spkcacheUpdatePeriod"]))
        pop_embs, pop_preds = fifo[:pop], fifo_preds[:pop]
        for i in range(pop):
            if pop_preds[i].sum(dtype=F32) < F32(p["silenceThreshold"]):
                k = F32(silence_count)
                silence = ((silence * k + pop_embs[i]) / (k + F32(1))).astype(F32)
                silence_count += 1
        fifo, fifo_preds = fifo[pop:], fifo_preds[pop:]
        cache = np.vstack([cache, pop_embs])
        if cache_preds is not None:
            cache_preds = np.vstack([cache_preds, pop_preds])
        if cache.shape[0] > p["spkcacheLen"]:
            if cache_preds is None:
                cache_preds = np.vstack([preds[:s0], pop_preds])
            cache, cache_preds = compress(p, cache, cache_preds, silence)

    outputs = {"spkcache": cache, "fifo": fifo, "fifoPreds": fifo_preds, "meanSilence": silence,
               "confirmed": confirmed, "tentative": tentative}
    if cache_preds is not None:
        outputs["spkcachePreds"] = cache_preds
    for name, values in outputs.items():
        np.ascontiguousarray(values, dtype="<f4").tofile(f"{folder}/out_{name}.f32")
    with open(f"{folder}/out.json", "w") as f:
        json.dump({"spkcacheLength": int(cache.shape[0]), "fifoLength": int(fifo.shape[0]),
                   "silenceFrameCount": silence_count, "hasSpkcachePreds": cache_preds is not None}, f)


if __name__ == "__main__":
    main(sys.argv[1])

"""Reference frame labels, segments and centroid choices of the offline
reconstruction on random inputs, written as JSON to the path given as the one
argument. Times are multiples of binary fractions, so the C++ side sees the
same grid positions.

The reading: every window frame lands on global frame round(offset / d + v)
(halves away from zero); a cluster's value in a frame is the largest weight of
the local speakers mapped to it; the speaker count is the mean active-speaker
sum rounded half to even, clamped to [0, min(speakers, clusters)]; a frame
takes at most that many clusters among those with a positive activation sum,
largest sum first, lower index on ties. Segments are per-cluster runs of
frames with quality the mean averaged activation."""

import json
import sys

import numpy as np
from scipy.spatial.distance import cdist


def reconstruction_case(rng):
    d = float(rng.choice([0.0625, 0.25, 0.5]))
    chunks = int(rng.integers(1, 6))
    frames = int(rng.integers(4, 25))
    speakers = 3
    K = int(rng.integers(1, 5))
    offsets = [float(rng.integers(0, 2 * frames) * d / 2) for _ in range(chunks)]
    weights = np.where(rng.random((chunks, frames, speakers)) < 0.45,
                       rng.choice([1.0, 0.5, 0.25], size=(chunks, frames, speakers)), 0.0)
    maps = rng.integers(-2, K, size=(chunks, speakers))
    listed = int(rng.integers(chunks - 1, chunks + 1)) if chunks > 1 else chunks
    centroids = rng.normal(size=(K, 4))

    end = max(offsets) + frames * d
    G = max(1, int(np.ceil(end / d)))
    sums = np.zeros((G, K))
    votes = np.zeros((G, K))
    active = np.zeros(G)
    coverage = np.zeros(G)
    for j in range(chunks):
        cmap = maps[j] if j < listed else np.full(speakers, -2)
        for v in range(frames):
            x = (offsets[j] + v * d) / d
            g = int(min(max(np.floor(x + 0.5), 0), G - 1))
            row = np.zeros(K)
            for k in range(speakers):
                c = cmap[k]
                if 0 <= c < K:
                    row[c] = max(row[c], weights[j, v, k])
            active[g] += weights[j, v].sum()
            coverage[g] += 1
            sums[g] += row
            votes[g] += row > 0
    averaged = np.divide(sums, votes, out=np.zeros_like(sums), where=votes != 0)
    labels = np.zeros((G, K), dtype=bool)
    for g in range(G):
        if coverage[g] <= 0:
            continue
        s = int(np.clip(np.round(active[g] / coverage[g]), 0, min(speakers, K)))
        voted = [c for c in np.argsort(-sums[g], kind="stable") if sums[g, c] > 0]
        for c in voted[:s]:
            labels[g, c] = True

    segments = []
    for c in range(K):
        g = 0
        while g < G:
            if not labels[g, c]:
                g += 1
                continue
            start = g
            while g < G and labels[g, c]:
                g += 1
            quality = float(np.clip(averaged[start:g, c].mean(), 0, 1))
            segments.append({"speaker": f"S{c + 1}", "start": start * d, "end": g * d, "quality": quality})
    segments.sort(key=lambda s: (s["start"], s["speaker"]))
    return {
        "frameDuration": d, "numFrames": frames, "numSpeakers": speakers, "offsets": offsets,
        "weights": weights.tolist(), "hardClusters": maps[:listed].tolist(), "centroids": centroids.tolist(),
        "segments": segments,
    }


def assignment_case(rng):
    dim = int(rng.integers(2, 8))
    centroids = rng.normal(size=(int(rng.integers(1, 6)), dim))
    embedding = rng.normal(size=dim)
    cosines = 1.0 - cdist(embedding[None, :], centroids, metric="cosine")[0]
    return {"embedding": embedding.tolist(), "centroids": centroids.tolist(),
            "clusterIndex": int(np.argmax(cosines)), "cosines": cosines.tolist()}


def main():
    rng = np.random.default_rng(20240607)
    out = {
        "reconstruction": [reconstruction_case(rng) for _ in range(60)],
        "assignment": [assignment_case(rng) for _ in range(40)],
    }
    with open(sys.argv[1], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()

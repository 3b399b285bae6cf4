#!/usr/bin/env python3
"""Reference seeded k-means for the k-means tests.

  kmeans_reference.py OUT.json

A plain NumPy reading of the clustering rules: the 64-bit linear
congruential generator (Python integers modulo 2**64), the multiply-and-reject
bounded draw, the Fisher-Yates shuffle from the front, assignment to the
nearest centroid (first index on ties), means of the members, and an empty
cluster reseeded with one draw. Writes the embeddings of every case with the
labels and centroids this reading produces, and how many empty clusters were
reseeded, and a few bounded draws with the generator's final state.
"""

import json
import sys

import numpy as np

MASK = (1 << 64) - 1


class Rng:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return self.state

    def below(self, bound):
        m = self.next() * bound
        if (m & MASK) < bound:
            t = ((1 << 64) - bound) % bound
            while (m & MASK) < t:
                m = self.next() * bound
        return m >> 64


def kmeans(embeddings, k, max_iter, seed):
    n = len(embeddings)
    x = np.array(embeddings, dtype=np.float64)
    rng = Rng(seed)
    norms = np.sqrt((x * x).sum(axis=1))
    big = norms > 1e-10
    x[big] = x[big] / norms[big][:, None]

    order = list(range(n))
    for i in range(n - 1):
        r = rng.below(n - i)
        order[i], order[i + r] = order[i + r], order[i]
    centroids = x[order[:k]].copy()

    reseeds = 0
    previous = np.zeros(n, dtype=np.int64)
    for _ in range(max_iter):
        distances = ((x[:, None, :] - centroids[None, :, :]) ** 2).sum(axis=2)
        labels = np.argmin(distances, axis=1)
        if np.array_equal(labels, previous):
            return labels, centroids, reseeds
        updated = np.empty_like(centroids)
        for c in range(k):
            members = x[labels == c]
            if len(members) == 0:
                updated[c] = x[rng.below(n)]
                reseeds += 1
            else:
                updated[c] = members.sum(axis=0) / len(members)
        centroids = updated
        previous = labels
    return previous, centroids, reseeds


def inertia(embeddings, labels, centroids):
    x = np.array(embeddings, dtype=np.float64)
    norms = np.sqrt((x * x).sum(axis=1))
    big = norms > 1e-10
    x[big] = x[big] / norms[big][:, None]
    return float(((x - centroids[labels]) ** 2).sum())


def blobs(rng, n, d, k, spread):
    centres = rng.normal(size=(k, d))
    picks = rng.integers(0, k, size=n)
    return (centres[picks] + spread * rng.normal(size=(n, d))).tolist()


def main():
    rng = np.random.default_rng(38121)
    cases = []

    def add(name, embeddings, k, max_iter, seed, n_init=None):
        if n_init is None:
            labels, centroids, reseeds = kmeans(embeddings, k, max_iter, seed)
        else:
            best = None
            for i in range(n_init):
                run = kmeans(embeddings, k, max_iter, (seed + i) & MASK)
                score = inertia(embeddings, run[0], run[1])
                if best is None or score < best[0]:
                    best = (score, run)
            labels, centroids, reseeds = best[1]
        cases.append({"name": name, "embeddings": embeddings, "k": k, "maxIterations": max_iter, "seed": seed,
                      "nInit": n_init, "clusters": labels.tolist(), "centroids": centroids.tolist(),
                      "reseeds": reseeds})

    add("blobs", blobs(rng, 40, 8, 3, 0.4), 3, 100, 7)
    add("wide noisy", blobs(rng, 60, 256, 5, 2.0), 5, 100, 0)
    add("overlapping blobs", blobs(rng, 50, 4, 4, 1.5), 4, 100, 123456789)
    add("seed near wrap", blobs(rng, 30, 6, 3, 0.8), 3, 100, MASK - 2)
    add("two iterations", blobs(rng, 50, 4, 4, 1.5), 4, 2, 5)
    add("no iterations", blobs(rng, 20, 3, 2, 0.5), 2, 0, 9)
    with_zero = blobs(rng, 15, 4, 2, 0.3)
    with_zero[4] = [0.0] * 4
    add("zero vector", with_zero, 2, 100, 11)

    # Many copies of one point: two centroids start on the same point, so
    # the later one gets no members and is reseeded. Pick the first seed that does.
    copies = [[1.0, 2.0, 0.5]] * 12 + blobs(rng, 6, 3, 2, 0.5)
    for seed in range(200):
        if kmeans(copies, 4, 100, seed)[2] > 0:
            add("empty cluster", copies, 4, 100, seed)
            break

    add("best of ten", blobs(rng, 45, 5, 4, 1.2), 4, 100, 0, n_init=10)

    # Runs seeded base, base + 1, base + 2 where only the last finds the
    # smallest inertia, and the next seed would give another result.
    data = blobs(rng, 24, 3, 4, 1.0)
    for base in range(300):
        runs = [kmeans(data, 4, 100, base + i) for i in range(4)]
        scores = [inertia(data, r[0], r[1]) for r in runs]
        if scores[2] < min(scores[0], scores[1]) and scores[3] != scores[2]:
            add("best run last", data, 4, 100, base, n_init=3)
            break

    # Two runs with the same inertia but clusters numbered differently: the earlier one wins.
    data = blobs(rng, 12, 2, 2, 0.3)
    for base in range(300):
        runs = [kmeans(data, 2, 100, base + i) for i in range(2)]
        scores = [inertia(data, r[0], r[1]) for r in runs]
        if scores[0] == scores[1] and runs[0][0].tolist() != runs[1][0].tolist():
            add("tie keeps the earlier run", data, 2, 100, base, n_init=2)
            break
    add("best of ten, wrapping seeds", blobs(rng, 35, 5, 3, 1.0), 3, 100, MASK - 4, n_init=10)

    # Bounded draws, among them bounds just above 2**63 where about half the
    # products are rejected.
    draws = []
    for seed, bound in [(0, 1), (1, 2), (42, 3), (42, 1000), (7, (1 << 63) + 1), (7, MASK), (99, 3 << 62), (5, 6)]:
        generator = Rng(seed)
        draws.append({"seed": seed, "bound": bound, "values": [generator.below(bound) for _ in range(8)],
                      "state": generator.state})

    with open(sys.argv[1], "w") as f:
        json.dump({"cases": cases, "draws": draws}, f)


if __name__ == "__main__":
    main()

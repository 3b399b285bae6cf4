#!/usr/bin/python3
"""Trains the French-against-English probe on the Whisper encoder's pooled
states (bench/encoder_language_probe's output) by L2-regularised logistic
regression, and evaluates it on another part.
  train-language-probe.py train.feat[,more.feat] [--eval heldout.feat] [--write weights.cpp]
Feature lines: label, path, noise dB (99 clean), seconds, speech-to-noise dB,
foreign tag, then the pooled states. Weights fold the standardisation in."""
import argparse
import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("train")
ap.add_argument("--eval")
ap.add_argument("--write")
ap.add_argument("--l2", type=float, default=1.0)
ap.add_argument("--real-weight", type=float, default=3.0)
args = ap.parse_args()


def load(paths):
    labels, meta, feats = [], [], []
    for path in paths.split(","):
        with open(path) as f:
            for line in f:
                p = line.rstrip("\n").split("\t")
                labels.append(1.0 if p[0] == "fr" else 0.0)
                meta.append((p[1], float(p[2]), float(p[3]), float(p[4]), float(p[5])))
                feats.append(np.array(p[6:], dtype=np.float64))
    return np.array(labels), meta, np.vstack(feats)


def fit(x, y, w, l2):
    mean, scale = x.mean(0), x.std(0) + 1e-6
    z = np.hstack([(x - mean) / scale, np.ones((len(x), 1))])
    beta = np.zeros(z.shape[1])
    reg = np.full(z.shape[1], l2)
    reg[-1] = 0
    for _ in range(30):  # Newton steps
        p = 1 / (1 + np.exp(-z @ beta))
        g = z.T @ (w * (p - y)) + reg * beta
        h = (z * (w * p * (1 - p))[:, None]).T @ z + np.diag(reg)
        step = np.linalg.solve(h, g)
        beta -= step
        if np.abs(step).max() < 1e-6:
            break
    coef = beta[:-1] / scale
    return coef, beta[-1] - coef @ mean


y, meta, x = load(args.train)
real = np.array([not m[0].startswith("/tmp/") and "language-probe" not in m[0] for m in meta])
weight = np.where(real, args.real_weight, 1.0)
# Each language weighs the same.
for label in (0.0, 1.0):
    sel = y == label
    weight[sel] *= len(y) / (2 * weight[sel].sum())
coef, bias = fit(x, y, weight, args.l2)
print(f"trained on {len(y)} ({int(real.sum())} real), l2 {args.l2}")

if args.eval:
    ey, emeta, ex = load(args.eval)
    score = ex @ coef + bias
    clean_len = {m[0]: m[2] for m in emeta if m[1] >= 99}
    bands = [(0, 0.6), (0.6, 1.2), (1.2, 1e9)]
    for noise in (99.0, 10.0, 5.0):
        for th in (-2, -1, 0, 1, 2, 3):
            row = []
            for lo, hi in bands:
                sel = np.array([m[1] == noise and lo <= clean_len[m[0]] < hi for m in emeta])
                fr, en = sel & (ey == 1), sel & (ey == 0)
                row.append(f"fr->en {int((score[fr] <= th).sum())}/{int(fr.sum())} en lost {int((score[en] > th).sum())}/{int(en.sum())}")
            print(f"noise {noise:4.0f} th {th:+d}: " + " | ".join(row))

if args.write:
    with open(args.write, "w") as f:
        f.write(f"{bias!r}\n" + "\n".join(repr(float(c)) for c in coef) + "\n")

#!/usr/bin/python3
"""Trains a French-against-English probe on the Whisper encoder's pooled
states (bench/encoder_language_probe's output) by L2-regularised logistic
regression; prints its accuracy per recording source with that source left
out of training, and, on another part, French shown as English and English
lost per length band and noise, alone and beside the foreign-speech tag
(either over its limit, or both the probe and the tag within a bar of it).
  train-language-probe.py train.feat[,more.feat] [--eval heldout.feat] [--blocks ss,sd] [--write weights.txt]
Feature lines: label, path, noise dB (99 clean), seconds, speech-to-noise dB,
foreign tag, then five blocks of one value per encoder channel: mean (m) and
standard deviation (s) over the audio's frames, mean (sm) and standard
deviation (ss) over its speech frames, and the standard deviation of the
change between neighbouring speech frames (sd). Written weights fold the
standardisation in: bias, then one weight per feature."""
import argparse
import os
import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("train")
ap.add_argument("--eval")
ap.add_argument("--write")
ap.add_argument("--l2", type=float, default=1.0)
ap.add_argument("--real-weight", type=float, default=3.0)
ap.add_argument("--blocks", default="ss,sd")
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


CHANNELS = 384  # tiny.en
BLOCKS = {name: slice(i * CHANNELS, (i + 1) * CHANNELS) for i, name in enumerate(("m", "s", "sm", "ss", "sd"))}


def features(x):
    return np.hstack([x[:, BLOCKS[name]] for name in args.blocks.split(",")])


def source(path):
    # Recordings are named <source>__<name>; synthetic ones sit in <lang>/.
    name = os.path.basename(path)
    return name.split("__")[0].replace("-digits", "") if "__" in name else "espeak-ng"


def train(x, y, sources):
    weight = np.where(sources == "espeak-ng", 1.0, args.real_weight)
    # Each language weighs the same.
    for label in (0.0, 1.0):
        sel = y == label
        weight[sel] *= len(y) / (2 * weight[sel].sum())
    return fit(features(x), y, weight, args.l2)


def foreign_limit(seconds, snr):
    # WhisperDecision::foreignSpeechLimitFor
    base = -8.0 if seconds < 1.2 else -10.5
    return base + 4.0 * min(max((20.0 - snr) / 15.0, 0.0), 1.0)


y, meta, x = load(args.train)
langs = np.array(["fr" if v else "en" for v in y])
sources = np.array([source(m[0]) for m in meta])
print(f"trained on {len(y)} lines, blocks {args.blocks}, l2 {args.l2}")
for s in sorted(set(zip(langs, sources))):
    if s[1] == "espeak-ng":
        continue
    out = (langs == s[0]) & (sources == s[1])
    coef, bias = train(x[~out], y[~out], sources[~out])
    print(f"  {s[0]} {s[1]} left out: {np.mean((features(x[out]) @ coef + bias > 0) == (y[out] == 1)):.2f} right")
coef, bias = train(x, y, sources)

if args.eval:
    ey, emeta, ex = load(args.eval)
    score = features(ex) @ coef + bias
    tag_score = np.array([m[4] for m in emeta])
    limit = np.array([foreign_limit(m[2], m[3]) for m in emeta])
    tag = tag_score > limit
    clean_len = {m[0]: m[2] for m in emeta if m[1] >= 99}
    bands = [(0, 0.6, "under 0.6 s"), (0.6, 1.2, "0.6-1.2 s"), (1.2, 1e9, "1.2 s+")]
    print("French shown as English / English lost, per band (held-out); tag: foreign-speech tag over its limit")
    for noise in (99.0, 10.0, 5.0):
        hows = ("probe", "tag or probe", "tag or both -3", "tag or both -4.5")
        for rule in ["tag"] + [f"{how} {th:+.1f}" for how in hows for th in (0.0, 2.0, 4.0, 6.0)]:
            how, _, th = rule.rpartition(" ") if rule != "tag" else ("tag", "", "0")
            th = float(th)
            if how == "tag":
                said = tag
            elif how == "probe":
                said = score > th
            elif how == "tag or probe":
                said = tag | (score > th)
            else:  # both: the tag within `bar` of its limit and the probe agree
                bar = float(how.split()[-1])
                said = tag | ((tag_score > limit + bar) & (score > th))
            row = []
            for lo, hi, name in bands:
                sel = np.array([m[1] == noise and lo <= clean_len.get(m[0], m[2]) < hi for m in emeta])
                fr, en = sel & (ey == 1), sel & (ey == 0)
                row.append(f"{name}: {int((~said[fr]).sum())}/{int(fr.sum())}, {int(said[en].sum())}/{int(en.sum())}")
            print(f"  {'clean' if noise >= 99 else f'{noise:.0f} dB'} {rule:22s} " + " | ".join(row))

if args.write:
    with open(args.write, "w") as f:
        f.write(f"{bias!r}\n" + "\n".join(repr(float(c)) for c in coef) + "\n")

#!/usr/bin/python3
"""The Cohere front end's normalised log-mel, computed in double precision
with NumPy/SciPy from its definition: pre-emphasis from the input samples,
zero centre padding of nFFT/2, a symmetric Hann window of winLength centred
in the nFFT frame, |rfft|^power, Slaney mel filters (area-normalised), the
natural log of guard + energy, each band normalised over the valid frames
(sample standard deviation, epsilon added after the root), tail frames 0.

usage: cohere_mel_reference.py <input.f32> <output.f32> rate= win= hop= mels= fmin= fmax= preemph= power= guard= eps=
Writes mels x frames float32 values, band-major, native byte order.
"""
import sys

import numpy as np
from scipy.signal import get_window


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    return np.where(f < 1000.0, f * 3.0 / 200.0, 15.0 + np.log(np.maximum(f, 1e-30) / 1000.0) / (np.log(6.4) / 27.0))


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m < 15.0, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15.0) * np.log(6.4) / 27.0))


def filterbank(rate, n_fft, mels, fmin, fmax):
    freqs = np.arange(n_fft // 2 + 1) * rate / n_fft
    edges = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), mels + 2))
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    up = (freqs[None, :] - lower) / np.maximum(centre - lower, 1e-10)
    down = (upper - freqs[None, :]) / np.maximum(upper - centre, 1e-10)
    weights = np.where((freqs >= lower) & (freqs <= upper), np.where(freqs <= centre, up, down), 0.0)
    return weights * (2.0 / np.maximum(upper - lower, 1e-10))


def main(argv):
    source, target = argv[1], argv[2]
    opts = dict(a.split("=", 1) for a in argv[3:])
    rate, win, hop, mels = (int(opts[k]) for k in ("rate", "win", "hop", "mels"))
    fmin, fmax, preemph, power, guard, eps = (float(opts[k]) for k in ("fmin", "fmax", "preemph", "power", "guard", "eps"))
    x = np.fromfile(source, dtype=np.float32).astype(np.float64)
    n = len(x)
    n_fft = 1 << max(0, int(np.ceil(np.log2(win))))
    y = x.copy()
    if preemph != 0 and n >= 2:
        y[1:] = x[1:] - preemph * x[:-1]
    half = n_fft // 2
    padded = np.concatenate([np.zeros(half), y, np.zeros(half)])
    frames = (n + 2 * half - n_fft) // hop + 1
    valid = n // hop
    window = np.zeros(n_fft)
    start = (n_fft - win) // 2
    window[start:start + win] = get_window("hann", win, fftbins=False)
    index = np.arange(frames)[:, None] * hop + np.arange(n_fft)[None, :]
    spectrum = np.abs(np.fft.rfft(padded[index] * window[None, :], axis=1)) ** power
    mel = np.log(guard + spectrum @ filterbank(rate, n_fft, mels, fmin, fmax).T).T
    out = np.zeros((mels, frames))
    if valid > 1:
        part = mel[:, :valid]
        mean = part.mean(axis=1, keepdims=True)
        std = part.std(axis=1, ddof=1, keepdims=True)
        out[:, :valid] = (part - mean) / (std + eps)
    elif valid == 1:
        out[:, :1] = mel[:, :1]
    out.astype(np.float32).tofile(target)


if __name__ == "__main__":
    main(sys.argv)

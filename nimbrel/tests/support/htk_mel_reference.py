#!/usr/bin/python3
"""The two reference-audio mel front ends of the synthesisers, computed in
double precision with NumPy from their definitions, for comparison with the
single-precision code.

usage: htk_mel_reference.py <style|orbenne> <input.f32> <output.f32>

style:   reflect padding of 1024, periodic Hann of 1200 centred in 2048,
         hop 300, |rfft|^2, 80 HTK mel bands over 0..8000 Hz of a nominal
         16 kHz signal, (ln(1e-5 + energy) + 4) / 4.
orbenne: reflect padding of 512, periodic Hann of 1024, hop 256, |rfft|,
         100 HTK mel bands over 0..12000 Hz at 24 kHz, ln(max(energy, 1e-7)),
         (n + 128) // 256 frames.
Writes mels x frames float32 values, band-major, native byte order.
"""
import sys

import numpy as np


def htk_filterbank(mels, n_fft, rate, fmin, fmax):
    mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    hz = lambda m: 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    edges = hz(np.linspace(mel(fmin), mel(fmax), mels + 2))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rising = (freqs[None, :] - lower) / (centre - lower)
    falling = (upper - freqs[None, :]) / (upper - centre)
    return np.maximum(0.0, np.minimum(rising, falling))


def periodic_hann(n):
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / n)


def frames_of(padded, n_fft, hop, count):
    index = np.arange(count)[:, None] * hop + np.arange(n_fft)[None, :]
    return padded[index]


def style(x):
    n_fft, win, hop = 2048, 1200, 300
    padded = np.pad(x, n_fft // 2, mode="reflect")
    count = (len(padded) - n_fft) // hop + 1
    window = np.zeros(n_fft)
    window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = periodic_hann(win)
    power = np.abs(np.fft.rfft(frames_of(padded, n_fft, hop, count) * window, axis=1)) ** 2
    energy = power @ htk_filterbank(80, n_fft, 16000.0, 0.0, 8000.0).T
    return ((np.log(1e-5 + energy) + 4.0) / 4.0).T


def orbenne(x):
    n_fft, hop = 1024, 256
    padded = np.pad(x, n_fft // 2, mode="reflect")
    count = (len(x) + 128) // hop
    magnitude = np.abs(np.fft.rfft(frames_of(padded, n_fft, hop, count) * periodic_hann(n_fft), axis=1))
    energy = magnitude @ htk_filterbank(100, n_fft, 24000.0, 0.0, 12000.0).T
    return np.log(np.maximum(energy, 1e-7)).T


def main(argv):
    kind, source, target = argv[1], argv[2], argv[3]
    x = np.fromfile(source, dtype=np.float32).astype(np.float64)
    out = {"style": style, "orbenne": orbenne}[kind](x)
    np.ascontiguousarray(out, dtype=np.float32).tofile(target)


if __name__ == "__main__":
    main(sys.argv)

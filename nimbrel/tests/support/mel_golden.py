#!/usr/bin/python3
"""Log-mel features of a fixed input, computed with NumPy from the recipe the
speech package's mel front end follows, as golden values for its tests. The
centred forms' frame count comes from NumPy's framing of the padded signal,
not from the front end's formula.

usage: mel_golden.py <input.f32> <output folder> key=value ...
keys: rate n_mels n_fft hop win preemph last floor mode(additive|clamped)
      periodic(0|1) padding(center|prepadded) frames(optional)
Writes mel.f32 (frame-major, frames x n_mels), window.f32 and filterbank.f32
(n_mels x (n_fft/2 + 1)), all float32, native byte order.
"""
import os
import sys

import numpy as np

f32 = np.float32


# Single-precision cos, exp and log, correctly rounded: the double result
# rounded once (NumPy's own float32 kernels may be a few units off).
def cos32(x):
    return np.cos(np.asarray(x, dtype=f32).astype(np.float64)).astype(f32)


def exp32(x):
    return np.exp(np.asarray(x, dtype=f32).astype(np.float64)).astype(f32)


def log32(x):
    return np.log(np.asarray(x, dtype=f32).astype(np.float64)).astype(f32)


def hann(n, periodic):
    if n <= 0:
        return np.zeros(0, f32)
    two_pi = np.frombuffer(np.uint32(0x40C90FDA).tobytes(), dtype=f32)[0]
    d = f32(n) if periodic else f32(n - 1)
    i = np.arange(n, dtype=f32)
    return (f32(1) - cos32((i * two_pi) / d)) * f32(0.5)


MIN_LOG_HZ = f32(1000)
LINEAR = f32(66.666664)
MIN_LOG_MEL = np.frombuffer(np.uint32(0x41700001).tobytes(), dtype=f32)[0]
STEP = f32(0.068751775)


def hz_to_mel(f):
    f = np.asarray(f, dtype=f32)
    with np.errstate(divide="ignore"):
        log_part = log32(np.maximum(f, f32(1e-30)) / MIN_LOG_HZ) / STEP + MIN_LOG_MEL
    return np.where(f < MIN_LOG_HZ, f / LINEAR, log_part).astype(f32)


def mel_to_hz(m):
    m = np.asarray(m, dtype=f32)
    return np.where(m >= MIN_LOG_MEL, exp32((m - MIN_LOG_MEL) * STEP) * MIN_LOG_HZ, m * LINEAR).astype(f32)


def filterbank(rate, n_fft, n_mels):
    bins = n_fft // 2 + 1
    mel_min, mel_max = hz_to_mel(f32(0)), hz_to_mel(f32(rate) * f32(0.5))
    i = np.arange(n_mels + 2, dtype=f32)
    edges = mel_to_hz(mel_min + ((mel_max - mel_min) * i) / f32(n_mels + 1))
    freqs = (f32(rate) * np.arange(bins, dtype=f32)) / f32(n_fft)
    fb = np.zeros((n_mels, bins), f32)
    for b in range(n_mels):
        left, centre, right = edges[b], edges[b + 1], edges[b + 2]
        scale = f32(2) / (right - left)
        up = (left <= freqs) & (freqs < centre)
        down = (centre <= freqs) & (freqs <= right)
        fb[b, up] = (scale * (freqs[up] - left)) / (centre - left)
        fb[b, down] = (scale * (right - freqs[down])) / (right - centre)
    return fb


def main(argv):
    audio = np.fromfile(argv[1], dtype=f32)
    out = argv[2]
    opts = dict(a.split("=", 1) for a in argv[3:])
    rate, n_mels = int(opts["rate"]), int(opts["n_mels"])
    n_fft, hop, win = int(opts["n_fft"]), int(opts["hop"]), int(opts["win"])
    preemph, last = f32(opts["preemph"]), f32(opts["last"])
    floor, mode = f32(opts["floor"]), opts["mode"]
    periodic, padding = opts["periodic"] == "1", opts["padding"]

    pad = n_fft // 2 if padding == "center" else 0
    padded = np.zeros(len(audio) + 2 * pad, f32)
    if preemph == 0:
        padded[pad:pad + len(audio)] = audio
    else:
        padded[pad] = audio[0] - preemph * last
        padded[pad + 1:pad + len(audio)] = audio[:-1] * (-preemph) + audio[1:]

    if padding == "center":
        # Counted by NumPy's own framing of the padded signal: every start a
        # hop apart at which a whole window still fits.
        frames = np.lib.stride_tricks.sliding_window_view(padded, win)[::hop].shape[0]
    else:
        frames = max(int((len(audio) - n_fft) / hop) + 1, 0)
    frames = int(opts.get("frames", frames))

    window = hann(win, periodic)
    fb = filterbank(rate, n_fft, n_mels)
    offset = (n_fft - win) // 2
    mel = np.zeros((frames, n_mels), f32)
    for t in range(frames):
        frame = np.zeros(n_fft, f32)
        start = t * hop + offset
        n = min(len(padded) - start, win)
        if n > 0:
            frame[offset:offset + n] = padded[start:start + n] * window[:n]
        spectrum = np.fft.fft(frame.astype(np.float64))[: n_fft // 2 + 1]
        re, im = spectrum.real.astype(f32), spectrum.imag.astype(f32)
        power = re * re + im * im
        energy = (fb * power).sum(axis=1, dtype=f32)
        if mode == "additive":
            mel[t] = log32(energy + floor)
        else:
            mel[t] = np.where(energy > floor, log32(np.maximum(energy, floor)), log32(floor))

    os.makedirs(out, exist_ok=True)
    mel.astype(f32).tofile(os.path.join(out, "mel.f32"))
    window.astype(f32).tofile(os.path.join(out, "window.f32"))
    fb.astype(f32).tofile(os.path.join(out, "filterbank.f32"))


if __name__ == "__main__":
    main(sys.argv)

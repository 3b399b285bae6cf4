#!/usr/bin/python3
"""NumPy reading of the Kokoro version 3 native source, written apart from the C++ code.

usage:
  kokoro_v3_native_source_reference.py params <out.json> [seed]
      writes "native-source.json": seeded harmonic weights and bias, and the
      real and imaginary rows of a Hann-windowed 20-point DFT (bins 0-10)
  kokoro_v3_native_source_reference.py run <params.json> <f0.f32> <wave.f32> <spectrum.f32> [<waveform_in.f32>]
      the excitation of the F0 curve (300 samples a frame) and the 22 x F
      spectrum; the spectrum is of <waveform_in.f32> when given, else of the
      waveform computed here
Raw files are float32 in native byte order (numpy tofile).
"""
import json
import sys

import numpy as np

f32 = np.float32


def params(out, seed="7"):
    rng = np.random.default_rng(int(seed))
    n = np.arange(20)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / 20)
    bins = np.arange(11)[:, None]
    real = window * np.cos(2 * np.pi * bins * n / 20)
    imag = -window * np.sin(2 * np.pi * bins * n / 20)
    data = {
        "linear_weights": [float(v) for v in rng.uniform(-1.5, 1.5, 9).astype(f32)],
        "linear_bias": float(f32(rng.uniform(-0.1, 0.1))),
        "real_basis": [float(v) for v in real.astype(f32).ravel()],
        "imag_basis": [float(v) for v in imag.astype(f32).ravel()],
    }
    with open(out, "w") as handle:
        json.dump(data, handle)


def waveform(p, f0):
    frames = len(f0)
    count = 300 * frames
    last = frames - 1
    k = np.arange(count).astype(f32)
    pos = (k + f32(0.5)) * f32(0.0033333334) - f32(0.5)
    pos = np.minimum(pos, f32(last))
    pos = np.maximum(pos, f32(0))
    i0 = pos.astype(np.int64)
    i1 = np.minimum(i0 + 1, last)
    frac = pos - i0.astype(f32)
    voiced = (f0 > f32(10)).astype(f32)
    noise = (voiced * f32(0.003) + (f32(1) - voiced) * f32(0.033333335)) * f32(0.01)
    frame_of = np.arange(count) // 300
    out = np.full(count, f32(p["linear_bias"]), dtype=f32)
    for h in range(1, 10):
        step = f0 * f32(h) / f32(24000)
        total = np.zeros(frames, dtype=f32)
        for _ in range(300):
            total = total + step
        mean = total / f32(300)
        running = np.cumsum(mean.astype(np.float64))
        phase = running.astype(f32) * f32(6.283185) * f32(300)
        value = (f32(1) - frac) * phase[i0] + frac * phase[i1]
        sine = np.sin(value)
        w = f32(p["linear_weights"][h - 1])
        out = out + w * (noise[frame_of] + voiced[frame_of] * (sine * f32(0.1)))
    return np.tanh(out).astype(f32)


def spectrum(p, wave):
    padded = np.concatenate([np.full(10, wave[0], dtype=f32), wave, np.full(10, wave[-1], dtype=f32)])
    frames = len(wave) // 5 + 1
    index = np.arange(20)[:, None] + 5 * np.arange(frames)[None, :]
    matrix = padded[index]
    basis = np.concatenate([np.asarray(p["real_basis"], dtype=f32).reshape(11, 20),
                            np.asarray(p["imag_basis"], dtype=f32).reshape(11, 20)])
    c = basis @ matrix
    re = c[:11]
    im = c[11:].copy()
    im[0] = 0
    im[10] = 0
    magnitude = np.sqrt(re * re + im * im + f32(1e-14))
    angle = np.arctan2(im, re)
    return np.concatenate([magnitude, angle]).astype(f32)


def run(params_path, f0_path, wave_path, spectrum_path, wave_in=None):
    with open(params_path) as handle:
        p = json.load(handle)
    f0 = np.fromfile(f0_path, dtype=f32)
    wave = waveform(p, f0)
    wave.tofile(wave_path)
    source = np.fromfile(wave_in, dtype=f32) if wave_in else wave
    spectrum(p, source).tofile(spectrum_path)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "params":
        params(*sys.argv[2:])
    elif len(sys.argv) >= 6 and sys.argv[1] == "run":
        run(*sys.argv[2:])
    else:
        sys.exit(__doc__)

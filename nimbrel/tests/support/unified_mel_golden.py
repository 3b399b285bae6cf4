#!/usr/bin/python3
"""The unified encoder's normalised mel input, computed with NumPy: the log-mel
of mel_golden.py at the unified front end's parameters, then each bin
normalised over the valid frames (unbiased variance, epsilon after the root),
padding frames 0.

usage: unified_mel_golden.py <input.f32> <output.f32> <frames> <valid frames>
Writes frames x 128 float32 values, frame-major, native byte order.
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mel_golden  # noqa: E402

f32 = np.float32


def main(argv):
    source, target, frames, valid = argv[1], argv[2], int(argv[3]), int(argv[4])
    with tempfile.TemporaryDirectory() as folder:
        mel_golden.main(["mel_golden.py", source, folder, "rate=16000", "n_mels=128", "n_fft=512", "hop=160", "win=400",
                         "preemph=0.97", "last=0", "floor=5.9604645e-08", "mode=additive", "periodic=0",
                         "padding=center", "frames=%d" % frames])
        mel = np.fromfile(os.path.join(folder, "mel.f32"), dtype=f32).reshape(frames, 128)
    out = np.zeros_like(mel)
    if valid >= 1:
        part = mel[:valid].astype(np.float64)
        mean = part.mean(axis=0)
        variance = ((part - mean) ** 2).sum(axis=0) / (valid - 1 if valid > 1 else 1)
        std = np.sqrt(variance) + 1e-5
        out[:valid] = ((part - mean) / std).astype(f32)
    out.astype(f32).tofile(target)


if __name__ == "__main__":
    main(sys.argv)

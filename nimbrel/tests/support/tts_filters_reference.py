#!/usr/bin/python3
"""Reference outputs of the synthesis post-processing filters, computed in
double precision with SciPy's lfilter from the textbook designs (first-order
RC high-pass and low-pass, cookbook high shelf), and the designs' gains from
freqz, for the tests of the speech package's post-processor.

usage: tts_filters_reference.py <input.f32> <output folder> <rate> <deess dB>
Writes highpass.f32 (80 Hz), deess.f32 (6 kHz), lowpass.f32 (10 kHz) and
chain.f32 (all three, in that order), then gains.f32: for each of the
frequencies 50, 200, 1000, 4000, 8000, 11000 Hz the magnitudes of the
high-pass, shelf and low-pass, in that order. All float32, native order.
"""
import os
import sys

import numpy as np
from scipy import signal

x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
out = sys.argv[2]
rate = float(sys.argv[3])
db = float(sys.argv[4])
os.makedirs(out, exist_ok=True)


def highpass_ba(cutoff):
    rc = 1.0 / (2 * np.pi * cutoff)
    a = rc / (rc + 1.0 / rate)
    return [a, -a], [1.0, -a]


def lowpass_ba(cutoff):
    rc = 1.0 / (2 * np.pi * cutoff)
    dt = 1.0 / rate
    a = dt / (dt + rc)
    return [a], [1.0, -(1.0 - a)]


def shelf_ba(cutoff, gain_db):
    A = 10 ** (gain_db / 40)
    w = 2 * np.pi * cutoff / rate
    c, s = np.cos(w), np.sin(w)
    k = 2 * np.sqrt(A) * (s / 1.414)
    b = [A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k)]
    a = [(A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k]
    return np.array(b) / a[0], np.array(a) / a[0]


# The first-order filters leave sample 0 as it is and start from it: the
# high-pass with no previous output, the low-pass with sample 0 as its output.
def highpass(x, cutoff):
    b, a = highpass_ba(cutoff)
    y = x.copy()
    y[1:], _ = signal.lfilter(b, a, x[1:], zi=[b[1] * x[0]])
    return y


def lowpass(x, cutoff):
    b, a = lowpass_ba(cutoff)
    y = x.copy()
    y[1:], _ = signal.lfilter(b, a, x[1:], zi=[-a[1] * x[0]])
    return y


def shelf(x, cutoff, gain_db):
    b, a = shelf_ba(cutoff, gain_db)
    return signal.lfilter(b, a, x)


# The shelf must be flat at DC and reach the asked cut at Nyquist.
b, a = shelf_ba(6000, db)
_, h = signal.freqz(b, a, worN=[0.0, np.pi])
assert abs(20 * np.log10(abs(h[0]))) < 1e-9 and abs(20 * np.log10(abs(h[1])) - db) < 1e-9

for name, y in [("highpass", highpass(x, 80)), ("deess", shelf(x, 6000, db)), ("lowpass", lowpass(x, 10000)),
                ("chain", lowpass(shelf(highpass(x, 80), 6000, db), 10000))]:
    y.astype(np.float32).tofile(os.path.join(out, name + ".f32"))

freqs = [50, 200, 1000, 4000, 8000, 11000]
gains = []
for f in freqs:
    for b, a in [highpass_ba(80), shelf_ba(6000, db), lowpass_ba(10000)]:
        _, h = signal.freqz(b, a, worN=[2 * np.pi * f / rate])
        gains.append(abs(h[0]))
np.array(gains, dtype=np.float32).tofile(os.path.join(out, "gains.f32"))

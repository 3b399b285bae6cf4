#!/usr/bin/python3
"""Reference values for the StyleTTS2 diffusion schedule and noise source.

usage: styletts2_sampler_reference.py sigmas <out.txt> <steps> <sigma_min> <sigma_max> <rho>
       styletts2_sampler_reference.py noise <out.txt> <seed> <count>
Writes one value per line: the Karras noise levels in double precision
(repr), or the Gaussian samples as float32 (repr of the rounded value).
The generator is SplitMix64 written out with Python integers, seed 0
replaced by 0xDEADBEEFCAFEBABE, uniforms (z >> 11) * 2^-53, Box-Muller
cosine branch r * cos(theta) with r from the first uniform.
"""
import sys

import numpy as np

MASK = (1 << 64) - 1


def karras(steps, sigma_min, sigma_max, rho):
    ramp = np.linspace(0.0, 1.0, steps)
    a, b = sigma_max ** (1.0 / rho), sigma_min ** (1.0 / rho)
    return list((a + ramp * (b - a)) ** rho) + [0.0]


def noise(seed, count):
    state = seed if seed != 0 else 0xDEADBEEFCAFEBABE

    def uniform():
        nonlocal state
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53

    out = []
    for _ in range(count):
        u1, u2 = uniform(), uniform()
        u1 = u1 if u1 > 0 else np.finfo(np.float64).tiny
        u2 = u2 if u2 > 0 else np.finfo(np.float64).tiny
        out.append(np.float32(np.sqrt(-2.0 * np.log(u1)) * np.cos(2.0 * np.pi * u2)))
    return out


def main(argv):
    if argv[1] == "sigmas":
        values = karras(int(argv[3]), float(argv[4]), float(argv[5]), float(argv[6]))
    else:
        values = noise(int(argv[3], 0), int(argv[4]))
    with open(argv[2], "w") as out:
        out.write("".join(repr(float(v)) + "\n" for v in values))


if __name__ == "__main__":
    main(sys.argv)

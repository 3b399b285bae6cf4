#!/usr/bin/env python3
"""Reference real DFTs for the signal tests.

Usage: rfft_reference.py IN OUT [IN OUT ...]
Each IN holds float32 samples (native byte order); the matching OUT gets
numpy.fft.rfft of them in float64: the n/2 + 1 real parts, then the
imaginary parts.
"""
import sys

import numpy


def main(args):
    if len(args) == 0 or len(args) % 2 != 0:
        sys.exit("usage: rfft_reference.py IN OUT [IN OUT ...]")
    for source, target in zip(args[0::2], args[1::2]):
        samples = numpy.fromfile(source, dtype=numpy.float32).astype(numpy.float64)
        bins = numpy.fft.rfft(samples)
        numpy.concatenate([bins.real, bins.imag]).astype(numpy.float64).tofile(target)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""Reference PLDA projection, scores and parameters file for the PLDA tests.

  plda_reference.py DIR

DIR holds little-endian float32 files embeddings.f32 (rows of 256),
weights.f32 (W, 256 x 128 row-major, then b, 128) and psi.f32. Writes
out_rho.f32 (embeddings @ W + b, rows of 128), scores.json (the cosine of
every pair of consecutive rho rows, 0 where a norm is 0), and two parameter
files holding psi: plda-parameters.json (Base64 broken into 76-character
lines, with other tensors beside it) and plda-oneline.json (one line).

NumPy and the standard library only, so it shares nothing with the C++ code
but the rules.
"""

import base64
import json
import sys

import numpy as np


def main(folder):
    embeddings = np.fromfile(f"{folder}/embeddings.f32", dtype="<f4").reshape(-1, 256).astype(np.float64)
    weights = np.fromfile(f"{folder}/weights.f32", dtype="<f4").astype(np.float64)
    w, b = weights[: 256 * 128].reshape(256, 128), weights[256 * 128:]
    rho = embeddings @ w + b
    rho.astype("<f4").tofile(f"{folder}/out_rho.f32")

    scores = []
    for a, c in zip(rho[:-1], rho[1:]):
        norms = np.linalg.norm(a) * np.linalg.norm(c)
        scores.append(float(a @ c / norms) if norms > 0 else 0.0)
    with open(f"{folder}/scores.json", "w") as out:
        json.dump(scores, out)

    psi = np.fromfile(f"{folder}/psi.f32", dtype="<f4").astype("<f4").tobytes()
    broken = base64.encodebytes(psi).decode("ascii")
    with open(f"{folder}/plda-parameters.json", "w") as out:
        json.dump({"format": "reference", "tensors": {"mu": {"data_base64": base64.b64encode(b"\0" * 8).decode()},
                                                       "psi": {"dtype": "float32", "data_base64": broken}}}, out)
    with open(f"{folder}/plda-oneline.json", "w") as out:
        json.dump({"tensors": {"psi": {"data_base64": base64.b64encode(psi).decode("ascii")}}}, out)


if __name__ == "__main__":
    main(sys.argv[1])

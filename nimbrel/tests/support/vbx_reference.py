"""Mixture-only VBx iterations in NumPy on random fixtures, written to JSON."""
import json
import sys

import numpy as np

LN_2PI = 1.8378770664093453


def uniform_bad_rows(m):
    s = m.sum(axis=1, keepdims=True)
    bad = ~(np.isfinite(s) & (s > 0))[:, 0]
    out = m / np.where(bad[:, None], 1.0, s)
    out[bad] = 1.0 / m.shape[1]
    return out


def vbx(X, phi, gamma, max_iters, eps, Fa, Fb, smooth):
    T, D = X.shape
    K = gamma.shape[1]
    if smooth >= 0 and T > 0:
        z = smooth * gamma
        gamma = uniform_bad_rows(np.exp(z - z.max(axis=1, keepdims=True)))
    gamma = uniform_bad_rows(gamma)
    pi = np.full(K, 1.0 / K)
    phi = np.where(phi <= 1e-12, 1e-12, phi)
    rho = X * np.sqrt(phi)
    G = -0.5 * (D * LN_2PI + (X ** 2).sum(axis=1))
    elbos = []
    prev = 0.0
    for i in range(max_iters):
        N = gamma.sum(axis=0)
        den = 1.0 + Fa / Fb * N[:, None] * phi[None, :]
        invL = np.where(den <= 1e-12, 1e12, 1.0 / den)
        alpha = Fa / Fb * invL * (gamma.T @ rho)
        s = ((invL + alpha ** 2) * phi).sum(axis=1)
        logp = Fa * (rho @ alpha.T - 0.5 * s[None, :] + G[:, None])
        q = logp + np.log(np.maximum(pi, 1e-8))[None, :]
        m = q.max(axis=1)
        e = np.exp(q - m[:, None])
        S = e.sum(axis=1)
        gamma = e / S[:, None]
        data = float((m + np.log(S)).sum())
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = data + Fb / 2 * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + K * D)
        elbos.append(float(elbo))
        if i >= 1 and abs(elbo - prev) < eps:
            break
        prev = elbo
    return gamma, pi, elbos


def main():
    rng = np.random.default_rng(120)
    cases = []
    specs = [
        # T, D, K, iterations, tolerance, Fa, Fb
        (40, 16, 3, 20, 1e-4, 0.07, 0.8),
        (25, 8, 2, 1, 1e-4, 0.3, 0.5),
        (30, 12, 4, 0, 1e-4, 0.07, 0.8),
        (60, 10, 3, 50, 1e-9, 0.4, 0.9),
        (15, 6, 5, 30, 10.0, 0.2, 0.6),
        (12, 4, 2, 5, 1e9, 0.07, 0.8),  # any change stops, but never after the first
    ]
    for T, D, K, iters, tol, Fa, Fb in specs:
        centres = rng.normal(0, 3, size=(K, D))
        true = rng.integers(0, K, size=T)
        X = centres[true] + rng.normal(0, 1, size=(T, D))
        phi = rng.uniform(0.0, 4.0, size=D)
        phi[0] = 0.0  # floored to 1e-12
        phi[1] = -0.5  # likewise; its square root would be NaN
        labels = rng.integers(0, K, size=T)
        labels[:K] = np.arange(K)  # every label present, so K speakers
        gamma0 = np.zeros((T, K))
        gamma0[np.arange(T), labels] = 1.0
        gamma, pi, elbos = vbx(X, phi, gamma0, iters, tol, Fa, Fb, 7.0)
        cases.append({
            "features": X.tolist(), "psi": phi.tolist(), "labels": labels.tolist(),
            "maxIterations": iters, "tolerance": tol, "Fa": Fa, "Fb": Fb,
            "gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos,
            "hard": gamma.argmax(axis=1).tolist(),
        })
    with open(sys.argv[1], "w") as f:
        json.dump({"cases": cases}, f)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reference optimal assignments for the assignment tests.

  assignment_reference.py OUT.json

Draws random matrices from a fixed NumPy seed and solves them with
scipy.optimize.linear_sum_assignment, an implementation that shares nothing
with the C++ one. Writes three lists of cases:
  minCost:     square integer costs, with the minimal total;
  maxScore:    rectangular scores (taller and wider), with the maximal total;
  constrained: score rows tagged with window indices (some rows NaN), with
               every window's maximal total and number of rows given a cluster.
"""

import json
import math
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

rng = np.random.default_rng(20261215)


def min_cost_cases():
    cases = []
    for n in list(range(1, 9)) + [12, 20]:
        cost = rng.integers(-1000, 1001, size=(n, n))
        rows, cols = linear_sum_assignment(cost)
        cases.append({"n": n, "cost": cost.flatten().tolist(), "total": int(cost[rows, cols].sum())})
    return cases


def max_score_cases():
    cases = []
    for rows_n, cols_n in [(1, 1), (1, 4), (4, 1), (3, 5), (5, 3), (6, 6), (2, 7), (7, 2), (9, 4), (4, 9)]:
        for _ in range(3):
            scores = rng.uniform(-1.0, 1.0, size=(rows_n, cols_n))
            rows, cols = linear_sum_assignment(scores, maximize=True)
            cases.append({"scores": scores.tolist(), "total": float(scores[rows, cols].sum())})
    return cases


def constrained_cases():
    cases = []
    for rows_n, cols_n, windows, nan_rows in [(12, 3, 4, 0), (20, 2, 5, 2), (25, 4, 3, 3), (30, 5, 6, 1)]:
        scores = rng.uniform(-1.0, 1.0, size=(rows_n, cols_n))
        for r in rng.choice(rows_n, size=nan_rows, replace=False):
            scores[r, :] = np.nan
        chunks = rng.integers(0, windows, size=rows_n)
        expected = {}
        for w in sorted(set(chunks.tolist())):
            members = [r for r in range(rows_n) if chunks[r] == w and not np.isnan(scores[r]).all()]
            if not members:
                expected[str(w)] = {"total": 0.0, "assigned": 0}
                continue
            sub = scores[members]
            rows, cols = linear_sum_assignment(sub, maximize=True)
            expected[str(w)] = {"total": float(sub[rows, cols].sum()), "assigned": int(len(rows))}
        cases.append({
            "scores": [[None if math.isnan(x) else x for x in row] for row in scores.tolist()],
            "chunkIndices": chunks.tolist(),
            "windows": expected,
        })
    return cases


def main():
    out = {"minCost": min_cost_cases(), "maxScore": max_score_cases(), "constrained": constrained_cases()}
    with open(sys.argv[1], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()

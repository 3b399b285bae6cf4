#!/usr/bin/env python3
"""Reference centroid linkage and dendrogram cut for the clustering tests.

  linkage_reference.py DIR

DIR holds cases.json, a list of {"name", "n", "dim", "thresholds"}, and for
each case NAME.f64, n x dim little-endian float64 values, row-major. Writes
NAME_linkage.f64 (SciPy's centroid linkage of the raw points, (n - 1) x 4)
and NAME_labels.json: for each threshold, the flat clusters of the unit-length
rows, cut where a merged node's own height is at most the threshold, labels
numbered by first appearance.
"""

import json
import sys

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage


def first_appearance(labels):
    seen = {}
    return [seen.setdefault(int(label), len(seen)) for label in labels]


def main(folder):
    with open(f"{folder}/cases.json") as f:
        cases = json.load(f)
    for case in cases:
        name, n, dim = case["name"], case["n"], case["dim"]
        points = np.fromfile(f"{folder}/{name}.f64", dtype="<f8").reshape(n, dim)
        linkage(points, method="centroid", metric="euclidean").astype("<f8").tofile(f"{folder}/{name}_linkage.f64")

        norms = np.sqrt((points * points).sum(axis=1, keepdims=True))
        unit = np.divide(points, norms, out=np.zeros_like(points), where=norms > 0)
        z = linkage(unit, method="centroid", metric="euclidean")
        labels = [first_appearance(fcluster(z, t, criterion="monocrit", monocrit=z[:, 2]))
                  for t in case["thresholds"]]
        with open(f"{folder}/{name}_labels.json", "w") as f:
            json.dump(labels, f)


if __name__ == "__main__":
    main(sys.argv[1])

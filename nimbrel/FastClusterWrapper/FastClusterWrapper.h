#ifndef NIMBREL_FASTCLUSTERWRAPPER_H
#define NIMBREL_FASTCLUSTERWRAPPER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Centroid linkage (unweighted pair-group method with centroids) of n points
 * of dim doubles each, row-major, on Euclidean distances.
 *
 * On success writes n - 1 rows of 4 doubles to `out`, one per merge in the
 * order the merges were made: smaller node id, larger node id, distance
 * between the two centroids, points in the merged cluster. Points are nodes
 * 0 ... n - 1; the cluster made by row i is node n + i.
 *
 * Status (checked in this order; `out` is written only on success with n >= 2):
 *   1  `points` or `out` is null
 *   0  n = 0
 *   1  dim = 0
 *   2  n or dim is 2^31 or more
 *   3  `out_capacity` (in doubles) is below 4 * (n - 1)
 *   0  n = 1, or success
 *   4  memory exhausted (also when the working memory cannot even be sized)
 *   5  a squared distance is NaN, or another standard exception
 *   255  any other exception
 * Never lets an exception escape; reentrant. */
uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t n, uint64_t dim, double* out,
                                              uint64_t out_capacity);

#ifdef __cplusplus
}
#endif

#endif

// Centroid linkage after the generic agglomerative algorithm: every node keeps
// one nearest-neighbour candidate among the active nodes before it, and a
// binary min-heap of those candidates finds the closest pair. A candidate that
// was merged away is only repaired when its node reaches the top of the heap.
#include "nimbrel/FastClusterWrapper/FastClusterWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nimbrel::fastcluster {

using NodeId = std::uint32_t;

struct nan_error : std::runtime_error {
    nan_error() : std::runtime_error("NaN squared distance") {}
};

// Nearly all the time goes into squared distances. The routine is compiled
// twice on x86-64, once for processors with 256-bit vectors and fused
// multiply-add, and the loader picks the one the processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define NIMBREL_LINKAGE_CLONES [[gnu::target_clones("default", "arch=x86-64-v3")]]
#else
#define NIMBREL_LINKAGE_CLONES
#endif
#define NIMBREL_LINKAGE_INLINE [[gnu::always_inline]] inline

// Squared distance with independent partial sums, which the compiler keeps in
// vector registers. A scan for the nearest node only needs distances below
// the best so far: once the sum of the first coordinates is clearly above
// `bound` (beyond any rounding of the rest), the rest is skipped and that sum
// returned. An infinite bound computes every distance in full.
NIMBREL_LINKAGE_INLINE double squaredDistance(const double* x, const double* y, std::size_t dim, double bound) {
    constexpr std::size_t lanes = 16;
    constexpr std::size_t checkEvery = 4 * lanes;
    const double stopAbove = bound * (1 + 1e-12);
    double partial[lanes] = {};
    std::size_t k = 0;
    for (; k + lanes <= dim; k += lanes) {
        for (std::size_t l = 0; l < lanes; ++l) {
            const double d = x[k + l] - y[k + l];
            partial[l] += d * d;
        }
        if ((k + lanes) % checkEvery == 0 && k + lanes < dim) {
            double soFar = 0;
            for (std::size_t l = 0; l < lanes; ++l) soFar += partial[l];
            if (soFar > stopAbove) return soFar;
        }
    }
    for (std::size_t l = 0; l < lanes / 2; ++l) partial[l] += partial[l + lanes / 2];
    double sum = ((partial[0] + partial[4]) + (partial[1] + partial[5])) + ((partial[2] + partial[6]) + (partial[3] + partial[7]));
    for (; k < dim; ++k) {
        const double d = x[k] - y[k];
        sum += d * d;
    }
    return sum;
}

class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* points, std::size_t count, std::size_t dimension)
        : points_(points),
          dim_(dimension),
          count_(count),
          centroids_((count - 1) * dimension, 0.0),
          sizes_(2 * count - 1, 0) {
        for (std::size_t k = 0; k < count; ++k) sizes_[k] = 1;
        allFinite_ = std::all_of(points, points + count * dimension, [](double v) { return std::isfinite(v); });
    }

    NIMBREL_LINKAGE_INLINE const double* vector(std::size_t node) const {
        return node < count_ ? points_ + node * dim_ : centroids_.data() + (node - count_) * dim_;
    }

    // The squared distance, or some value above `bound` when it is above it.
    // Cut short only while every vector is finite, when no sum can be NaN.
    NIMBREL_LINKAGE_INLINE double sqeuclidean(std::size_t a, std::size_t b,
                                              double bound = std::numeric_limits<double>::infinity()) const {
        const double d = squaredDistance(vector(a), vector(b), dim_, allFinite_ ? bound : std::numeric_limits<double>::infinity());
        if (std::isnan(d)) throw nan_error();
        return d;
    }

    std::uint64_t size(std::size_t node) const { return sizes_[node]; }

    // Node `made` becomes the size-weighted mean of a and b.
    void merge(std::size_t a, std::size_t b, std::size_t made) {
        const double wa = static_cast<double>(sizes_[a]);
        const double wb = static_cast<double>(sizes_[b]);
        const double total = wa + wb;
        const double* va = vector(a);
        const double* vb = vector(b);
        double* out = centroids_.data() + (made - count_) * dim_;
        for (std::size_t k = 0; k < dim_; ++k) out[k] = (wa * va[k] + wb * vb[k]) / total;
        sizes_[made] = sizes_[a] + sizes_[b];
        if (allFinite_) allFinite_ = std::all_of(out, out + dim_, [](double v) { return std::isfinite(v); });
    }

private:
    const double* points_;
    std::size_t dim_;
    std::size_t count_;
    std::vector<double> centroids_;
    std::vector<std::uint64_t> sizes_;
    bool allFinite_ = true;
};

class binary_min_heap {
public:
    // Keys are indexed by node id and owned by the caller.
    binary_min_heap(std::vector<double>& keys, std::size_t nodeCapacity) : A_(keys), I_(nodeCapacity), R_(nodeCapacity) {}

    // Nodes first ... first + count - 1, in slots 0 ... count - 1, then ordered.
    void heapify(NodeId first, std::size_t count) {
        size_ = count;
        for (std::size_t slot = 0; slot < count; ++slot) {
            I_[slot] = first + static_cast<NodeId>(slot);
            R_[first + slot] = static_cast<NodeId>(slot);
        }
        for (std::size_t slot = count / 2; slot-- > 0;) siftDown(slot);
    }

    NodeId top() const { return I_[0]; }

    void remove(NodeId node) {
        const std::size_t slot = R_[node];
        --size_;
        if (slot == size_) return;
        const NodeId moved = I_[size_];
        put(slot, moved);
        if (A_[moved] <= A_[node]) {
            siftUp(slot);
        } else {
            siftDown(slot);
        }
    }

    void replace(NodeId oldNode, NodeId newNode, double key) {
        const std::size_t slot = R_[oldNode];
        put(slot, newNode);
        A_[newNode] = key;
        if (key <= A_[oldNode]) {
            siftUp(slot);
        } else {
            siftDown(slot);
        }
    }

    void updateGeq(NodeId node, double key) {
        A_[node] = key;
        siftDown(R_[node]);
    }

private:
    void put(std::size_t slot, NodeId node) {
        I_[slot] = node;
        R_[node] = static_cast<NodeId>(slot);
    }

    void siftUp(std::size_t slot) {
        while (slot > 0) {
            const std::size_t parent = (slot - 1) / 2;
            if (!(A_[I_[slot]] < A_[I_[parent]])) break;
            swapSlots(slot, parent);
            slot = parent;
        }
    }

    void siftDown(std::size_t slot) {
        for (;;) {
            std::size_t child = 2 * slot + 1;
            if (child >= size_) return;
            const double own = A_[I_[slot]];
            if (A_[I_[child]] >= own) {
                if (child + 1 < size_ && A_[I_[child + 1]] < own) {
                    ++child;
                } else {
                    return;
                }
            } else if (child + 1 < size_ && A_[I_[child + 1]] < A_[I_[child]]) {
                ++child;
            }
            swapSlots(slot, child);
            slot = child;
        }
    }

    void swapSlots(std::size_t a, std::size_t b) {
        const NodeId na = I_[a];
        const NodeId nb = I_[b];
        put(a, nb);
        put(b, na);
    }

    std::vector<double>& A_;
    std::vector<NodeId> I_;
    std::vector<NodeId> R_;
    std::size_t size_ = 0;
};

// Active node ids in increasing order.
class ActiveList {
public:
    static constexpr NodeId none = std::numeric_limits<NodeId>::max();

    ActiveList(std::size_t count, std::size_t capacity) : next_(capacity, none), prev_(capacity, none) {
        for (std::size_t k = 0; k < count; ++k) {
            next_[k] = k + 1 < count ? static_cast<NodeId>(k + 1) : none;
            prev_[k] = k > 0 ? static_cast<NodeId>(k - 1) : none;
        }
        first_ = 0;
        last_ = static_cast<NodeId>(count - 1);
    }

    NodeId first() const { return first_; }
    NodeId next(NodeId node) const { return next_[node]; }
    bool isActive(NodeId node) const { return node == first_ || prev_[node] != none; }

    void remove(NodeId node) {
        const NodeId before = prev_[node];
        const NodeId after = next_[node];
        if (before == none) {
            first_ = after;
        } else {
            next_[before] = after;
        }
        if (after == none) {
            last_ = before;
        } else {
            prev_[after] = before;
        }
        next_[node] = none;
        prev_[node] = none;
        if (first_ == node) first_ = none;
    }

    void append(NodeId node) {
        prev_[node] = last_;
        next_[node] = none;
        if (last_ == none) {
            first_ = node;
        } else {
            next_[last_] = node;
        }
        last_ = node;
    }

private:
    std::vector<NodeId> next_;
    std::vector<NodeId> prev_;
    NodeId first_ = none;
    NodeId last_ = none;
};

struct Merge {
    NodeId a = 0;
    NodeId b = 0;
    double squaredDistance = 0;
};

// Nearest active node to `node` from the first active node up to (not
// including) `end`; the lowest id wins ties.
NIMBREL_LINKAGE_INLINE std::pair<NodeId, double> nearestBefore(const CentroidDissimilarity& d, const ActiveList& active, NodeId node, NodeId end) {
    NodeId best = ActiveList::none;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (NodeId k = active.first(); k != end && k != ActiveList::none; k = active.next(k)) {
        if (k == node) continue;
        const double dk = d.sqeuclidean(node, k, bestDistance);
        if (best == ActiveList::none || dk < bestDistance) {
            best = k;
            bestDistance = dk;
        }
    }
    return {best, bestDistance};
}

NIMBREL_LINKAGE_INLINE void centroidLinkage(const double* points, std::size_t n, std::size_t dim, double* out) {
    // The centroid store alone is (n - 1) * dim doubles: refuse sizes that
    // cannot even be counted in bytes before allocating anything.
    constexpr std::size_t maxBytes = std::numeric_limits<std::size_t>::max() / 2;
    if (n - 1 > maxBytes / sizeof(double) / dim) throw std::bad_alloc();

    const std::size_t nodes = 2 * n - 1;
    CentroidDissimilarity d(points, n, dim);
    std::vector<double> key(nodes, 0.0);
    std::vector<NodeId> candidate(nodes, 0);
    std::vector<Merge> merges;
    merges.reserve(n - 1);

    // Each point's nearest among the points before it, the lowest index on
    // ties. Points are taken a few at a time so that every earlier point is
    // read from memory once per block rather than once per point.
    constexpr std::size_t block = 8;
    for (std::size_t j0 = 1; j0 < n; j0 += block) {
        const std::size_t j1 = std::min(n, j0 + block);
        for (std::size_t k = 0; k + 1 < j1; ++k) {
            for (std::size_t j = std::max(j0, k + 1); j < j1; ++j) {
                const double dk = k == 0 ? d.sqeuclidean(j, k) : d.sqeuclidean(j, k, key[j]);
                if (k == 0 || dk < key[j]) {
                    candidate[j] = static_cast<NodeId>(k);
                    key[j] = dk;
                }
            }
        }
    }
    binary_min_heap heap(key, nodes);
    heap.heapify(1, n - 1);
    ActiveList active(n, nodes);

    for (std::size_t i = 0; i + 1 < n; ++i) {
        NodeId a = heap.top();
        while (!active.isActive(candidate[a])) {
            const auto [best, bestDistance] = nearestBefore(d, active, a, a);
            candidate[a] = best;
            heap.updateGeq(a, bestDistance);
            a = heap.top();
        }
        const NodeId b = candidate[a];
        merges.push_back({a, b, key[a]});
        const bool bWasFirst = active.first() == b;
        active.remove(a);
        active.remove(b);
        if (i + 2 == n) break;

        const auto made = static_cast<NodeId>(n + i);
        d.merge(a, b, made);
        const auto [best, bestDistance] = nearestBefore(d, active, made, ActiveList::none);
        candidate[made] = best;
        // The first active node has no key: if b held that place, its successor
        // now does and leaves the heap.
        heap.remove(bWasFirst ? active.first() : b);
        heap.replace(a, made, bestDistance);
        active.append(made);
    }

    std::vector<std::uint64_t> sizes(nodes, 1);
    for (std::size_t i = 0; i < merges.size(); ++i) {
        const NodeId low = std::min(merges[i].a, merges[i].b);
        const NodeId high = std::max(merges[i].a, merges[i].b);
        sizes[n + i] = sizes[low] + sizes[high];
        double* row = out + 4 * i;
        row[0] = static_cast<double>(low);
        row[1] = static_cast<double>(high);
        row[2] = std::sqrt(merges[i].squaredDistance);
        row[3] = static_cast<double>(sizes[n + i]);
    }
}

// The clones catch for themselves: GCC treats the call through the loader's
// choice of clone as one that cannot throw, so a catch around it never ran.
NIMBREL_LINKAGE_CLONES std::uint32_t centroidLinkageStatus(const double* points, std::size_t n, std::size_t dim, double* out) noexcept {
    try {
        centroidLinkage(points, n, dim, out);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

}  // namespace nimbrel::fastcluster

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t n, uint64_t dim, double* out,
                                                         uint64_t out_capacity) {
    if (points == nullptr || out == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    if (n >= limit || dim >= limit) return 2;
    if (out_capacity < 4 * (n - 1)) return 3;
    if (n == 1) return 0;
    return nimbrel::fastcluster::centroidLinkageStatus(points, static_cast<std::size_t>(n), static_cast<std::size_t>(dim), out);
}

#pragma once

#include <vector>

namespace nimbrel {

// Gives the local speakers of each segmentation window distinct clusters.
namespace ConstrainedClusterAssignment {

// Label of every row of `scores` (one row per embedding, one column per
// cluster): within each window (rows sharing a chunk index) rows get distinct
// clusters maximising the window's total score; -2 marks a row left without a
// cluster, which includes every row with no finite score (a NaN embedding).
// Throws std::invalid_argument when the two lists differ in length or the
// score rows differ in length.
std::vector<int> assign(const std::vector<std::vector<double>>& scores, const std::vector<int>& chunkIndices);

}  // namespace ConstrainedClusterAssignment

}  // namespace nimbrel

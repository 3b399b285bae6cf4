#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel {

// Minimum-cost one-to-one assignment of rows to columns (Hungarian method with
// potentials, O(n^3), exact on integers).
namespace HungarianAssignment {

// Largest cost magnitude `solve` accepts. The solver's potentials and slacks
// stay within four times this bound, well under its infinity of 2^61 - 1, so
// no sum can overflow.
inline constexpr std::int64_t maxCostMagnitude = std::int64_t{1} << 58;

// Column chosen for each of the n rows of the row-major n x n matrix
// `costSquare` (entry r * n + c), minimising the total cost. Ties go to the
// lowest column, rows taken in order: equal costs give the identity.
// Throws std::invalid_argument when the list holds fewer than n * n entries or
// a cost lies outside [-maxCostMagnitude, maxCostMagnitude].
std::vector<int> solve(const std::vector<std::int64_t>& costSquare, std::size_t n);

// Column for each row maximising the total score, or -1 for a row left without
// a real column. Scores are compared to a millionth; non-finite scores rank
// below every finite one. Throws std::invalid_argument on rows of unequal length.
std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace HungarianAssignment

}  // namespace nimbrel

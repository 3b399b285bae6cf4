/*
 * Assigns clusters to score rows one chunk at a time, so that two rows of the same chunk never
 * share a cluster. Rows are grouped by chunk index, each group is solved as its own assignment
 * problem, and the chosen columns are written back to the rows' original positions. Groups do not
 * affect each other, so a cluster can be used again in another chunk.
 */
#include "nimbrel/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

#include "nimbrel/Diarizer/HungarianAssignment.hpp"

namespace nimbrel::ConstrainedClusterAssignment {

namespace {

constexpr int noClusterLabel = -2;

bool rowHasFiniteScore(const std::vector<double>& row) {
    return std::any_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

std::vector<int> assign(const std::vector<std::vector<double>>& scores, const std::vector<int>& chunkIndices) {
    if (scores.size() != chunkIndices.size())
        throw std::invalid_argument("Constrained assignment: " + std::to_string(scores.size()) + " score rows for " +
                                    std::to_string(chunkIndices.size()) + " chunk indices");
    if (scores.empty()) return {};
    const std::size_t columns = scores.front().size();
    for (std::size_t r = 1; r < scores.size(); ++r) {
        if (scores[r].size() != columns)
            throw std::invalid_argument("Constrained assignment: score row " + std::to_string(r) + " has " +
                                        std::to_string(scores[r].size()) + " entries, row 0 has " +
                                        std::to_string(columns));
    }

    std::vector<int> labels(scores.size(), noClusterLabel);

    // A row without one finite score carries no evidence (a NaN embedding):
    // it stays unassigned rather than taking whatever cluster is left over.
    std::map<int, std::vector<std::size_t>> groups;
    for (std::size_t r = 0; r < scores.size(); ++r) {
        // Rows of one chunk need not be adjacent; the stored row numbers lead back to their places
        // in the result.
        if (rowHasFiniteScore(scores[r])) groups[chunkIndices[r]].push_back(r);
    }

    for (const auto& [chunk, rows] : groups) {
        std::vector<std::vector<double>> matrix;
        matrix.reserve(rows.size());
        for (const std::size_t r : rows) matrix.push_back(scores[r]);
        // Solving the rows together can beat taking each row's best in turn. For rows (0.9, 0.8)
        // and (0.85, 0.1), going in order totals 1.0, while swapping the columns totals 1.65.
        const std::vector<int> columnsChosen = HungarianAssignment::maxScoreAssignment(matrix);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A negative column means the row got no cluster, so its label stays -2.
            const int column = columnsChosen[i];
            // Only reached when every better column is taken: still no evidence.
            if (column < 0 || !std::isfinite(matrix[i][static_cast<std::size_t>(column)])) continue;
            labels[rows[i]] = column;
        }
    }
    return labels;
}

}  // namespace nimbrel::ConstrainedClusterAssignment

/*
 * Pairs rows with columns one to one, at the lowest total integer cost or the highest total score.
 * maxScoreAssignment turns scores into a square matrix of non-negative integer costs, hands it to
 * solve, and drops the columns that exist only as padding. solve places one row at a time and
 * moves earlier rows to other columns when that lowers the total. Nothing is kept between calls.
 */
#include "nimbrel/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace nimbrel::HungarianAssignment {

namespace {

constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;

}  // namespace

std::vector<int> solve(const std::vector<std::int64_t>& costSquare, std::size_t n) {
    if (n == 0) return {};
    // Dividing instead of computing n * n keeps the size check from wrapping for a huge n. The int
    // limit is there because columns are returned as int.
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) || costSquare.size() / n < n)
        throw std::invalid_argument("Hungarian assignment: a " + std::to_string(n) + " x " + std::to_string(n) +
                                    " matrix needs " + "n * n costs, got " + std::to_string(costSquare.size()));
    for (std::size_t k = 0; k < n * n; ++k) {
        if (costSquare[k] < -maxCostMagnitude || costSquare[k] > maxCostMagnitude)
            throw std::invalid_argument("Hungarian assignment: cost " + std::to_string(costSquare[k]) + " at index " +
                                        std::to_string(k) + " is outside the supported range");
    }

    const auto cost = [&](std::size_t row, std::size_t column) { return costSquare[row * n + column]; };
    // Indices run from 1; column 0 is a virtual start holding the row being placed. p[j] is the
    // row in column j, 0 when free, and minv[j] the smallest reduced cost found for reaching
    // column j, by way of column way[j].
    std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0), minv(n + 1, 0);
    std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
    std::vector<char> used(n + 1, 0);

    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost(i0 - 1, j - 1) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Raising the potentials by delta brings the step to j1 down to zero reduced cost
            // while pairs already made stay at zero.
            for (std::size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way, moving rows over. With costs 0, 100000 in row 1 and 0, 800000 in
        // row 2, both want column 1; column 2 is reached through it, so row 1 moves there and row
        // 2 takes column 1.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    std::vector<int> assignment(n, -1);
    for (std::size_t j = 1; j <= n; ++j) {
        if (p[j] != 0) assignment[p[j] - 1] = static_cast<int>(j - 1);
    }
    return assignment;
}

std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size();
    const std::size_t columns = scores.front().size();
    for (std::size_t r = 1; r < rows; ++r) {
        if (scores[r].size() != columns)
            throw std::invalid_argument("Hungarian assignment: score row " + std::to_string(r) + " has " +
                                        std::to_string(scores[r].size()) + " entries, row 0 has " +
                                        std::to_string(columns));
    }
    if (columns == 0) return std::vector<int>(rows, -1);

    bool anyFinite = false;
    double hi = 0.0;
    double lo = 0.0;
    for (const auto& row : scores) {
        for (const double x : row) {
            if (!std::isfinite(x)) continue;
            hi = anyFinite ? std::max(hi, x) : x;
            lo = anyFinite ? std::min(lo, x) : x;
            anyFinite = true;
        }
    }
    if (!anyFinite) hi = 0.0;
    // Scores 0.9, 0.2 and NaN give a fill of -0.8 and costs 0, 700000 and 1700000.
    const double fill = anyFinite ? lo - 1.0 : -1.0;

    // hi - x can reach infinity on wide score ranges; the cost is clamped while
    // still a double so the conversion is always defined.
    const auto toCost = [&](double x) {
        const double scaled = std::round((hi - x) * 1'000'000.0);
        return static_cast<std::int64_t>(std::clamp(scaled, 0.0, static_cast<double>(maxCostMagnitude)));
    };

    // Three rows and two columns make a 3 x 3 matrix whose last column costs 0 for every row, so
    // it does not sway the choice; the row that lands there gets -1.
    const std::size_t n = std::max(rows, columns);
    std::vector<std::int64_t> cost(n * n, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double x = scores[r][c];
            cost[r * n + c] = toCost(std::isfinite(x) ? x : fill);
        }
    }

    const std::vector<int> solved = solve(cost, n);
    std::vector<int> result(rows, -1);
    for (std::size_t r = 0; r < rows; ++r) {
        if (solved[r] >= 0 && static_cast<std::size_t>(solved[r]) < columns) result[r] = solved[r];
    }
    return result;
}

}  // namespace nimbrel::HungarianAssignment

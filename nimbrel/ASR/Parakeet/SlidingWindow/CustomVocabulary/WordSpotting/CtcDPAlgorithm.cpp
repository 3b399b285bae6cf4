#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cstddef>

namespace nimbrel {

// File-local helpers under a name of their own: the folder's sources share a unity batch.
namespace {
namespace ctcdp {

constexpr float floorScore = CtcDPAlgorithm::floorScore;
constexpr float unreachableScore = CtcDPAlgorithm::unreachableScore;

// One keyword symbol (an odd state of the expanded sequence); the even states
// are the blanks, so they need no entry.
struct Symbol {
    std::int64_t token = 0;
    bool wildcard = false;
    bool skipsBlank = false;  // may be entered from the symbol before it, over the blank between
};

std::vector<Symbol> expandedSymbols(std::span<const std::int64_t> keywordTokens) {
    std::vector<Symbol> symbols;
    symbols.reserve(keywordTokens.size());
    for (std::size_t i = 0; i < keywordTokens.size(); ++i) {
        const std::int64_t token = keywordTokens[i];
        const bool wildcard = token == ContextBiasingConstants::wildcardTokenId;
        bool skips = false;
        if (i > 0) {
            // A repeated token needs its blank, as do two wildcards in a row.
            const std::int64_t previous = keywordTokens[i - 1];
            const bool previousWildcard = previous == ContextBiasingConstants::wildcardTokenId;
            skips = wildcard ? !previousWildcard : (previousWildcard || previous != token);
        }
        symbols.push_back({token, wildcard, skips});
    }
    return symbols;
}

// The Viterbi pass over states 0 (free leading blank), 2i - 1 (symbol i) and
// 2i (the blank after it). Only two rows of the states are kept; `sink` sees
// every row r (r frames consumed) as the states' scores, start and end frames.
template <class Sink>
void align(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> keywordTokens, std::int64_t blankId,
           Sink&& sink) {
    const std::vector<Symbol> symbols = expandedSymbols(keywordTokens);
    const std::size_t k = symbols.size();
    const std::size_t states = 2 * k + 1;
    // Each row has one extra cell in front, always impossible: the skip source
    // of symbols that may not skip, so every symbol reads the same way.
    const std::size_t stride = states + 1;

    std::vector<float> scores(2 * stride, floorScore);
    std::vector<std::int64_t> frames(4 * stride, 0);
    std::vector<float> emissions(k, 0.0f);
    std::vector<std::ptrdiff_t> skipFrom(k);  // the state two back, or the impossible cell
    for (std::size_t i = 0; i < k; ++i)
        skipFrom[i] = symbols[i].skipsBlank ? static_cast<std::ptrdiff_t>(2 * i) - 1 : -1;

    float* prev = scores.data() + 1;
    float* cur = prev + stride;
    std::int64_t* prevStart = frames.data() + 1;
    std::int64_t* curStart = prevStart + stride;
    std::int64_t* prevEnd = curStart + stride;
    std::int64_t* curEnd = prevEnd + stride;

    prev[0] = 0.0f;
    sink(std::size_t{0}, static_cast<const float*>(prev), static_cast<const std::int64_t*>(prevStart),
         static_cast<const std::int64_t*>(prevEnd));

    for (std::size_t r = 1; r <= logProbs.size(); ++r) {
        const std::vector<float>& frame = logProbs[r - 1];
        const float* row = frame.data();
        const std::size_t width = frame.size();
        const float blank = blankId >= 0 && static_cast<std::size_t>(blankId) < width ? row[blankId] : 0.0f;
        for (std::size_t i = 0; i < k; ++i) {
            const Symbol& symbol = symbols[i];
            const bool inRow = symbol.token >= 0 && static_cast<std::size_t>(symbol.token) < width;
            emissions[i] = symbol.wildcard ? 0.0f : inRow ? row[symbol.token] : floorScore;
        }
        // The matrix rows are separate blocks the hardware cannot foresee: asking
        // for the next row's few cells early nearly halves the time on a
        // vocabulary-sized matrix.
        if (r < logProbs.size()) {
            const float* next = logProbs[r].data();
            const std::size_t nextWidth = logProbs[r].size();
            for (const Symbol& symbol : symbols)
                if (symbol.token >= 0 && static_cast<std::size_t>(symbol.token) < nextWidth)
                    __builtin_prefetch(next + symbol.token);
            if (blankId >= 0 && static_cast<std::size_t>(blankId) < nextWidth) __builtin_prefetch(next + blankId);
        }
        const auto rowIndex = static_cast<std::int64_t>(r);

        // A match may start on any frame: the leading blank is free.
        cur[0] = 0.0f;
        curStart[0] = rowIndex;
        curEnd[0] = 0;

        for (std::size_t i = 1; i <= k; ++i) {
            // Symbol state: stay wins every tie, diag wins a tie with skip. A
            // best at or below the unreachable mark is no path (NaN is kept).
            auto s = static_cast<std::ptrdiff_t>(2 * i - 1);
            {
                const float stay = prev[s];
                const float diag = prev[s - 1];
                const std::ptrdiff_t skipSource = skipFrom[i - 1];
                const float skip = prev[skipSource];
                const bool takeDiag = diag > stay;
                float best = takeDiag ? diag : stay;
                std::ptrdiff_t from = takeDiag ? s - 1 : s;
                const bool takeSkip = skip > best;
                best = takeSkip ? skip : best;
                from = takeSkip ? skipSource : from;
                const bool none = best <= unreachableScore;
                cur[s] = none ? floorScore : emissions[i - 1] + best;
                curStart[s] = none ? 0 : prevStart[from];
                curEnd[s] = none ? 0 : rowIndex;
            }

            // The blank after it: never skips, and leaves the end frame where the symbol put it.
            s += 1;
            {
                const std::ptrdiff_t from = prev[s - 1] > prev[s] ? s - 1 : s;
                const float best = prev[from];
                const bool none = best <= unreachableScore;
                cur[s] = none ? floorScore : blank + best;
                curStart[s] = none ? 0 : prevStart[from];
                curEnd[s] = none ? 0 : prevEnd[from];
            }
        }

        sink(r, static_cast<const float*>(cur), static_cast<const std::int64_t*>(curStart),
             static_cast<const std::int64_t*>(curEnd));
        std::swap(prev, cur);
        std::swap(prevStart, curStart);
        std::swap(prevEnd, curEnd);
    }
}

// Of symbol state 2i - 1 and the blank after it, the better one; ties go to the symbol.
inline std::size_t columnState(const float* alpha, std::size_t i) {
    return alpha[2 * i - 1] >= alpha[2 * i] ? 2 * i - 1 : 2 * i;
}

}  // namespace ctcdp
}  // namespace

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(std::span<const std::vector<float>> logProbs,
                                                   std::span<const std::int64_t> keywordTokens, std::int64_t blankId) {
    const std::size_t rows = logProbs.size() + 1;
    const std::size_t k = keywordTokens.size();
    Tables tables;
    tables.dp.assign(rows, std::vector<float>(k + 1, 0.0f));
    tables.backtrack.assign(rows, std::vector<std::int64_t>(k + 1, 0));
    tables.lastMatch.assign(rows, std::vector<std::int64_t>(k + 1, 0));
    if (k == 0) return tables;

    const auto row = [&](std::size_t r, const float* alpha, const std::int64_t* start, const std::int64_t* end) {
        auto& dp = tables.dp[r];
        auto& backtrack = tables.backtrack[r];
        auto& lastMatch = tables.lastMatch[r];
        for (std::size_t i = 1; i <= k; ++i) {
            const std::size_t from = ctcdp::columnState(alpha, i);
            dp[i] = alpha[from];
            backtrack[i] = start[from];
            lastMatch[i] = end[from];
        }
    };
    ctcdp::align(logProbs, keywordTokens, blankId, row);
    return tables;
}

CtcDPAlgorithm::FinalColumn CtcDPAlgorithm::fillFinalColumn(std::span<const std::vector<float>> logProbs,
                                                            std::span<const std::int64_t> keywordTokens,
                                                            std::int64_t blankId) {
    const std::size_t rows = logProbs.size() + 1;
    const std::size_t k = keywordTokens.size();
    FinalColumn column;
    column.dp.assign(rows, 0.0f);
    column.backtrack.assign(rows, 0);
    column.lastMatch.assign(rows, 0);
    if (k == 0) return column;

    const auto row = [&](std::size_t r, const float* alpha, const std::int64_t* start, const std::int64_t* end) {
        const std::size_t from = ctcdp::columnState(alpha, k);
        column.dp[r] = alpha[from];
        column.backtrack[r] = start[from];
        column.lastMatch[r] = end[from];
    };
    ctcdp::align(logProbs, keywordTokens, blankId, row);
    return column;
}

std::vector<CtcDPAlgorithm::Hit> CtcDPAlgorithm::ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                                    std::span<const std::int64_t> keywordTokens,
                                                                    float minScore, bool mergeOverlap, std::int64_t blankId) {
    if (keywordTokens.empty() || logProbs.empty()) return {};
    const std::size_t t = logProbs.size();
    const std::size_t k = keywordTokens.size();
    if (t < k) return {};

    const FinalColumn column = fillFinalColumn(logProbs, keywordTokens, blankId);
    const std::int64_t counted = nonWildcardCount(keywordTokens);
    const float divisor = static_cast<float>(counted == 0 ? 1 : counted);
    const auto score = [&](std::size_t r) { return column.dp[r] / divisor; };

    std::vector<Hit> hits;
    for (std::size_t r = k; r <= t; ++r) {
        const float cur = score(r);
        const float prev = r > k ? score(r - 1) : floorScore;
        const float next = r < t ? score(r + 1) : floorScore;
        // Not strict on the left: the last row of a flat run of maxima is taken.
        // Any NaN fails every comparison and makes no candidate.
        if (prev <= cur && next < cur && cur >= minScore) hits.push_back({cur, column.backtrack[r], column.lastMatch[r]});
    }

    if (hits.empty()) {
        float best = floorScore;
        std::size_t bestRow = 0;
        for (std::size_t r = k; r <= t; ++r) {
            const float cur = score(r);
            if (cur > best) {
                best = cur;
                bestRow = r;
            }
        }
        if (minScore <= best) hits.push_back({best, column.backtrack[bestRow], column.lastMatch[bestRow]});
    }

    if (!mergeOverlap || hits.size() < 2) return hits;

    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.startFrame < b.startFrame; });
    std::vector<Hit> merged;
    merged.reserve(hits.size());
    for (const Hit& hit : hits) {
        if (merged.empty() || merged.back().endFrame < hit.startFrame) {
            merged.push_back(hit);
            continue;
        }
        Hit& kept = merged.back();
        if (hit.score > kept.score) {
            kept.score = hit.score;
            kept.startFrame = hit.startFrame;
        }
        kept.endFrame = std::max(kept.endFrame, hit.endFrame);
    }
    return merged;
}

std::int64_t CtcDPAlgorithm::nonWildcardCount(std::span<const std::int64_t> tokens) {
    return static_cast<std::int64_t>(
        std::count_if(tokens.begin(), tokens.end(), [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; }));
}

}  // namespace nimbrel

// Many keywords over one matrix. The same alignment and hit rules as
// CtcDPAlgorithm.cpp, arranged for speed on long audio with large
// vocabularies: the matrix is read once, a block of frames at a time, into
// contiguous columns of the classes the keywords use, and each keyword's
// states are updated four at a time with no data-dependent branch. Every
// float is the result of the same operation on the same operands as there,
// so the hits are identical.
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

namespace nimbrel {

// File-local helpers under a name of their own: the folder's sources share a unity batch.
namespace {
namespace ctcbatch {

using Hit = CtcDPAlgorithm::Hit;

constexpr float floorScore = CtcDPAlgorithm::floorScore;
constexpr float unreachableScore = CtcDPAlgorithm::unreachableScore;

// Four states side by side; comparisons give lanes of all ones or zeros,
// false where a NaN is compared, as the scalar comparisons are.
using Scores = float __attribute__((vector_size(16)));
using Frames = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t lanes = 4;

inline void storeScores(float* to, Scores v) { std::memcpy(to, &v, sizeof v); }
inline void storeFrames(std::int32_t* to, Frames v) { std::memcpy(to, &v, sizeof v); }

// The multiple-occurrence search over column K, fed the rows in order, so
// the column itself is never kept.
//
// Merging sorts the hits by start frame and folds each run of overlapping or
// touching spans into one: the run's last end, and the score and start of its
// first best hit in that order. A run is a connected set of the closed spans
// [start, end], whatever the order they come in, so the runs are kept as they
// form and the hits themselves are not: a long matrix has a local maximum
// every few frames. Hit scores are never NaN (a NaN fails the hit tests), so
// "best" is a total order: higher score, then earlier start, then earlier row.
class HitSearch {
public:
    HitSearch(std::size_t k, float divisor, float minScore, bool mergeOverlap)
        : k_(k), divisor_(divisor), minScore_(minScore), merge_(mergeOverlap) {}

    // Row 0: the fallback's best starts there, and keeps its frames when no row beats the floor.
    void begin(std::int64_t start, std::int64_t end) { best_ = {floorScore, start, end}; }

    // Rows firstRow onwards, one per frame: column K's score and frames in
    // lane `lane` of each group of four.
    void add(std::size_t firstRow, std::size_t count, std::size_t lane, const float* dp, const std::int32_t* start,
             const std::int32_t* end, Hit* candidates) {
        std::size_t f = firstRow >= k_ ? 0 : std::min(count, k_ - firstRow);  // rows before K hold no match
        if (f == count) return;
        const float divisor = divisor_;
        const float minScore = minScore_;
        Hit best = best_;
        Hit pending = pending_;
        float before = before_;
        if (!havePending_) {
            const std::size_t at = f * lanes + lane;
            pending = {dp[at] / divisor, start[at], end[at]};
            if (pending.score > best.score) best = pending;
            havePending_ = true;
            ++f;
        }
        // Candidates are written whatever they are and kept by moving on: the
        // tests of a noisy column would mislead a branch every few rows.
        std::size_t kept = 0;
        for (; f < count; ++f) {
            const std::size_t at = f * lanes + lane;
            const Hit row = {dp[at] / divisor, start[at], end[at]};
            if (row.score > best.score) best = row;  // strictly: the earliest of equals
            // The pending row is a hit when it is a local maximum, not strict on
            // the left: the last row of a flat run of maxima is taken. Any NaN
            // fails every comparison.
            candidates[kept] = pending;
            kept += static_cast<std::size_t>((before <= pending.score) & (row.score < pending.score) &
                                             (pending.score >= minScore));
            before = pending.score;
            pending = row;
        }
        best_ = best;
        pending_ = pending;
        before_ = before;
        for (std::size_t i = 0; i < kept; ++i) found(candidates[i]);
    }

    std::vector<Hit> finish() {
        // The last row has nothing after it.
        if (havePending_ && before_ <= pending_.score && floorScore < pending_.score && pending_.score >= minScore_)
            found(pending_);
        havePending_ = false;
        if (!merge_) {
            if (hits_.empty() && minScore_ <= best_.score) hits_.push_back(best_);
            return std::move(hits_);
        }
        std::vector<Hit> merged;
        if (runs_.empty()) {
            if (minScore_ <= best_.score) merged.push_back(best_);
            return merged;
        }
        merged.reserve(runs_.size());
        for (const Run& run : runs_) merged.push_back({run.best.score, run.best.startFrame, run.end});
        return merged;
    }

private:
    struct Run {
        std::int64_t start;  // the earliest start
        std::int64_t end;    // the latest end
        Hit best;
        std::size_t bestOrder;
    };

    static bool better(const Hit& hit, std::size_t order, const Run& run) {
        if (hit.score != run.best.score) return hit.score > run.best.score;
        if (hit.startFrame != run.best.startFrame) return hit.startFrame < run.best.startFrame;
        return order < run.bestOrder;
    }

    void found(const Hit& hit) {
        const std::size_t order = found_++;
        if (!merge_) {
            hits_.push_back(hit);
            return;
        }
        // Usually the hit starts a new run after the last or joins the last
        // from inside it, so it meets no other.
        if (runs_.empty() || runs_.back().end < hit.startFrame) {
            runs_.push_back({hit.startFrame, hit.endFrame, hit, order});
            return;
        }
        if (Run& last = runs_.back(); last.start <= hit.startFrame) {
            if (better(hit, order, last)) {
                last.best = hit;
                last.bestOrder = order;
            }
            last.end = std::max(last.end, hit.endFrame);
            return;
        }
        // Otherwise it joins every run its span meets, and bridges them.
        const auto first = std::partition_point(runs_.begin(), runs_.end(),
                                                [&](const Run& run) { return run.end < hit.startFrame; });
        const auto last = std::partition_point(first, runs_.end(), [&](const Run& run) { return run.start <= hit.endFrame; });
        if (first == last) {
            runs_.insert(first, {hit.startFrame, hit.endFrame, hit, order});
            return;
        }
        Run& joined = *first;
        for (auto run = std::next(first); run != last; ++run) {
            if (better(run->best, run->bestOrder, joined)) {
                joined.best = run->best;
                joined.bestOrder = run->bestOrder;
            }
            joined.end = std::max(joined.end, run->end);
        }
        if (better(hit, order, joined)) {
            joined.best = hit;
            joined.bestOrder = order;
        }
        joined.start = std::min(joined.start, hit.startFrame);
        joined.end = std::max(joined.end, hit.endFrame);
        runs_.erase(std::next(first), last);
    }

    std::size_t k_;
    float divisor_;
    float minScore_;
    bool merge_;
    float before_ = floorScore;  // the score of the row before the pending one
    Hit pending_;
    bool havePending_ = false;
    Hit best_{floorScore, 0, 0};
    std::size_t found_ = 0;
    std::vector<Hit> hits_;  // without merging, every hit in row order
    std::vector<Run> runs_;  // with merging, the runs so far in start order
};

// Lanes 3 of `before` and 0..2 of `v`: each lane's left neighbour.
template <class V>
inline V shiftedIn(V before, V v) {
#if defined(__clang__)
    return __builtin_shufflevector(before, v, 3, 4, 5, 6);
#else
    return __builtin_shuffle(before, v, Frames{3, 4, 5, 6});
#endif
}

// One keyword's Viterbi states, two rows of them, four symbols to a group:
// symbol i (state 2i + 1) and the blank after it (state 2i + 2) side by side,
// so each state's predecessors are the same lane or the lane to its left.
// Neighbours come across lanes in registers, never through memory, and every
// load reads what one store wrote. Frames are 32-bit here; the caller keeps
// longer matrices off this path.
class Keyword {
public:
    Keyword(std::span<const std::int64_t> tokens, float minScore, bool mergeOverlap)
        : k_(tokens.size()),
          groups_((tokens.size() + lanes - 1) / lanes),
          // Row 0: only the free leading blank is reachable, and it is no group's.
          states_(2 * groups_, Group{floorLanes(), floorLanes(), {}, {}, {}, {}}),
          skips_(groups_, Frames{}),
          search_(tokens.size(), divisorOf(tokens), minScore, mergeOverlap) {
        for (std::size_t i = 1; i < k_; ++i) {
            // A repeated token needs its blank, as do two wildcards in a row.
            const bool wildcard = tokens[i] == ContextBiasingConstants::wildcardTokenId;
            const bool previousWildcard = tokens[i - 1] == ContextBiasingConstants::wildcardTokenId;
            const bool skips = wildcard ? !previousWildcard : (previousWildcard || tokens[i - 1] != tokens[i]);
            skips_[i / lanes][i % lanes] = skips ? -1 : 0;
        }
        search_.begin(0, 0);
    }

    std::size_t size() const noexcept { return k_; }
    std::size_t padded() const noexcept { return groups_ * lanes; }

    // Column K of a block's rows, four lanes a row.
    struct ColumnScratch {
        float* dp;
        std::int32_t* start;
        std::int32_t* end;
        Hit* candidates;  // a row each
    };

    // `count` frames. column[i] holds symbol i's scores over them (for lanes
    // past the keyword, any finite column), blanks the blank's.
    void advance(std::size_t count, const float* const* column, const float* blanks, const ColumnScratch& scratch) {
        const Scores floorScores = floorLanes();
        const Scores unreachable = {unreachableScore, unreachableScore, unreachableScore, unreachableScore};
        const Frames none = {0, 0, 0, 0};
        const Scores free = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t f = 0; f < count; ++f) {
            const Group* prev = states_.data() + (flipped_ ? groups_ : 0);
            Group* cur = states_.data() + (flipped_ ? 0 : groups_);
            const auto previousRow = static_cast<std::int32_t>(row_);
            const auto row = static_cast<std::int32_t>(++row_);
            const Frames rowLanes = {row, row, row, row};
            const float blank = blanks[f];
            const Scores blankLanes = {blank, blank, blank, blank};

            // Left of symbol 0: no symbol to skip from, and the leading blank,
            // free on every frame, so a match may start anywhere.
            Scores symbolBefore = floorScores;
            Frames symbolStartBefore = none;
            Scores blankBefore = free;
            Frames blankStartBefore = {previousRow, previousRow, previousRow, previousRow};

            for (std::size_t g = 0; g < groups_; ++g) {
                const Group& p = prev[g];
                Group& c = cur[g];
                const std::size_t at = g * lanes;

                // Symbol states: stay wins every tie, diag wins a tie with skip.
                // A best at or below the unreachable mark is no path (NaN is kept).
                const Scores stay = p.symbol;
                const Scores diag = shiftedIn(blankBefore, p.blank);
                const Scores skip = skips_[g] ? shiftedIn(symbolBefore, p.symbol) : floorScores;
                const Frames takeDiag = diag > stay;
                Scores best = takeDiag ? diag : stay;
                const Frames takeSkip = skip > best;
                best = takeSkip ? skip : best;
                const Frames unreached = best <= unreachable;
                const Scores emission = {column[at][f], column[at + 1][f], column[at + 2][f], column[at + 3][f]};
                c.symbol = unreached ? floorScores : emission + best;
                const Frames start = takeSkip ? shiftedIn(symbolStartBefore, p.symbolStart)
                                              : (takeDiag ? shiftedIn(blankStartBefore, p.blankStart) : p.symbolStart);
                c.symbolStart = unreached ? none : start;
                c.symbolEnd = unreached ? none : rowLanes;

                // The blanks after them: never skip, and leave the end frame where the symbol put it.
                const Frames fromSymbol = p.symbol > p.blank;
                const Scores blankBest = fromSymbol ? p.symbol : p.blank;
                const Frames blankUnreached = blankBest <= unreachable;
                c.blank = blankUnreached ? floorScores : blankLanes + blankBest;
                c.blankStart = blankUnreached ? none : (fromSymbol ? p.symbolStart : p.blankStart);
                c.blankEnd = blankUnreached ? none : (fromSymbol ? p.symbolEnd : p.blankEnd);

                symbolBefore = p.symbol;
                symbolStartBefore = p.symbolStart;
                blankBefore = p.blank;
                blankStartBefore = p.blankStart;
            }

            // Column K: the last symbol or the blank after it, ties to the
            // symbol, in one lane of the last group. Kept for the search after the block.
            const Group& last = cur[groups_ - 1];
            const Frames takeSymbol = last.symbol >= last.blank;
            storeScores(scratch.dp + f * lanes, takeSymbol ? last.symbol : last.blank);
            storeFrames(scratch.start + f * lanes, takeSymbol ? last.symbolStart : last.blankStart);
            storeFrames(scratch.end + f * lanes, takeSymbol ? last.symbolEnd : last.blankEnd);
            flipped_ = !flipped_;
        }
        search_.add(row_ + 1 - count, count, (k_ - 1) % lanes, scratch.dp, scratch.start, scratch.end,
                    scratch.candidates);
    }

    std::vector<Hit> finish() { return search_.finish(); }

private:
    struct Group {
        Scores symbol;
        Scores blank;
        Frames symbolStart;
        Frames symbolEnd;
        Frames blankStart;
        Frames blankEnd;
    };

    static Scores floorLanes() { return Scores{floorScore, floorScore, floorScore, floorScore}; }

    static float divisorOf(std::span<const std::int64_t> tokens) {
        const std::int64_t counted = CtcDPAlgorithm::nonWildcardCount(tokens);
        return static_cast<float>(counted == 0 ? 1 : counted);
    }

    std::size_t k_;
    std::size_t groups_;
    std::vector<Group> states_;  // rows of groups_ each
    std::vector<Frames> skips_;  // lanes of symbols that may be entered over the blank before them
    HitSearch search_;
    std::size_t row_ = 0;
    bool flipped_ = false;
};

}  // namespace ctcbatch
}  // namespace

std::vector<std::vector<CtcDPAlgorithm::Hit>> CtcDPAlgorithm::ctcWordSpotMany(std::span<const std::vector<float>> logProbs,
                                                                             std::span<const Search> searches,
                                                                             bool mergeOverlap, std::int64_t blankId,
                                                                             std::size_t framesPerBlock) {
    std::vector<std::vector<Hit>> results(searches.size());
    const std::size_t t = logProbs.size();
    const auto searched = [&](const Search& search) {
        return !search.keywordTokens.empty() && search.keywordTokens.size() <= t;
    };
    // Frame numbers beyond 32 bits (years of audio) take the plain path.
    if (t >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        for (std::size_t i = 0; i < searches.size(); ++i)
            results[i] = ctcWordSpotMultiple(logProbs, searches[i].keywordTokens, searches[i].minScore, mergeOverlap, blankId);
        return results;
    }

    std::size_t width = 0;
    for (const std::vector<float>& row : logProbs) width = std::max(width, row.size());

    // The classes some keyword reads, in increasing order; the others are never copied.
    std::vector<std::int64_t> ids;
    for (const Search& search : searches)
        if (searched(search))
            for (std::int64_t token : search.keywordTokens)
                if (token >= 0 && static_cast<std::size_t>(token) < width) ids.push_back(token);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // A block holds a column of zeros (wildcards and the lanes past a keyword),
    // one of the floor (ids no row has), the blank's and the classes read, each
    // contiguous over the block's frames.
    constexpr std::size_t zeroColumn = 0;
    constexpr std::size_t floorColumn = 1;
    constexpr std::size_t blankColumn = 2;
    constexpr std::size_t firstClassColumn = 3;
    const std::size_t columnCount = firstClassColumn + ids.size();
    constexpr std::size_t cacheFloats = std::size_t{1} << 17;  // half a 1 MiB second-level cache
    const std::size_t block =
        framesPerBlock > 0 ? framesPerBlock : std::clamp<std::size_t>(cacheFloats / columnCount, 16, 256);
    std::vector<float> buffer(columnCount * block, 0.0f);
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(floorColumn * block), block, floorScore);
    const float* const blanks = buffer.data() + blankColumn * block;
    float* const classes = buffer.data() + firstClassColumn * block;

    struct Pass {
        std::size_t index;
        ctcbatch::Keyword keyword;
        std::vector<const float*> columns;  // each symbol's column in the block
    };
    std::vector<Pass> passes;
    for (std::size_t index = 0; index < searches.size(); ++index) {
        const Search& search = searches[index];
        if (!searched(search)) continue;
        ctcbatch::Keyword keyword(search.keywordTokens, search.minScore, mergeOverlap);
        std::vector<const float*> columns(keyword.padded(), buffer.data() + zeroColumn * block);
        for (std::size_t i = 0; i < search.keywordTokens.size(); ++i) {
            const std::int64_t token = search.keywordTokens[i];
            std::size_t column = floorColumn;
            if (token == ContextBiasingConstants::wildcardTokenId)
                column = zeroColumn;
            else if (token >= 0 && static_cast<std::size_t>(token) < width)
                column = firstClassColumn +
                         static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), token) - ids.begin());
            columns[i] = buffer.data() + column * block;
        }
        passes.push_back({index, std::move(keyword), std::move(columns)});
    }
    if (passes.empty()) return results;

    // Column K of a block and its candidate hits, for one keyword at a time.
    std::vector<float> columnScores(block * ctcbatch::lanes);
    std::vector<std::int32_t> columnStarts(block * ctcbatch::lanes);
    std::vector<std::int32_t> columnEnds(block * ctcbatch::lanes);
    std::vector<Hit> candidates(block);
    const ctcbatch::Keyword::ColumnScratch scratch = {columnScores.data(), columnStarts.data(), columnEnds.data(),
                                                      candidates.data()};

    for (std::size_t first = 0; first < t; first += block) {
        const std::size_t count = std::min(block, t - first);
        // The emission rules of rows of any length: an id beyond a row scores
        // the floor, a blank beyond it 0.
        for (std::size_t f = 0; f < count; ++f) {
            const std::vector<float>& frame = logProbs[first + f];
            const float* row = frame.data();
            const std::size_t rowWidth = frame.size();
            buffer[blankColumn * block + f] =
                blankId >= 0 && static_cast<std::size_t>(blankId) < rowWidth ? row[blankId] : 0.0f;
            float* out = classes + f;
            if (rowWidth == width) {
                for (std::int64_t id : ids) {
                    *out = row[id];
                    out += block;
                }
            } else {
                for (std::int64_t id : ids) {
                    *out = static_cast<std::size_t>(id) < rowWidth ? row[id] : floorScore;
                    out += block;
                }
            }
        }
        for (Pass& pass : passes) pass.keyword.advance(count, pass.columns.data(), blanks, scratch);
    }

    for (Pass& pass : passes) results[pass.index] = pass.keyword.finish();
    return results;
}

}  // namespace nimbrel

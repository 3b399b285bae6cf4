#pragma once

// An exhaustive reference for the CTC word-spotting alignment: every path of
// the expanded keyword (free leading blank, symbols, blanks after them) over
// every start frame, scored and compared without any table. Only for tiny
// matrices whose values add up exactly in 32-bit floats (small multiples of
// 1/4) and whose token ids lie inside the rows, so that equal sums are real
// ties and no impossible emission enters a sum.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testing {

struct BruteForcePlacement {
    float score = std::numeric_limits<float>::lowest();
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool found = false;
};

class CtcAlignmentBruteForce {
public:
    CtcAlignmentBruteForce(std::span<const std::vector<float>> logProbs, std::vector<std::int64_t> tokens, std::int64_t blankId)
        : logProbs_(logProbs), tokens_(std::move(tokens)), blankId_(blankId) {
        const std::size_t rows = logProbs_.size() + 1;
        best_.assign(rows * (tokens_.size() + 1), {});
        for (std::int64_t first = 0; first < static_cast<std::int64_t>(logProbs_.size()); ++first) {
            // rows 0 .. first: still in the leading blank; frame `first` enters symbol 1.
            std::vector<int> states(static_cast<std::size_t>(first) + 1, 0);
            states.push_back(1);
            walk(states, first, emission(1, first));
        }
    }

    // The best path that has matched `column` symbols after `row` frames: it
    // ends in symbol state 2·column − 1 or in the blank after it.
    BruteForcePlacement at(std::size_t row, std::size_t column) const {
        const Candidate& c = best_[row * (tokens_.size() + 1) + column];
        BruteForcePlacement placement;
        if (!c.states.empty()) placement = {c.score, c.start, c.end, true};
        return placement;
    }

private:
    struct Candidate {
        float score = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<int> states;  // state after each row, row 0 included
    };

    bool isSymbol(int state) const { return state % 2 == 1; }
    std::int64_t tokenOf(int state) const { return tokens_[static_cast<std::size_t>(state / 2)]; }

    float emission(int state, std::int64_t frame) const {
        const auto& row = logProbs_[static_cast<std::size_t>(frame)];
        const auto width = static_cast<std::int64_t>(row.size());
        if (!isSymbol(state)) return blankId_ >= 0 && blankId_ < width ? row[static_cast<std::size_t>(blankId_)] : 0.0f;
        const std::int64_t token = tokenOf(state);
        if (token == -1) return 0.0f;
        return token >= 0 && token < width ? row[static_cast<std::size_t>(token)] : std::numeric_limits<float>::lowest();
    }

    // Entering a symbol state two states on, over the blank between.
    bool canSkipInto(int state) const {
        if (!isSymbol(state) || state < 3) return false;
        const std::int64_t here = tokenOf(state);
        const std::int64_t before = tokenOf(state - 2);
        if (here == -1) return before != -1;
        return before == -1 || before != here;
    }

    // `states` ends with the state after frame `frame`; `score` covers frames up to it.
    void walk(std::vector<int>& states, std::int64_t frame, float score) {
        record(states, score);
        if (frame + 1 >= static_cast<std::int64_t>(logProbs_.size())) return;
        const int state = states.back();
        const int last = 2 * static_cast<int>(tokens_.size());
        for (int next : {state, state + 1, state + 2}) {
            if (next > last) break;
            if (next == state + 2 && !canSkipInto(next)) continue;
            states.push_back(next);
            walk(states, frame + 1, emission(next, frame + 1) + score);
            states.pop_back();
        }
    }

    void record(const std::vector<int>& states, float score) {
        const std::size_t row = states.size() - 1;
        const int state = states.back();
        const std::size_t column = static_cast<std::size_t>((state + 1) / 2);
        Candidate& slot = best_[row * (tokens_.size() + 1) + column];
        if (!slot.states.empty() && !better(score, states, slot)) return;
        slot.score = score;
        slot.states = states;
        std::size_t first = 0;
        while (states[first] == 0) ++first;
        slot.start = static_cast<std::int64_t>(first) - 1;
        slot.end = 0;
        for (std::size_t r = states.size(); r-- > 0;)
            if (isSymbol(states[r])) {
                slot.end = static_cast<std::int64_t>(r);
                break;
            }
    }

    // Higher score first; on equal scores the symbol state beats the blank
    // after it, then, walking back from the end to where the two paths meet,
    // staying beats stepping, which beats skipping.
    bool better(float score, const std::vector<int>& states, const Candidate& current) const {
        if (score != current.score) return score > current.score;
        if (states.back() != current.states.back()) return isSymbol(states.back());
        for (std::size_t r = states.size() - 1; r > 0; --r) {
            const int mine = states[r] - states[r - 1];
            const int theirs = current.states[r] - current.states[r - 1];
            if (mine != theirs) return mine < theirs;
        }
        return false;
    }

    std::span<const std::vector<float>> logProbs_;
    std::vector<std::int64_t> tokens_;
    std::int64_t blankId_;
    std::vector<Candidate> best_;
};

inline std::string describeCase(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> tokens,
                                std::int64_t blankId) {
    std::ostringstream out;
    out << "tokens (";
    for (std::size_t i = 0; i < tokens.size(); ++i) out << (i ? ", " : "") << tokens[i];
    out << "), blank " << blankId << ", frames";
    for (const auto& row : logProbs) {
        out << " (";
        for (std::size_t i = 0; i < row.size(); ++i) out << (i ? ", " : "") << row[i];
        out << ")";
    }
    return out.str();
}

}  // namespace nimbrel::testing

#pragma once

// Applying a grammar to a text: the output of the grammar's lowest-weight
// path for that text, if the grammar accepts it.
//
// This header is also compiled by C++17 translation units; it sticks to C++17.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fst/mod.hpp"

namespace textnorm::fst {

// The output of the best path of `grammar` over the bytes of `text`; nothing
// when the grammar rejects the text, when the best output is empty, or when
// the text holds a NUL byte (byte 0 is the empty label). Invalid UTF-8 in the
// output comes back as U+FFFD. Only reads the grammar: safe to call from any
// number of threads on the same grammar.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

// apply() runs a search directly on the text and the grammar, without
// building the lattice, and answers from it when it can show that every path
// that could be the lattice search's best (its totals carry float rounding)
// writes the same output; otherwise, and on a cycle of arcs that read
// nothing, it takes the lattice search. These are the two on their own:
// direct_apply's answer, or nothing when it leaves the text to the lattice;
// lattice_apply composes, connects, removes epsilons and searches.
std::optional<std::optional<std::string>> direct_apply(const Grammar& grammar, std::string_view text);
std::optional<std::string> lattice_apply(const Grammar& grammar, std::string_view text);

// The search on its own: the output of the best path of `lattice` taken as
// it is (no composition, no epsilon removal). States are visited in
// topological order; of equal distances the earlier arc keeps its place, of
// equal totals the lower-numbered final state wins; negative weights are
// fine. Nothing when there is no complete path or its output is empty.
std::optional<std::string> best_path_output(const Grammar& lattice);

// A small transducer put together by hand (tests, tools). Labels are byte
// values, 0 being the empty label; weights are tropical (added along a path,
// the smaller total wins).
class GrammarBuilder {
public:
    int add_state();
    void set_start(int state);
    void set_final(int state, float weight = 0.0f);
    void add_arc(int from, int ilabel, int olabel, float weight, int to);
    // A path from the start state (made on first use) to a new final state
    // reading `input` and writing `output`, with `weight` on its last step.
    void add_path(std::string_view input, std::string_view output, float weight = 0.0f);

    // The grammar, with each state's arcs sorted by input label (arcs with
    // the same label keep the order they were added in).
    GrammarPtr build() const;

private:
    struct Arc {
        int from;
        int ilabel;
        int olabel;
        float weight;
        int to;
    };
    int states_ = 0;
    int start_ = -1;
    std::vector<std::pair<int, float>> finals_;
    std::vector<Arc> arcs_;
};

}  // namespace textnorm::fst

#include "fst/engine.hpp"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/properties.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "fst/grammar.hpp"

namespace textnorm::fst {

namespace {

using Arc = ::fst::StdArc;
using VectorFst = ::fst::StdVectorFst;
using StateId = Arc::StateId;

// The text as a straight line of byte arcs, state n final.
VectorFst linear_input(std::string_view text) {
    VectorFst input;
    StateId state = input.AddState();
    input.SetStart(state);
    for (unsigned char byte : text) {
        const StateId next = input.AddState();
        input.AddArc(state, Arc(byte, byte, Arc::Weight::One(), next));
        state = next;
    }
    input.SetFinal(state, Arc::Weight::One());
    return input;
}

// Bytes to text, each maximal invalid subsequence becoming one U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        bool ok = true;
        for (std::size_t part = 1; part < length; ++part, ++k) {
            const unsigned char lo = part == 1 ? low : 0x80;
            const unsigned char hi = part == 1 ? high : 0xBF;
            if (k >= n || at(k) < lo || at(k) > hi) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += REPLACEMENT;
            i = k;
        }
    }
    return out;
}

// States in depth-first finishing order, reversed: a topological order for
// the acyclic lattices that a linear input produces.
std::vector<StateId> state_order(const VectorFst& lattice) {
    const StateId count = lattice.NumStates();
    std::vector<bool> marked(static_cast<std::size_t>(count), false);
    std::vector<StateId> finished;
    finished.reserve(static_cast<std::size_t>(count));
    std::vector<std::pair<StateId, bool>> stack{{lattice.Start(), false}};
    while (!stack.empty()) {
        const auto [state, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            finished.push_back(state);
            continue;
        }
        if (marked[static_cast<std::size_t>(state)]) continue;
        marked[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<VectorFst> it(lattice, state); !it.Done(); it.Next()) {
            const StateId next = it.Value().nextstate;
            if (!marked[static_cast<std::size_t>(next)]) stack.emplace_back(next, false);
        }
    }
    std::reverse(finished.begin(), finished.end());
    return finished;
}

// Steps 6 to 11 of an application: the best path's output.
std::optional<std::string> search(const VectorFst& lattice) {
    // Relaxation in topological order: correct with negative weights, where
    // a best-first search is not.
    constexpr float INF = std::numeric_limits<float>::infinity();
    const auto count = static_cast<std::size_t>(lattice.NumStates());
    std::vector<float> distance(count, INF);
    struct Back {
        StateId previous = ::fst::kNoStateId;
        int label = 0;
    };
    std::vector<Back> back(count);
    distance[static_cast<std::size_t>(lattice.Start())] = 0.0f;
    for (const StateId state : state_order(lattice)) {
        const float here = distance[static_cast<std::size_t>(state)];
        if (here == INF) continue;
        for (::fst::ArcIterator<VectorFst> it(lattice, state); !it.Done(); it.Next()) {
            const Arc& arc = it.Value();
            const float total = here + arc.weight.Value();
            const auto next = static_cast<std::size_t>(arc.nextstate);
            if (total < distance[next]) {
                distance[next] = total;
                back[next] = Back{state, static_cast<int>(arc.olabel)};
            }
        }
    }

    StateId best = ::fst::kNoStateId;
    float best_total = INF;
    for (StateId state = 0; state < lattice.NumStates(); ++state) {
        const float final_weight = lattice.Final(state).Value();
        if (final_weight == INF) continue;
        const float total = distance[static_cast<std::size_t>(state)] + final_weight;
        if (total < best_total) {
            best_total = total;
            best = state;
        }
    }
    if (best == ::fst::kNoStateId) return std::nullopt;

    std::string bytes;
    // The walk follows the lattice backwards; a back pointer never loops on
    // an acyclic lattice, and the step count guards the cyclic case.
    std::size_t steps = 0;
    for (StateId state = best; back[static_cast<std::size_t>(state)].previous != ::fst::kNoStateId && steps <= count;
         ++steps) {
        const Back& step = back[static_cast<std::size_t>(state)];
        if (step.label != 0) bytes.push_back(static_cast<char>(static_cast<unsigned char>(step.label)));
        state = step.previous;
    }
    std::reverse(bytes.begin(), bytes.end());
    std::string result = lossy_utf8(bytes);
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const VectorFst input = linear_input(text);

    VectorFst lattice;
    {
        const ::fst::ComposeFst<Arc> lazy(input, grammar.fst);
        lattice = VectorFst(lazy);
    }
    if (lattice.Properties(::fst::kError, false) != 0) return std::nullopt;
    ::fst::Connect(&lattice);
    if (lattice.NumStates() == 0 || lattice.Start() == ::fst::kNoStateId) return std::nullopt;
    ::fst::RmEpsilon(&lattice);
    if (lattice.Properties(::fst::kError, false) != 0) return std::nullopt;
    if (lattice.NumStates() == 0 || lattice.Start() == ::fst::kNoStateId) return std::nullopt;

    return search(lattice);
}

std::optional<std::string> best_path_output(const Grammar& lattice) {
    if (lattice.fst.Start() == ::fst::kNoStateId) return std::nullopt;
    return search(lattice.fst);
}

int GrammarBuilder::add_state() { return states_++; }

void GrammarBuilder::set_start(int state) { start_ = state; }

void GrammarBuilder::set_final(int state, float weight) { finals_.emplace_back(state, weight); }

void GrammarBuilder::add_arc(int from, int ilabel, int olabel, float weight, int to) {
    arcs_.push_back(Arc{from, ilabel, olabel, weight, to});
}

void GrammarBuilder::add_path(std::string_view input, std::string_view output, float weight) {
    if (start_ < 0) set_start(add_state());
    int state = start_;
    const std::size_t steps = std::max<std::size_t>(std::max(input.size(), output.size()), 1);
    for (std::size_t i = 0; i < steps; ++i) {
        const int ilabel = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
        const int olabel = i < output.size() ? static_cast<unsigned char>(output[i]) : 0;
        const int next = add_state();
        add_arc(state, ilabel, olabel, i + 1 == steps ? weight : 0.0f, next);
        state = next;
    }
    set_final(state);
}

GrammarPtr GrammarBuilder::build() const {
    VectorFst fst;
    for (int i = 0; i < states_; ++i) fst.AddState();
    if (start_ >= 0) fst.SetStart(start_);
    for (const auto& [state, weight] : finals_) fst.SetFinal(state, weight);
    std::vector<Arc> arcs = arcs_;
    std::stable_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) {
        return a.from != b.from ? a.from < b.from : a.ilabel < b.ilabel;
    });
    for (const Arc& arc : arcs) {
        fst.AddArc(arc.from, ::fst::StdArc(arc.ilabel, arc.olabel, arc.weight, arc.to));
    }
    return seal(std::move(fst));
}

}  // namespace textnorm::fst

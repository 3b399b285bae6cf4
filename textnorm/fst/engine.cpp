#include "fst/engine.hpp"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/properties.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The search run directly on the text and the grammar, without building
// the lattice. A node is a pair (text position, grammar state): the text has
// no epsilons, so the composition's states are exactly these pairs and its
// complete paths are the grammar's paths that read the text, with the same
// outputs and totals the lattice search sees (connection and epsilon removal
// keep the best total and the outputs of the best paths).
//
// Where best paths write different outputs the lattice search's tie rules
// decide, and they depend on how its lattice is laid out; its totals also
// carry float rounding in another order than ours. So the direct search
// only answers when every path within `margin` of the best total writes the
// same output, `margin` bounding both searches' rounding together, and
// otherwise leaves the text to the lattice search. It leaves it too on a
// cycle of arcs that read nothing.
class DirectSearch {
public:
    enum class Outcome { Found, NoPath, Undecided };

    Outcome run(const Grammar& grammar, std::string_view text, std::string& output) {
        grammar_ = &grammar;
        if (!grammar.finite_weights || grammar.start < 0) return Outcome::Undecided;
        if (slots_.size() < grammar.finals.size()) slots_.resize(grammar.finals.size(), Slot{0, 0});
        nodes_.clear();
        edges_.clear();
        layer_.clear();
        next_generation();
        layer_.push_back(node_for(grammar.start));
        nodes_[0].distance = 0.0;

        for (std::size_t position = 0;; ++position) {
            if (!epsilon_order()) return Outcome::Undecided;
            for (const std::int32_t from : order_) {
                const auto state = static_cast<std::size_t>(state_of(from));
                for (std::uint32_t a = grammar.first[state]; a < grammar.epsilon_end[state]; ++a) {
                    relax(from, a, slots_[static_cast<std::size_t>(grammar.arcs[a].next)].node);
                }
            }
            if (position == text.size()) break;

            const auto byte = static_cast<std::uint16_t>(static_cast<unsigned char>(text[position]));
            next_generation();
            next_.clear();
            for (const std::int32_t from : layer_) {
                if (nodes_[static_cast<std::size_t>(from)].distance == INF) continue;
                const auto state = static_cast<std::size_t>(state_of(from));
                const std::uint16_t* labels = grammar.input_labels.data();
                const std::uint16_t* end = labels + grammar.first[state + 1];
                const std::uint16_t* hit = std::lower_bound(labels + grammar.epsilon_end[state], end, byte);
                for (; hit != end && *hit == byte; ++hit) {
                    const auto index = static_cast<std::uint32_t>(hit - labels);
                    const std::size_t before = nodes_.size();
                    const std::int32_t to = node_for(grammar.arcs[index].next);
                    if (nodes_.size() != before) next_.push_back(to);
                    relax(from, index, to);
                }
            }
            layer_.swap(next_);
            if (layer_.empty()) return Outcome::NoPath;
        }

        // The best complete path, and the largest counts any complete path
        // has for the rounding bound.
        std::int32_t best = -1;
        double best_total = INF;
        Bound bound;
        for (const std::int32_t node : layer_) {
            const float final_weight = grammar.finals[static_cast<std::size_t>(state_of(node))];
            const Node& n = nodes_[static_cast<std::size_t>(node)];
            if (final_weight == std::numeric_limits<float>::infinity() || n.distance == INF) continue;
            bound.widen_final(n.bound, final_weight);
            const double total = n.distance + final_weight;
            if (total < best_total) {
                best_total = total;
                best = node;
            }
        }
        if (best < 0) return Outcome::NoPath;

        const double margin = grammar.nonnegative_weights ? relative_margin(best, best_total, bound) : bound.margin();
        if (!(margin < MAX_MARGIN)) return Outcome::Undecided;
        mark_conflicts(margin);
        for (const std::int32_t node : layer_) {
            const float final_weight = grammar.finals[static_cast<std::size_t>(state_of(node))];
            const Node& n = nodes_[static_cast<std::size_t>(node)];
            if (final_weight == std::numeric_limits<float>::infinity() || n.distance == INF) continue;
            if (n.distance + final_weight > best_total + margin) continue;
            if (n.conflict) return Outcome::Undecided;
            if (node != best && !same_output(node, nullptr, best)) return Outcome::Undecided;
        }
        collect(best, nullptr, output);
        return Outcome::Found;
    }

private:
    static constexpr double INF = std::numeric_limits<double>::infinity();
    // Beyond this nearly every text is left to the lattice search anyway.
    static constexpr double MAX_MARGIN = 1.0;

    // The relative error bound of a float sum of `n` terms, with n u < 1/2.
    static double gamma(std::uint32_t n) {
        const double nu = n * std::ldexp(1.0, -24);
        return nu < 0.5 ? nu / (1.0 - nu) : INF;
    }

    // What bounds the rounding of a path's total in the lattice search: the
    // additions that can round (arcs with a nonzero weight; adding zero is
    // exact), the steps of its epsilon closure over arcs with neither input
    // nor output (each may stop short of the minimum by OpenFst's
    // convergence delta, 1e-6, plus half a unit in the last place), and the
    // largest sum of absolute weights (every partial sum, in any order, stays
    // under it). Each is the most any path to the node has.
    struct Bound {
        std::uint32_t weighted = 0;
        std::uint32_t closures = 0;
        std::uint32_t arcs = 0;
        double magnitude = 0.0;

        void widen(const Bound& before, const SearchArc& arc) {
            weighted = std::max(weighted, before.weighted + arc.weighted);
            closures = std::max(closures, before.closures + arc.closures);
            arcs = std::max(arcs, before.arcs + arc.steps);
            magnitude = std::max(magnitude, before.magnitude + arc.magnitude);
        }

        void widen_final(const Bound& before, float weight) {
            weighted = std::max(weighted, before.weighted + (weight != 0.0f ? 1u : 0u));
            closures = std::max(closures, before.closures);
            arcs = std::max(arcs, before.arcs + 1);
            magnitude = std::max(magnitude, before.magnitude + std::fabs(static_cast<double>(weight)));
        }

        // With negative weights: twice (for the lattice search's best path
        // and ours) the most a path's total can be off, plus our own double
        // rounding.
        double margin() const {
            const double roundings = weighted + closures + 1.0;
            if (roundings * std::ldexp(1.0, -24) > 0.009) return INF;  // where 1.01 no longer covers gamma
            return 2.0 * 1.01 * (roundings * std::ldexp(1.0, -24) * magnitude + closures * 1.0e-6) +
                   4.0 * (arcs + 1.0) * std::ldexp(1.0, -53) * magnitude;
        }
    };

    struct Node {
        std::int32_t state;
        double distance;
        std::int32_t back;   // the node before on a best path, or -1
        std::uint32_t arc;   // the arc from there
        std::uint64_t hash;  // of the best output so far
        std::uint32_t length;
        std::uint8_t colour;  // depth-first walk: 0 new, 1 open, 2 done
        bool conflict;        // paths to here close to the best write another output
        Bound bound;
    };

    // With no negative weight, the lattice search's total for a path is
    // within a relative gamma of its true total, gamma growing with the
    // path's rounding steps (Bound), plus the closure deltas. Its best path
    // costs at most what it computes for our best path (bounded by that
    // path's own counts), so it comes from a path whose true total is under
    // that bound inflated by the most any complete path can lose.
    double relative_margin(std::int32_t best, double best_total, const Bound& all) const {
        std::uint32_t roundings = 1, closures = 0;  // the final weight
        for (std::int32_t at = best; nodes_[static_cast<std::size_t>(at)].back >= 0;
             at = nodes_[static_cast<std::size_t>(at)].back) {
            const SearchArc& arc = grammar_->arcs[nodes_[static_cast<std::size_t>(at)].arc];
            roundings += arc.weighted + arc.closures;
            closures += arc.closures;
        }
        const double loss = gamma(all.weighted + all.closures + 1);
        if (!(loss < 0.5)) return INF;
        const double upper = (best_total * (1.0 + gamma(roundings)) + 1.01e-6 * closures) / (1.0 - loss);
        // Our own sums are doubles: a little room for their rounding too.
        return upper - best_total + 4.0 * (all.arcs + 1.0) * std::ldexp(1.0, -53) * (upper + 1.0);
    }

    struct Edge {
        std::int32_t from;
        std::int32_t to;
        std::uint32_t arc;
    };

    static std::uint64_t extend(std::uint64_t hash, const SearchArc& arc) {
        return hash * arc.hash_factor + arc.hash_term;
    }

    std::int32_t state_of(std::int32_t node) const { return nodes_[static_cast<std::size_t>(node)].state; }

    void next_generation() {
        if (++generation_ == 0) {
            std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
            generation_ = 1;
        }
    }

    // The node of `state` in the current layer, made on first use.
    std::int32_t node_for(std::int32_t state) {
        Slot& slot = slots_[static_cast<std::size_t>(state)];
        if (slot.generation == generation_) return slot.node;
        slot.generation = generation_;
        slot.node = static_cast<std::int32_t>(nodes_.size());
        nodes_.push_back(Node{state, INF, -1, 0, 0, 0, 0, false, Bound{}});
        return slot.node;
    }

    // The layer's nodes, with every node their epsilon arcs reach, in an
    // order where each comes after its epsilon predecessors; false on a
    // cycle.
    bool epsilon_order() {
        order_.clear();
        const Grammar& grammar = *grammar_;
        for (std::size_t k = 0; k < layer_.size(); ++k) {
            const std::int32_t root = layer_[k];
            if (nodes_[static_cast<std::size_t>(root)].colour != 0) continue;
            nodes_[static_cast<std::size_t>(root)].colour = 1;
            stack_.emplace_back(root, grammar.first[static_cast<std::size_t>(state_of(root))]);
            while (!stack_.empty()) {
                const std::int32_t node = stack_.back().first;
                const std::uint32_t cursor = stack_.back().second;
                if (cursor == grammar.epsilon_end[static_cast<std::size_t>(state_of(node))]) {
                    nodes_[static_cast<std::size_t>(node)].colour = 2;
                    order_.push_back(node);
                    stack_.pop_back();
                    continue;
                }
                ++stack_.back().second;
                const std::size_t before = nodes_.size();
                const std::int32_t to = node_for(grammar.arcs[cursor].next);
                if (nodes_.size() != before) layer_.push_back(to);
                const std::uint8_t colour = nodes_[static_cast<std::size_t>(to)].colour;
                if (colour == 1) {
                    stack_.clear();
                    return false;
                }
                if (colour == 0) {
                    nodes_[static_cast<std::size_t>(to)].colour = 1;
                    stack_.emplace_back(to, grammar.first[static_cast<std::size_t>(state_of(to))]);
                }
            }
        }
        std::reverse(order_.begin(), order_.end());
        return true;
    }

    void relax(std::int32_t from, std::uint32_t index, std::int32_t to) {
        const Node& source = nodes_[static_cast<std::size_t>(from)];
        if (source.distance == INF) return;
        const SearchArc& arc = grammar_->arcs[index];
        const double total = source.distance + arc.weight;
        Node& target = nodes_[static_cast<std::size_t>(to)];
        target.bound.widen(source.bound, arc);
        edges_.push_back(Edge{from, to, index});
        if (total < target.distance) {
            target.distance = total;
            target.back = from;
            target.arc = index;
            target.hash = extend(source.hash, arc);
            target.length = source.length + arc.output_length;
        }
    }

    // Marks the nodes reached, within `margin` of their best distance, by a
    // path that writes something else than their best path. The edges were
    // recorded in an order where all edges into a node come before the
    // edges out of it.
    void mark_conflicts(double margin) {
        for (const Edge& edge : edges_) {
            const Node& source = nodes_[static_cast<std::size_t>(edge.from)];
            const Node& target = nodes_[static_cast<std::size_t>(edge.to)];
            if (target.conflict) continue;
            if (source.distance + grammar_->arcs[edge.arc].weight > target.distance + margin) continue;
            if (edge.from == target.back && edge.arc == target.arc) {
                if (source.conflict) nodes_[static_cast<std::size_t>(edge.to)].conflict = true;
                continue;
            }
            if (!same_output(edge.from, &grammar_->arcs[edge.arc], edge.to)) {
                nodes_[static_cast<std::size_t>(edge.to)].conflict = true;
            }
        }
    }

    // Whether every path close to the best into `from`, followed by `arc`
    // (if any), writes the best output of `node`.
    bool same_output(std::int32_t from, const SearchArc* arc, std::int32_t node) {
        const Node& a = nodes_[static_cast<std::size_t>(from)];
        const Node& b = nodes_[static_cast<std::size_t>(node)];
        if (a.conflict) return false;
        const std::uint64_t hash = arc != nullptr ? extend(a.hash, *arc) : a.hash;
        const std::uint32_t length = a.length + (arc != nullptr ? arc->output_length : 0);
        if (hash != b.hash || length != b.length) return false;
        collect(from, arc, first_);
        collect(node, nullptr, second_);
        return first_ == second_;
    }

    // The best output to `node`, then the output of `arc` (if any).
    void collect(std::int32_t node, const SearchArc* arc, std::string& out) const {
        out.clear();
        const auto append_reversed = [&](const SearchArc& step) {
            const unsigned char* labels = grammar_->outputs.data() + step.output;
            for (std::uint32_t k = step.output_length; k > 0; --k) out.push_back(static_cast<char>(labels[k - 1]));
        };
        if (arc != nullptr) append_reversed(*arc);
        for (std::int32_t at = node; nodes_[static_cast<std::size_t>(at)].back >= 0;
             at = nodes_[static_cast<std::size_t>(at)].back) {
            append_reversed(grammar_->arcs[nodes_[static_cast<std::size_t>(at)].arc]);
        }
        std::reverse(out.begin(), out.end());
    }

    const Grammar* grammar_ = nullptr;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    // Per grammar state: its node in the layer of `generation`.
    struct Slot {
        std::uint32_t generation;
        std::int32_t node;
    };
    std::vector<Slot> slots_;
    std::uint32_t generation_ = 0;
    std::vector<std::int32_t> layer_;
    std::vector<std::int32_t> next_;
    std::vector<std::int32_t> order_;
    std::vector<std::pair<std::int32_t, std::uint32_t>> stack_;
    std::string first_;
    std::string second_;
};

}  // namespace

std::optional<std::optional<std::string>> direct_apply(const Grammar& grammar, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::optional<std::string>();
    // One per thread: its buffers are reused from call to call.
    thread_local DirectSearch direct;
    std::string bytes;
    switch (direct.run(grammar, text, bytes)) {
        case DirectSearch::Outcome::NoPath:
            return std::optional<std::string>();
        case DirectSearch::Outcome::Found: {
            std::string result = lossy_utf8(bytes);
            if (result.empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::move(result));
        }
        case DirectSearch::Outcome::Undecided:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    if (auto answer = direct_apply(grammar, text)) return std::move(*answer);
    return lattice_apply(grammar, text);
}

std::optional<std::string> lattice_apply(const Grammar& grammar, std::string_view text) {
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

/*
 * Builds byte-level weighted transducers as values: constructors make small machines from strings
 * or byte sets, and combinators join copies of their operands. Whole tables go through string_map,
 * which turns string pairs into a trie and pushes the outputs towards the start. optimize keeps
 * results small and is itself a step of minus, read_first and string_map. check turns a failed
 * OpenFst operation into an exception that names the step.
 */
#include "build.hpp"

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/compose.h>
#include <fst/concat.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/difference.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/project.h>
#include <fst/push.h>
#include <fst/rmepsilon.h>
#include <fst/union.h>

#include <map>
#include <stdexcept>

namespace textnorm::grammars {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;

// char may be signed: without the cast the byte 0xC3 could become -61 instead of 195, which is no
// byte label.
int label(char c) { return static_cast<unsigned char>(c); }

void check(const Fst& f, const char* what) {
    if (f.Properties(::fst::kError, false) != 0) throw std::runtime_error(std::string("grammar build failed: ") + what);
}

}  // namespace

Fst acc(std::string_view s) { return cross(s, s); }

Fst cross(std::string_view in, std::string_view out) {
    Fst f;
    StateId state = f.AddState();
    f.SetStart(state);
    const std::size_t steps = std::max(in.size(), out.size());
    for (std::size_t i = 0; i < steps; ++i) {
        const StateId next = f.AddState();
        // The shorter side is padded with 0: cross("-", "ab") reads "-" while writing "a", then
        // writes "b" on an arc that reads nothing. Two empty strings give no arcs and a start
        // state that is final.
        const int il = i < in.size() ? label(in[i]) : 0;
        const int ol = i < out.size() ? label(out[i]) : 0;
        f.AddArc(state, Arc(il, ol, Arc::Weight::One(), next));
        state = next;
    }
    f.SetFinal(state, Arc::Weight::One());
    return f;
}

Fst byte_in(std::string_view bytes) {
    Fst f;
    const StateId start = f.AddState();
    const StateId end = f.AddState();
    f.SetStart(start);
    f.SetFinal(end, Arc::Weight::One());
    bool seen[256] = {};
    for (char c : bytes) {
        const int l = label(c);
        // Label 0 would make an arc that reads nothing, and a repeated byte would add a second,
        // identical path. An empty set leaves no arcs, so the result accepts nothing.
        if (l == 0 || seen[l]) continue;
        seen[l] = true;
        f.AddArc(start, Arc(l, l, Arc::Weight::One(), end));
    }
    return f;
}

Fst byte_not_in(std::string_view bytes) {
    bool excluded[256] = {};
    for (char c : bytes) excluded[label(c)] = true;
    std::string allowed;
    for (int l = 1; l < 256; ++l) {
        if (!excluded[l]) allowed.push_back(static_cast<char>(l));
    }
    return byte_in(allowed);
}

Fst any_of(std::initializer_list<std::string_view> strings) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view s : strings) pairs.emplace_back(std::string(s), std::string(s));
    return string_map(pairs);
}

Fst any_of(const std::vector<std::string>& strings) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& s : strings) pairs.emplace_back(s, s);
    return string_map(pairs);
}

Fst uni(std::vector<Fst> parts) {
    // A union of nothing accepts no string, not even the empty one, whereas cat of nothing accepts
    // just the empty string.
    if (parts.empty()) {
        Fst none;
        none.SetStart(none.AddState());
        return none;
    }
    Fst out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Union(&out, parts[i]);
    check(out, "union");
    return out;
}

Fst cat(std::vector<Fst> parts) {
    if (parts.empty()) return acc("");
    Fst out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Concat(&out, parts[i]);
    check(out, "concat");
    return out;
}

Fst star(Fst f) {
    ::fst::Closure(&f, ::fst::CLOSURE_STAR);
    return f;
}

Fst plus(Fst f) {
    ::fst::Closure(&f, ::fst::CLOSURE_PLUS);
    return f;
}

Fst opt(Fst f) { return uni({std::move(f), acc("")}); }

// The cost sits on an epsilon arc in front of `f`, so a path pays it once even if `f` loops back
// to its own start. Tropical weights add along a path and the smaller total is better, so a
// negative `w` favours `f`.
Fst weight(Fst f, float w) {
    Fst cost;
    const StateId s = cost.AddState();
    const StateId t = cost.AddState();
    cost.SetStart(s);
    cost.SetFinal(t, Arc::Weight::One());
    cost.AddArc(s, Arc(0, 0, Arc::Weight(w), t));
    return cat({std::move(cost), std::move(f)});
}

Fst compose(const Fst& a, const Fst& b) {
    Fst left = a;
    Fst right = b;
    ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
    ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
    Fst out;
    ::fst::Compose(left, right, &out);
    ::fst::Connect(&out);
    check(out, "compose");
    return out;
}

Fst del_any(std::initializer_list<std::string_view> strings) { return erase(any_of(strings)); }

Fst erase(Fst f) {
    ::fst::Project(&f, ::fst::ProjectType::INPUT);
    ::fst::ArcMap(&f, ::fst::OutputEpsilonMapper<Arc>());
    return f;
}

Fst input_side(Fst f) {
    ::fst::Project(&f, ::fst::ProjectType::INPUT);
    return f;
}

Fst minus(const Fst& a, const Fst& b) {
    Fst left = optimize(input_side(a));
    // Difference needs a right operand that is a deterministic acceptor without epsilons or
    // weights. optimize removes the epsilons and determinises; weights have to be absent from `b`
    // already, because optimize keeps them.
    Fst right = optimize(input_side(b));
    ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
    ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
    Fst out;
    ::fst::Difference(left, right, &out);
    ::fst::Connect(&out);
    check(out, "difference");
    return out;
}

Fst only(const Fst& filter, const Fst& f) { return compose(input_side(filter), f); }

// Encoding makes each triple of input, output and weight one symbol, so Determinize sees an
// unweighted acceptor and ends even when one input has several outputs. Arcs that share an input
// but differ in output or weight therefore stay separate.
Fst optimize(Fst f) {
    ::fst::RmEpsilon(&f);
    ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
    ::fst::Encode(&f, &encoder);
    Fst det;
    ::fst::Determinize(f, &det);
    ::fst::Minimize(&det);
    ::fst::Decode(&det, encoder);
    check(det, "optimize");
    return det;
}

// Walks the paths from the old start up to their first input arc and rebuilds just that front
// under a new start state; what follows the first input byte is reused. A path that writes "a" and
// then reads "x" while writing "b" becomes one that reads "x", then writes "a" and "b".
Fst read_first(const Fst& f) {
    Fst out = f;
    const StateId old_start = out.Start();
    if (old_start == ::fst::kNoStateId) return out;
    const StateId start = out.AddState();
    // A chain writing `outputs` from `from`, ending in `to` (a new state when
    // kNoStateId); returns the end.
    auto chain = [&](StateId from, const std::vector<int>& outputs, StateId to) {
        StateId state = from;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const StateId next = (i + 1 == outputs.size() && to != ::fst::kNoStateId) ? to : out.AddState();
            out.AddArc(state, Arc(0, outputs[i], Arc::Weight::One(), next));
            state = next;
        }
        if (outputs.empty() && to != ::fst::kNoStateId) {
            const StateId next = to;
            out.AddArc(state, Arc(0, 0, Arc::Weight::One(), next));
            state = next;
        }
        return state;
    };
    struct Item {
        StateId state;
        std::vector<int> outputs;
        Arc::Weight weight;
        int depth;
    };
    std::vector<Item> stack{{old_start, {}, Arc::Weight::One(), 0}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        // A loop of arcs that read nothing would lengthen the path without end; the cap turns it
        // into an error.
        if (item.depth > 10000) throw std::runtime_error("read_first: outputs before the first input loop");
        const Arc::Weight final_weight = f.Final(item.state);
        if (final_weight != Arc::Weight::Zero()) {
            const StateId end = chain(start, item.outputs, ::fst::kNoStateId);
            out.SetFinal(end, ::fst::Times(item.weight, final_weight));
        }
        for (::fst::ArcIterator<Fst> it(f, item.state); !it.Done(); it.Next()) {
            const Arc& arc = it.Value();
            std::vector<int> outputs = item.outputs;
            if (arc.olabel != 0) outputs.push_back(arc.olabel);
            const Arc::Weight w = ::fst::Times(item.weight, arc.weight);
            if (arc.ilabel == 0) {
                stack.push_back(Item{arc.nextstate, std::move(outputs), w, item.depth + 1});
            } else {
                const StateId read = out.AddState();
                out.AddArc(start, Arc(arc.ilabel, 0, w, read));
                chain(read, outputs, arc.nextstate);
            }
        }
    }
    // The old start may lose its last way in here; Connect then removes the states that no longer
    // lie on a path.
    out.SetStart(start);
    ::fst::Connect(&out);
    check(out, "read_first");
    return optimize(std::move(out));
}

Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Fst f;
    const StateId root = f.AddState();
    f.SetStart(root);
    // Finds the trie child for a state and a byte. Output chains are not entered here, so with "a"
    // to "x" and "ab" to "y" the node after "a" has one arc writing "x" and one reading "b". Equal
    // inputs with different outputs keep both.
    std::map<std::pair<StateId, int>, StateId> children;
    for (const auto& [in, out] : pairs) {
        StateId state = root;
        for (char c : in) {
            const auto key = std::make_pair(state, label(c));
            auto found = children.find(key);
            if (found == children.end()) {
                const StateId next = f.AddState();
                f.AddArc(state, Arc(label(c), 0, Arc::Weight::One(), next));
                found = children.emplace(key, next).first;
            }
            state = found->second;
        }
        for (char c : out) {
            const StateId next = f.AddState();
            f.AddArc(state, Arc(0, label(c), Arc::Weight::One(), next));
            state = next;
        }
        f.SetFinal(state, Arc::Weight::One());
    }
    // Outputs move as close to the start as the inputs allow, so that
    // entries sharing the start of their words share states.
    Fst pushed;
    ::fst::Push<Arc, ::fst::REWEIGHT_TO_INITIAL>(optimize(std::move(f)), &pushed, ::fst::kPushLabels);
    check(pushed, "push");
    // Pushing moves outputs between arcs, which can make different states equal, so the machine is
    // minimised again.
    return optimize(std::move(pushed));
}

Fst number_map(std::uint64_t lo, std::uint64_t hi, const std::function<std::string(std::uint64_t)>& words, int width) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::uint64_t n = lo; n <= hi; ++n) {
        std::string digits = std::to_string(n);
        // With width 3 the number 7 is read as "007"; a number with more digits than `width` is
        // left as it is.
        if (width > 0 && static_cast<int>(digits.size()) < width) {
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        }
        pairs.emplace_back(std::move(digits), words(n));
    }
    return string_map(pairs);
}

Fst repeat(const Fst& f, int min, int max) {
    std::vector<Fst> parts;
    for (int i = 0; i < min; ++i) parts.push_back(f);
    for (int i = min; i < max; ++i) parts.push_back(opt(f));
    return cat(std::move(parts));
}

Fst del_spaces() { return star(del(" ")); }

Fst value_byte() { return byte_not_in("\""); }

}  // namespace textnorm::grammars

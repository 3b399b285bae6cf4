#pragma once

// The definition of a loaded grammar. Only the translation units that work
// with the transducer library include this (they are compiled as C++17: the
// library's headers predate C++20's allocator changes).

#include <fst/vector-fst.h>

#include <cstdint>
#include <vector>

#include "fst/mod.hpp"

namespace textnorm::fst {

// One arc of the flat copy the search reads.
struct FlatArc {
    std::int32_t ilabel;
    std::int32_t olabel;
    float weight;
    std::int32_t next;
};

struct Grammar {
    ::fst::StdVectorFst fst;

    // The same transducer laid out for the search on the text: the arcs of
    // state s are arcs[first[s] .. first[s + 1]), sorted by input label as
    // in `fst`; those before epsilon_end[s] read nothing.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> epsilon_end;
    std::vector<FlatArc> arcs;
    std::vector<float> finals;
    std::int32_t start = -1;
    // Every weight is a number (no NaN, no infinite arc weight): the direct
    // search only runs then.
    bool finite_weights = false;
    // No weight is below zero.
    bool nonnegative_weights = false;
};

// Makes a grammar ready to be shared by concurrent readers: arcs sorted by
// input label, every property computed now (so that composition never has
// to compute and cache one from several threads), and the flat copy.
GrammarPtr seal(::fst::StdVectorFst fst);

}  // namespace textnorm::fst

#pragma once

// The definition of a loaded grammar. Only the translation units that work
// with the transducer library include this (they are compiled as C++17: the
// library's headers predate C++20's allocator changes).

#include <fst/vector-fst.h>

#include <cstdint>
#include <vector>

#include "fst/mod.hpp"

namespace textnorm::fst {

// One arc of the copy the direct search reads, followed through the states
// it leads into that only pass on (one way in, one arc out that reads
// nothing, not final): the insertions of tag text mostly. Its weight, output
// and counts are those of the whole run of arcs.
struct SearchArc {
    std::int32_t ilabel;  // of the first arc
    std::int32_t next;    // the state the run ends in
    double weight;        // the sum of the run's weights
    std::uint32_t output;        // its nonzero output labels: outputs[output .. output + output_length)
    std::uint32_t output_length;
    std::uint64_t hash_factor;  // the output's hash: h -> h * hash_factor + hash_term
    std::uint64_t hash_term;
    std::uint32_t weighted;  // arcs with a nonzero weight in the run
    std::uint32_t closures;  // arcs in the run with neither input nor output
    std::uint32_t steps;     // arcs in the run
    double magnitude;        // the sum of their absolute weights
};

struct Grammar {
    ::fst::StdVectorFst fst;

    // The same transducer laid out for the direct search: the arcs of state
    // s are arcs[first[s] .. first[s + 1]), sorted by input label as in
    // `fst`; those before epsilon_end[s] read nothing.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> epsilon_end;
    std::vector<SearchArc> arcs;
    // The arcs' input labels again, packed for the search by byte (labels
    // above 255 never match a byte and are kept as 256).
    std::vector<std::uint16_t> input_labels;
    std::vector<unsigned char> outputs;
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

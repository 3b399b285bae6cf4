#pragma once

// The definition of a loaded grammar. Only the translation units that work
// with the transducer library include this (they are compiled as C++17: the
// library's headers predate C++20's allocator changes).

#include <fst/vector-fst.h>

#include "fst/mod.hpp"

namespace textnorm::fst {

struct Grammar {
    ::fst::StdVectorFst fst;
};

// Makes a grammar ready to be shared by concurrent readers: arcs sorted by
// input label, and every property computed now, so that composition never
// has to compute (and cache) one from several threads.
GrammarPtr seal(::fst::StdVectorFst fst);

}  // namespace textnorm::fst

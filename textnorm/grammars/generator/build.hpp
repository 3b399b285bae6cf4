#pragma once

// A small vocabulary for writing byte-level grammars with OpenFst: string
// acceptors and rewrites, union, concatenation, closure, composition and
// optimisation. Every label is a UTF-8 byte (1-255), 0 is epsilon. Values are
// copied freely: OpenFst shares the underlying data until one is changed.

#include <fst/vector-fst.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::grammars {

using Fst = ::fst::StdVectorFst;

// Accepts exactly `s` (the empty string when `s` is empty).
Fst acc(std::string_view s);
// Reads `in`, writes `out`.
Fst cross(std::string_view in, std::string_view out);
inline Fst ins(std::string_view s) { return cross("", s); }
inline Fst del(std::string_view s) { return cross(s, ""); }
// Reads one of the strings and writes nothing.
Fst del_any(std::initializer_list<std::string_view> strings);
// Reads what `f` reads and writes nothing.
Fst erase(Fst f);

// One byte out of a set, copied through.
Fst byte_in(std::string_view bytes);
// One byte (1-255) that is not in the set, copied through.
Fst byte_not_in(std::string_view bytes);
// One of the strings, copied through.
Fst any_of(std::initializer_list<std::string_view> strings);
Fst any_of(const std::vector<std::string>& strings);

Fst uni(std::vector<Fst> parts);
Fst cat(std::vector<Fst> parts);
Fst star(Fst f);
Fst plus(Fst f);
Fst opt(Fst f);
// `min` to `max` copies of `f` in a row.
Fst repeat(const Fst& f, int min, int max);
// Adds `w` to the weight of every path.
Fst weight(Fst f, float w);
Fst compose(const Fst& a, const Fst& b);
// Keeps the input side (an acceptor of what `f` reads).
Fst input_side(Fst f);
// The strings `a` accepts that `b` does not (both read as acceptors).
Fst minus(const Fst& a, const Fst& b);
// Restricts `f` to the inputs that `filter` accepts.
Fst only(const Fst& filter, const Fst& f);

// Removes epsilons, then determinises and minimises with labels and weights
// encoded, so a transducer keeps every path and its weight.
Fst optimize(Fst f);

// The same paths, but the first input byte is read before anything is
// written: the output that a path writes before it reads moves behind its
// first input byte. A composition then follows only the branches that agree
// with the first byte. The outputs before the first read must not loop.
Fst read_first(const Fst& f);

// A rewrite of whole strings: each input to its output. Built as a trie on
// the inputs, each output written after its input has been read.
Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decimal numbers `lo`..`hi` (no leading zeros) to `words(n)`. With `width`
// the inputs are zero-padded to that many digits instead.
Fst number_map(std::uint64_t lo, std::uint64_t hi, const std::function<std::string(std::uint64_t)>& words,
               int width = 0);

// Zero or more spaces of the verbalize input deleted.
Fst del_spaces();
// The bytes allowed in a tag value: anything but the double quote.
Fst value_byte();

}  // namespace textnorm::grammars

#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The model vocabulary: a symbol's position in the table is its token id.
struct CantrelleSymbols {
    // 178 Unicode scalars: pad, punctuation, Latin letters, IPA.
    static const std::vector<char32_t>& symbols();
    // Scalar to id; the apostrophe appears twice and keeps its later id (176).
    static const std::unordered_map<char32_t, std::int32_t>& scalarToID();

    // The ids of the string's Unicode scalars (UTF-8); scalars outside the
    // table are dropped, so a combining mark is looked up on its own.
    static std::vector<std::int32_t> sequence(const std::string& phonemes);
    // A pad id before the first token and after every token.
    static std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& tokens);
};

}  // namespace nimbrel

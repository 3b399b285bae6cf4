#pragma once

#include "pellomar/Utilities/Regex.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::tokenizers {

// The byte-level alphabet: every byte value as one printable character.
// Bytes 33–126, 161–172 and 174–255 keep their code point; the other 68, in
// increasing order, become U+0100…U+0143 (space is "Ġ", line feed "Ċ").
const std::array<std::string, 256>& byteEncoder();
// The inverse: each of those 256 characters back to its byte.
const std::unordered_map<std::string, std::uint8_t>& byteDecoder();
// The byte of one byte-level scalar, or nothing outside the alphabet.
std::optional<std::uint8_t> byteForScalar(char32_t scalar) noexcept;

struct Utils {
    // Each value to its key; when keys share a value one of them survives.
    template <typename K, typename V, typename H, typename E, typename A>
    static std::unordered_map<V, K> invert(const std::unordered_map<K, V, H, E, A>& map) {
        std::unordered_map<V, K> out;
        out.reserve(map.size());
        for (const auto& [key, value] : map) {
            out.insert_or_assign(value, key);
        }
        return out;
    }
};

enum class SplitDelimiterBehavior { removed, isolated, mergedWithPrevious, mergedWithNext };

// A pattern searched for literally (exact bytes).
struct LiteralPattern {
    std::string_view text;
};

// Every place the pattern is found, in order: after a non-empty match the
// search goes on at its end, after an empty one a character later. An
// empty literal is found nowhere.
std::vector<TextRange> ranges(std::string_view text, const Regex& pattern);
std::vector<TextRange> ranges(std::string_view text, LiteralPattern pattern);

// Cuts at each separator; the separators themselves are kept as pieces when
// `includeSeparators`. Empty pieces are left out when
// `omittingEmptySubsequences` (what every caller asks).
std::vector<std::string> split(std::string_view text, const Regex& separator, bool includeSeparators,
                               bool omittingEmptySubsequences = true);
std::vector<std::string> split(std::string_view text, LiteralPattern separator, bool includeSeparators,
                               bool omittingEmptySubsequences = true);

// Cuts at each delimiter, which is dropped, kept alone, or joined to the
// piece before or after it.
std::vector<std::string> split(std::string_view text, const Regex& delimiter, SplitDelimiterBehavior behavior);
std::vector<std::string> split(std::string_view text, LiteralPattern delimiter, SplitDelimiterBehavior behavior);

// True when `pattern`, read as a regular expression, matches exactly its own
// text: it is not empty and holds no metacharacter. Searching for it
// literally then finds the same places, faster.
bool isLiteralPattern(std::string_view pattern) noexcept;

// Cuts around every match of `regex`: the text between matches when it is
// not empty, and for each match the text of its highest-numbered capture
// group that took part (the whole match when none did).
std::vector<std::string> split(std::string_view text, const Regex& regex);
// The same pieces handed to `sink` one by one.
void forEachSplit(std::string_view text, const Regex& regex, const std::function<void(std::string_view)>& sink);

}  // namespace pellomar::tokenizers

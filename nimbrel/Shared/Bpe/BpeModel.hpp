#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel {

// The one-character UTF-8 strings standing for the 256 byte values in
// byte-level BPE: bytes 33-126, 161-172 and 174-255 keep their code point,
// the other 68, in increasing order, take 256, 257, ... 323.
const std::array<std::string, 256>& byteLevelChars();

// The model half of the package's BPE tokenizers: ranked pair merges over
// numbered symbols, and the token id of every symbol, worked out once. Each
// tokenizer keeps its own file reading, normalisation and pre-tokenisation,
// and hands this model its pre-tokens one at a time. Immutable once built;
// any thread may encode.
class BpeModel {
public:
    // How a word's symbols are merged.
    enum class MergeOrder {
        // One merge per pass: the pair of lowest rank, the leftmost of equals.
        pairAtATime,
        // Each round takes the lowest rank among adjacent pairs and merges
        // all of its occurrences from left to right without overlap.
        roundByRound,
    };
    // A pair listed twice keeps its first rank or its last.
    enum class RepeatedPair { keepFirst, keepLast };

    struct Merge {
        std::string left;
        std::string right;
        std::int64_t rank = 0;
    };

    // A merge rule written as one string: the two symbols joined by one
    // space. Symbols never hold a space, so a rule with no space, more than
    // one, or an empty side could never match and gives nothing.
    static std::optional<Merge> mergeOfRule(std::string_view rule, std::int64_t rank);
    // The rule string of a tokenizer.json merges element: a string as it is,
    // an array of exactly two strings joined by one space; else nothing.
    static std::optional<std::string> ruleOfElement(const nlohmann::json& element);

    struct Options {
        MergeOrder order = MergeOrder::pairAtATime;
        RepeatedPair repeated = RepeatedPair::keepLast;
        // The text of a merged pair; plain concatenation when empty.
        std::function<std::string(std::string_view left, std::string_view right)> join;
        // The id of a symbol's text, or none: a symbol without an id is left
        // out of the ids. Kept for the units no merge names.
        std::function<std::optional<std::int64_t>(std::string_view symbol)> idOf;
    };

    BpeModel(Options options, const std::vector<Merge>& merges);
    ~BpeModel();
    BpeModel(BpeModel&&) noexcept;
    BpeModel& operator=(BpeModel&&) noexcept;
    BpeModel(const BpeModel&) = delete;
    BpeModel& operator=(const BpeModel&) = delete;

    // A word of raw bytes: one starting symbol per byte, through byteLevelChars().
    void encodeBytes(std::string_view word, std::vector<std::int64_t>& ids) const;
    // A word cut into starting symbols at `bounds` (offsets from 0 to the
    // word's size, increasing).
    void encodeUnits(std::string_view word, std::span<const std::size_t> bounds, std::vector<std::int64_t>& ids) const;

    // The merged symbols of a word cut at `bounds`, as text.
    std::vector<std::string> mergedSymbols(std::string_view word, std::span<const std::size_t> bounds) const;

    // One symbol of a word being merged: its number (-1 for a unit no merge
    // names, which never merges) and the unit where it starts.
    struct Part {
        std::int32_t symbol;
        std::uint32_t begin;
    };

private:
    struct Entry {
        std::uint64_t key = ~std::uint64_t{0};  // left << 32 | right; all ones when free
        std::int64_t rank = 0;
        std::int32_t result = 0;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    std::int32_t intern(std::string text);
    std::int32_t symbolOf(std::string_view text) const;
    const Entry* find(std::int32_t left, std::int32_t right) const;
    Entry* slot(std::uint64_t key);
    void merge(std::vector<Part>& parts) const;
    void mergeShort(std::vector<Part>& parts) const;
    void mergeLong(std::vector<Part>& parts) const;
    void emit(std::string_view word, std::span<const std::size_t> bounds, const std::vector<Part>& parts,
              std::vector<std::int64_t>& ids) const;

    Options options_;
    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> symbols_;
    std::vector<std::string> texts_;
    std::vector<std::optional<std::int64_t>> symbolIds_;
    std::array<std::int32_t, 256> byteSymbols_{};
    std::array<std::optional<std::int64_t>, 256> byteIds_{};
    std::vector<Entry> table_;  // open addressing, a power of two long
    std::uint64_t mask_ = 0;
};

}  // namespace nimbrel

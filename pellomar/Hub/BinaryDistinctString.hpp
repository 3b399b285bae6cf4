#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::hub {

// One user-perceived character kept as its UTF-16 code units (nothing checks
// that the units hold exactly one character).
struct BinaryDistinctCharacter {
    std::u16string bytes;

    BinaryDistinctCharacter() = default;
    explicit BinaryDistinctCharacter(std::u16string units) : bytes(std::move(units)) {}
    // From UTF-8 text.
    explicit BinaryDistinctCharacter(std::string_view text);

    // "BinaryDistinctCharacter('a', bytes: ["0x61"])".
    std::string description() const;

    bool operator==(const BinaryDistinctCharacter&) const = default;
};

// Text compared by its exact UTF-16 code units: a precomposed "é" and "e" with
// a combining accent are different keys. Ordering is code-unit order.
class BinaryDistinctString {
public:
    BinaryDistinctString() = default;
    explicit BinaryDistinctString(std::u16string units) : value_(std::move(units)) {}
    // From UTF-8 text (ill-formed bytes read as U+FFFD).
    BinaryDistinctString(std::string_view text);  // NOLINT: texts convert implicitly, as literals do
    BinaryDistinctString(const char* text) : BinaryDistinctString(std::string_view(text)) {}
    BinaryDistinctString(const std::string& text) : BinaryDistinctString(std::string_view(text)) {}
    explicit BinaryDistinctString(const BinaryDistinctCharacter& character) : value_(character.bytes) {}
    explicit BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters);

    const std::u16string& value() const noexcept { return value_; }
    // The text back as UTF-8 (unpaired surrogates become U+FFFD).
    std::string string() const;
    std::string description() const { return string(); }

    // Number of user-perceived characters (not code units).
    std::size_t count() const;
    std::size_t startIndex() const noexcept { return 0; }
    std::size_t endIndex() const { return count(); }

    // One element per character, in order.
    std::vector<BinaryDistinctCharacter> characters() const;

    bool hasPrefix(const BinaryDistinctString& prefix) const noexcept;
    bool hasSuffix(const BinaryDistinctString& suffix) const noexcept;

    // Full default lower-case mapping, no locale.
    BinaryDistinctString lowercased() const;
    // Every occurrence replaced; canonically equivalent sequences match, as
    // the platform's default text search does.
    BinaryDistinctString replacingOccurrences(const BinaryDistinctString& target,
                                              const BinaryDistinctString& replacement) const;

    // i + n; throws std::out_of_range("Index out of bounds") outside 0...count.
    std::size_t index(std::size_t i, std::ptrdiff_t n) const;
    // i + n, or nothing when that passes `limit`.
    std::optional<std::size_t> index(std::size_t i, std::ptrdiff_t n, std::size_t limit) const;

    // The part from scalar position `lower` up to `upper` (or to the end);
    // throws std::out_of_range("Index out of bounds") for bad positions.
    BinaryDistinctString substring(std::size_t lower, std::size_t upper) const;
    BinaryDistinctString substring(std::size_t lower) const;

    friend BinaryDistinctString operator+(const BinaryDistinctString& a, const BinaryDistinctString& b) {
        return BinaryDistinctString(a.value_ + b.value_);
    }
    bool operator==(const BinaryDistinctString& other) const noexcept { return value_ == other.value_; }
    std::strong_ordering operator<=>(const BinaryDistinctString& other) const noexcept {
        return value_.compare(other.value_) <=> 0;
    }

    struct Hash {
        std::size_t operator()(const BinaryDistinctString& s) const noexcept {
            return std::hash<std::u16string>{}(s.value_);
        }
    };

private:
    std::u16string value_;
};

template <typename V>
using BinaryDistinctDictionary = std::unordered_map<BinaryDistinctString, V, BinaryDistinctString::Hash>;

// Merges `other` into `receiver`: new keys are added; for a key in both the
// stored value becomes strategy(existing, incoming). `other` may be keyed by
// BinaryDistinctString or by text.
template <typename V, typename Key, typename H, typename E, typename A, typename Strategy>
void merge(BinaryDistinctDictionary<V>& receiver, const std::unordered_map<Key, V, H, E, A>& other,
           Strategy&& strategy) {
    for (const auto& [key, incoming] : other) {
        const BinaryDistinctString k(key);
        auto found = receiver.find(k);
        if (found == receiver.end()) {
            receiver.emplace(k, incoming);
        } else {
            found->second = strategy(found->second, incoming);
        }
    }
}

template <typename V, typename Key, typename H, typename E, typename A, typename Strategy>
BinaryDistinctDictionary<V> merging(const BinaryDistinctDictionary<V>& receiver,
                                    const std::unordered_map<Key, V, H, E, A>& other, Strategy&& strategy) {
    BinaryDistinctDictionary<V> copy = receiver;
    merge(copy, other, std::forward<Strategy>(strategy));
    return copy;
}

}  // namespace pellomar::hub

template <>
struct std::hash<pellomar::hub::BinaryDistinctString> : pellomar::hub::BinaryDistinctString::Hash {};

/*
 * Keeps text as UTF-16 code units and does matching, slicing, case mapping and replacement on it.
 * Prefix and suffix tests and slices work straight on the stored units, while counting, splitting
 * into characters, lower-casing and replacing go through string() and the UTF-8 Unicode helpers.
 * Each operation returns a new object and leaves its own text alone. Positions are plain numbers,
 * and bad ones throw through one shared helper.
 */
#include "pellomar/Hub/BinaryDistinctString.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <cstdio>
#include <stdexcept>

namespace pellomar::hub {

namespace {

[[noreturn]] void outOfBounds() {
    throw std::out_of_range("Index out of bounds");
}

// Code-unit offset of scalar position `scalarIndex`, or the end.
std::size_t unitOffset(const std::u16string& units, std::size_t scalarIndex) {
    std::size_t offset = 0;
    for (std::size_t k = 0; k < scalarIndex && offset < units.size(); ++k) {
        const char16_t u = units[offset];
        // A high surrogate forms a pair only when a low one follows; alone it takes one position.
        // For units D83D DE00 0061, scalarIndex 1 gives offset 2 and scalarIndex 2 gives 3.
        const bool pair = u >= 0xD800 && u <= 0xDBFF && offset + 1 < units.size() && units[offset + 1] >= 0xDC00 &&
                          units[offset + 1] <= 0xDFFF;
        offset += pair ? 2 : 1;
    }
    return offset;
}

}  // namespace

BinaryDistinctCharacter::BinaryDistinctCharacter(std::string_view text) : bytes(unicode::toUtf16(text)) {}

std::string BinaryDistinctCharacter::description() const {
    std::string list = "[";
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k > 0) {
            list += ", ";
        }
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\"0x%02X\"", static_cast<unsigned>(bytes[k]));
        list += buffer;
    }
    list += "]";
    return "BinaryDistinctCharacter('" + unicode::fromUtf16(bytes) + "', bytes: " + list + ")";
}

BinaryDistinctString::BinaryDistinctString(std::string_view text) : value_(unicode::toUtf16(text)) {}

// Joins the units end to end, so neighbours can merge: an element "e" followed by a lone combining
// accent yields count() 1, not 2.
BinaryDistinctString::BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters) {
    for (const auto& c : characters) {
        value_ += c.bytes;
    }
}

std::string BinaryDistinctString::string() const {
    return unicode::fromUtf16(value_);
}

// Converts and segments the whole text on each call, with nothing cached, so the bounds checks
// that use it take time linear in the length.
std::size_t BinaryDistinctString::count() const {
    return unicode::graphemeCount(string());
}

std::vector<BinaryDistinctCharacter> BinaryDistinctString::characters() const {
    std::vector<BinaryDistinctCharacter> out;
    const std::string text = string();
    for (std::string_view g : unicode::graphemes(text)) {
        out.emplace_back(g);
    }
    return out;
}

bool BinaryDistinctString::hasPrefix(const BinaryDistinctString& prefix) const noexcept {
    return prefix.value_.size() <= value_.size() && value_.compare(0, prefix.value_.size(), prefix.value_) == 0;
}

bool BinaryDistinctString::hasSuffix(const BinaryDistinctString& suffix) const noexcept {
    // The size test must come first: for a longer suffix the subtraction would wrap and compare()
    // would throw inside a noexcept method. An empty suffix matches.
    return suffix.value_.size() <= value_.size() &&
           value_.compare(value_.size() - suffix.value_.size(), suffix.value_.size(), suffix.value_) == 0;
}

BinaryDistinctString BinaryDistinctString::lowercased() const {
    return BinaryDistinctString(unicode::lowercased(string()));
}

BinaryDistinctString BinaryDistinctString::replacingOccurrences(const BinaryDistinctString& target,
                                                                const BinaryDistinctString& replacement) const {
    const std::string text = string();
    const std::string wanted = unicode::normalized(target.string(), unicode::NormalizationForm::nfd);
    // An empty target returns the text untouched, unpaired surrogates included, since this path
    // skips the UTF-8 round trip.
    if (wanted.empty()) {
        return *this;
    }
    const std::string with = replacement.string();
    const auto clusters = unicode::graphemes(text);
    std::string out;
    std::size_t k = 0;
    while (k < clusters.size()) {
        // Grow a run of whole characters while its decomposed form still
        // begins the decomposed target.
        std::string run;
        std::size_t end = k;
        bool matched = false;
        while (end < clusters.size()) {
            run += clusters[end];
            ++end;
            const std::string decomposed = unicode::normalized(run, unicode::NormalizationForm::nfd);
            if (decomposed == wanted) {
                matched = true;
                break;
            }
            // Sizes are UTF-8 bytes of the decomposed forms. Searching for "e" does not match an
            // accented "e", because that whole cluster decomposes to more than the target.
            if (decomposed.size() >= wanted.size() || wanted.compare(0, decomposed.size(), decomposed) != 0) {
                break;
            }
        }
        if (matched) {
            out += with;
            k = end;
        } else {
            // Only one character is passed over, so a match may start at the next one: for "ab" in
            // "aab" the run "aa" fails at 0 and "ab" matches at 1.
            out += clusters[k];
            ++k;
        }
    }
    return BinaryDistinctString(std::string_view(out));
}

std::size_t BinaryDistinctString::index(std::size_t i, std::ptrdiff_t n) const {
    const auto result = static_cast<long long>(i) + static_cast<long long>(n);
    if (result < 0 || static_cast<unsigned long long>(result) > count()) {
        outOfBounds();
    }
    return static_cast<std::size_t>(result);
}

std::optional<std::size_t> BinaryDistinctString::index(std::size_t i, std::ptrdiff_t n, std::size_t limit) const {
    const auto result = static_cast<long long>(i) + static_cast<long long>(n);
    if (result > static_cast<long long>(limit)) {
        return std::nullopt;
    }
    if (result < 0) {
        outOfBounds();
    }
    return static_cast<std::size_t>(result);
}

BinaryDistinctString BinaryDistinctString::substring(std::size_t lower, std::size_t upper) const {
    if (lower > upper || upper > count()) {
        outOfBounds();
    }
    const std::size_t from = unitOffset(value_, lower);
    const std::size_t to = unitOffset(value_, upper);
    // Takes the UTF-16 constructor, so units are copied without a UTF-8 round trip. Equal bounds
    // give empty text.
    return BinaryDistinctString(value_.substr(from, to - from));
}

BinaryDistinctString BinaryDistinctString::substring(std::size_t lower) const {
    if (lower > count()) {
        outOfBounds();
    }
    return BinaryDistinctString(value_.substr(unitOffset(value_, lower)));
}

}  // namespace pellomar::hub

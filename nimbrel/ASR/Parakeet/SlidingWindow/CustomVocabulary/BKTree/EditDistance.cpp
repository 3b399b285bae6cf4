#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel::editdistance {
namespace editdistancedetail {

// Per-thread working buffers: their capacity is kept from call to call.
struct Scratch {
    std::string asciiA, asciiB;
    std::u32string a, b;
    std::string storageA, storageB;
    std::unordered_map<std::string_view, char32_t> clusterIds;  // views into storageA and storageB
    std::vector<std::uint32_t> row;
};

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

// ASCII without CR: every byte is a character (CR LF is one character).
bool isPlainAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    return true;
}

void lowerAscii(std::string_view text, std::string& out) {
    out.assign(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// A code point that no grapheme rule joins to its neighbours.
bool standsAlone(UChar32 scalar) {
    switch (u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_LF:
        return true;
    default:
        return false;
    }
}

// The code points of `text` (lower-cased when asked), appended to `out` when
// given, when each of them is a character of its own; false otherwise, and
// for invalid UTF-8 or a code point whose full lower-case mapping differs
// from the simple one (U+0130) or depends on its neighbours (U+03A3).
bool standaloneScalars(std::string_view text, bool lowercase, std::u32string* out, std::size_t& count) {
    count = 0;
    if (out != nullptr) out->clear();
    std::size_t index = 0;
    while (index < text.size()) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), index, text.size(), scalar);
        if (scalar < 0) return false;
        if (lowercase) {
            if (scalar == 0x130 || scalar == 0x3A3) return false;
            scalar = u_tolower(scalar);
        }
        if (!standsAlone(scalar)) return false;
        if (out != nullptr) out->push_back(static_cast<char32_t>(scalar));
        ++count;
    }
    return true;
}

// Invalid sequences replaced the way ICU reads UTF-8 everywhere else.
void wellFormed(std::string_view text, std::string& out) {
    out.clear();
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))).toUTF8String(out);
}

// One value per character: the code point of a one-scalar character, an
// id above the code-point range for the others (equal bytes, equal id).
void splitCharacters(std::string_view text, bool lowercase, std::string& storage, std::u32string& out, Scratch& buffers) {
    std::size_t count = 0;
    if (standaloneScalars(text, lowercase, &out, count)) return;
    if (lowercase)
        storage = vocabularytext::lowercased(text);
    else
        wellFormed(text, storage);
    out.clear();
    for (const std::string_view character : vocabularytext::graphemes(storage)) {
        std::size_t index = 0;
        UChar32 scalar = 0;
        U8_NEXT(character.data(), index, character.size(), scalar);
        if (scalar >= 0 && index == character.size()) {
            out.push_back(static_cast<char32_t>(scalar));
            continue;
        }
        const auto id = static_cast<char32_t>(0x110000 + buffers.clusterIds.size());
        out.push_back(buffers.clusterIds.try_emplace(character, id).first->second);
    }
}

// Unit-cost edit distance with one row of integers.
template <typename T>
std::size_t levenshtein(const T* a, std::size_t n, const T* b, std::size_t m, std::vector<std::uint32_t>& row) {
    // A common prefix or suffix never changes the distance.
    while (n > 0 && m > 0 && a[0] == b[0]) {
        ++a;
        ++b;
        --n;
        --m;
    }
    while (n > 0 && m > 0 && a[n - 1] == b[m - 1]) {
        --n;
        --m;
    }
    if (n < m) {
        std::swap(a, b);
        std::swap(n, m);
    }
    if (m == 0) return n;
    row.resize(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        std::uint32_t diagonal = row[0];
        row[0] = static_cast<std::uint32_t>(i);
        const T left = a[i - 1];
        for (std::size_t j = 1; j <= m; ++j) {
            const std::uint32_t above = row[j];
            std::uint32_t best = diagonal + (left == b[j - 1] ? 0u : 1u);
            best = std::min(best, above + 1);
            best = std::min(best, row[j - 1] + 1);
            row[j] = best;
            diagonal = above;
        }
    }
    return row[m];
}

}  // namespace editdistancedetail

Measure measure(std::string_view a, std::string_view b, bool lowercase) {
    using namespace editdistancedetail;
    Scratch& buffers = scratch();
    if (isPlainAscii(a) && isPlainAscii(b)) {
        if (lowercase) {
            lowerAscii(a, buffers.asciiA);
            lowerAscii(b, buffers.asciiB);
            a = buffers.asciiA;
            b = buffers.asciiB;
        }
        return {levenshtein(a.data(), a.size(), b.data(), b.size(), buffers.row), std::max(a.size(), b.size())};
    }
    buffers.clusterIds.clear();
    splitCharacters(a, lowercase, buffers.storageA, buffers.a, buffers);
    splitCharacters(b, lowercase, buffers.storageB, buffers.b, buffers);
    return {levenshtein(buffers.a.data(), buffers.a.size(), buffers.b.data(), buffers.b.size(), buffers.row),
            std::max(buffers.a.size(), buffers.b.size())};
}

std::size_t characterCount(std::string_view text) {
    using namespace editdistancedetail;
    if (isPlainAscii(text)) return text.size();
    std::size_t count = 0;
    if (standaloneScalars(text, false, nullptr, count)) return count;
    Scratch& buffers = scratch();
    wellFormed(text, buffers.storageA);
    return vocabularytext::graphemeCount(buffers.storageA);
}

}  // namespace nimbrel::editdistance

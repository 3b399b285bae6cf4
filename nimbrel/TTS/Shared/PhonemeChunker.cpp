/*
 * Splits a string into trimmed, non-empty pieces of at most a given number of units. The text is
 * first broken into units, either Unicode scalars or grapheme clusters, each carrying its bytes
 * and a white space flag. Lengths and cut positions are unit indexes from then on, so no unit is
 * cut apart. chunk() walks greedily from the left and looks backwards inside each window for the
 * last boundary.
 */
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cassert>

namespace nimbrel {

namespace {

struct Unit {
    std::string text;
    bool whiteSpace = false;
};

bool isWhiteSpace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// U8_NEXT moves i past at least one byte and gives a negative c for ill-formed input. Those bytes
// stay in the text as a unit that is not white space.
std::vector<Unit> scalarUnits(const std::string& text) {
    std::vector<Unit> units;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < size) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, size, c);
        units.push_back({text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)), c >= 0 && isWhiteSpace(c)});
    }
    return units;
}

std::vector<Unit> characterUnits(const std::string& text) {
    std::vector<Unit> units;
    for (std::string& piece : wellFormedCharacters(text)) {
        // A character counts as white space when its first scalar does ("\r\n" included).
        int32_t at = 0;
        UChar32 first = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), at, static_cast<int32_t>(piece.size()), first);
        units.push_back({std::move(piece), isWhiteSpace(first)});
    }
    return units;
}

std::string trimmed(const std::string& s) {
    const std::vector<Unit> units = scalarUnits(s);
    size_t b = 0, e = units.size();
    while (b < e && units[b].whiteSpace) ++b;
    while (e > b && units[e - 1].whiteSpace) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) out += units[i].text;
    return out;
}

std::string joined(const std::vector<Unit>& units, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += units[i].text;
    return out;
}

}  // namespace

const std::set<std::string>& PhonemeChunker::defaultBoundaryPunctuation() {
    static const std::set<std::string> set{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

std::vector<std::string> PhonemeChunker::chunk(const std::string& text, int maxLength,
                                               const std::set<std::string>& boundaryPunctuation,
                                               bool countsUnicodeScalars) {
    assert(maxLength >= 1);
    // Where assert is compiled out, a length below 1 counts as 1, so the loop below still moves
    // forward.
    const auto max = static_cast<size_t>(maxLength < 1 ? 1 : maxLength);
    const std::vector<Unit> units = countsUnicodeScalars ? scalarUnits(text) : characterUnits(text);
    const size_t n = units.size();
    std::vector<std::string> chunks;
    if (n == 0) return chunks;
    if (n <= max) {
        std::string whole = trimmed(text);
        // Blank text yields no chunks here, not one empty chunk.
        if (!whole.empty()) chunks.push_back(std::move(whole));
        return chunks;
    }
    auto isBoundary = [&](const Unit& u) {
        return u.whiteSpace || boundaryPunctuation.count(u.text) != 0;
    };
    size_t s = 0;
    while (s < n && units[s].whiteSpace) ++s;
    while (n - s > max) {
        // Without a boundary the piece is cut at full length. With max 4, "ab cd ef" finds the
        // blank at index 2 and cuts at 3, then the one at 5 and cuts at 6, giving "ab", "cd" and
        // "ef".
        size_t cut = s + max;
        // The unit at s is never a cut point: a piece always moves forward by more than one unit.
        for (size_t j = s + max - 1; j > s; --j) {
            if (isBoundary(units[j])) {
                // The boundary unit stays with the piece on its left: a punctuation mark remains,
                // a blank is trimmed off.
                cut = j + 1;
                break;
            }
        }
        std::string piece = trimmed(joined(units, s, cut));
        if (!piece.empty()) chunks.push_back(std::move(piece));
        s = cut;
        while (s < n && units[s].whiteSpace) ++s;
    }
    if (s < n) {
        std::string piece = trimmed(joined(units, s, n));
        if (!piece.empty()) chunks.push_back(std::move(piece));
    }
    return chunks;
}

}  // namespace nimbrel

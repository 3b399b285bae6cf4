/*
 * Measures edit distance between UTF-8 strings by cutting each into grapheme clusters with ICU and
 * passing the two lists to the element-wise template in the header. A letter followed by a
 * combining mark is therefore one element, so removing it costs one edit and not two.
 */
#include "nimbrel/Shared/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace nimbrel {

namespace {

// The grapheme clusters of a UTF-8 string, each as its UTF-8 bytes.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    if (text.empty()) return result;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without break rules, fall back to code points.
        for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
            std::string piece;
            unicode.tempSubStringBetween(i, unicode.moveIndex32(i, 1)).toUTF8String(piece);
            result.push_back(std::move(piece));
        }
        return result;
    }
    iterator->setText(unicode);
    // Boundaries are UTF-16 offsets, and each pair of neighbours delimits one cluster. For e,
    // U+0301, x they are 0, 2 and 3, which gives two pieces.
    for (std::int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        result.push_back(std::move(piece));
    }
    return result;
}

}  // namespace

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    const auto left = characters(a), right = characters(b);
    // The explicit template argument selects the sequence version. Pieces are compared byte for
    // byte, so a precomposed accented letter and its decomposed form count as one substitution.
    return levenshteinDistance<std::string>(std::span<const std::string>(left), std::span<const std::string>(right));
}

}  // namespace nimbrel

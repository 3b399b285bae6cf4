/*
 * Counts and cuts UTF-8 text at the character boundaries ICU finds. Both methods convert to UTF-16
 * and walk a root-locale iterator, so results do not follow the user's locale.
 */
#include "core/SecurityKit/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvanta {

std::size_t Graphemes::count(std::string_view utf8) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the count falls back to code points, where a letter plus a combining
    // accent counts as two.
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(text.countChar32());
    it->setText(text);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string Graphemes::clamped(std::string_view utf8, std::size_t maxCharacters, std::string_view suffix) {
    // No text has more characters than bytes.
    if (utf8.size() <= maxCharacters) return std::string(utf8);

    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return std::string(utf8);
    it->setText(text);

    std::size_t count = 0;
    int32_t cut = it->first();
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        // Reached only when one more character follows the limit. "éab" with a limit of 3 has 4
        // bytes but ends the loop at count 3 and comes back whole, without the suffix. `cut` is a
        // UTF-16 offset, so it applies to `text`, not to the bytes.
        if (count == maxCharacters) {
            std::string out;
            text.tempSubString(0, cut).toUTF8String(out);
            out.append(suffix);
            return out;
        }
        ++count;
        cut = next;
    }
    return std::string(utf8);
}

}  // namespace orvanta

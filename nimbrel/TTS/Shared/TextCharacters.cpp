#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace nimbrel {

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Every ASCII byte is a character of its own, except a line feed after a carriage return.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == 0 || text[i] != '\n' || text[i - 1] != '\r') bounds.push_back(i);
        }
        bounds.push_back(text.size());
        return bounds;
    }
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText input = UTEXT_INITIALIZER;
    utext_openUTF8(&input, text.data(), static_cast<int64_t>(text.size()), &status);
    if (breaker && U_SUCCESS(status)) {
        breaker->setText(&input, status);
    }
    if (!breaker || U_FAILURE(status)) {
        utext_close(&input);
        for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    for (int32_t at = breaker->first(); at != icu::BreakIterator::DONE; at = breaker->next()) {
        bounds.push_back(static_cast<std::size_t>(at));
    }
    static const icu::UnicodeString nothing;
    breaker->setText(nothing);
    utext_close(&input);
    if (bounds.empty() || bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

}  // namespace nimbrel

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "nimbrel/TTS/Shared/TextCharacters.hpp"

namespace nimbrel {

std::vector<std::string> mandarinCharacters(std::string_view text) {
    const auto bounds = characterBoundaries(text);
    std::vector<std::string> out;
    out.reserve(bounds.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (bounds[k + 1] > bounds[k]) out.emplace_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    }
    return out;
}

std::string mandarinCanonical(std::string_view text) {
    // Pure ASCII is already in canonical form.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::string mandarinCanonicalJoin(const std::vector<std::string>& characters, std::size_t from, std::size_t count) {
    std::string joined;
    for (std::size_t k = from; k < from + count && k < characters.size(); ++k) joined += characters[k];
    return mandarinCanonical(joined);
}

bool mandarinIsValidUtf8(std::string_view bytes) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(bytes.size());
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes.data(), at, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace nimbrel

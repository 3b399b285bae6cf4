/*
 * Cuts UTF-8 text into owned strings at its character boundaries, and brings text to NFC so that
 * equivalent spellings compare equal as keys.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCanonicalText.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace nimbrel::mandarintext {

std::vector<std::string> characters(std::string_view text) {
    const auto bounds = characterBoundaries(text);
    std::vector<std::string> out;
    // N characters have N + 1 boundaries; the test keeps an empty list from wrapping to a huge
    // size.
    out.reserve(bounds.empty() ? 0 : bounds.size() - 1);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        out.emplace_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
    }
    return out;
}

std::string canonicalKey(std::string_view text) {
    // ASCII is its own NFC form, so ICU is not needed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // An ICU failure is not reported: the text comes back as given, and equivalent spellings may
    // then give different keys.
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::UnicodeString in =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Han characters and bopomofo are already composed: skip the rebuild.
    if (nfc->quickCheck(in, status) == UNORM_YES && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing when handed a failed status, so one left by the quick check would stop
    // the normalization.
    status = U_ZERO_ERROR;
    const icu::UnicodeString out = nfc->normalize(in, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace nimbrel::mandarintext

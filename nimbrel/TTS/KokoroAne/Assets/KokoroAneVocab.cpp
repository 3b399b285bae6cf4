/*
 * Reads the table that maps phoneme symbols to model token ids and turns phoneme text into id
 * sequences. load keeps the entries whose name is a single character and stores them under
 * composed (NFC) keys; encode looks up each code point of the text in that map and puts the start
 * and end tokens around the result. phonemeLength counts just as encode does, so text can be
 * measured against the limit beforehand.
 */
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// The instance belongs to ICU and must not be deleted.
const icu::Normalizer2& vocabNfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) throw std::runtime_error("Unicode composition data unavailable");
    return *nfc;
}

// Gives canonically equivalent spellings one form: "e" followed by U+0301 becomes the single code
// point U+00E9. If normalising fails, the text is returned unchanged.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString out = vocabNfc().normalize(in, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// The id a JSON value stands for: an integral number within 32 bits (ids
// beyond that range cannot reach the model and are skipped).
std::optional<std::int32_t> vocabId(const nlohmann::json& value) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Tested first because is_number_integer() is also true for unsigned values, and one above the
    // signed 64-bit range would not survive get<std::int64_t>(). For example, 3000000000 is above
    // 2147483647 and gives no id.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi)) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < lo || v > hi) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // 5.0 gives 5, while 5.5 gives nothing. The range is checked before the cast, as
        // converting a double that does not fit is undefined.
        if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    return std::nullopt;
}

}  // namespace

KokoroAneVocab KokoroAneVocab::load(const fs::path& from) {
    std::error_code ec;
    if (!fs::exists(from, ec)) throw KokoroAneError(KokoroAneError::VocabMissing{from});
    const std::string bytes = orvanta::platform::files::readFile(from);
    const nlohmann::json root = nlohmann::json::parse(bytes);
    if (!root.is_object())
        throw KokoroAneError(KokoroAneError::VocabParseFailed{from, "expected top-level JSON object"});

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode character boundaries unavailable");

    KokoroAneVocab vocab;
    vocab.map.reserve(root.size());
    // Entries come in byte order of their names, not in file order. Of two equivalent names, "e"
    // plus U+0301 (first byte 65 hex) comes before U+00E9 (first byte C3 hex), so the latter's id
    // is kept. Entries without a usable id are skipped and do not fail the load.
    for (const auto& [name, value] : root.items()) {
        if (name.empty()) continue;
        const std::optional<std::int32_t> id = vocabId(value);
        if (!id) continue;
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
        characters->setText(u);
        characters->first();
        // next() returns the end of the first character in UTF-16 units, which equals the length
        // only when there is no second one: "ab" gives 1 against 2 and is skipped.
        if (characters->next() != u.length()) continue;  // more than one character
        // Canonically equivalent names share one key; the later one wins.
        vocab.map[composed(name)] = *id;
    }
    return vocab;
}

// Symbols without an id are left out of the result; each is added once to leftOut, in order of
// first appearance, after whatever that list already holds. The limit applies to the text alone,
// so the result can be two ids longer, and empty text gives just the start and end tokens.
std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes, std::vector<std::string>* leftOut) const {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(phonemes);
    const auto count = static_cast<std::int64_t>(scalars.size());
    if (count > KokoroAneConstants::maxPhonemeLength)
        throw KokoroAneError(KokoroAneError::PhonemeSequenceTooLong{count});
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    std::string symbol;
    for (const char32_t c : scalars) {
        symbol.clear();
        orvanta::platform::appendUtf8(symbol, c);
        auto it = map.find(symbol);
        // Some single code points have another composed form, such as U+212B, which becomes
        // U+00C5. ASCII never changes under composition, so that step is skipped for it.
        if (it == map.end() && c >= 0x80) it = map.find(composed(symbol));
        if (it != map.end()) {
            ids.push_back(it->second);
        } else if (leftOut != nullptr && std::find(leftOut->begin(), leftOut->end(), symbol) == leftOut->end()) {
            leftOut->push_back(symbol);
        }
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

// Counts code points, not bytes: U+02C8 followed by "a" takes three bytes but counts as 2.
std::int64_t KokoroAneVocab::phonemeLength(std::string_view phonemes) {
    return static_cast<std::int64_t>(orvanta::platform::decodeUtf8Lossy(phonemes).size());
}

// Goes by the first code point of each key and keeps what is neither letter, number nor white
// space: ";" is returned, while "a", "½" and a space are not.
std::unordered_set<std::string> KokoroAneVocab::punctuation() const {
    std::unordered_set<std::string> out;
    for (const auto& [symbol, id] : map) {
        (void)id;
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(symbol);
        if (u.isEmpty()) continue;
        const UChar32 first = u.char32At(0);
        const bool letter = u_hasBinaryProperty(first, UCHAR_ALPHABETIC) != 0;
        const bool number = u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        const bool space = u_hasBinaryProperty(first, UCHAR_WHITE_SPACE) != 0;
        if (!letter && !number && !space) out.insert(symbol);
    }
    return out;
}

}  // namespace nimbrel

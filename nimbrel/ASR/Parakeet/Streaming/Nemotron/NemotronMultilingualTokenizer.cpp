/*
 * Splits a recogniser's token ids into readable text and a detected language, and finds the tag id
 * of a language code. decode() sorts the ids by the tag set: ordinary ones go to the base
 * tokenizer together, tags only feed the language result. Ids are 64-bit here while the base is
 * called with int, so decode() and rawToken() narrow through one checked helper. The static blank
 * check works on files alone and needs no instance.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/BoundedJson.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <vector>

namespace nimbrel {

namespace multilingualTokenizer {
namespace {

// A plain cast could turn an id that does not fit into a different, valid one: 4294967301 would
// wrap to 5 and print that piece.
std::optional<int> asTokenizerId(std::int64_t id) {
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(id);
}

// A decimal key with an optional sign; nothing for anything else.
std::optional<std::int64_t> decimalKey(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Both tests are needed: the first catches a magnitude beyond 64 bits, the second trailing
    // text, so "12a" is refused instead of being read as 12.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one: "-9223372036854775808" passes
    // here, and the next line maps it to min() because its magnitude has no positive signed form
    // to negate.
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    if (negative) return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace
}  // namespace multilingualTokenizer


NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    std::vector<int> kept;
    kept.reserve(ids.size());
    NemotronMultilingualDecoded result;
    for (const std::int64_t id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            // An id no piece can have is dropped, as the base drops unknown ids.
            if (const auto small = multilingualTokenizer::asTokenizerId(id)) kept.push_back(*small);
            continue;
        }
        // The first tag with a piece names the language; tags never reach the text.
        if (result.detectedLanguage) continue;
        if (auto piece = rawToken(id)) result.detectedLanguage = stripAngleBrackets(*piece);
    }

    const std::string joined = base_.decode(kept);
    result.text.reserve(joined.size());
    for (const char c : joined) {
        // Taking out a tag can bring two spaces together. One space of each run stays, also at the
        // start: "  a  b" becomes " a b".
        if (c == ' ' && !result.text.empty() && result.text.back() == ' ') continue;
        result.text.push_back(c);
    }
    return result;
}

std::optional<std::string> NemotronMultilingualTokenizer::rawToken(std::int64_t id) const {
    const auto small = multilingualTokenizer::asTokenizerId(id);
    if (!small) return std::nullopt;
    return base_.rawToken(*small);
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    // Whole pieces are compared, so "fr" finds "<fr>" but not "<fr-FR>". A tag id without a piece
    // gives an empty optional, which equals no string.
    const std::string tag = "<" + std::string(language) + ">";
    // The set is ordered, so of two ids with the same piece the smaller wins.
    for (const std::int64_t id : langTagTokenIds_)
        if (rawToken(id) == tag) return id;
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    // The size test comes first because front() and back() need a non-empty view. "<>" gives an
    // empty string.
    if (text.size() > 1 && text.front() == '<' && text.back() == '>') return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

bool NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                                                  const std::filesystem::path& metadataPath) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::load(metadataPath);
        const std::string text = orvanta::platform::files::readFile(tokenizerPath);
        nlohmann::json json;
        std::vector<std::string> tooDeep;
        // An object of strings is two levels deep.
        if (!orvanta::platform::json::parseBounded(text, json, tooDeep, 2)) return false;
        if (!json.is_object() || !tooDeep.empty()) return false;
        // All values are checked before the search starts, so a file that is not purely a map to
        // strings gives false even when a misplaced "<blank>" comes early in it.
        for (const auto& [key, value] : json.items())
            if (!value.is_string()) return false;
        for (const auto& [key, value] : json.items()) {
            if (value.get_ref<const std::string&>() != "<blank>") continue;
            // Keys are compared as numbers. With a blank id of 13087, "<blank>" under "5" gives
            // true and under "13087" does not; a key that is no number is passed over.
            const auto id = multilingualTokenizer::decimalKey(key);
            if (id && *id != config.blankIdx) return true;
        }
        return false;
    } catch (...) {
        // A check that cannot read its files finds nothing to repair.
        return false;
    }
}

}  // namespace nimbrel

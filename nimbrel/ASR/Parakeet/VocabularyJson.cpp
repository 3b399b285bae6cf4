/*
 * Parses the text, checks the container and its values, then builds the id-to-piece map. An array
 * takes ids from position, while an object has its member names parsed as numbers.
 */
#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>

namespace nimbrel {

namespace {

// from_chars accepts a minus but no plus, so a leading plus is removed first. Trailing characters
// and 64-bit overflow give nothing.
std::optional<std::int64_t> decimalVocabularyId(std::string_view text) {
    // One optional sign: "+-5" is no number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "-" alone or a second sign is not a number.
    if (text.front() == '-' && (text.size() < 2 || text[1] == '-' || text[1] == '+')) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::unordered_map<int, std::string>> vocabularyFromJson(std::string_view text, std::string* syntaxError) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        if (syntaxError) *syntaxError = error.what();
        return std::nullopt;
    }
    if (!document.is_array() && !document.is_object()) return std::nullopt;
    // Checking the values before building means one non-string rejects the whole document, even
    // under a name that would be skipped.
    for (const auto& item : document) {
        if (!item.is_string()) return std::nullopt;
    }
    std::unordered_map<int, std::string> vocabulary;
    if (document.is_array()) {
        int index = 0;
        for (const auto& item : document) vocabulary[index++] = item.get<std::string>();
        return vocabulary;
    }
    for (const auto& [name, value] : document.items()) {
        const auto id = decimalVocabularyId(name);
        // Ids outside the token id range cannot name a token.
        if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
        // Names such as "+5" and "5" share an id; the later one in iteration order wins, here "5",
        // since the JSON object iterates in sorted order.
        vocabulary[static_cast<int>(*id)] = value.get<std::string>();
    }
    return vocabulary;
}

}  // namespace nimbrel

#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct CustomVocabularyErrorCases {
    // Not JSON: `detail` is the parser's own message.
    struct MalformedJSON {
        std::filesystem::path file;
        std::size_t line = 0;
        std::size_t column = 0;
        std::string detail;
    };
    // JSON, but not a vocabulary: a required key missing, or a value of the
    // wrong type. `term` counts from 1 and is absent for the root's own keys;
    // the place is the offending value, or the object that lacks the key.
    struct InvalidVocabulary {
        std::filesystem::path file;
        std::size_t line = 0;
        std::size_t column = 0;
        std::optional<std::size_t> term;
        std::string key;
        std::string detail;
    };
    // A simple-format file that is not UTF-8; the place is the first bad byte.
    struct InvalidUTF8 {
        std::filesystem::path file;
        std::size_t line = 0;
        std::size_t column = 0;
    };
    using Case = std::variant<MalformedJSON, InvalidVocabulary, InvalidUTF8>;
};

// A vocabulary file that cannot be read as a vocabulary. Each case names the
// place (line and column from 1, columns in characters) so the user can find
// and fix it; missing files and read failures stay the platform's FileError.
class CustomVocabularyError : public orvanta::platform::TypedError<CustomVocabularyError, CustomVocabularyErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// One user term: its written form, alternative spellings and tuning.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;  // clamped into [0, 1]
    std::string textLowercased;          // derived from `text`, never stored

    CustomVocabularyTerm() = default;
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                         std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);
    bool operator==(const CustomVocabularyTerm&) const = default;
};

// The root of a JSON vocabulary file.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;
    bool operator==(const CustomVocabularyConfig&) const = default;
};

// Absent optional fields are omitted, `textLowercased` is never written. The
// ordered form keeps the keys in the file's documented order. Decoding throws
// CustomVocabularyError (without a file or place).
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);
void to_json(nlohmann::ordered_json& json, const CustomVocabularyTerm& term);
void from_json(const nlohmann::json& json, CustomVocabularyTerm& term);
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);
void to_json(nlohmann::ordered_json& json, const CustomVocabularyConfig& config);
void from_json(const nlohmann::json& json, CustomVocabularyConfig& config);

struct CustomVocabularyWithCtcModels;

// A vocabulary: terms in file order and the vocabulary-wide tuning values.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    std::int64_t minTermLength = 3;

    CustomVocabularyContext() = default;
    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore, float minSimilarity,
                            float minCombinedConfidence, std::int64_t minTermLength);
    bool operator==(const CustomVocabularyContext&) const = default;

    // Both throw CustomVocabularyError for malformed content and the
    // platform's FileError when the file cannot be read.
    static CustomVocabularyContext load(const std::filesystem::path& from);
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // JSON when the first byte other than space, tab, LF or CR (after a
    // byte-order mark) is "{", else the simple format.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);

    // Blocking: downloads and loads the variant's CTC models.
    static CustomVocabularyWithCtcModels loadWithCtcTokens(const std::filesystem::path& from, CtcModelVariant ctcVariant);

    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    static Sanitized sanitizeVocabularyTerm(std::string_view text);
};

struct CustomVocabularyWithCtcModels {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace nimbrel

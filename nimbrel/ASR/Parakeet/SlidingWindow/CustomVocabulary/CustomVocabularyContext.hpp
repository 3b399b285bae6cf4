#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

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

void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);
void from_json(const nlohmann::json& json, CustomVocabularyTerm& term);
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);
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

    static CustomVocabularyContext load(const std::filesystem::path& from);
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // JSON when the first byte other than space, tab, LF or CR is "{", else the simple format.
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

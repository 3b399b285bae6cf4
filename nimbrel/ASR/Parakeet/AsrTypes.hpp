#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "nimbrel/Shared/ASRPerformanceMetrics.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Token id to word piece ("▁" marks a word start).
using Vocabulary = std::unordered_map<int, std::string>;

// Settings of the batch recogniser.
struct ASRConfig {
    std::int64_t sampleRate = 16000;
    TdtConfig tdtConfig;
    std::int64_t encoderHiddenSize = 1024;
    std::int64_t parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    std::int64_t streamingThreshold = 480000;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;

    ASRConfig() = default;
    // Concurrency below 1 becomes 1; the smallest repaired gap is 0.5 s (NaN too).
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize, std::int64_t parallelChunkConcurrency,
              bool streamingEnabled, std::int64_t streamingThreshold, std::optional<bool> melChunkContextOverride,
              bool dualDecodeArbitration, bool seamGapRepair = true, double seamGapRepairMinGapSeconds = 1.5);

    bool melChunkContext() const noexcept { return melChunkContextOverride.value_or(true); }
    bool operator==(const ASRConfig&) const = default;

    // ASRError when a value cannot work: a rate other than the models' 16 kHz,
    // a hidden size or concurrency below 1, a negative streaming threshold, a
    // NaN or negative repaired gap, or a decoder setting TdtConfig refuses.
    void validate() const;

    static const ASRConfig& defaultConfig();
};

struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const WordTiming&) const = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    bool operator==(const ASRResult&) const = default;

    // Audio seconds per processing second; unguarded (0 s of processing gives inf or NaN).
    float rtfx() const noexcept { return static_cast<float>(duration) / static_cast<float>(processingTime); }
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;
};

// The text with every word-start mark "▁" replaced by `with` ("" removes them).
std::string replacingWordMarks(std::string_view text, std::string_view with);

// Unicode punctuation (categories Pc Pd Ps Pe Pi Pf Po) and symbols (Sm Sc Sk So).
bool isPunctuationScalar(char32_t scalar) noexcept;
bool isSymbolScalar(char32_t scalar) noexcept;
// The scalars of `utf8` without punctuation and white space at both ends.
std::u32string punctuationTrimmedScalars(std::string_view utf8);

// Groups word pieces into words: a piece starting with "▁" or a space opens a word.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void to_json(nlohmann::json& json, const WordTiming& timing);
void from_json(const nlohmann::json& json, WordTiming& timing);
// Non-finite numbers have no JSON form: they are written as null (and read back as a failure).
void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

struct ASRErrorCases {
    struct ProcessingFailed { std::string message; };
    struct UnsupportedPlatform { std::string message; };
    struct StreamingConversionFailed { std::string underlying; };
    struct FileAccessFailed { std::filesystem::path file; std::string underlying; };
    struct EncoderInstantiationFailed { std::string message; };
    struct NotInitialized {};
    struct InvalidAudioData {};
    struct ModelLoadFailed {};
    struct ModelCompilationFailed {};
    using Case = std::variant<ProcessingFailed, UnsupportedPlatform, StreamingConversionFailed, FileAccessFailed,
                              EncoderInstantiationFailed, NotInitialized, InvalidAudioData, ModelLoadFailed, ModelCompilationFailed>;
};

// Errors of the recognisers.
class ASRError : public orvanta::platform::TypedError<ASRError, ASRErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
    static ASRError processingFailed(std::string message) { return ASRError(ProcessingFailed{std::move(message)}); }

    std::string localizedDescription() const { return what(); }
};

}  // namespace nimbrel

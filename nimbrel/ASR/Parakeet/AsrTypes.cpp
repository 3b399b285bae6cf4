/*
 * Checks recogniser settings, groups decoded pieces into timed words, classifies and trims Unicode
 * text, and carries results to and from JSON. The settings checks throw an ASRError at the first
 * broken rule, and ASRConfig runs the decoder's checks after its own. Word grouping depends on the
 * order of the tokens, since a word stays open until a later piece starts a new one or the input
 * ends. The JSON writers and readers share their key names, so a key must be changed on both
 * sides.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace nimbrel {

// The static is built on the first call, once even with several threads, and callers share the
// same object by reference.
const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

// Only the concurrency and the repaired gap are corrected here, so 0 becomes 1 and 0.2 s becomes
// 0.5 s; the other values are stored as given and left to validate. NaN needs its own test because
// std::max(NaN, 0.5) returns its first argument, the NaN.
ASRConfig::ASRConfig(std::int64_t sampleRate_, TdtConfig tdtConfig_, std::int64_t encoderHiddenSize_, std::int64_t parallelChunkConcurrency_,
                     bool streamingEnabled_, std::int64_t streamingThreshold_, std::optional<bool> melChunkContextOverride_,
                     bool dualDecodeArbitration_, bool seamGapRepair_, double seamGapRepairMinGapSeconds_)
    : sampleRate(sampleRate_),
      tdtConfig(std::move(tdtConfig_)),
      encoderHiddenSize(encoderHiddenSize_),
      parallelChunkConcurrency(parallelChunkConcurrency_ > 1 ? parallelChunkConcurrency_ : 1),
      streamingEnabled(streamingEnabled_),
      streamingThreshold(streamingThreshold_),
      melChunkContextOverride(melChunkContextOverride_),
      dualDecodeArbitration(dualDecodeArbitration_),
      seamGapRepair(seamGapRepair_),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds_) ? 0.5 : std::max(seamGapRepairMinGapSeconds_, 0.5)) {}

namespace {
[[noreturn]] void refuseAsrSetting(const char* type, const std::string& rule) {
    throw ASRError::processingFailed(std::string("invalid ") + type + ": " + rule);
}
}  // namespace

// Rules are tested in order and the first broken one throws, so a message names one setting even
// if several are wrong. Zero is accepted for a duration bin, the blank id, the boundary search and
// the blank limit, but not for the two maximum counts.
void TdtConfig::validate() const {
    if (durationBins.empty()) refuseAsrSetting("TdtConfig", "durationBins must not be empty");
    for (const int bin : durationBins)
        if (bin < 0) refuseAsrSetting("TdtConfig", "durationBins must not be negative, got " + std::to_string(bin));
    if (maxSymbolsPerStep < 1) refuseAsrSetting("TdtConfig", "maxSymbolsPerStep must be at least 1, got " + std::to_string(maxSymbolsPerStep));
    if (maxTokensPerChunk < 1) refuseAsrSetting("TdtConfig", "maxTokensPerChunk must be at least 1, got " + std::to_string(maxTokensPerChunk));
    if (blankId < 0) refuseAsrSetting("TdtConfig", "blankId must not be negative, got " + std::to_string(blankId));
    if (boundarySearchFrames < 0)
        refuseAsrSetting("TdtConfig", "boundarySearchFrames must not be negative, got " + std::to_string(boundarySearchFrames));
    if (consecutiveBlankLimit < 0)
        refuseAsrSetting("TdtConfig", "consecutiveBlankLimit must not be negative, got " + std::to_string(consecutiveBlankLimit));
}

void ASRConfig::validate() const {
    if (sampleRate != 16000) refuseAsrSetting("ASRConfig", "sampleRate must be 16000 (the models' rate), got " + std::to_string(sampleRate));
    if (encoderHiddenSize < 1) refuseAsrSetting("ASRConfig", "encoderHiddenSize must be at least 1, got " + std::to_string(encoderHiddenSize));
    // The constructor already raises this to 1, but the fields are public and can be assigned
    // later, so it is tested again.
    if (parallelChunkConcurrency < 1)
        refuseAsrSetting("ASRConfig", "parallelChunkConcurrency must be at least 1, got " + std::to_string(parallelChunkConcurrency));
    if (streamingThreshold < 0) refuseAsrSetting("ASRConfig", "streamingThreshold must not be negative, got " + std::to_string(streamingThreshold));
    // NaN compares false with everything, so the test for values below 0 would let it through
    // without isnan.
    if (std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0)
        refuseAsrSetting("ASRConfig", "seamGapRepairMinGapSeconds must be a number of seconds not below 0");
    tdtConfig.validate();
}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    // Starts from a full copy, so confidence, durations and token timings stay those of the first
    // decoding and may no longer match the new text. Both term lists are overwritten, and passing
    // nullopt clears a list that was set before.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

namespace {

// Takes three bytes in UTF-8, so code that steps over it uses its size() and not 1.
constexpr std::string_view kWordMark = "\u2581";

// Works on decoded scalars instead of bytes, so that a space character of several bytes is removed
// whole. Text made only of such spaces gives an empty string, which buildWordTimings uses to drop
// empty words.
std::string trimSpaceOrTab(std::string_view text) {
    std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && orvanta::platform::isUnicodeSpaceOrTab(scalars[begin])) ++begin;
    while (end > begin && orvanta::platform::isUnicodeSpaceOrTab(scalars[end - 1])) --end;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

nlohmann::json finiteOrNull(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

}  // namespace

// Decides by the ICU general category. Signs such as "$" and "+" are symbols in Unicode, so they
// give false here and true in isSymbolScalar.
bool isPunctuationScalar(char32_t c) noexcept {
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return true;
    default: return false;
    }
}

// Only the two ends are trimmed: "(don't!)" becomes "don't", with the inner apostrophe kept. The
// second loop stops at begin, so text of nothing but punctuation and white space yields an empty
// string.
std::u32string punctuationTrimmedScalars(std::string_view utf8) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(utf8);
    const auto trimmable = [](char32_t c) { return isPunctuationScalar(c) || orvanta::platform::isUnicodeWhitespace(c); };
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && trimmable(scalars[begin])) ++begin;
    while (end > begin && trimmable(scalars[end - 1])) --end;
    return scalars.substr(begin, end - begin);
}

bool isSymbolScalar(char32_t c) noexcept {
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
    }
}

// Scanning byte by byte is enough, because in valid UTF-8 the mark's bytes cannot start inside
// another character. A mark at the very start is replaced too, so "▁hello▁world" with " " gives "
// hello world", leading space included.
std::string replacingWordMarks(std::string_view text, std::string_view with) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, kWordMark.size(), kWordMark) == 0) {
            result += with;
            i += kWordMark.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Keeps one open word with its span. For "▁he" 0.0–0.2, "llo" 0.2–0.4 and "▁you" 0.5–0.7 the
// result is "hello" 0.0–0.4 and "you" 0.5–0.7: a continuation moves only the end, and the next
// mark closes the word.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0;
    double end = 0;
    // Closes the open word and drops it if nothing but spaces is left. The times are not reset,
    // because every branch that opens a word sets both.
    auto flush = [&] {
        std::string trimmed = trimSpaceOrTab(current);
        if (!trimmed.empty()) words.push_back(WordTiming{std::move(trimmed), start, end});
        current.clear();
    };
    for (const auto& token : tokens) {
        const std::string& text = token.token;
        // Skipped tokens neither close the open word nor stretch its end time.
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        if (text.starts_with(kWordMark) || text.starts_with(' ')) {
            flush();
            // Removes one leading space (1 byte) or one mark (3 bytes). A piece that is only the
            // mark leaves current empty, so the next unmarked piece opens the word with its own
            // start time.
            current = text.substr(text.starts_with(' ') ? 1 : kWordMark.size());
            start = token.startTime;
            end = token.endTime;
        } else if (!current.empty()) {
            current += text;
            end = token.endTime;
        } else {
            flush();
            // Reached when no word is open: the first piece has no mark, or the piece before it
            // was a bare mark.
            current = text;
            start = token.startTime;
            end = token.endTime;
        }
    }
    // The last word has no later mark to close it.
    flush();
    return words;
}

void to_json(nlohmann::json& json, const TokenTiming& timing) {
    json = nlohmann::json::object();
    json["token"] = timing.token;
    json["tokenId"] = timing.tokenId;
    json["startTime"] = finiteOrNull(timing.startTime);
    json["endTime"] = finiteOrNull(timing.endTime);
    json["confidence"] = finiteOrNull(timing.confidence);
}

// Fills a local value first, so a missing key or a wrong type throws and leaves the caller's
// object unchanged. A time or confidence that was written as null fails here as well, since null
// does not convert to a number.
void from_json(const nlohmann::json& json, TokenTiming& timing) {
    TokenTiming read;
    read.token = json.at("token").get<std::string>();
    read.tokenId = json.at("tokenId").get<std::int64_t>();
    read.startTime = json.at("startTime").get<double>();
    read.endTime = json.at("endTime").get<double>();
    read.confidence = json.at("confidence").get<float>();
    timing = std::move(read);
}

void to_json(nlohmann::json& json, const WordTiming& timing) {
    json = nlohmann::json::object();
    json["word"] = timing.word;
    json["startTime"] = finiteOrNull(timing.startTime);
    json["endTime"] = finiteOrNull(timing.endTime);
}

void from_json(const nlohmann::json& json, WordTiming& timing) {
    WordTiming read;
    read.word = json.at("word").get<std::string>();
    read.startTime = json.at("startTime").get<double>();
    read.endTime = json.at("endTime").get<double>();
    timing = std::move(read);
}

// An unset optional leaves its key out, while a list that is set but empty is written as [], so
// the two stay distinct when read back.
void to_json(nlohmann::json& json, const ASRResult& result) {
    json = nlohmann::json::object();
    json["text"] = result.text;
    json["confidence"] = finiteOrNull(result.confidence);
    json["duration"] = finiteOrNull(result.duration);
    json["processingTime"] = finiteOrNull(result.processingTime);
    if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
    if (result.performanceMetrics) json["performanceMetrics"] = *result.performanceMetrics;
    if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& result) {
    ASRResult read;
    read.text = json.at("text").get<std::string>();
    read.confidence = json.at("confidence").get<float>();
    read.duration = json.at("duration").get<double>();
    read.processingTime = json.at("processingTime").get<double>();
    // An absent key leaves the optional unset. A key that is present must hold a real list, and
    // null there throws.
    if (json.contains("tokenTimings")) read.tokenTimings = json.at("tokenTimings").get<std::vector<TokenTiming>>();
    if (json.contains("performanceMetrics")) read.performanceMetrics = json.at("performanceMetrics").get<ASRPerformanceMetrics>();
    if (json.contains("ctcDetectedTerms")) read.ctcDetectedTerms = json.at("ctcDetectedTerms").get<std::vector<std::string>>();
    if (json.contains("ctcAppliedTerms")) read.ctcAppliedTerms = json.at("ctcAppliedTerms").get<std::vector<std::string>>();
    result = std::move(read);
}

namespace {

// The case types have different members, so the branches must be if constexpr: c.message would not
// compile for a type without it. The final else serves ModelCompilationFailed, and a case newly
// added to the variant would get that text until it has a branch.
std::string describeAsrError(const ASRError::Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ASRError::ProcessingFailed>) return "ASR processing failed: " + c.message;
            else if constexpr (std::is_same_v<T, ASRError::UnsupportedPlatform>) return c.message;
            else if constexpr (std::is_same_v<T, ASRError::StreamingConversionFailed>) return "Streaming audio conversion failed: " + c.underlying;
            else if constexpr (std::is_same_v<T, ASRError::FileAccessFailed>) return "Failed to access audio file at " + c.file.string() + ": " + c.underlying;
            else if constexpr (std::is_same_v<T, ASRError::EncoderInstantiationFailed>) return "Encoder ANE program failed to instantiate: " + c.message;
            else if constexpr (std::is_same_v<T, ASRError::NotInitialized>) return "AsrManager not initialized. Call initialize() first.";
            else if constexpr (std::is_same_v<T, ASRError::InvalidAudioData>) return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
            else if constexpr (std::is_same_v<T, ASRError::ModelLoadFailed>) return "Failed to load Parakeet CoreML models.";
            else return "CoreML model compilation failed after recovery attempts.";
        },
        kind);
}

}  // namespace

std::string ASRError::describe(const Case& c) { return describeAsrError(c); }

}  // namespace nimbrel

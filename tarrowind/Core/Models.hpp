#pragma once

// The records the audio, text and utility layers share with the transcription
// core: decoding options and results, segments, word timings, stage timings
// and progress reports.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pellomar/Utilities/Concurrency.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLMultiArray;

// The outcome of one piece of work that may fail on its own (one file, one
// chunk): the value, or the error that ended it.
template <typename T>
using Outcome = std::variant<T, std::exception_ptr>;

template <typename T>
bool succeeded(const Outcome<T>& outcome) noexcept {
    return outcome.index() == 0;
}

// Whether audio is transcribed in its own language or translated.
enum class DecodingTask { transcribe, translate };

// How long audio is split before decoding.
enum class ChunkingStrategy { none, vad };

// The choices of one transcription run. An absent threshold switches its
// test off.
struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language;
    float temperature = 0.0F;
    float temperatureIncrementOnFallback = 0.2F;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    // Samples at 16 kHz.
    std::optional<int> maxWindowSeek;
    // Seconds; pairs of start and end of the regions to decode.
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0F;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4F;
    std::optional<float> logProbThreshold = -1.0F;
    std::optional<float> firstTokenLogProbThreshold = -1.5F;
    std::optional<float> noSpeechThreshold = 0.6F;
    // 0 means no bound.
    int concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy;
    // English-only models write speech in another language as a tag such as
    // "[speaking in foreign language]", but a prompt keeps them from it. When
    // set, each window also scores that tag as its whole transcript, without
    // the prompt (TranscriptionSegment::foreignSpeechLogProb); ignored by
    // multilingual models, which name the language instead.
    bool scoreForeignSpeech = false;

    bool operator==(const DecodingOptions&) const = default;
};

// Whether a decoded window should be decoded again at a higher temperature,
// and which test said so.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    // The first test that fires, in the order: first token too unlikely,
    // silence, compression ratio, average log-probability; none when all
    // pass. Comparisons are strict.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);
    bool operator==(const DecodingFallback&) const = default;
};

// The decoder caches a window ends with.
struct DecodingCache {
    std::optional<MLMultiArray> keyCache;
    std::optional<MLMultiArray> valueCache;
    std::optional<MLMultiArray> alignmentWeights;
};

struct WordTiming {
    std::string word;  // with its leading space when it has one
    std::vector<int> tokens;
    float start = 0;
    float end = 0;
    float probability = 0;
    bool operator==(const WordTiming&) const = default;
};

struct TranscriptionSegment {
    int id = 0;
    int seek = 0;  // a sample index at 16 kHz
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<int> tokens;
    std::vector<std::map<int, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words;
    // Log-probability of the model's foreign-speech tag as the window's whole
    // transcript (DecodingOptions::scoreForeignSpeech); none when not asked.
    std::optional<float> foreignSpeechLogProb;
    bool operator==(const TranscriptionSegment&) const = default;
};

// Durations (seconds) and counts of the pipeline's stages.
struct TranscriptionTimings {
    double pipelineStart = 0;
    double firstTokenTime = 0;
    double inputAudioSeconds = 0;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;
    bool operator==(const TranscriptionTimings&) const = default;
};

// One window decoded at one temperature.
struct DecodingResult {
    std::string language;
    std::map<std::string, float> languageProbs;
    std::vector<int> tokens;
    // One map from token id to log-probability per token.
    std::vector<std::map<int, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    std::optional<DecodingFallback> fallback;
};

// The result of one transcription, shared by reference; each field has a
// lock of its own, so readers and writers on several threads see whole
// values (but not a consistent set of fields).
class TranscriptionResult {
public:
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt)
        : text_(std::move(text)), segments_(std::move(segments)), language_(std::move(language)),
          timings_(timings), seekTime_(seekTime) {}

    std::string text() const { return text_.wrappedValue(); }
    void setText(std::string value) { text_.setWrappedValue(std::move(value)); }
    std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
    void setSegments(std::vector<TranscriptionSegment> value) { segments_.setWrappedValue(std::move(value)); }
    std::string language() const { return language_.wrappedValue(); }
    void setLanguage(std::string value) { language_.setWrappedValue(std::move(value)); }
    TranscriptionTimings timings() const { return timings_.wrappedValue(); }
    void setTimings(TranscriptionTimings value) { timings_.setWrappedValue(value); }
    std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
    void setSeekTime(std::optional<float> value) { seekTime_.setWrappedValue(value); }
    // The highest foreign-speech score of any window, those without text
    // included (DecodingOptions::scoreForeignSpeech); not in the JSON form.
    std::optional<float> foreignSpeechLogProb() const { return foreignSpeechLogProb_.wrappedValue(); }
    void setForeignSpeechLogProb(std::optional<float> value) { foreignSpeechLogProb_.setWrappedValue(value); }

private:
    pellomar::PropertyLock<std::string> text_;
    pellomar::PropertyLock<std::vector<TranscriptionSegment>> segments_;
    pellomar::PropertyLock<std::string> language_;
    pellomar::PropertyLock<TranscriptionTimings> timings_;
    pellomar::PropertyLock<std::optional<float>> seekTime_;
    pellomar::PropertyLock<std::optional<float>> foreignSpeechLogProb_;
};

using TranscriptionResultRef = std::shared_ptr<TranscriptionResult>;

// What a decoding run reports as it goes.
struct TranscriptionProgress {
    TranscriptionTimings timings;
    std::string text;
    std::vector<int> tokens;
    std::optional<float> temperature;
    std::optional<float> avgLogprob;
    std::optional<float> compressionRatio;
    int windowId = 0;
};

// Tokens decoded per second of the run, its real-time factor and the
// inverse; zero divisors give infinity or NaN.
double tokensPerSecond(const TranscriptionTimings& timings);
double realTimeFactor(const TranscriptionTimings& timings);
double speedFactor(const TranscriptionTimings& timings);

// The words of all segments that have them, in order.
std::vector<WordTiming> allWords(const TranscriptionResult& result);
// One debug line per segment: "[Segment i] [start --> end] text".
void logSegments(const TranscriptionResult& result);

// The 30-line timing report of a finished result (no final line feed);
// logTimings writes it as one info message.
std::string timingReport(const TranscriptionResult& result);
void logTimings(const TranscriptionResult& result);

// The plain-value twin of a result, with the same JSON form (an absent
// seekTime is left out rather than written as null).
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;
    bool operator==(const TranscriptionResultStruct&) const = default;
};

// JSON that lacks a required key, holds a value of the wrong type or is no
// JSON at all.
class TranscriptionDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON form of a result, with the keys in declaration order; numbers that
// are not finite are refused (std::domain_error), since JSON cannot hold them.
std::string encodeTranscriptionResult(const TranscriptionResult& result, bool pretty);
// All five keys required ("seekTime" may be null); segment "words" may be
// missing; other keys are ignored. Throws TranscriptionDecodingError.
TranscriptionResultRef decodeTranscriptionResult(std::string_view json);
std::string encodeTranscriptionResultStruct(const TranscriptionResultStruct& result, bool pretty = false);
// As a result, but "seekTime" may also be missing.
TranscriptionResultStruct decodeTranscriptionResultStruct(std::string_view json);
// The 33 timing keys, all required on reading.
std::string encodeTranscriptionTimings(const TranscriptionTimings& timings);
TranscriptionTimings decodeTranscriptionTimings(std::string_view json);

}  // namespace tarrowind

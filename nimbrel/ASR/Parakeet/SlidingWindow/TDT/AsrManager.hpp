#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Language.hpp"
#include "nimbrel/Shared/ProgressEmitter.hpp"
#include "platform/Audio/PcmBuffer.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

class AudioSampleSource;

// The batch recogniser: audio of at most one window (240000 samples) is
// decoded as one window with the caller's decoder state; longer audio goes
// through the chunk processor. Its state is guarded by one lock; model calls
// run outside it, on the model set held when the call started, so several
// calls (and worker copies sharing the models) may decode at once. Through
// the batch face each call decodes from a fresh decoder state of its own.
class AsrManager final : public BatchAsrManager {
public:
    // Which stage is told that the whole window is valid audio.
    enum class InferenceLengthPolicy : std::int64_t { actual = 0, encoderFull = 1, preprocessorFull = 2, trimmedTail = 4,
                                                      encoderFullTrimmedTail = 5, preprocessorFullTrimmedTail = 6 };
    static std::string description(InferenceLengthPolicy policy);
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

    struct WindowResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength = 0;
    };

    // Everything a window decode needs besides samples and state.
    struct WindowOptions {
        std::optional<std::int64_t> originalLength;
        std::optional<std::int64_t> actualAudioFrames;
        std::int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        std::optional<std::int64_t> initialTimeIndexOverride;
        // The samples' own pre-processor input: an array of shape [1, sample
        // count] whose storage holds the samples, taken from the shared array
        // cache by the caller, who hands it back after the call. It becomes
        // "audio_signal" as it is, without a copy.
        std::optional<orvanta::platform::ml::MLMultiArray> audioArray;
    };

    // The configuration is checked first (ASRError from ASRConfig::validate).
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    void loadModels(AsrModels models);
    bool isAvailable() const;
    int decoderLayerCount() const;
    bool melChunkContext() const;
    const ASRConfig& config() const noexcept { return config_; }
    std::optional<AsrModels> asrModels() const;
    std::optional<AsrModelVersion> modelVersion() const;

    // What the seams of a long job read: the loaded vocabulary and the tables
    // made from it (ChunkProcessor::spliceSafeTokenIds and
    // caseVariantCanonicalIds), made by the first job after a model load and
    // shared by the jobs that follow. Without models: no vocabulary, no tables.
    struct SeamVocabulary {
        const Vocabulary& vocabulary;
        const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds;
        const std::optional<std::unordered_map<std::int64_t, std::int64_t>>& caseVariantIds;
    };
    std::shared_ptr<const SeamVocabulary> seamVocabulary() const;

    using BatchAsrManager::transcribeBatch;
    // A file by the same road as transcribe(file, …), from a fresh decoder state.
    BatchAsrResult transcribeBatch(const std::filesystem::path& file) override;

    // Throws ASRError (notInitialized, invalidAudioData, processingFailed),
    // the runtime's errors, or CancellationError.
    ASRResult transcribe(std::span<const float> samples, TdtDecoderState& decoderState, std::optional<Language> language = std::nullopt,
                         std::stop_token stop = {});
    // Converts the file to 16 kHz mono first (AudioConverterError on failure).
    // With streaming on, a file estimated above the streaming threshold goes
    // the disk-backed road instead.
    ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // Converts the buffer to 16 kHz mono first.
    ASRResult transcribe(const orvanta::platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // The file converted into a memory-mapped temporary file (removed
    // afterwards, success or not) and read chunk by chunk; the decoder state
    // is not used. Throws AudioSourceError when the file cannot be converted.
    ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // The progress of jobs longer than one window: 0.0 first, 1.0 and the
    // end when the job finishes, or its error. Read again for the next job.
    ProgressStream transcriptionProgressStream();

    // One window through pre-processor, encoder and decoder, with the
    // empty-decode recovery of the v3 family.
    WindowResult executeMLInferenceWithTimings(std::span<const float> samples, TdtDecoderState& decoderState, const WindowOptions& options,
                                               std::stop_token stop = {});

    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences, const std::vector<std::int64_t>& tokenDurations) const;
    float calculateConfidence(std::size_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;

    // Empties the shared array cache.
    void reset();
    // Drops the models: the manager is unavailable until loadModels.
    void cleanup();

    struct AlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };
    static AlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment);
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    // The emission delay in frames (TDT_EMISSION_DELAY_FRAMES, 1 by default).
    static std::int64_t emissionDelayFrames();

    // One window decoded as the continuation of `previousTokens` (global
    // frames); returns new tokens with window-local frames and how many
    // previous tokens the caller drops before appending them.
    struct ChunkTranscription {
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::int64_t encoderSequenceLength = 0;
        std::int64_t droppedPreviousTokens = 0;
    };
    ChunkTranscription transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                                       const std::vector<std::int64_t>& previousTokens,
                                       const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps, std::int64_t globalFrameOffset,
                                       bool isLastChunk, std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // Word rules over vocabulary pieces, and the seam decision of a window
    // that restarts at the transcript's last word.
    static bool isPunctuationPiece(std::string_view piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t at);
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t from);
    static std::string wordCore(std::span<const std::string> pieces);
    static std::optional<std::size_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
    struct WordEntry {
        std::string core;
        std::int64_t frame = 0;
        bool operator==(const WordEntry&) const = default;
    };
    static std::vector<WordEntry> words(const std::vector<std::string>& pieces, const std::vector<std::int64_t>& timestamps, std::size_t upTo);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    struct SeamDrops {
        std::int64_t droppedPrevious = 0;
        std::int64_t droppedCurrent = 0;
        bool operator==(const SeamDrops&) const = default;
    };
    static SeamDrops reconcileFinalWindowSeam(const std::vector<std::int64_t>& previousTokens, const std::vector<std::int64_t>& previousTimestamps,
                                              std::size_t trailingWordStart, const std::vector<std::int64_t>& currentTokens,
                                              const std::vector<std::int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
                                              const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
                                              const std::vector<std::int64_t>& suppressedTimestamps, std::int64_t jitterFrames,
                                              std::int64_t frameTolerance);

    // Builds a single-window result from a hypothesis (timings, text, confidence).
    ASRResult makeResult(const TdtHypothesis& hypothesis, std::int64_t sampleCount, std::chrono::steady_clock::time_point start) const;

protected:
    BatchAsrResult recognise(std::span<const float> samples) override;

private:
    struct Loaded {
        // Spelt out: clang has no parenthesised aggregate initialisation.
        Loaded(AsrModels models_, Vocabulary vocabulary_, std::set<std::int64_t> punctuation)
            : models(std::move(models_)), vocabulary(std::move(vocabulary_)), punctuationTokenIds(std::move(punctuation)) {}
        AsrModels models;
        Vocabulary vocabulary;
        std::set<std::int64_t> punctuationTokenIds;
        mutable std::once_flag seamTablesMade;
        mutable std::optional<std::set<std::int64_t>> spliceSafeTokenIds;
        mutable std::optional<std::unordered_map<std::int64_t, std::int64_t>> caseVariantIds;
    };
    std::shared_ptr<const Loaded> loaded() const;
    ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState, std::optional<Language> language,
                                  std::stop_token stop);
    orvanta::platform::ml::MLDictionaryFeatureProvider preparePreprocessorInput(std::span<const float> samples,
                                                                                std::optional<std::int64_t> validLength) const;
    // "audio_signal" over `audio` as it is, and "audio_length".
    static orvanta::platform::ml::MLDictionaryFeatureProvider preprocessorInputOver(const orvanta::platform::ml::MLMultiArray& audio,
                                                                                    std::int64_t validLength);
    ASRResult transcribeLong(std::span<const float> samples, std::optional<Language> language,
                             std::chrono::steady_clock::time_point start, std::stop_token stop);
    // Runs `job` inside a progress session when it is longer than one window.
    template <class Job>
    ASRResult withProgress(std::int64_t sampleCount, Job&& job);
    WindowResult runInference(const Loaded& loaded, std::span<const float> samples, TdtDecoderState& decoderState,
                              const WindowOptions& options, InferenceLengthPolicy policy, std::stop_token stop);

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    ProgressEmitter progressEmitter_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> loaded_;
    // What convertTokensToText reads; kept by cleanup.
    std::shared_ptr<const Loaded> vocabularySource_;
};

}  // namespace nimbrel

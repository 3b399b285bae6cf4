#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Streaming recogniser of the unified English model: each step is one
// window (left context, new chunk, look-ahead) planned over the growing
// stream; only the chunk's frames are decoded, and the transducer state runs
// on across windows. Public calls are serialised on one mutex and block.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    // Without a configuration: low-precision accumulation on, CPU and Neural Engine.
    explicit StreamingUnifiedAsrManager(std::optional<orvanta::platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                        UnifiedEncoderPrecision encoderPrecision);

    std::string displayName() const override;
    void loadModels() override;
    // Fetches the files into `baseDirectory` (default: the models folder)
    // when missing, then loads them; `configuration` replaces the encoder's.
    void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                    std::optional<orvanta::platform::ml::MLModelConfiguration> configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads a folder that holds every file; the models in use change only
    // when the whole set has loaded. A missing file: ASRError processingFailed naming it.
    void loadModels(const std::filesystem::path& directory);

    // From now on decoded text is rescored in segments of about 15 s with the
    // audio kept since this call; text decoded before moves, unrescored, to the
    // fixed head of the transcript. The session (a VocabularyBoostingSession
    // built with its ITN default configuration unless the caller chose one)
    // is built by the caller: it lives in the vocabulary family, which builds
    // on this one. Null is refused and nothing changes.
    void configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session);

    void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    std::string getPartialTranscript() const override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    void reset() override;
    void cleanup() override;

    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    // Every token id emitted since the last reset, ids without text included.
    std::vector<std::int64_t> accumulatedTokenIds() const;
    std::int64_t processedChunks() const;
    // The audio kept for rescoring: its length and global index of its first sample.
    std::size_t vocabAudioCount() const;
    std::int64_t vocabAudioGlobalStart() const;

    // Where the waiting boosted tokens are cut into a segment: everything when
    // forced, else before the first token of the last word (which may still
    // grow); none when that word is the only one.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // The timings that start at or after the segment start, shifted to it.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings, double segmentStartSeconds);

private:
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);
    void trimSamples();
    void runWindows(bool isFinal);
    void resetLocked();

    mutable std::mutex mutex_;
    AppLogger logger;
    std::optional<orvanta::platform::ml::MLModel> encoder;
    std::optional<orvanta::platform::ml::MLModel> decoder;
    std::optional<orvanta::platform::ml::MLModel> jointDecision;
    std::optional<UnifiedMelExtractor> melExtractor;
    AudioConverter audioConverter;
    std::optional<Tokenizer> tokenizer;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples;
    std::int64_t samplesGlobalStart = 0;
    UnifiedStreamingWindower windower;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache;
    std::vector<TokenTiming> pendingTokenTimings;
    PartialTranscriptCallback partialCallback;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<const VocabularyBoosting> vocabularyBoosting;
    std::string rescoredTranscript;
    std::vector<TokenTiming> vocabTimings;
    std::vector<float> vocabAudio;
    std::int64_t vocabAudioGlobalStart_ = 0;
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;
    orvanta::platform::ml::MLModelConfiguration mlConfiguration;
};

}  // namespace nimbrel

#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class Tokenizer;
class UnifiedRnntDecoder;
struct UnifiedMelExtractor;

// The batch recogniser of the unified model family: whole recordings are
// decoded in 15 s windows overlapping by 2 s. As a streaming recogniser it
// only buffers appended audio and transcribes it all in finish(). Public
// calls are serialised on one mutex and block until done. It is a batch
// recogniser too: through the batch face a call is transcribeWithTimings.
class UnifiedAsrManager final : public StreamingAsrManager, public BatchAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    static constexpr const char* kDisplayName = "Parakeet Unified 0.6B (offline 15s batch)";

    // Without a configuration the encoder runs on CPU and neural engine.
    explicit UnifiedAsrManager(std::optional<orvanta::platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;
    UnifiedAsrManager(const UnifiedAsrManager&) = delete;
    UnifiedAsrManager& operator=(const UnifiedAsrManager&) = delete;

    orvanta::platform::ml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(orvanta::platform::ml::MLModelConfiguration configuration);
    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }

    // Loads the encoder of the precision, decoder, joint and "vocab.json"
    // from `directory`. The new set replaces the loaded one only when all of
    // it loaded; on failure the earlier set stays as it was. A missing file
    // is ASRError fileAccessFailed naming it.
    void loadModels(const std::filesystem::path& directory);
    // Makes sure the files are under `baseDirectory` (or the default models
    // folder), downloading what is missing, then loads them.
    void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                    std::optional<orvanta::platform::ml::MLModelConfiguration> configuration,
                    const DownloadProgressHandler& progressHandler);

    // Every later transcription is rescored by the session (a
    // VocabularyBoostingSession built with its ITN default configuration
    // unless the caller chose one; it lives in the vocabulary family, which
    // builds on this one). Null is refused and the earlier session stays.
    void configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session);

    // 16 kHz mono samples. ASRError notInitialized before a load.
    std::string transcribe(const std::vector<float>& samples);
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);
    // Any format; converted to 16 kHz mono first (converter errors pass on).
    std::string transcribe(const orvanta::platform::audio::PcmBuffer& buffer);

    // StreamingAsrManager
    std::string displayName() const override { return kDisplayName; }
    void loadModels() override;
    void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) override;
    // Nothing: finish() does all the work.
    void processBufferedAudio() override {}
    // Transcribes everything buffered. On error the samples stay buffered
    // (ahead of any appended since) and the last transcript is unchanged.
    std::string finish() override;
    // Clears the buffer and last transcript, then resets the decoder, whose
    // failure is passed on. Models and vocabulary session stay.
    void reset() override;
    // Releases the models; the vocabulary session, configuration and callback stay.
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

protected:
    BatchAsrResult recognise(std::span<const float> samples) override;

private:
    std::vector<ChunkToken> decodedTokensLocked(const std::vector<float>& samples);
    std::vector<TokenTiming> timingsLocked(const std::vector<ChunkToken>& tokens, std::size_t sampleCount) const;
    std::string textLocked(const std::vector<ChunkToken>& tokens) const;
    std::string rescoreIfConfiguredLocked(const std::string& text, const std::vector<ChunkToken>& tokens, const std::vector<float>& samples) const;
    std::string transcribeLocked(const std::vector<float>& samples);
    void loadModelsLocked(const std::filesystem::path& directory);
    void resetLocked();

    mutable std::mutex mutex_;
    AppLogger logger_;
    std::optional<orvanta::platform::ml::MLModel> encoder_;
    std::optional<orvanta::platform::ml::MLModel> decoder_;
    std::optional<orvanta::platform::ml::MLModel> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<UnifiedMelExtractor> melExtractor_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoosting> vocabularyBoosting_;
    orvanta::platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace nimbrel

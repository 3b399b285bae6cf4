#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {

// Streaming recogniser of the English cache-aware Nemotron model: fixed
// chunks, encoder caches and a mel cache carried between chunks, greedy
// RNN-T decoding with an LSTM prediction network. Every public call holds
// one mutex for its whole run, so a reset never lands inside a chunk. The
// mutex is recursive so that the partial callback may read the transcript.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int maxSymbolsPerFrame = 10;

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    void setPartialCallback(PartialTranscriptCallback callback);
    // Loads a model folder already on disk. The new set (config, models,
    // tokenizer, caches) is built first and replaces the old one only when
    // everything loaded; a failed load leaves the recogniser as it was.
    void loadModels(const std::filesystem::path& from);
    // Fetches what is missing of the requested chunk size's folder under
    // `baseDirectory` (default: the user's application data +
    // "Nimbrel/Models") from the hub, then loads it; a folder that fails to
    // load is purged and fetched once more. A given configuration replaces
    // mlConfiguration for this and later loads.
    void loadModels(const std::optional<std::filesystem::path>& baseDirectory, std::optional<MLModelConfiguration> configuration,
                    const DownloadProgressHandler& progressHandler = {});
    void reset() override;
    void cleanup() override;
    void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) override;
    // Always the empty text: the transcript comes through the callback.
    std::string process(const orvanta::platform::audio::PcmBuffer& buffer);
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

    std::string displayName() const override;
    void loadModels() override;
    void processBufferedAudio() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    NemotronStreamingConfig config() const;
    void setConfig(NemotronStreamingConfig config);
    MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(MLModelConfiguration configuration);
    // Samples converted but not yet processed.
    std::size_t bufferedSampleCount() const;
    std::int64_t processedChunks() const;

    // The model folder of a chunk size under a base directory.
    static std::filesystem::path modelDirectory(const std::filesystem::path& baseDirectory, std::optional<NemotronChunkSize> size);

private:
    struct DecodeState {
        std::int32_t lastToken;
        MLMultiArray h;
        MLMultiArray c;
    };

    void resetStates();
    void processChunk(std::span<const float> samples);
    void processChunksLocked();
    std::string finishLocked();
    bool encoderProducesNonZeroOutput() const;
    // The encoder's inputs: `mel` (cache frames included) with the current caches.
    orvanta::platform::ml::MLDictionaryFeatureProvider encoderInput(const MLMultiArray& mel) const;
    MLMultiArray prependMelCache(const MLMultiArray& mel) const;
    MLMultiArray extractMelCache(const MLMultiArray& mel) const;
    static MLMultiArray extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex);
    static MLMultiArray sliceDecoderOutput(const MLMultiArray& decoderOut);
    void requireModels() const;
    std::string transcript() const;
    // accumulatedText anew from the ids, after the tokenizer changed.
    void rebuildText();

    mutable std::recursive_mutex mutex_;
    AppLogger logger;
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<MLModel> encoder;
    std::optional<MLModel> decoder;
    std::optional<MLModel> joint;
    std::optional<MLModel> decoderJoint;
    AudioConverter audioConverter;
    std::optional<Tokenizer> tokenizer;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer;
    std::vector<std::int64_t> accumulatedTokenIds;
    TokenText accumulatedText;  // the text of accumulatedTokenIds under tokenizer
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<MLMultiArray> cacheChannel;
    std::optional<MLMultiArray> cacheTime;
    std::optional<MLMultiArray> cacheLen;
    std::optional<MLMultiArray> melCache;
    std::optional<MLMultiArray> hState;
    std::optional<MLMultiArray> cState;
    std::int32_t lastToken = 1024;
    PartialTranscriptCallback partialCallback;
    std::optional<NemotronChunkSize> requestedChunkSize;
    std::int64_t processedChunks_ = 0;
    MLModelConfiguration mlConfiguration_;
};

}  // namespace nimbrel

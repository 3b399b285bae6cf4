#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Low-latency streaming recogniser over the cache-aware end-of-utterance
// encoder: fixed (possibly overlapping) chunks, encoder caches carried from
// chunk to chunk, greedy RNN-T decoding, and an end of utterance confirmed
// once the model signalled it and no token followed for a debounce time.
// Public calls are serialised on one mutex and block. Callbacks run on the
// calling thread inside processing and must not call back into this object.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using TextCallback = std::function<void(const std::string&)>;

    StreamingEouAsrManager(MLModelConfiguration configuration = {}, StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                           int eouDebounceMs = 1280, bool debugFeatures = false);

    std::string displayName() const override;
    void loadModels() override;
    // Downloads missing files under `baseDirectory` (default: the models
    // folder's "parakeet-eou-streaming") and loads the chunk size's folder.
    void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                    const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {});
    // Loads the model set of one folder. The new set replaces the old one only
    // when everything loaded; on an error the recogniser is as it was.
    void loadModelsFrom(const std::filesystem::path& folder);

    void setEouCallback(TextCallback callback);
    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    std::vector<int> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<int> getEouTimestampsMs() const override;
    std::string getPartialTranscript() const override;

    void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) override;
    // Appends and runs the chunk loop; always returns "" (the text comes
    // through getPartialTranscript(), the callbacks or finish()).
    std::string process(const orvanta::platform::audio::PcmBuffer& buffer);
    void processBufferedAudio() override;
    // Runs the chunk loop, then the zero-padded remainder, and returns the
    // transcript, clearing the accumulated tokens. The stream goes on and
    // may confirm a new end of utterance.
    std::string finish() override;
    // Appends seconds × 16000 (truncated) zero samples. std::invalid_argument
    // for a negative or non-finite duration, or one over an hour.
    void injectSilence(double seconds);

    void reset() override;
    void cleanup() override;
    // Pretty-printed {"mel_features": [...], "count": n}.
    void saveDebugFeatures(const std::filesystem::path& file) const;

    static std::vector<int> computeTokenTimestampsMs(int baseFrame, std::span<const int> tokenFrames, int frameDurationMs);

    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int value);
    MLModelConfiguration configuration() const;
    bool debugFeatures() const noexcept { return debugFeatures_; }
    // Samples buffered and not yet consumed.
    std::size_t bufferedSampleCount() const;
    int processedChunks() const;

private:
    struct Caches {
        MLMultiArray preCache;
        MLMultiArray channel;
        MLMultiArray time;
        MLMultiArray channelLen;
    };

    Caches makeInitialCaches() const;
    void runChunkLoop();
    // `startSample`: the chunk's first sample among those consumed since the
    // stream began; `padded`: the chunk is the zero-padded end of the buffer.
    void processChunkAndDecode(std::span<const float> chunk, long long startSample, bool padded);
    // The chunk's log-mel, band-major [1, 128, frames], as computeFlat gives
    // it. Frames that read only samples shared with the previous chunk are
    // taken from it; the others are computed.
    MLMultiArray chunkMel(std::span<const float> chunk, long long startSample, bool padded);
    void forgetChunkMel() noexcept { lastMelValid_ = false; }
    void resetLocked();
    std::string decodedText() const;

    AppLogger logger_{"StreamingEOU"};
    mutable std::mutex mutex_;
    int processedChunks_ = 0;
    std::optional<MLModel> streamingEncoder_;
    std::optional<MLModel> decoder_;
    std::optional<MLModel> joint_;
    std::optional<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::optional<Tokenizer> tokenizer_;
    AudioMelSpectrogram melProcessor_;
    StreamingChunkSize chunkSize_;
    int hopLength_ = 160;
    std::vector<float> audioBuffer_;
    std::vector<int> accumulatedTokenIds_;
    TokenText accumulatedText_;  // the text of accumulatedTokenIds_ under tokenizer_
    std::vector<int> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<int> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
    int eouDebounceMs_ = 1280;
    std::optional<long long> eouFirstDetectedAt_;
    long long totalSamplesProcessed_ = 0;
    MLModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    std::optional<Caches> caches_;
    // Samples erased from the front of audioBuffer_ since the stream began.
    long long consumedSamples_ = 0;
    // The last chunk's log-mel (band-major), where it started and whether it
    // was zero-padded.
    std::vector<float> lastMel_;
    bool lastMelValid_ = false;
    bool lastMelPadded_ = false;
    long long lastMelStart_ = 0;
};

}  // namespace nimbrel

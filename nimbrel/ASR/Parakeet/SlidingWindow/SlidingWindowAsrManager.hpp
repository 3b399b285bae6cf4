#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Concurrency/Channel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel {

class AsrManager;
struct TdtDecoderState;

// Transcribes one live source: queued PCM buffers become 16 kHz samples,
// cut into overlapping windows (left context, centre, right context) that the
// batch recogniser decodes one at a time, carrying its decoder state across
// windows. Text is volatile first and confirmed one window later.
//
// State is guarded by one lock; windows are decoded on the manager's own
// recognition thread with the lock released, and every field is read again
// afterwards. A reset() that lands during a decode bumps the utterance
// generation, and that window's state and text are then thrown away.
class SlidingWindowAsrManager {
public:
    using UpdateStream = orvanta::platform::Channel<SlidingWindowTranscriptionUpdate>;
    static constexpr std::size_t defaultMaxQueuedBuffers = 4096;
    static constexpr std::size_t maxPendingUpdates = 1024;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
                                     std::size_t maxQueuedBuffers = defaultMaxQueuedBuffers);
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;
    std::size_t droppedBufferCount() const;

    // Every window decoded from now on is rescored against the session's
    // terms (replacing an earlier session); a missing session is refused
    // and the earlier one stays.
    void configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session);
    // Downloads (v3, int8) into `to` or the default folder, then loads.
    void loadModels(const std::optional<std::filesystem::path>& to, const DownloadProgressHandler& progressHandler = {});
    void loadModels(AsrModels models);
    // SlidingWindowAsrError invalidConfiguration, ASRError notInitialized, or
    // SlidingWindowAsrError streamAlreadyExists on a second call.
    void startStreaming(AudioSource source);
    // Never waits: false when the buffer was not taken (queue finished, or
    // full because decoding falls behind; a full queue is logged).
    bool streamAudio(PcmBuffer buffer);
    // A new stream on every call; the earlier one is closed.
    std::shared_ptr<UpdateStream> transcriptionUpdates();
    std::string finish();
    void reset();
    void cleanup();
    void cancel();

    static std::vector<std::int64_t> applyGlobalFrameOffset(std::vector<std::int64_t> frames, std::int64_t windowStartSample);
    static std::string appendingVolatile(const std::string& current, const std::string& addition);
    // The last word as shown; without vocabulary rescoring there are no
    // replacements, so it is the last word of the rendered text.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText);
    // With rescoring: an accepted replacement of the last raw word (compared
    // lower-cased, without punctuation at its ends) is what was shown.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<VocabularyRescoringResult>& replacements);

private:
    void recognitionLoop(std::stop_token stop);
    void appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    void decodeAndAdvance(std::vector<float> window, std::int64_t windowStart, bool isLastChunk, std::uint64_t generation, std::int64_t advance,
                          std::stop_token stop);
    void processWindow(std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk, std::stop_token stop);
    void updateTranscriptionStateLocked(const ASRResult& result, bool shouldConfirm);
    void attemptErrorRecovery(const SlidingWindowAsrError& error);
    void resetDecoderForRecovery();
    void emitLocked(SlidingWindowTranscriptionUpdate update);
    void trimLocked();

    AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const std::size_t maxQueuedBuffers_;
    orvanta::platform::Channel<PcmBuffer> input_;

    mutable std::mutex mutex_;
    std::shared_ptr<UpdateStream> updates_;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<const VocabularyBoosting> vocabularyBoosting_;
    std::jthread recognizerTask_;
    bool started_ = false;
    bool queueFullLogged_ = false;
    std::size_t droppedBuffers_ = 0;
    AudioSource audioSource_ = AudioSource::microphone;
    std::shared_ptr<TdtDecoderState> decoderState_;
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    // Bumped by reset(): a window decoded for an earlier utterance is dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace nimbrel

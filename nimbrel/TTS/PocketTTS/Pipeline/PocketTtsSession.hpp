#pragma once

// A long-lived PocketTTS synthesis session with one fixed voice: the caller
// queues texts one after another and reads 24 kHz frames from one stream. The
// voice is conditioned once; the codec decoder's state and the noise
// generator run on across chunks and utterances, so consecutive utterances
// join without a restart of the decoder.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "platform/Concurrency/Channel.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

class AppLogger;

// What a session is made with. External cache (placements gpu and ane): the
// cond/flow models, their keys and the voice-prefilled cache. On-model state
// (aneState): `stateModels` and `stateVoiceData`, every external field absent.
struct PocketTtsSessionConfiguration {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    std::optional<MLModel> condModel;
    std::optional<MLModel> condPrefillModel;
    bool useCondPrefill = false;
    std::optional<MLModel> stepModel;
    std::optional<MLModel> flowModel;
    MLModel mimiModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    // The cache holding only the voice; every chunk starts from it, never advanced.
    std::optional<PocketTtsKVCacheState> voiceKVSnapshot;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    // [32] float32, from the constants' BOS embedding.
    MLMultiArray bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    int voiceCachePosition = 0;
    // Rows the voice may fill (a snapshot's may reach past its position).
    int voiceCacheRows = 0;
    PocketTtsMimiState mimiState;
    SeededRNG rng{0};
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsVoiceData> stateVoiceData;

    // Throws PocketTTSError (modelNotFound without constants, else
    // processingFailed) for a temperature, chunk size or voice position the
    // generation cannot use, or a mode missing one of its models.
    void validate() const;
};

// Made by PocketTtsSessionFactory, always through std::shared_ptr. Safe to use
// from several threads.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    using Configuration = PocketTtsSessionConfiguration;

    // A session that does not run yet; start() runs it. `frameCapacity`
    // bounds the frames buffered ahead of the reader.
    static std::shared_ptr<PocketTtsSession> make(Configuration configuration,
                                                  std::size_t frameCapacity = PocketTtsFrameStream::defaultCapacity);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // The frames of every utterance in order. Ends normally after finish()
    // and the last frame, or on cancellation; with the first error otherwise.
    // One reader: move it out to read elsewhere. Releasing it (or stopping a
    // wait on it) cancels the session.
    PocketTtsFrameStream& frames();

    // Queues one text; never waits. Dropped once the session has ended.
    void enqueue(std::string text);
    // Closes the queue: the session ends after the texts already queued.
    void finish();
    // Stops generation (no new model step starts), closes the queue, ends the
    // frames normally and returns once the generation loop has returned.
    // From the generation thread itself it only asks and returns.
    void cancel();
    // Starts the generation loop; later calls do nothing.
    void start();

    int maxTokensPerChunk() const noexcept { return config_.maxTokensPerChunk; }
    int voiceCachePosition() const noexcept { return config_.voiceCachePosition; }
    bool isStateSession() const noexcept { return config_.stateModels.has_value(); }

    // Category "PocketTtsSession".
    static const AppLogger& logger();

private:
    PocketTtsSession(Configuration configuration, PocketTtsFrameStream::Pair stream);

    struct ChunkContext;
    void runLoop(std::stop_token stop);
    void generateChunk(const ChunkContext& chunk, std::stop_token stop);
    void generateExternalChunk(const ChunkContext& chunk, std::stop_token stop);
    void generateStateChunk(const ChunkContext& chunk, std::stop_token stop);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateFp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine);
    bool writeFrame(PocketTtsAudioFrame frame);
    void requestStop();

    // Fixed at construction; the mutable parts (mimi state, rng, engine and
    // its snapshot) are touched only by the generation thread.
    Configuration config_;
    std::shared_ptr<orvanta::platform::Channel<std::string>> texts_;
    PocketTtsFrameStream frames_;
    PocketTtsFrameContinuation frameContinuation_;
    std::shared_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateFp16Snapshot> stateVoiceSnapshot_;
    // Made from the voice's cache at the first chunk of the external layout.
    std::optional<PocketTtsChunkCache> chunkCache_;

    mutable std::mutex mutex_;
    std::condition_variable loopEnded_;
    std::jthread generationTask_;
    std::stop_source stopSource_;
    bool started_ = false;
    bool loopDone_ = false;
};

}  // namespace nimbrel

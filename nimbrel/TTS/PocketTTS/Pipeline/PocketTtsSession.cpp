/*
 * Turns queued texts into a stream of audio frames on one background thread. start() launches
 * runLoop, which takes a text, splits it into chunks and generates them one after another, through
 * generateStateChunk when state models are configured and generateExternalChunk otherwise; both
 * deliver through writeFrame. Callers, the frame reader and the loop end the work through the stop
 * source and the text channel, while mutex_ covers starting the thread and waiting for its end.
 * The random generator, codec state, voice caches and state engine belong to the session, so its
 * chunks must run in sequence.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsChunkFrames.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {

using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLMultiArray;

std::vector<float> concatenated(const std::vector<std::vector<float>>& embeddings) {
    std::vector<float> flat;
    flat.reserve(embeddings.size() * static_cast<std::size_t>(PocketTtsConstants::embeddingDim));
    for (const auto& row : embeddings) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

struct PreparedText {
    PocketTtsNormalizedText normalized;
    std::vector<std::vector<float>> embeddings;
};

// A chunk's text as the model reads it: normalised, then one embedding a token.
PreparedText preparedText(const PocketTtsTextChunk& chunk, const PocketTtsConstantsBundle& constants,
                          PocketTtsLanguage language) {
    PocketTtsNormalizedText normalized = PocketTtsTextChunking::normalizeText(chunk.text, chunk.isMidSentence, language);
    // Text that normalises to nothing skips the tokenizer and goes on with no tokens.
    const std::vector<int> tokens =
        normalized.text.empty() ? std::vector<int>{} : constants.tokenizer.encode(normalized.text);
    auto embeddings = PocketTtsSynthesisCore::embedTokens(tokens, constants);
    return {std::move(normalized), std::move(embeddings)};
}

}  // namespace

struct PocketTtsSession::ChunkContext {
    PocketTtsTextChunk chunk;
    int chunkIndex = 0;
    int chunkCount = 0;
    int utteranceIndex = 0;

    PocketTtsAudioFrame frame(int step, std::vector<float> samples) const {
        return PocketTtsAudioFrame{std::move(samples), step, chunkIndex, chunkCount, utteranceIndex};
    }
};

const AppLogger& PocketTtsSession::logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

void PocketTtsSessionConfiguration::validate() const {
    if (!constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    PocketTtsFlowDecoding::checkTemperature(temperature);
    if (maxTokensPerChunk < 1)
        throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // stateModels decides the path here and in generateChunk, so only the parts that path reads
    // are required; the other set may be absent.
    if (stateModels) {
        if (!stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    } else if (!condModel || !stepModel || !flowModel || !condLayerKeys || !flowlmLayerKeys || !voiceKVSnapshot) {
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    }
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::make(Configuration configuration, std::size_t frameCapacity) {
    // Checked before anything is built, so a bad configuration throws without leaving a stream or
    // session behind. The result must be a shared_ptr, because start() calls shared_from_this().
    configuration.validate();
    return std::shared_ptr<PocketTtsSession>(
        new PocketTtsSession(std::move(configuration), PocketTtsFrameStream::make(frameCapacity)));
}

PocketTtsSession::PocketTtsSession(Configuration configuration, PocketTtsFrameStream::Pair stream)
    : config_(std::move(configuration)),
      texts_(std::make_shared<orvanta::platform::Channel<std::string>>()),
      frames_(std::move(stream.stream)),
      frameContinuation_(stream.continuation) {}

PocketTtsSession::~PocketTtsSession() {
    requestStop();
    // Ends the frames even if start() was not called, so a reader is not left waiting for a loop
    // that will not run.
    frameContinuation_.finish();
    if (generationTask_.joinable()) {
        // The generation thread may drop the last reference itself, in which case this destructor
        // runs on it; joining would then make the thread wait for itself, so it is detached.
        if (generationTask_.get_id() == std::this_thread::get_id())
            generationTask_.detach();
        else
            generationTask_.join();
    }
}

PocketTtsFrameStream& PocketTtsSession::frames() { return frames_; }

void PocketTtsSession::enqueue(std::string text) { texts_->push(std::move(text)); }

// Unlike requestStop(), this leaves the stop token alone, so the chunk being generated is not cut
// short.
void PocketTtsSession::finish() { texts_->close(); }

void PocketTtsSession::requestStop() {
    stopSource_.request_stop();
    texts_->close();
}

// After the call the stop stays set: a session cancelled before start() can still be started, but
// its loop ends at once without taking a text.
void PocketTtsSession::cancel() {
    requestStop();
    // A producer waiting on a full buffer would never see the stop otherwise.
    frameContinuation_.finish();
    std::unique_lock lock(mutex_);
    // Waiting makes sense only if a loop exists and runs on another thread; called from the
    // generation thread, the wait would block the very loop it waits for.
    if (!started_ || generationTask_.get_id() == std::this_thread::get_id()) return;
    loopEnded_.wait(lock, [&] { return loopDone_; });
}

void PocketTtsSession::start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    // Whatever ends the frames (the reader going, cancel, the end of the
    // loop) stops the generation. Only the stop and the queue are captured:
    // the handler may run on the generation thread or after the session.
    frameContinuation_.onTermination([stop = stopSource_, texts = texts_]() mutable {
        stop.request_stop();
        texts->close();
    });
    // The loop holds the session from here until it returns, so a caller may
    // keep only the frames. (Taking the session weakly when the thread starts
    // would race with a caller that lets it go at once.)
    generationTask_ = std::jthread([self = shared_from_this(), token = stopSource_.get_token()]() mutable {
        self->runLoop(token);
        // Drops the thread's reference, which may be the last, so the destructor can run right
        // here and take its detach branch.
        self.reset();
    });
}

void PocketTtsSession::runLoop(std::stop_token stop) {
    // An exception must not leave the thread function, which would terminate the process; the
    // catch hands it to the frame stream instead.
    try {
        int utteranceIndex = 0;
        while (!stop.stop_requested()) {
            auto text = texts_->pop(stop);
            if (!text) break;
            const std::string trimmed = PocketTtsTextChunking::trimWhitespace(*text);
            // Blank text is passed over before ++utteranceIndex, so it takes no number: "Hi", " ",
            // "Bye" give utterances 0 and 1.
            if (trimmed.empty()) continue;

            // The preferred size is capped by the hard limit, so a small maxTokensPerChunk lowers
            // both.
            const auto chunks = PocketTtsTextChunking::chunkTextWithMetadata(
                trimmed, config_.constants->tokenizer, config_.maxTokensPerChunk,
                std::min(config_.maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk),
                config_.voiceCachePosition, config_.language);
            logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");

            const int chunkCount = static_cast<int>(chunks.size());
            for (int i = 0; i < chunkCount; ++i) {
                if (stop.stop_requested()) break;
                generateChunk(ChunkContext{chunks[static_cast<std::size_t>(i)], i, chunkCount, utteranceIndex}, stop);
            }
            ++utteranceIndex;
        }
        frameContinuation_.finish();
    } catch (...) {
        frameContinuation_.finish(std::current_exception());
    }
    {
        // Set under the mutex, so that cancel() cannot test the flag, miss the change and then
        // sleep through the notification. Both the normal and the failing end come through here.
        std::lock_guard lock(mutex_);
        loopDone_ = true;
    }
    loopEnded_.notify_all();
}

void PocketTtsSession::generateChunk(const ChunkContext& chunk, std::stop_token stop) {
    if (config_.stateModels) {
        generateStateChunk(chunk, stop);
        return;
    }
    // Repeats the test in validate() because generateExternalChunk dereferences these without
    // checking.
    if (!config_.condModel || !config_.stepModel || !config_.flowModel || !config_.condLayerKeys ||
        !config_.flowlmLayerKeys || !config_.voiceKVSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    generateExternalChunk(chunk, stop);
}

bool PocketTtsSession::writeFrame(PocketTtsAudioFrame frame) {
    // The result goes back to the frame loop as its callback's answer, false meaning that the
    // frame was not taken.
    if (frameContinuation_.yield(std::move(frame))) return true;
    // Nobody reads any more: stop as a cancel would.
    requestStop();
    return false;
}

void PocketTtsSession::generateExternalChunk(const ChunkContext& chunk, std::stop_token stop) {
    const PocketTtsConstantsBundle& constants = *config_.constants;
    const auto [normalized, embeddings] = preparedText(chunk.chunk, constants, config_.language);

    logger().info("Session chunk " + std::to_string(chunk.chunkIndex) + ": '" + normalized.text + "'");

    // Built on the first chunk and kept, so later chunks reuse the cache set up from the voice
    // snapshot.
    if (!chunkCache_) chunkCache_.emplace(*config_.voiceKVSnapshot, config_.voiceCacheRows);
    PocketTtsKVCacheState state = chunkCache_->start();
    const MLModel& condModel = *config_.condModel;
    PocketTtsKVCache::prefillText(state, embeddings, condModel, *config_.condLayerKeys,
                                  config_.condPrefillModel ? &*config_.condPrefillModel : &condModel,
                                  config_.condPrefillLayerKeys, config_.useCondPrefill);

    const PocketTtsChunkFrames::ExternalModels models{
        *config_.stepModel, *config_.flowModel, config_.mimiModel, *config_.flowlmLayerKeys, config_.mimiKeys,
        config_.bosEmb, constants.bosEmbedding};
    // The frame limit is estimated from the chunk's raw text, while the number of frames after the
    // end signal comes from normalising it. rng and mimiState belong to the session, and nothing
    // here resets them between chunks.
    PocketTtsChunkFrames::runExternalChunk(
        state, models, config_.temperature, config_.rng, config_.mimiState,
        PocketTtsTextChunking::estimateMaxFrames(chunk.chunk.text), normalized.framesAfterEos, stop,
        [&](int step) {
            logger().info("Session chunk " + std::to_string(chunk.chunkIndex) + " EOS at step " +
                          std::to_string(step));
        },
        [&](int step, std::vector<float> samples) { return writeFrame(chunk.frame(step, std::move(samples))); });
    chunkCache_->finished(state);
}

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (!stateEngine_) {
        if (!config_.stateModels)
            throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
        stateEngine_ = std::make_shared<PocketTtsStateEngine>(*config_.stateModels,
                                                              config_.stateModels->generate.makeState(),
                                                              transformerLayers(config_.language), 0.0f);
    }
    return *stateEngine_;
}

// Finds the voice's starting state once and keeps it. A ready cache snapshot is converted, a voice
// with neither snapshot nor prompt gets the zeroed engine, and a prompt is run through the engine.
// The last two overwrite the engine's contents, so the caller must reset the engine afterwards.
const PocketTtsStateFp16Snapshot& PocketTtsSession::stateVoiceSnapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!config_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *config_.stateVoiceData;
    PocketTtsStateFp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(config_.language));
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        const auto& bos = config_.constants->bosBeforeVoice;
        if (!bos)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack");
        // A constant of another width would shift every prompt frame.
        if (bos->size() != static_cast<std::size_t>(PocketTtsConstants::embeddingDim))
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected " +
                                                   std::to_string(PocketTtsConstants::embeddingDim));
        const auto promptFloats =
            static_cast<std::size_t>(voice.promptLength) * static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
        if (voice.audioPrompt.size() < promptFloats)
            throw PocketTTSError::processingFailed(voice.validationError().value_or("voice prompt too short"));
        // The bos row goes before the prompt, so a promptLength of 125 is prefilled as 126 rows;
        // anything in audioPrompt past promptLength rows is left out.
        std::vector<float> flat(*bos);
        flat.insert(flat.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptFloats));
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    // Assigned only after the snapshot is complete, so an exception above leaves no half-made
    // voice behind.
    stateVoiceSnapshot_ = std::move(snapshot);
    logger().info("Session state voice snapshot ready at position " +
                  std::to_string(static_cast<int>(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateStateChunk(const ChunkContext& chunk, std::stop_token stop) {
    const PocketTtsConstantsBundle& constants = *config_.constants;
    const auto [normalized, embeddings] = preparedText(chunk.chunk, constants, config_.language);

    PocketTtsStateEngine& engine = stateEngine();
    const PocketTtsStateFp16Snapshot& snapshot = stateVoiceSnapshot(engine);
    logger().info("Session chunk " + std::to_string(chunk.chunkIndex) + " (state): '" + normalized.text + "'");

    // Each chunk starts again from the voice snapshot, so the text and audio of the chunk before
    // do not carry over in the engine's state.
    engine.reset(snapshot);
    engine.prefill(concatenated(embeddings), static_cast<int>(embeddings.size()));
    const int conditioningEnd = static_cast<int>(engine.position());
    logger().info("State KV prefilled to position " + std::to_string(conditioningEnd));

    // The first step is fed the bos embedding; after that .advance replaces it with the latest
    // latent.
    std::vector<float> sequence = constants.bosEmbedding;
    // Shared by the callbacks: .step fills it and .latent moves the latent out, so .latent is good
    // for one call after each .step. The callbacks hold locals by reference and must not outlive
    // this function.
    PocketTtsStateEngine::Frame frame;
    const PocketTtsChunkFrames::Steps steps{
        .step =
            [&] {
                // Drawn before the step, so a step whose output is dropped still used its noise.
                const auto noise = PocketTtsFlowDecoding::noiseLatent(config_.temperature, config_.rng);
                frame = engine.generateFrame(sequence, noise);
                return frame.eosLogit;
            },
        .latent = [&] { return std::move(frame.latent); },
        .advance = [&](std::vector<float> latent) { sequence = std::move(latent); },
    };
    PocketTtsChunkFrames::runFrames(
        {conditioningEnd, PocketTtsTextChunking::estimateMaxFrames(chunk.chunk.text), normalized.framesAfterEos},
        stop, steps, config_.mimiState, config_.mimiModel, config_.mimiKeys,
        [&](int step) {
            logger().info("Session chunk " + std::to_string(chunk.chunkIndex) + " (state) EOS at step " +
                          std::to_string(step));
        },
        [&](int step, std::vector<float> samples) { return writeFrame(chunk.frame(step, std::move(samples))); });
}

}  // namespace nimbrel

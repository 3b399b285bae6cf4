/*
 * Turns a text and a voice into audio frames made on a background thread and handed over through a
 * stream. The entry points that take a voice name look it up and call the ones that take voice
 * data, which check everything on the caller's thread. The placement of the models then picks the
 * route: a state session whose frames are forwarded, or a StreamingGenerator that works through
 * the text chunk by chunk. That generator normalises, tokenises and embeds each chunk, continues
 * from the voice cache and yields frames. The blocking calls drain the same stream into one
 * result.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsChunkFrames.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "nimbrel/TTS/Shared/AudioPostProcessor.hpp"
#include "nimbrel/TTS/Shared/TtsAudio.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Formats for log lines only, so 3.14159 reads "3.14". snprintf cuts off at 31 characters, so a
// huge value is shortened instead of overrunning the buffer.
std::string formatPocketSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// Feeds a state session's frames into a stream of our own. The forwarding
// thread owns the session, so it lives exactly as long as someone reads.
PocketTtsFrameStream forwardSessionFrames(std::shared_ptr<PocketTtsSession> session) {
    auto [stream, continuation] = PocketTtsFrameStream::make();
    // Taken out while `session` is still valid here; the capture list below moves the pointer
    // away.
    PocketTtsFrameStream source = std::move(session->frames());
    stream.attachProducer(std::jthread([session = std::move(session), source = std::move(source),
                                        out = continuation](std::stop_token stop) mutable {
        try {
            // Two ways out lead to the normal finish() below: the session has no more frames, or
            // yield() returns false. An exception from either call goes to the handler and becomes
            // the stream's error.
            while (auto frame = source.next(stop))
                if (!out.yield(std::move(*frame))) break;
            out.finish();
        } catch (...) {
            out.finish(std::current_exception());
        }
        // Release the session's stream before the session itself: the end of
        // its frames is what stops its generation.
        { const PocketTtsFrameStream released = std::move(source); }
        session.reset();
    }));
    // A structured binding is not a local variable in its own right, so a plain return would not
    // move it; the std::move has to stay.
    return std::move(stream);
}

}  // namespace

// Holds one streaming call's resources; generate() runs once, on the
// producer thread, which alone touches the Mimi state and the noise source.
class PocketTtsSynthesizer::StreamingGenerator {
public:
    // Resources and voice data come in by value because the producer thread goes on using them
    // after the entry point has returned and the caller's references may be gone.
    StreamingGenerator(PocketTtsResolvedResources resources, PocketTtsVoiceData voiceData, float temperature,
                       PocketTtsLanguage language)
        : r_(std::move(resources)),
          voiceData_(std::move(voiceData)),
          temperature_(temperature),
          language_(language),
          chunkCount_(static_cast<int>(r_.chunks.size())) {}

    // Never throws: the stream ends normally, or with the first error.
    void generate(const PocketTtsFrameContinuation& out, std::stop_token stop) noexcept {
        try {
            run(out, stop);
            out.finish();
        } catch (...) {
            out.finish(std::current_exception());
        }
    }

private:
    // Works through the chunks in order on the producer thread. Returning early and running out of
    // chunks look the same to generate(), which ends the stream normally in both cases; a caller
    // that must tell a stop from a complete text has to check its own stop token, as collect()
    // does.
    void run(const PocketTtsFrameContinuation& out, const std::stop_token& stop) {
        const PocketTtsConstantsBundle& constants = *r_.constants;
        const PocketTtsChunkFrames::ExternalModels models{
            r_.stepModel, r_.flowModel, r_.mimiModel, r_.flowlmLayerKeys, r_.mimiKeys, r_.bosEmb,
            constants.bosEmbedding};
        for (int i = 0; i < chunkCount_; ++i) {
            const TextChunk& chunk = r_.chunks[static_cast<std::size_t>(i)];
            // The chunker hands over text that is collapsed but not finished. For a chunk that
            // starts a sentence, this pass adds the capital, the final stop and any short-text
            // padding, and it also sets how many frames follow the end of speech.
            const PocketTtsNormalizedText normalized = normalizeText(chunk.text, chunk.isMidSentence, language_);
            logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(chunkCount_) + ": '" +
                          normalized.text + "'");
            const std::vector<int> tokens = constants.tokenizer.encode(normalized.text);
            const std::vector<std::vector<float>> embeddings = embedTokens(tokens, constants);

            // Every chunk starts from the voice again: the voice is prefilled
            // once, here on the producer so that its errors end the stream.
            if (!voiceKV_)
                voiceKV_.emplace(prefillVoice(voiceData_, constants.bosBeforeVoice, r_.condModel, r_.condLayerKeys,
                                              &r_.condPrefillModel, r_.condPrefillLayerKeys, r_.useCondPrefill),
                                 PocketTtsKVCache::voiceCacheRows(voiceData_));
            // Voice first, then this chunk's text: prefillText() continues in the cache that
            // start() returns, so the voice must already be in it.
            KVCacheState kv = voiceKV_->start();
            prefillText(kv, embeddings, r_.condModel, r_.condLayerKeys, &r_.condPrefillModel, r_.condPrefillLayerKeys,
                        r_.useCondPrefill);
            logger().info("KV cache prefilled to position " + std::to_string(kvCachePosition(kv)));

            // The same r_.rng and r_.mimiState go into each chunk and nothing here resets them in
            // between, so chunk order affects the result. The frame estimate is taken from the
            // normalised text, whose padding adds no words: five words give 87 frames.
            const bool spoken = PocketTtsChunkFrames::runExternalChunk(
                kv, models, temperature_, r_.rng, r_.mimiState, estimateMaxFrames(normalized.text),
                normalized.framesAfterEos, stop,
                [i](int step) {
                    logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " + std::to_string(step));
                },
                [&](int step, std::vector<float> samples) {
                    return out.yield(AudioFrame{std::move(samples), step, i, chunkCount_, std::nullopt});
                });
            // Runs before the check below, so the cache is also handed back when the chunk was cut
            // short and no further chunk follows.
            voiceKV_->finished(kv);
            if (!spoken) return;
        }
    }

    PocketTtsResolvedResources r_;
    const PocketTtsVoiceData voiceData_;
    const float temperature_;
    const PocketTtsLanguage language_;
    // Counted from r_, not from the constructor argument, which has been moved from by then.
    // Members are initialised in declaration order, so r_ must stay declared above this.
    const int chunkCount_;
    // The cache after the voice, made at the first chunk, and the one each
    // chunk works in.
    std::optional<PocketTtsChunkCache> voiceKV_;
};

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text, std::string_view voice,
                                                               float temperature, std::optional<std::uint64_t> seed,
                                                               int maxTokensPerChunk, PocketTtsLanguage language) {
    PocketTtsModelStore& store = requireModelStore();
    const PocketTtsVoiceData voiceData = store.voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

// Everything up to the return runs on the caller's thread, where the model store is bound, so a
// bad argument throws here and not through the stream. The producer gets resolved resources or a
// finished session and has no need to look the store up.
PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text,
                                                               const PocketTtsVoiceData& voiceData, float temperature,
                                                               std::optional<std::uint64_t> seed,
                                                               int maxTokensPerChunk, PocketTtsLanguage language) {
    PocketTtsModelStore& store = requireModelStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    checkEntryArguments(voiceData, temperature);
    // The order matters: the voice's cache position limits the token budget, and that budget goes
    // to either route below.
    const int voicePosition = voiceCachePosition(voiceData);
    const int effective = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);

    if (store.placement() == PocketTtsModelPlacement::aneState) {
        // On this route the text is not chunked here; the session receives it in one piece along
        // with the token budget.
        std::shared_ptr<PocketTtsSession> session = makeStateSession(voiceData, temperature, seed, language, effective);
        session->enqueue(std::string(text));
        session->finish();
        return forwardSessionFrames(std::move(session));
    }

    PocketTtsResolvedResources resources =
        resolveResources(store, seed, ChunkingRequest{std::string(text), effective, voicePosition, language});
    return makeStream(std::move(resources), voiceData, temperature, language);
}

PocketTtsFrameStream PocketTtsSynthesizer::makeStream(PocketTtsResolvedResources resources,
                                                      const PocketTtsVoiceData& voiceData, float temperature,
                                                      PocketTtsLanguage language) {
    // The closure below takes over this pointer, so the generator and its models live as long as
    // the producer thread's function.
    auto generator = std::make_shared<StreamingGenerator>(std::move(resources), voiceData, temperature, language);
    auto [stream, continuation] = PocketTtsFrameStream::make();
    // The stream stops and joins this thread when its reader lets go.
    stream.attachProducer(std::jthread([generator = std::move(generator), out = continuation](std::stop_token stop) {
        generator->generate(out, stop);
    }));
    return std::move(stream);
}

PocketTtsSynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text, std::string_view voice,
                                                          float temperature, std::optional<std::uint64_t> seed,
                                                          bool deEss, int maxTokensPerChunk,
                                                          PocketTtsLanguage language, std::stop_token stop) {
    PocketTtsModelStore& store = requireModelStore();
    const PocketTtsVoiceData voiceData = store.voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language, std::move(stop));
}

PocketTtsSynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                          float temperature, std::optional<std::uint64_t> seed,
                                                          bool deEss, int maxTokensPerChunk,
                                                          PocketTtsLanguage language, std::stop_token stop) {
    // Called only for its check: without a bound store this throws before the text is logged.
    requireModelStore();
    logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    return collect(synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language), deEss,
                   std::move(stop));
}

// Owns the stream, so leaving by an exception also releases it, which stops and joins the
// producer. The measured time starts here and leaves out the setup done before the stream existed.
PocketTtsSynthesisResult PocketTtsSynthesizer::collect(PocketTtsFrameStream stream, bool deEss, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> samples;
    int frameCount = 0;
    // An empty result can mean the end of the audio or a stop request, which is why the token is
    // checked again after the loop. A stop that arrives just after the last frame therefore throws
    // as well.
    while (auto frame = stream.next(stop)) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frameCount;
    }
    // Truncated audio must not pass for the whole text.
    if (stop.stop_requested()) throw orvanta::platform::CancellationError();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger().info("Generated " + std::to_string(frameCount) + " frames in " + formatPocketSeconds(elapsed.count()) +
                  "s");

    constexpr float rate = PocketTtsConstants::audioSampleRate;
    // Works on `samples` in place and before the WAV is made, so the WAV and the returned samples
    // both carry the de-essing.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(samples, rate, -3.0f, false);
    std::string wav = ttsWav(samples, static_cast<int>(rate), true);
    // Needs `samples` before it is moved into the result below. At 24 kHz, 48000 samples log as
    // 2.00s.
    logger().info("Audio duration: " + formatPocketSeconds(static_cast<double>(samples.size()) / rate) + "s");

    PocketTtsSynthesisResult result;
    result.audio = std::move(wav);
    result.samples = std::move(samples);
    result.frameCount = frameCount;
    return result;
}

}  // namespace nimbrel

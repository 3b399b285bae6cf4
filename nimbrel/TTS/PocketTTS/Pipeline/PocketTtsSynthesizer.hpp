#pragma once

// The PocketTTS synthesiser: text and a voice in, 24 kHz mono audio out,
// streamed frame by frame or as one WAV. Every entry point finds its models in
// the model store bound to the calling thread (withModelStore).

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsResults.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"

namespace nimbrel {

class PocketTtsSynthesizer : public PocketTtsSynthesisCore,
                             public PocketTtsTextChunking,
                             public PocketTtsFlowDecoding,
                             public PocketTtsKVCache,
                             public PocketTtsMimiDecoding,
                             public PocketTtsSessionFactory {
public:
    using SynthesisResult = PocketTtsSynthesisResult;
    using AudioFrame = PocketTtsAudioFrame;
    using TextChunk = PocketTtsTextChunk;
    using KVCacheState = PocketTtsKVCacheState;
    using MimiState = PocketTtsMimiState;

    // Returns once the text is chunked and the resources resolved; frames are
    // generated on a thread of their own. Failures found before that are
    // thrown here (no store bound, unknown voice, bad voice data, temperature
    // or token budget, missing models); later ones end the stream with the
    // error. Releasing the stream stops generation before its next step.
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, std::string_view voice,
                                                    float temperature, std::optional<std::uint64_t> seed,
                                                    int maxTokensPerChunk, PocketTtsLanguage language);
    static PocketTtsFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                    float temperature, std::optional<std::uint64_t> seed,
                                                    int maxTokensPerChunk, PocketTtsLanguage language);

    // The whole text: the stream's frames joined end to end, optionally
    // de-essed, and a peak-normalised 16-bit WAV of them. A stop request
    // throws orvanta::platform::CancellationError rather than returning the
    // audio made so far.
    static SynthesisResult synthesize(std::string_view text, std::string_view voice, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});
    static SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});

    // Generation of already resolved resources (their chunks) with the voice:
    // what the streaming entry points run after their checks.
    static PocketTtsFrameStream makeStream(PocketTtsResolvedResources resources, const PocketTtsVoiceData& voiceData,
                                           float temperature, PocketTtsLanguage language);

    // Drains a frame stream into a whole-text result.
    static SynthesisResult collect(PocketTtsFrameStream stream, bool deEss, std::stop_token stop = {});

    PocketTtsSynthesizer() = delete;

private:
    class StreamingGenerator;
};

}  // namespace nimbrel

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// Turns one text in one language into 24 kHz mono samples with the
// multilingual models: prefill, stateful guided decode steered by the
// alignment analyser, flow, vocoder. The same inputs and seed always give
// the same audio. Made per request; the tokenizer, tables and voice are
// borrowed and must outlive the call.
class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        int tokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    ChatterboxSynthesizer(orvanta::platform::ml::MLModel prefill, orvanta::platform::ml::MLModel decode,
                          orvanta::platform::ml::MLModel flow, orvanta::platform::ml::MLModel vocoder,
                          const ChatterboxTokenizer& tokenizer, const ChatterboxTables& tables,
                          const ChatterboxTables::Voice& voice);

    // From the loaded model set (fields prefill, decode, flow, vocoder,
    // tokenizer, tables, voice; the tokenizer may be held by pointer).
    template <class Models>
    explicit ChatterboxSynthesizer(const Models& models)
        : ChatterboxSynthesizer(models.prefill, models.decode, models.flow, models.vocoder, deref(models.tokenizer),
                                models.tables, models.voice) {}

    // Blocking; model predictions run on the calling thread. Throws
    // ChatterboxError (unsupported language, text or generation too long,
    // processing failures) and passes model-layer errors on unchanged.
    Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // The sampler over guided logits (edited in place): repetition penalty,
    // temperature, softmax, min-p, top-p, then one draw from `rngState`
    // (advanced by one SplitMix64 step).
    static std::int32_t sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature,
                               float repetitionPenalty, float minP, float topP, std::uint64_t& rngState);

private:
    // Speech tokens (after the voice's prompt tokens) to the 80 x 1000 mel.
    std::vector<float> runFlow(const std::vector<std::int32_t>& speechTokens, SplitMix64& rng) const;
    // The mel frames after the prompt's to trimmed, faded-in samples.
    std::vector<float> runVocoder(const std::vector<float>& mel, std::int64_t melFrames, SplitMix64& rng) const;

    template <class T>
    static const T& deref(const T& value) { return value; }
    template <class T>
    static const T& deref(const std::shared_ptr<T>& value) { return *value; }
    template <class T>
    static const T& deref(const std::unique_ptr<T>& value) { return *value; }

    orvanta::platform::ml::MLModel prefill_;
    orvanta::platform::ml::MLModel decode_;
    orvanta::platform::ml::MLModel flow_;
    orvanta::platform::ml::MLModel vocoder_;
    const ChatterboxTokenizer* tokenizer_;
    const ChatterboxTables* tables_;
    const ChatterboxTables::Voice* voice_;
};

}  // namespace nimbrel

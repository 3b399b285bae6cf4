#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimbrel/TTS/NeuTts/NeuTtsModels.hpp"
#include "platform/Errors/TypedError.hpp"

namespace orvanta::platform::ml {
class MLMultiArray;
class MLState;
}  // namespace orvanta::platform::ml

namespace nimbrel {

struct SplitMix64;

// One text to one 24 kHz waveform: the prompt (speaker reference and text)
// through the prefill model, speech tokens drawn one at a time from the
// stateful decoder, their codes through the codec decoder. A value made per
// call over shared, read-only models; each call has its own state, inputs
// and generator, so calls may run at the same time.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Speech codes among the generated tokens (all of them, also those
        // past what the codec takes).
        int codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens drawn, the end token included.
        int decodeSteps = 0;
        double codecSeconds = 0;
    };

    struct SynthesisErrorCases {
        struct MissingOutput {
            std::string name;
        };
        struct NoSpeechGenerated {};
        using Case = std::variant<MissingOutput, NoSpeechGenerated>;
    };

    class SynthesisError : public orvanta::platform::TypedError<SynthesisError, SynthesisErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    explicit NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models);

    // Throws NeuTtsPrompt::PromptError (unknown speaker before any file is
    // read; emotion, special tokens, prompt length), the speaker file's read
    // or decoding error, SynthesisError, and the model layer's errors.
    // A top-k below 1 is taken as 1.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                      int topK, std::uint64_t seed) const;

    // Draws one index among the k largest logits (the earlier index wins a
    // tie; `excluding` never takes part), weighted by softmax at the
    // temperature (at least 1e-6). Slots keep the order they were filled in,
    // which the draw depends on. -1 when no logit could be kept (none, or all
    // negative infinity or NaN).
    static int sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
                          SplitMix64& rng);

    // A float16 or float32 output as 32-bit floats in row-major order of its
    // shape, through its strides. Another type throws missingOutput with
    // "unexpected dataType <raw>".
    static std::vector<float> floatBuffer(const orvanta::platform::ml::MLMultiArray& array);
    static void floatBuffer(const orvanta::platform::ml::MLMultiArray& array, std::vector<float>& out);

    // Writes layer l's slice of the prefill caches (layerElements values from
    // l x layerElements, in row-major order) into the float16 state tensors
    // "kv_k_<l>" and "kv_v_<l>". Throws missingOutput naming the tensor when
    // a cache is not float, or holds fewer than layerCount x layerElements
    // values, or a state tensor is not float16 or smaller than a layer; the
    // state's own access errors pass through.
    static void seedState(orvanta::platform::ml::MLState& state, const orvanta::platform::ml::MLMultiArray& kvK,
                          const orvanta::platform::ml::MLMultiArray& kvV);

    // The codec's waveform for the first maxCodecCodes codes.
    std::vector<float> decodeCodes(std::span<const int> codes) const;

private:
    std::shared_ptr<const NeuTtsModels> models_;
};

}  // namespace nimbrel

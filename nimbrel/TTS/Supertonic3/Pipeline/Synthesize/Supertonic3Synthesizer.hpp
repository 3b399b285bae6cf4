#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class Supertonic3ModelStore;

// One text chunk to a waveform through the duration predictor, the text
// encoder, the vector-estimator flow and the vocoder of a model store. A
// value: it keeps nothing between calls, and calls may overlap.
class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;  // mono, at the configuration's rate
        float duration = 0;          // seconds
    };

    // `rng` draws the starting noise (uniform in [0, 1)); without it the
    // process's random generator, so runs differ slightly.
    Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor, Supertonic3LatentSampler::Rng rng = {});

    // Throws Supertonic3Error: the front end's errors, notInitialized for a
    // model the store lacks, inferenceFailed for a failed stage, a missing
    // output or a predicted duration with no waveform length,
    // invalidTensorShape for inputs or outputs of the wrong size. A negative
    // totalSteps is refused (std::invalid_argument).
    Result infer(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style, int totalSteps,
                 float speed) const;

    // What infer gives, left in the vocoder's output: its first `kept`
    // elements (row-major) are the samples. For callers that copy them on
    // anyway (the manager joining chunks), saving a copy.
    struct Waveform {
        orvanta::platform::ml::MLMultiArray wav;
        std::int64_t kept = 0;
        float duration = 0;
        // Appends the samples to `out`.
        void appendTo(std::vector<float>& out) const;
    };
    Waveform inferWaveform(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                           int totalSteps, float speed) const;

    using Inputs = std::map<std::string, orvanta::platform::ml::MLFeatureValue>;
    // One prediction; a failure is inferenceFailed with the stage.
    static orvanta::platform::ml::MLDictionaryFeatureProvider predict(const std::string& stage,
                                                                      const orvanta::platform::ml::MLModel& model,
                                                                      Inputs inputs);
    // The array as 32-bit floats of the shape: unchanged when it already is
    // one. invalidTensorShape (stage "vector_estimator") when the counts differ.
    static orvanta::platform::ml::MLMultiArray reshape(const orvanta::platform::ml::MLMultiArray& array,
                                                       const std::vector<std::int64_t>& to);

    // A speed of at most 0.05 counts as 0.05; each duration becomes
    // max(d / speed, 0.05), 0.05 for a quotient that is not a number.
    static std::vector<float> adjustedDurations(std::vector<float> durations, float speed);

    const Supertonic3UnicodeProcessor& processor() const noexcept { return processor_; }

private:
    AppLogger logger_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::Rng rng_;
};

}  // namespace nimbrel

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

class OrbenneModelStore;

// What one Orbenne synthesis gives back.
struct OrbenneSynthesisResult {
    std::vector<float> samples;  // mono, in [-1, 1]
    int sampleRate = 48000;
    int promptFrames = 0;        // mel frames of the reference
    int generatedFrames = 0;     // mel frames generated after it
    int featuresLength = 0;      // the two together
    int redraws = 0;             // redraw passes spent (the manager's count)
    int residualPauses = 0;      // spurious pauses left (the manager's count)
};

// A reference as passes use it: the loudness of its kept samples and their
// mel frames, worked out once so redraws and spans on one reference share it.
struct OrbennePreparedPrompt {
    bool empty = true;   // no samples at all
    float rms = 0;       // of the kept samples
    bool raised = false; // quieter than the target, so raised before the mel
    std::vector<std::vector<float>> mel;
};

// One pass of the Orbenne voice-cloning model: the reference's mel frames
// are given to the flow-matching decoder as known speech, the decoder fills
// the frames after them from seeded noise in four steps, and the vocoder of
// the smallest fitting length voices only the new frames. A value: passes
// share nothing but the store's loaded models.
class OrbenneSynthesizer {
public:
    explicit OrbenneSynthesizer(std::shared_ptr<OrbenneModelStore> store);

    // The reference transcript's ids, the text's ids, the reference at 24 kHz
    // mono, the speed (1 = natural) and a seed; 48 kHz speech. Throws
    // OrbenneError for bad input, limits the fixed model shapes cannot hold,
    // models not loaded, and model failures (naming the stage).
    OrbenneSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds,
                                      std::span<const std::int64_t> textTokenIds, std::span<const float> promptAudio24k,
                                      float speed, std::uint64_t seed) const;

    // The same pass on a reference prepared by preparePrompt (same checks, in
    // the same order, same results).
    OrbenneSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds,
                                      std::span<const std::int64_t> textTokenIds, const OrbennePreparedPrompt& prompt,
                                      float speed, std::uint64_t seed) const;

    // Never throws: an empty or silent reference is reported by the pass.
    static OrbennePreparedPrompt preparePrompt(std::span<const float> promptAudio24k);

    // The pass's starting state: `count` standard normal values from the
    // seed (0 stands for 0xDEADBEEFCAFEBABE), one Box-Muller cosine per two
    // uniforms. The same seed always gives the same values.
    static std::vector<float> initialNoise(std::size_t count, std::uint64_t seed);

private:
    AppLogger logger_{"OrbenneSynthesizer"};
    std::shared_ptr<OrbenneModelStore> store_;
};

}  // namespace nimbrel

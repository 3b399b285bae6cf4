#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"

namespace orvanta::platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace orvanta::platform::ml

namespace nimbrel {

// Turns a short recording into a voice prompt with the Mimi encoder, and keeps
// voice prompts in headerless float files.
class PocketTtsVoiceCloner {
public:
    static constexpr int sampleRate = 24000;
    static constexpr int frameSize = 1920;
    static constexpr int encoderInputSamples = 240000;
    static constexpr int maxVoiceFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    // Maps the shared encoder's vectors into a pack's conditioning space.
    struct SpeakerProjection {
        // 1024 x 32, row-major: encoder vector to latent.
        std::vector<float> encoderRecoverPinv;
        // 1024 x 32, row-major: latent to conditioning vector.
        std::vector<float> targetProj;
    };

    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const orvanta::platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection = std::nullopt);
    // Mono samples at 24 kHz.
    static PocketTtsVoiceData cloneVoice(std::span<const float> samples, const orvanta::platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection = std::nullopt);

    // Written atomically: a failed save leaves any earlier file whole.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

    // Batch 0 of a [batch, frame, dimension] array, honouring its strides.
    static std::vector<float> extractConditioning(const orvanta::platform::ml::MLMultiArray& output, int frames, int embDim);
    static std::vector<float> reproject(std::span<const float> conditioning, int frames, const SpeakerProjection& projection);
};

}  // namespace nimbrel

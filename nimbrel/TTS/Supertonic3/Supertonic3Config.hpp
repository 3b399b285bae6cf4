#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The model configuration read from a model folder's "tts.json".
struct Supertonic3Config {
    // Waveform framing.
    struct AEConfig {
        int sampleRate = 44100;
        int baseChunkSize = 512;
        bool operator==(const AEConfig&) const = default;
        // Throws Supertonic3Error configLoadFailed naming the value out of range.
        void validate() const;
    };
    // Latent shape.
    struct TTLConfig {
        int chunkCompressFactor = 6;
        int latentDim = 24;
        bool operator==(const TTLConfig&) const = default;
        void validate() const;
    };

    AEConfig ae;
    TTLConfig ttl;
    bool operator==(const Supertonic3Config&) const = default;

    static Supertonic3Config defaults() { return {}; }

    // Waveform samples per latent frame (baseChunkSize x chunkCompressFactor).
    int samplesPerLatentFrame() const { return ae.baseChunkSize * ttl.chunkCompressFactor; }
    // Latent channels (latentDim x chunkCompressFactor).
    int latentChannels() const { return ttl.latentDim * ttl.chunkCompressFactor; }

    // Why the values cannot drive the pipeline (a value that is not positive,
    // or products past what the latent arithmetic holds), or none.
    std::optional<std::string> problem() const;
    // Throws Supertonic3Error configLoadFailed carrying problem().
    void validate() const;

    // Decodes "tts.json": both objects and all four integer keys are
    // required, other keys are ignored. Throws std::runtime_error naming what
    // is wrong.
    static Supertonic3Config decode(std::string_view json);
    std::string encode() const;
};

void to_json(nlohmann::json& json, const Supertonic3Config& config);
void from_json(const nlohmann::json& json, Supertonic3Config& config);

}  // namespace nimbrel

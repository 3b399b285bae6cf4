#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace nimbrel {

// What the host needs to know about an LS-EEND model (chunk geometry, front
// end, layer counts). It travels inside the model file as a JSON object.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;        // output frames per model call
    float frameDurationSeconds = 0;    // seconds per output frame
    std::int64_t maxSpeakers = 0;      // speaker slots in the probabilities
    std::int64_t sampleRate = 0;       // Hz of the features
    std::int64_t maxNspks = 0;         // speaker slots in the decoder state
    std::int64_t hopLength = 0;        // mel hop, samples
    std::int64_t winLength = 0;        // mel window, samples
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;      // mel frames of context around a chunk
    std::int64_t subsampling = 0;      // mel frames per output frame
    std::int64_t convDelay = 0;        // leading output frames with no valid prediction
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Mel frames of one model input: (chunkSize - 1) x subsampling + 2 x contextSize + 1.
    std::int64_t melFrames() const noexcept;
    // Smallest power of two not below winLength; 0 for winLength <= 0.
    std::int64_t nFFT() const noexcept;
    // nUnits / nHeads truncated; 0 when nHeads is 0 (such metadata is refused).
    std::int64_t headDim() const noexcept;

    // The metadata drives the state and input allocations, so every field is
    // range-checked, as are the sizes of the tensors it implies. Throws
    // LSEENDError initializationFailed naming the first bad field.
    void validate() const;

    // Decodes the stored text of the model's "config" entry (snake_case or
    // field-name keys). JSON errors pass through; a decoded record that fails
    // validate() throws LSEENDError.
    static LSEENDMetadata fromConfigText(std::string_view text);
};

// Writes the sixteen members under the field names (in field order for the
// ordered form). Decoding needs every member: a missing one or a value of the
// wrong kind throws nlohmann::json exceptions; then the record is validated.
void to_json(nlohmann::json& json, const LSEENDMetadata& metadata);
void to_json(nlohmann::ordered_json& json, const LSEENDMetadata& metadata);
void from_json(const nlohmann::json& json, LSEENDMetadata& metadata);

}  // namespace nimbrel

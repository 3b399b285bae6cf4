#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace nimbrel {

// Timing record of one transcription. JSON keys are the field names; every
// key but gpuUtilization is required when decoding.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;     // seconds in the mel front end
    double encoderTime = 0;          // seconds in the encoder
    double decoderTime = 0;          // seconds in decoding
    double totalProcessingTime = 0;  // seconds for the whole transcription
    float rtfx = 0;                  // seconds of audio per second of processing
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  // percent, when known

    bool operator==(const ASRPerformanceMetrics&) const = default;

    // "Performance Metrics:" and one line per figure.
    std::string summary() const;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
// Throws nlohmann::json::exception for a missing or mistyped required key.
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace nimbrel

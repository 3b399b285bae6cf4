/*
 * Renders a timing record as readable text and converts it to and from JSON. The two JSON
 * functions must use the same key names, since decoding looks up exactly what encoding wrote.
 */
#include "nimbrel/Shared/ASRPerformanceMetrics.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace nimbrel {

namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    // snprintf stops at the buffer size and still terminates the string, so a very large value is
    // cut short instead of overrunning.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:\n";
    text += "- Preprocessor: " + formatted("%.3f", preprocessorTime) + "s\n";
    text += "- Encoder: " + formatted("%.3f", encoderTime) + "s\n";
    text += "- Decoder: " + formatted("%.3f", decoderTime) + "s\n";
    text += "- Total: " + formatted("%.3f", totalProcessingTime) + "s\n";
    text += "- RTFx: " + formatted("%.1f", rtfx) + "x real-time\n";
    text += "- Peak Memory: " + formatted("%.1f", peakMemoryMB) + " MB\n";
    text += "- GPU Utilization: " + (gpuUtilization ? formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::json{{"preprocessorTime", metrics.preprocessorTime}, {"encoderTime", metrics.encoderTime},
                          {"decoderTime", metrics.decoderTime}, {"totalProcessingTime", metrics.totalProcessingTime},
                          {"rtfx", metrics.rtfx}, {"peakMemoryMB", metrics.peakMemoryMB}};
    // An unknown value leaves the key out altogether, which from_json reads back as unset.
    if (metrics.gpuUtilization) json["gpuUtilization"] = *metrics.gpuUtilization;
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    auto number = [&](const char* key) {
        const auto& value = json.at(key);
        if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", &value);
        return value.get<double>();
    };
    // Decoding fills a local record first, so a missing or mistyped key throws before the caller's
    // metrics are changed.
    ASRPerformanceMetrics decoded;
    decoded.preprocessorTime = number("preprocessorTime");
    decoded.encoderTime = number("encoderTime");
    decoded.decoderTime = number("decoderTime");
    decoded.totalProcessingTime = number("totalProcessingTime");
    decoded.rtfx = static_cast<float>(number("rtfx"));
    decoded.peakMemoryMB = static_cast<float>(number("peakMemoryMB"));
    // A missing key and an explicit null both leave the value unset, but any other value that is
    // not a number still throws.
    if (auto it = json.find("gpuUtilization"); it != json.end() && !it->is_null()) decoded.gpuUtilization = static_cast<float>(number("gpuUtilization"));
    metrics = decoded;
}

}  // namespace nimbrel

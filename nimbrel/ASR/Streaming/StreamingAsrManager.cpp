/*
 * Names the streaming model variants for display and answers requests for a recogniser with an
 * error that carries the variant.
 */
#include "nimbrel/ASR/Streaming/StreamingAsrManager.hpp"

namespace nimbrel {

std::string_view displayName(StreamingModelVariant variant) noexcept {
    // With no default case, compilers can warn when a new enumerator has no name here. The empty
    // result after the switch is reached only by a value outside the enumerators.
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "Parakeet EOU 120M (160ms)";
    case StreamingModelVariant::parakeetEou320ms: return "Parakeet EOU 120M (320ms)";
    case StreamingModelVariant::parakeetEou1280ms: return "Parakeet EOU 120M (1280ms)";
    case StreamingModelVariant::nemotron2240ms: return "Nemotron 0.6B (2240ms)";
    case StreamingModelVariant::nemotron1120ms: return "Nemotron 0.6B (1120ms)";
    case StreamingModelVariant::nemotron560ms: return "Nemotron 0.6B (560ms)";
    case StreamingModelVariant::parakeetUnified2080ms: return "Parakeet Unified 0.6B (2080ms)";
    case StreamingModelVariant::parakeetUnified1120ms: return "Parakeet Unified 0.6B (1120ms)";
    case StreamingModelVariant::parakeetUnified320ms: return "Parakeet Unified 0.6B (320ms)";
    case StreamingModelVariant::parakeetUnified640ms: return "Parakeet Unified 0.6B (640ms)";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "Parakeet Unified 0.6B (offline 15s batch)";
    }
    return "";
}

// The name is copied into a std::string to build the message; the variant is kept beside it so a
// handler need not parse the text.
StreamingRecognizerUnavailable::StreamingRecognizerUnavailable(StreamingModelVariant variant)
    : std::runtime_error("No streaming recogniser is available for " + std::string(displayName(variant))), variant_(variant) {}

// Throws for every variant, so callers must be ready to catch; the configuration is unnamed
// because it is not read.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>&) {
    throw StreamingRecognizerUnavailable(variant);
}

}  // namespace nimbrel

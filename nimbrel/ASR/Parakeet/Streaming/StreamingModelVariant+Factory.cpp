#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace nimbrel {

std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration) {
    // The recognisers' own fallbacks for a missing configuration are not
    // wanted here: a factory-made recogniser always gets a fresh default one.
    const orvanta::platform::ml::MLModelConfiguration chosen = configuration.value_or(orvanta::platform::ml::MLModelConfiguration{});
    // Offline first: it has no streaming window of its own.
    if (variant == StreamingModelVariant::parakeetUnifiedOffline15s) {
        return std::make_shared<UnifiedAsrManager>(chosen, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms),
                                                   UnifiedEncoderPrecision::int8);
    }
    if (const auto size = eouChunkSize(variant)) {
        return std::make_shared<StreamingEouAsrManager>(chosen, *size, 1280, false);
    }
    if (const auto size = nemotronChunkSize(variant)) return std::make_shared<StreamingNemotronAsrManager>(chosen, *size);
    return std::make_shared<StreamingUnifiedAsrManager>(chosen, *unifiedConfig(variant), UnifiedEncoderPrecision::int8);
}

}  // namespace nimbrel

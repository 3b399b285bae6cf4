/*
 * Builds the repository folder of a language pack, fills unset compute units with defaults and
 * names units for the log.
 */
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace nimbrel {

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(toRaw(language)); }

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // Only ane changes the flow model's default; gpu and aneState both get all. An explicit flowLM
    // override wins in either case.
    const Units flowDefault = placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return Resolved{conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
                    mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(orvanta::platform::ml::MLComputeUnits units) {
    using Units = orvanta::platform::ml::MLComputeUnits;
    switch (units) {
        case Units::cpuOnly: return "cpuOnly";
        case Units::cpuAndGPU: return "cpuAndGPU";
        case Units::all: return "all";
        case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only by a value outside the four enumerators.
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace nimbrel

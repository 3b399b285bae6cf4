#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <map>
#include <optional>
#include <string>

namespace orvanta::platform::ml {

// Where a model may run. Every value is accepted; this layer runs every model
// on the processor, so they all mean cpuOnly here.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    // Kept for callers that set it; no effect on the processor.
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function to load from a model that holds several; none for the default one.
    std::optional<std::string> functionName;
};

struct MLPredictionOptions {
    // Caller-owned arrays, by output name, that a prediction fills in place
    // and returns as those outputs.
    std::map<std::string, MLMultiArray> outputBackings;
};

}  // namespace orvanta::platform::ml

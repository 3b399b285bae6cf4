#pragma once

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLModel.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// What the multilingual recogniser's loaders need before loading a graph:
// where its compiled bundle is, which compute units it runs on, and the
// output arrays its predictions write into. No state of their own.
struct NemotronMultilingualModelBundle {
    // Outputs fed back as the next prediction's inputs: never preallocated,
    // since a backing would be overwritten while it is still an input.
    static constexpr std::array<std::string_view, 6> loopBackOutputs{
        "h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out", "mel_cache_out"};

    // directory/compiled when present; else the package directory/uncompiled
    // compiled once and kept beside it as "<compiled stem>.mlmodelc", so later
    // loads find it. When the compiled bundle cannot be kept there (a
    // read-only folder), its temporary location is returned with a warning.
    // Throws ASRError processingFailed when neither exists; compiler errors
    // pass through. Blocking.
    static std::filesystem::path locateModelBundle(const std::filesystem::path& directory, const std::string& compiled,
                                                   const std::string& uncompiled, const AppLogger& logger);

    // The configuration for one graph: `base` when the environment variable
    // `name` is unset or holds an unknown value (warned), else a default
    // configuration with the named compute units. Read on every call.
    static orvanta::platform::ml::MLModelConfiguration computeUnitOverride(
        const std::string& name, const orvanta::platform::ml::MLModelConfiguration& base, const AppLogger& logger);

    // Zero-filled backings for the model's fixed-shape multi-array outputs,
    // loop-back outputs excepted; none when no model or no output qualifies.
    static std::optional<orvanta::platform::ml::MLPredictionOptions> makePredictionOptions(
        const std::optional<orvanta::platform::ml::MLModel>& model);
};

}  // namespace nimbrel

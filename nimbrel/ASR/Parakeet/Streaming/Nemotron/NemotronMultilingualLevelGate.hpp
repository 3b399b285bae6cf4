#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nimbrel {

// The level gate of the chunk pipeline: after a run of quiet chunks as long
// as the hangover, quiet chunks are skipped without running the models.
struct NemotronMultilingualLevelGate {
    struct Settings {
        float rmsThreshold = 0;
        std::int64_t hangoverChunks = 2;
    };

    // Quiet chunks in a row, the current one included once it was gated.
    std::int64_t lowRun = 0;
    std::int64_t skipCount = 0;
    // Tests set the gate here instead of the once-per-process environment.
    std::optional<Settings> settingsForTesting;

    Settings settings() const;
    // No samples, or a root mean square below the threshold.
    static bool isQuiet(std::span<const float> samples, float threshold);
    // The settings read from the environment once per process.
    static Settings fromEnvironment();
    // How the gate reads its environment values (none = unset).
    static float vadRmsThreshold(const std::optional<std::string>& value);
    static std::int64_t vadHangoverChunks(const std::optional<std::string>& value);
};

}  // namespace nimbrel

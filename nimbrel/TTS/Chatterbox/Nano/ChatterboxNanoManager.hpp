#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

namespace nimbrel {

struct ChatterboxNanoModels;

// The Chatterbox Nano engine's public face: loads its model set once for one
// output capacity and keeps it, then speaks text as 24 kHz mono samples.
// Safe to call from several threads; loads and syntheses run outside the
// lock, and concurrent first calls share one load.
class ChatterboxNanoManager final : public TtsSynthesizer {
public:
    using Audio = TtsAudio;  // at 24 kHz

    // `directory`: the models root; none for the synthesis cache's "Models".
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                   std::optional<std::filesystem::path> directory = std::nullopt);
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;
    ~ChatterboxNanoManager();

    // Finds or downloads and loads the model set; returns at once once it is
    // loaded. A failed load keeps nothing, so the next call tries again.
    void initialize(const DownloadProgressHandler& progressHandler = {});

    // Initialises on demand (without progress), then synthesises. Errors of
    // the load and of the synthesis pass through unchanged.
    Audio synthesize(std::string_view text, float temperature, int topK, float topP, float repetitionPenalty,
                     std::uint64_t seed);

    TtsBackend backend() const noexcept override { return TtsBackend::chatterboxNano; }
    // synthesize with the default sampling values and the request's seed.
    TtsAudio generate(const TtsRequest& request) override;

    ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }

    // The one-line timing summary logged after a synthesis.
    static std::string timingSummary(const ChatterboxNanoSynthesizer::Result& result);

private:
    std::shared_ptr<const ChatterboxNanoModels> loadedModels(const DownloadProgressHandler& progressHandler);

    const AppLogger logger_{"ChatterboxNanoManager"};
    const ChatterboxNanoOutputCapacity outputCapacity_;
    const std::optional<std::filesystem::path> directory_;

    SharedFirstLoad<ChatterboxNanoModels> models_;
};

}  // namespace nimbrel

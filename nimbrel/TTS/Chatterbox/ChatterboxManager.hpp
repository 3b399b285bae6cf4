#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

namespace nimbrel {

// The multilingual Chatterbox engine's public face: loads the models once
// (downloading them into the synthesis cache on first use) and keeps them for
// its lifetime; turns text into 24 kHz mono samples. Safe to call from
// several threads: concurrent first calls share one load, and syntheses run
// outside the lock on the shared model set.
class ChatterboxManager final : public TtsSynthesizer {
public:
    using Audio = TtsAudio;  // at 24 kHz

    ChatterboxManager() = default;
    ChatterboxManager(const ChatterboxManager&) = delete;
    ChatterboxManager& operator=(const ChatterboxManager&) = delete;

    // Loads the models unless loaded. A failed load keeps nothing, so the
    // next call tries again; its error is thrown to every call that waited on it.
    void initialize(const DownloadProgressHandler& progressHandler = {});

    // Initialises on demand (without progress), then synthesises.
    Audio synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, std::uint64_t seed);

    TtsBackend backend() const noexcept override { return TtsBackend::chatterbox; }
    // synthesize in the request's language (none: English) with the
    // default sampling values and its seed.
    TtsAudio generate(const TtsRequest& request) override;

private:
    std::shared_ptr<const ChatterboxModels> loaded() const;

    const AppLogger logger_{"ChatterboxManager"};
    SharedFirstLoad<ChatterboxModels> models_;
};

}  // namespace nimbrel

#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsModels.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

namespace nimbrel {

// The NeuTTS engine: initialise once (models from the synthesis cache, fetched
// from the model hub when missing), then speak text in one of the built-in
// voices with one of the emotions as 24 kHz mono samples. Safe to call from
// several threads: syntheses run outside the lock, concurrent first calls
// share one load, and a failed load leaves the manager unloaded.
class NeuTtsManager final : public TtsSynthesizer {
public:
    using Audio = TtsAudio;  // at 24 kHz

    NeuTtsManager() = default;
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    // Returns at once when loaded (the callback is not called).
    void initialize(const DownloadProgressHandler& progressHandler = {});

    // Loads first when needed (without progress reports). Defaults to use
    // without a preference: NeuTtsConstants::defaultSpeaker, defaultEmotion,
    // temperature and topK.
    Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                     int topK, std::uint64_t seed);

    TtsBackend backend() const noexcept override { return TtsBackend::neuTts; }
    // synthesize with the request's voice as the speaker (none: the default
    // speaker), the default emotion, temperature and top-k, and its seed.
    TtsAudio generate(const TtsRequest& request) override;

    bool isLoaded() const;

private:
    std::shared_ptr<const NeuTtsModels> loaded(const DownloadProgressHandler& progressHandler);

    const AppLogger logger_{"NeuTtsManager"};
    SharedFirstLoad<NeuTtsModels> models_;
};

}  // namespace nimbrel

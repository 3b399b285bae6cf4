#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleSynthesizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

template <typename T>
class SharedFirstLoad;

// The Cantrelle engine's public face: initialise once, then speak English
// text or IPA as 24 kHz mono samples. IPA is cut into chunks of at most 240
// characters, each synthesised with its own seed and joined by a pause that
// depends on how the previous chunk ends. Safe to call from several threads;
// syntheses run outside the lock.
class CantrelleManager final : public TtsSynthesizer {
public:
    CantrelleManager(CantrelleVariant variant, std::optional<std::filesystem::path> directory,
                     orvanta::platform::ml::MLComputeUnits computeUnits,
                     float noiseScale = CantrelleConstants::defaultNoiseScale,
                     float speed = CantrelleConstants::defaultSpeed);
    CantrelleManager(const CantrelleManager&) = delete;
    CantrelleManager& operator=(const CantrelleManager&) = delete;
    ~CantrelleManager();

    // A manager with the default noise scale and speed, initialised.
    static std::unique_ptr<CantrelleManager> downloadAndCreate(CantrelleVariant variant,
                                                              std::optional<std::filesystem::path> directory,
                                                              orvanta::platform::ml::MLComputeUnits computeUnits);

    // Downloads and loads the models (their errors are thrown, nothing is
    // kept), then the English front end. A front end that fails to load does
    // not fail the call: it is logged as a warning, text synthesis runs
    // without a lexicon, and frontEndFailure() tells why. Concurrent first
    // calls share one initialisation.
    void initialize();

    // Text through the English front end, then as synthesizeIpa.
    std::vector<float> synthesize(const std::string& text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed);

    TtsBackend backend() const noexcept override { return TtsBackend::cantrelle; }
    // synthesize with the request's seed; the speed is the manager's own.
    TtsAudio generate(const TtsRequest& request) override;

    // Drops the models and the front end; initialize runs in full again.
    void cleanup();

    int sampleRate() const noexcept { return CantrelleConstants::sampleRate; }
    bool isAvailable() const;
    // Why the English front end could not be loaded by the last initialize
    // (its lexicon or G2P model); none when it loaded or before initialize.
    std::optional<std::string> frontEndFailure() const;

    // Silence, in samples, put before the chunk after `chunk`.
    static int pauseSamples(const std::string& chunk);

private:
    struct Ready;
    std::shared_ptr<SharedFirstLoad<Ready>> slot() const;
    std::shared_ptr<const Ready> ready() const;
    std::shared_ptr<const Ready> load() const;

    const AppLogger logger_{"CantrelleManager"};
    const CantrelleVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const orvanta::platform::ml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;

    mutable std::mutex mutex_;
    // Replaced by cleanup, so an initialisation in flight then lands in a slot nobody reads.
    std::shared_ptr<SharedFirstLoad<Ready>> slot_;
};

}  // namespace nimbrel

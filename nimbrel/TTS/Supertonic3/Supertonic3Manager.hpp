#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

template <typename T>
class SharedFirstLoad;

// The Supertonic3 engine: downloads and loads the models once, then speaks
// text of any length in one of 32 languages with a voice style, chunk by
// chunk, the chunks joined by short silences.
//
// Safe to use from several threads: overlapping first initialisations share
// one load, and syntheses run side by side on the loaded models.
class Supertonic3Manager final : public TtsSynthesizer {
public:
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    // Stores the values; loads nothing. Without a directory the TTS cache is used.
    explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                                MLComputeUnits computeUnits = MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultBuild());
    ~Supertonic3Manager();
    Supertonic3Manager(const Supertonic3Manager&) = delete;
    Supertonic3Manager& operator=(const Supertonic3Manager&) = delete;

    // A manager of these values, initialised.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                 MLComputeUnits computeUnits,
                                                                 Supertonic3VectorEstimator vectorEstimator);

    bool isAvailable() const;

    // Fetches what is missing, loads the models and the character table.
    // Throws the store's Supertonic3Error cases and unicodeIndexerLoadFailed;
    // after a failure nothing is kept and the next call starts again.
    void initialize();

    struct Result {
        std::vector<float> samples;  // mono, at the configuration's rate
        float duration = 0;          // seconds
    };
    // Throws Supertonic3Error: notInitialized, emptyText (no chunk, or one
    // that normalises to nothing), unsupportedLanguage and the pipeline's
    // errors; any chunk's error ends the call. A silence duration whose
    // sample count is not finite or not below 2^31 is refused
    // (std::invalid_argument).
    Result synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                      int totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    TtsBackend backend() const noexcept override { return TtsBackend::supertonic3; }
    // synthesize with the voice-style file named by the request's voice (read
    // by Supertonic3VoiceStyle::load; none: voiceStyleLoadFailed), its
    // language (none: unsupportedLanguage) and speed, default steps and
    // silence; at the loaded configuration's rate.
    TtsAudio generate(const TtsRequest& request) override;

    // Drops the models; the manager can be initialised again.
    void cleanup();

    // Why the model folder's tts.json is not in use (the defaults stand in),
    // or none; none as well before initialisation.
    std::optional<std::string> configProblem() const;

    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const noexcept { return vectorEstimatorOption_; }

private:
    struct Ready;
    std::shared_ptr<SharedFirstLoad<Ready>> slot() const;
    std::shared_ptr<const Ready> ready() const;
    std::shared_ptr<const Ready> load() const;

    const AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    mutable std::mutex mutex_;
    // Replaced by cleanup, so a load in flight then lands in a slot nobody reads.
    std::shared_ptr<SharedFirstLoad<Ready>> slot_;
};

}  // namespace nimbrel

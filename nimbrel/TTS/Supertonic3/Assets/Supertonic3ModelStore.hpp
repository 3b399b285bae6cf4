#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nimbrel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// The Supertonic3 models of one model folder, its configuration and, for the
// bucketed vector-estimator build, one model per latent-length bucket loaded
// on first use.
//
// Safe to use from several threads. A load is kept whole or not at all;
// overlapping first loads (and overlapping first uses of one bucket) share
// one load. No lock is held across a download or a model load.
class Supertonic3ModelStore {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    // Stores the arguments only. Without a directory the TTS cache is used.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);
    ~Supertonic3ModelStore();
    Supertonic3ModelStore(const Supertonic3ModelStore&) = delete;
    Supertonic3ModelStore& operator=(const Supertonic3ModelStore&) = delete;

    // Fetches what is missing, reads tts.json and loads the three fixed
    // models and (unless bucketed) the vector estimator. Throws
    // Supertonic3Error (downloadFailed, modelFileNotFound, corruptedModel).
    void loadIfNeeded();

    // Supertonic3Error notInitialized until loaded.
    MLModel textEncoder() const;
    MLModel durationPredictor() const;
    MLModel vocoder() const;

    struct VectorEstimatorChoice {
        MLModel model;
        int padded = 0;  // the latent length the model runs at, >= the asked one
    };
    // The model for a latent length: the flexible one as it is, or the
    // smallest bucket of 128, 256, 512 that holds it (inferenceFailed past 512).
    VectorEstimatorChoice vectorEstimator(int forLatentLength);

    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    // Drops every model; the folder and the configuration stay.
    void unload();

    // tts.json once read well, else the defaults.
    Supertonic3Config config() const;
    // Why the folder's tts.json is not in use (unreadable, undecodable, or
    // values the pipeline cannot run with), or none: the defaults then stand
    // in for a configuration the models may not share.
    std::optional<std::string> configProblem() const;
    bool isLoaded() const;

    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const noexcept { return veOption_; }

    // Where a vector estimator of the build runs for the store's setting.
    static MLComputeUnits vectorEstimatorUnits(MLComputeUnits storeUnits, const Supertonic3VectorEstimator& build);

private:
    struct Loaded;
    struct State;
    std::shared_ptr<const Loaded> load();
    std::shared_ptr<const Loaded> loaded() const;

    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    const std::unique_ptr<State> state_;
};

}  // namespace nimbrel

#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// Owns a variant's loaded models: the encoder, loaded by loadIfNeeded, and
// one synthesiser per frame bucket, loaded the first time a chunk needs it.
// Callers on several threads share one load of each model.
class CantrelleModelStore {
public:
    struct BucketModel {
        orvanta::platform::ml::MLModel model;
        int bucket = 0;
    };

    CantrelleModelStore(CantrelleVariant variant, std::optional<std::filesystem::path> directory,
                        orvanta::platform::ml::MLComputeUnits computeUnits);
    CantrelleModelStore(const CantrelleModelStore&) = delete;
    CantrelleModelStore& operator=(const CantrelleModelStore&) = delete;

    CantrelleVariant variant() const noexcept { return variant_; }

    // Downloads the variant when its folder is incomplete and loads the encoder.
    void loadIfNeeded();
    // The loaded encoder; CantrelleError notInitialized when there is none.
    orvanta::platform::ml::MLModel encoder() const;
    // The synthesiser of the smallest bucket holding `frames`.
    BucketModel synthesizer(std::int64_t frames);
    // Drops every loaded model; the repository folder stays known. A load
    // still in flight keeps its result.
    void unload();

    // The smallest bucket of at least `frames`; durationOverflow above 2048.
    static int bucketFor(std::int64_t frames);

private:
    orvanta::platform::ml::MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    const AppLogger logger_{"CantrelleModelStore"};
    const CantrelleVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const orvanta::platform::ml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::optional<orvanta::platform::ml::MLModel> encoderModel_;
    std::map<int, orvanta::platform::ml::MLModel> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    // Loads in flight, joined by callers that arrive meanwhile.
    std::shared_future<void> encoderLoad_;
    std::map<int, std::shared_future<orvanta::platform::ml::MLModel>> bucketLoads_;
};

}  // namespace nimbrel

/*
 * Loads models on demand and lets threads share a load. The first caller registers a future under
 * the mutex and does the slow work outside it; callers that arrive meanwhile wait on that future
 * and get the same result or the same exception. The registration is removed on success and on
 * failure, so a failed load can be tried again. loadIfNeeded has to find the model folder before
 * synthesizer can load a bucket.
 */
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"

#include <system_error>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/Cantrelle/Assets/CantrelleResourceDownloader.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

CantrelleModelStore::CantrelleModelStore(CantrelleVariant variant, std::optional<fs::path> directory,
                                         ml::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

int CantrelleModelStore::bucketFor(std::int64_t frames) {
    // Returns the first bucket that fits, so frameBuckets has to be in ascending order for it to
    // be the smallest.
    for (int bucket : CantrelleConstants::frameBuckets)
        if (bucket >= frames) return bucket;
    throw CantrelleError(CantrelleError::DurationOverflow{frames, CantrelleConstants::maxFrames});
}

void CantrelleModelStore::loadIfNeeded() {
    std::shared_future<void> pending;
    std::promise<void> promise;
    {
        std::lock_guard lock(mutex_);
        if (encoderModel_) return;
        // A valid future means a load is in flight. Checking and registering under one lock makes
        // a single thread the loader.
        if (encoderLoad_.valid()) {
            pending = encoderLoad_;
        } else {
            encoderLoad_ = promise.get_future().share();
        }
    }
    if (pending.valid()) {
        // Waits without the lock, since the loader needs mutex_ to finish; rethrows the loader's
        // exception.
        pending.get();
        return;
    }

    try {
        const fs::path repoDir = CantrelleResourceDownloader::ensureModels(variant_, directory_);
        {
            std::lock_guard lock(mutex_);
            // Stored before the encoder is loaded, so the folder stays known even if that load
            // fails.
            repoDirectory_ = repoDir;
        }
        ml::MLModel model = loadModel(repoDir, std::string(ModelNames::Cantrelle::encoderFile));
        {
            std::lock_guard lock(mutex_);
            // Set in the same locked block that clears the future; otherwise a caller could see
            // neither and start a second load.
            encoderModel_ = std::move(model);
            encoderLoad_ = {};
        }
        logger_.info("Cantrelle " + std::string(toRaw(variant_)) + " encoder loaded from " + repoDir.string());
        promise.set_value();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the exception is delivered, so a waiter that retries starts a new
            // load instead of joining the failed one.
            encoderLoad_ = {};
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

ml::MLModel CantrelleModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw CantrelleError(CantrelleError::NotInitialized{});
    return *encoderModel_;
}

CantrelleModelStore::BucketModel CantrelleModelStore::synthesizer(std::int64_t frames) {
    // Throws DurationOverflow before the lock is taken or a load registered.
    const int bucket = bucketFor(frames);
    std::shared_future<ml::MLModel> pending;
    std::promise<ml::MLModel> promise;
    fs::path repoDir;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
        if (const auto it = bucketLoads_.find(bucket); it != bucketLoads_.end()) {
            pending = it->second;
        } else {
            // Checked before the future is registered, so this throw leaves no entry that others
            // would wait on.
            if (!repoDirectory_) throw CantrelleError(CantrelleError::NotInitialized{});
            repoDir = *repoDirectory_;
            bucketLoads_[bucket] = promise.get_future().share();
        }
    }
    if (pending.valid()) return {pending.get(), bucket};

    try {
        ml::MLModel model = loadModel(repoDir, ModelNames::Cantrelle::synthesizerFile(bucket));
        {
            std::lock_guard lock(mutex_);
            bucketModels_.insert_or_assign(bucket, model);
            bucketLoads_.erase(bucket);
        }
        logger_.info("Cantrelle " + std::string(toRaw(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
                     " loaded");
        promise.set_value(model);
        return {model, bucket};
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            bucketLoads_.erase(bucket);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

// Afterwards encoder() throws until loadIfNeeded runs again, while synthesizer can still reload a
// bucket because repoDirectory_ is kept.
void CantrelleModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
    bucketModels_.clear();
}

ml::MLModel CantrelleModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path location = repoDir / fileName;
    std::error_code ec;
    // Thrown ahead of the try block, so a missing file is not reported as CorruptedModel.
    if (!fs::exists(location, ec)) throw CantrelleError(CantrelleError::ModelFileNotFound{fileName});
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return ml::MLModel::load(location, configuration);
    } catch (const std::exception& e) {
        throw CantrelleError(CantrelleError::CorruptedModel{fileName, e.what()});
    }
}

}  // namespace nimbrel

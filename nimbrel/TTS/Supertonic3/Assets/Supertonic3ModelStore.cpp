/*
 * Downloads, loads and hands out the CoreML models of one speech pipeline, together with the
 * configuration found beside them. A first load runs through a shared slot: it settles the folder,
 * then the configuration, then the models, and publishes the set through the slot once nothing has
 * thrown. Accessors take a snapshot of that set, so models in use outlive an unload. Bucketed
 * vector estimators are the exception: they are loaded later, on the first request for a length,
 * from the folder of the same load. One mutex guards the small mutable state, while loads run
 * outside it.
 */
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <variant>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace names = ModelNames::Supertonic3;

namespace {
namespace supertonic3_store {

const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ModelStore");
    return instance;
}

// Loads one model file and turns both ways of failing into Supertonic3Error: a path that cannot be
// found becomes ModelFileNotFound, and an exception from the ML runtime becomes CorruptedModel
// with the runtime's text. The error_code overload of exists keeps a filesystem error from
// throwing; such an error then counts as not found.
ml::MLModel loadModel(const fs::path& repoDir, const std::string& fileName, ml::MLComputeUnits units) {
    const fs::path path = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Supertonic3Error(Supertonic3Error::ModelFileNotFound{fileName});
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    try {
        ml::MLModel model = ml::MLModel::load(path, configuration);
        logger().info("Loaded " + fileName);
        return model;
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::CorruptedModel{fileName, e.what()});
    }
}

// Doubles as the test for a bucketed build: an empty result sends vectorEstimator() down the path
// of the single flexible model.
std::optional<Supertonic3Quantization> bucketedQuantization(const Supertonic3VectorEstimator& build) {
    if (const auto* a = std::get_if<Supertonic3VectorEstimator::AneBucketed>(&build.kind)) return a->quantization;
    return std::nullopt;
}

}  // namespace supertonic3_store
}  // namespace

struct Supertonic3ModelStore::Loaded {
    // Kept with the models so that a bucket loaded later comes from the same folder as the rest of
    // its set.
    fs::path repoDir;
    std::optional<MLModel> textEncoder;
    std::optional<MLModel> durationPredictor;
    std::optional<MLModel> vocoder;
    // Stays empty for bucketed builds, whose models go into the buckets below instead.
    std::optional<MLModel> vectorEstimator;
    // Bucket models of this load, filled on first use (128, 256, 512).
    std::shared_ptr<std::array<SharedFirstLoad<MLModel>, 3>> buckets =
        std::make_shared<std::array<SharedFirstLoad<MLModel>, 3>>();
};

struct Supertonic3ModelStore::State {
    // Guards the other fields of State. A published Loaded needs no lock for its fixed models,
    // because it is handed out as pointer to const.
    mutable std::mutex mutex;
    // Replaced by unload, so a load in flight then lands in a slot nobody reads.
    std::shared_ptr<SharedFirstLoad<Loaded>> slot = std::make_shared<SharedFirstLoad<Loaded>>();
    // Set by load() before any model is read and left alone by unload(), so repoDir() can answer
    // while no models are held.
    std::optional<fs::path> repoDirectory;
    Supertonic3Config config = Supertonic3Config::defaults();
    std::optional<std::string> configProblem;
};

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      veOption_(vectorEstimator),
      state_(std::make_unique<State>()) {}

// Defined here because State is incomplete in the header, and destroying the unique_ptr to it
// needs the full type.
Supertonic3ModelStore::~Supertonic3ModelStore() = default;

// The order of the tests decides. The fp16 build follows the store's setting, and a cpuOnly store
// then overrides the preference of the remaining builds. With a store set to cpuAndGPU, for
// example, a bucketed build still gets cpuAndNeuralEngine, while with cpuOnly it gets cpuOnly.
Supertonic3ModelStore::MLComputeUnits Supertonic3ModelStore::vectorEstimatorUnits(MLComputeUnits storeUnits,
                                                                                  const Supertonic3VectorEstimator& build) {
    if (std::holds_alternative<Supertonic3VectorEstimator::Fp16Dynamic>(build.kind)) return storeUnits;
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    if (std::holds_alternative<Supertonic3VectorEstimator::Dynamic>(build.kind)) return MLComputeUnits::cpuAndGPU;
    return MLComputeUnits::cpuAndNeuralEngine;
}

void Supertonic3ModelStore::loadIfNeeded() {
    std::shared_ptr<SharedFirstLoad<Loaded>> slot;
    {
        std::lock_guard lock(state_->mutex);
        slot = state_->slot;
    }
    // Runs on a copy of the slot pointer, outside the lock, so accessors are not blocked during a
    // download. If unload() swaps the slot meanwhile, this copy keeps the old one alive until the
    // load has finished.
    slot->get([this] { return load(); });
}

// Builds a complete set in a local object and returns it at the very end. An exception from any
// model load discards what was loaded so far, so callers cannot see a partial set. The folder and
// the configuration are written to State on the way and remain even if a model then fails.
std::shared_ptr<const Supertonic3ModelStore::Loaded> Supertonic3ModelStore::load() {
    using supertonic3_store::logger;
    const fs::path repoDir = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
    {
        std::lock_guard lock(state_->mutex);
        state_->repoDirectory = repoDir;
    }

    const fs::path configFile = repoDir / std::string(names::configFile);
    std::error_code ec;
    // A folder without tts.json is not treated as a problem: the configuration and its recorded
    // problem stay as they were.
    if (fs::exists(configFile, ec)) {
        std::optional<Supertonic3Config> decoded;
        std::string problem;
        try {
            decoded = Supertonic3Config::decode(orvanta::platform::files::readFile(configFile));
            decoded->validate();
        } catch (const Supertonic3Error& e) {
            const auto* refused = std::get_if<Supertonic3Error::ConfigLoadFailed>(&e.kind());
            // ConfigLoadFailed carries a bare reason, which is preferred to the full message of
            // what().
            problem = refused ? refused->reason : e.what();
            // validate() can throw after decode() has already filled the optional, so it is
            // emptied here to keep refused values out of State.
            decoded.reset();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        std::lock_guard lock(state_->mutex);
        if (decoded) {
            state_->config = *decoded;
            state_->configProblem.reset();
        } else {
            logger().warning("Failed to decode tts.json (" + problem + "); using compile-time defaults");
            state_->configProblem = problem;
        }
    }

    logger().info("Loading Supertonic-3 CoreML models from " + repoDir.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    auto loaded = std::make_shared<Loaded>();
    loaded->repoDir = repoDir;
    const MLComputeUnits fixedUnits = computeUnits_;
    loaded->textEncoder = supertonic3_store::loadModel(repoDir, std::string(names::textEncoderFile), fixedUnits);
    loaded->durationPredictor = supertonic3_store::loadModel(repoDir, std::string(names::durationPredictorFile), fixedUnits);
    loaded->vocoder = supertonic3_store::loadModel(repoDir, std::string(names::vocoderFile), fixedUnits);
    const MLComputeUnits veUnits = vectorEstimatorUnits(computeUnits_, veOption_);
    // A bucketed build matches neither branch, so no vector estimator is loaded at this point.
    if (const auto* d = std::get_if<Supertonic3VectorEstimator::Dynamic>(&veOption_.kind))
        loaded->vectorEstimator = supertonic3_store::loadModel(
            repoDir, names::vectorEstimatorFileFor(std::string(toRaw(d->quantization)), std::nullopt), veUnits);
    else if (std::holds_alternative<Supertonic3VectorEstimator::Fp16Dynamic>(veOption_.kind))
        loaded->vectorEstimator = supertonic3_store::loadModel(repoDir, std::string(names::vectorEstimatorFile), veUnits);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger().info("Supertonic-3 models loaded in " + std::string(elapsed) + "s");
    return loaded;
}

// Reads the slot without starting a load and gives null when no finished set is there. The
// returned pointer shares ownership, so the set survives an unload() for as long as the caller
// holds it.
std::shared_ptr<const Supertonic3ModelStore::Loaded> Supertonic3ModelStore::loaded() const {
    std::shared_ptr<SharedFirstLoad<Loaded>> slot;
    {
        std::lock_guard lock(state_->mutex);
        slot = state_->slot;
    }
    return slot->current();
}

bool Supertonic3ModelStore::isLoaded() const { return loaded() != nullptr; }

namespace {
namespace supertonic3_store {

// Takes a pointer to the optional so that one check covers both a missing set (null pointer) and a
// set lacking this model (empty optional).
Supertonic3ModelStore::MLModel required(const std::optional<Supertonic3ModelStore::MLModel>* model) {
    if (!model || !*model) throw Supertonic3Error(Supertonic3Error::NotInitialized{});
    return **model;
}

}  // namespace supertonic3_store
}  // namespace

Supertonic3ModelStore::MLModel Supertonic3ModelStore::textEncoder() const {
    // The local keeps the set alive while the address of its member is in use.
    const auto l = loaded();
    return supertonic3_store::required(l ? &l->textEncoder : nullptr);
}

Supertonic3ModelStore::MLModel Supertonic3ModelStore::durationPredictor() const {
    const auto l = loaded();
    return supertonic3_store::required(l ? &l->durationPredictor : nullptr);
}

Supertonic3ModelStore::MLModel Supertonic3ModelStore::vocoder() const {
    const auto l = loaded();
    return supertonic3_store::required(l ? &l->vocoder : nullptr);
}

// A flexible model is returned with the asked length unchanged. A bucketed build returns the
// bucket size as the padded length, and the caller has to bring its input to that size.
Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(int forLatentLength) {
    const auto l = loaded();
    const auto quantization = supertonic3_store::bucketedQuantization(veOption_);
    if (!quantization) return {supertonic3_store::required(l ? &l->vectorEstimator : nullptr), forLatentLength};

    // Finds the first bucket that is not smaller than the length, which relies on ascending order.
    // With 128, 256 and 512, a length of 200 passes 128 and stops at index 1 (256), 128 itself
    // stops at index 0, and 513 runs off the end and throws.
    std::size_t index = 0;
    while (index < names::aneBuckets.size() && names::aneBuckets[index] < forLatentLength) ++index;
    if (index == names::aneBuckets.size())
        throw Supertonic3Error(Supertonic3Error::InferenceFailed{
            "vector_estimator", "latent length " + std::to_string(forLatentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(names::aneBuckets.back()) + "; use a dynamic VectorEstimator"});
    if (!l) throw Supertonic3Error(Supertonic3Error::NotInitialized{});
    const int bucket = names::aneBuckets[index];
    // The set is const here, but the bucket array sits behind a shared_ptr, whose constness does
    // not extend to what it points at, so a slot can still be filled. The array has three entries,
    // so the bucket list must not grow beyond three without it.
    const auto model = (*l->buckets)[index].get([&] {
        const std::string file = names::vectorEstimatorFileFor(std::string(toRaw(*quantization)), bucket);
        return std::make_shared<const MLModel>(
            supertonic3_store::loadModel(l->repoDir, file, vectorEstimatorUnits(computeUnits_, veOption_)));
    });
    return {*model, bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->repoDirectory) throw Supertonic3Error(Supertonic3Error::NotInitialized{});
    return *state_->repoDirectory;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / std::string(names::unicodeIndexerFile);
}

// Swaps in a fresh slot rather than emptying the old one, so the next loadIfNeeded() starts a new
// load and holders of the old set are undisturbed.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(state_->mutex);
    state_->slot = std::make_shared<SharedFirstLoad<Loaded>>();
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(state_->mutex);
    return state_->config;
}

std::optional<std::string> Supertonic3ModelStore::configProblem() const {
    std::lock_guard lock(state_->mutex);
    return state_->configProblem;
}

}  // namespace nimbrel

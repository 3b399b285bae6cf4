/*
 * Loads the StyleTTS2 Core ML models and hands them out by role or by token count. loadIfNeeded
 * must come first: it obtains the repository folder and loads eight default models into one shared
 * state. Larger bucket variants are added to that state when a token count first asks for them.
 * The mutex guards only the current slot and the remembered folder, not the loading itself. unload
 * swaps in an empty slot, after which model requests throw NotInitialized until the next load.
 */
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

using Model = StyleTTS2ModelStore::Model;

// Each Model value must appear here, because defaultModel looks it up with at, which throws for
// one that was not loaded.
constexpr std::array<Model, 8> kLoadOrder{Model::textEncoder,       Model::bert,
                                          Model::refEncoder,        Model::fusedDiffusionSampler,
                                          Model::durationPredictor, Model::fusedF0nHarSource,
                                          Model::decoderPre,        Model::decoderUpsample};

[[noreturn]] void notInitialized() { throw StyleTTS2Error(StyleTTS2Error::NotInitialized{}); }

static_assert(StyleTTS2Constants::bucketTokenSizes == std::array<int, 3>{64, 128, 256},
              "every bucket size needs its file names below");

std::string_view bucketFile(bool bert, int bucket) {
    namespace names = ModelNames::StyleTTS2;
    switch (bucket) {
        case 64: return bert ? names::bertT64File : names::fusedDiffusionSamplerT64File;
        case 128: return bert ? names::bertT128File : names::fusedDiffusionSamplerT128File;
        case 256: return bert ? names::bertT256File : names::fusedDiffusionSamplerT256File;
        default: throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{bucket});
    }
}

}  // namespace

// The eight defaults of one load, with the bucket models loaded on top of them.
struct StyleTTS2ModelStore::Loaded {
    using Buckets = std::array<SharedFirstLoad<MLModel>, StyleTTS2Constants::bucketTokenSizes.size()>;
    fs::path repoDir;
    std::map<Model, MLModel> models;
    // Loaded is shared as const once built; going through pointers lets bucket slots still be
    // filled, and they are dropped together with the defaults they belong to.
    std::shared_ptr<Buckets> bertBuckets = std::make_shared<Buckets>();
    std::shared_ptr<Buckets> samplerBuckets = std::make_shared<Buckets>();
};

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      slot_(std::make_shared<SharedFirstLoad<Loaded>>()) {}

StyleTTS2ModelStore::~StyleTTS2ModelStore() = default;

std::shared_ptr<SharedFirstLoad<StyleTTS2ModelStore::Loaded>> StyleTTS2ModelStore::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

std::shared_ptr<const StyleTTS2ModelStore::Loaded> StyleTTS2ModelStore::loaded() const { return slot()->current(); }

std::string_view StyleTTS2ModelStore::fileName(Model model) {
    namespace names = ModelNames::StyleTTS2;
    switch (model) {
        case Model::textEncoder: return names::textEncoderFile;
        case Model::bert: return names::bertFile;
        case Model::refEncoder: return names::refEncoderFile;
        case Model::fusedDiffusionSampler: return names::fusedDiffusionSamplerFile;
        case Model::durationPredictor: return names::durationPredictorFile;
        case Model::fusedF0nHarSource: return names::fusedF0nHarSourceFile;
        case Model::decoderPre: return names::decoderPreFile;
        case Model::decoderUpsample: return names::decoderUpsampleFile;
    }
    return {};
}

// A cpuOnly request holds for every model; any other request gives way to a fixed choice per
// model. Asking for cpuAndGPU, for instance, still gives all for bert and cpuOnly for textEncoder.
ml::MLComputeUnits StyleTTS2ModelStore::placement(Model model, MLComputeUnits requested) {
    if (requested == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    switch (model) {
        case Model::bert:
        case Model::fusedDiffusionSampler: return MLComputeUnits::all;
        case Model::refEncoder: return MLComputeUnits::cpuAndGPU;
        case Model::decoderPre: return MLComputeUnits::cpuAndNeuralEngine;
        case Model::textEncoder:
        case Model::durationPredictor:
        case Model::fusedF0nHarSource:
        case Model::decoderUpsample: return MLComputeUnits::cpuOnly;
    }
    return MLComputeUnits::cpuOnly;
}

// Relies on the sizes being in ascending order, as the static_assert above fixes them: 65 tokens
// give 128, 128 give 128, and 257 throw.
int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (int size : StyleTTS2Constants::bucketTokenSizes)
        if (size >= tokenCount) return size;
    throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{tokenCount});
}

ml::MLModel StyleTTS2ModelStore::loadBundle(const fs::path& repoDir, std::string_view name, MLComputeUnits units) const {
    const fs::path url = repoDir / name;
    std::error_code ec;
    // A path that cannot be queried counts as missing too, since the error code is not looked at.
    if (!fs::exists(url, ec)) throw StyleTTS2Error(StyleTTS2Error::ModelFileNotFound{std::string(name)});
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    try {
        return ml::MLModel::load(url, configuration);
    } catch (const std::exception& e) {
        // Load failures derived from std::exception reach callers as one error type, naming the
        // bundle and keeping the original message.
        throw StyleTTS2Error(StyleTTS2Error::CorruptedModel{std::string(name), e.what()});
    }
}

void StyleTTS2ModelStore::loadIfNeeded() {
    const auto current = slot();
    // Runs without mutex_ held, so unload can replace the slot during a long load. That is why the
    // slot is compared again under the lock before the folder is stored.
    const auto done = current->get([this] { return load(); });
    std::lock_guard lock(mutex_);
    // The folder of a load an unload overtook is not kept either.
    if (slot_ == current) repoDirectory_ = done->repoDir;
}

std::shared_ptr<const StyleTTS2ModelStore::Loaded> StyleTTS2ModelStore::load() const {
    // Filled locally and returned only when complete: if one model fails, the exception leaves the
    // loop and no half-filled state gets out.
    auto loaded = std::make_shared<Loaded>();
    loaded->repoDir = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
    logger_.info("Loading StyleTTS2 CoreML models from " + loaded->repoDir.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    for (Model model : kLoadOrder) {
        loaded->models.emplace(model, loadBundle(loaded->repoDir, fileName(model), placement(model, computeUnits_)));
        logger_.info("Loaded " + std::string(fileName(model)));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    logger_.info("StyleTTS2 default models loaded in " + std::string(seconds) + "s");
    return loaded;
}

ml::MLModel StyleTTS2ModelStore::defaultModel(Model model) const {
    // Holding the pointer keeps the state alive while the model is copied out, even if unload runs
    // now.
    const auto current = loaded();
    if (!current) notInitialized();
    return current->models.at(model);
}

ml::MLModel StyleTTS2ModelStore::textEncoder() { return defaultModel(Model::textEncoder); }
ml::MLModel StyleTTS2ModelStore::bert() { return defaultModel(Model::bert); }
ml::MLModel StyleTTS2ModelStore::refEncoder() { return defaultModel(Model::refEncoder); }
ml::MLModel StyleTTS2ModelStore::fusedDiffusionSampler() { return defaultModel(Model::fusedDiffusionSampler); }
ml::MLModel StyleTTS2ModelStore::durationPredictor() { return defaultModel(Model::durationPredictor); }
ml::MLModel StyleTTS2ModelStore::fusedF0nHarSource() { return defaultModel(Model::fusedF0nHarSource); }
ml::MLModel StyleTTS2ModelStore::decoderPre() { return defaultModel(Model::decoderPre); }
ml::MLModel StyleTTS2ModelStore::decoderUpsample() { return defaultModel(Model::decoderUpsample); }

ml::MLModel StyleTTS2ModelStore::bertModel(int tokenCount) { return bucketModel(BucketKind::bert, tokenCount); }

ml::MLModel StyleTTS2ModelStore::samplerModel(int tokenCount) {
    return bucketModel(BucketKind::sampler, tokenCount);
}

// Token counts up to defaultBertTokens use the default model; larger ones use the smallest bucket
// that fits. Bucket and default variants of a model share its placement.
ml::MLModel StyleTTS2ModelStore::bucketModel(BucketKind kind, int tokenCount) {
    const bool isBert = kind == BucketKind::bert;
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return defaultModel(isBert ? Model::bert : Model::fusedDiffusionSampler);
    const int bucket = resolveBucket(tokenCount);
    // Buckets go with loaded defaults: never before the first load, nor after an unload.
    const auto current = loaded();
    if (!current) notInitialized();
    const auto& sizes = StyleTTS2Constants::bucketTokenSizes;
    // The bucket came from this same list, so the search succeeds: 128 gives index 1, the slot for
    // that size.
    const auto index = static_cast<std::size_t>(std::find(sizes.begin(), sizes.end(), bucket) - sizes.begin());
    auto& buckets = isBert ? *current->bertBuckets : *current->samplerBuckets;
    // Fills the slot of the state held in current. If unload happens meanwhile, the bucket goes
    // with the old state and a later load starts with empty ones.
    const auto model = buckets.at(index).get([&] {
        const std::string name(bucketFile(isBert, bucket));
        StyleTTS2ResourceDownloader::ensureBucket(bucket, current->repoDir);
        const MLComputeUnits units = placement(isBert ? Model::bert : Model::fusedDiffusionSampler, computeUnits_);
        auto bundle = std::make_shared<const MLModel>(loadBundle(current->repoDir, name, units));
        logger_.info("Loaded " + name);
        return bundle;
    });
    return *model;
}

// Set by loadIfNeeded and left in place by unload, so the folder stays available after the models
// are dropped.
fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) notInitialized();
    return *repoDirectory_;
}

bool StyleTTS2ModelStore::isLoaded() const { return loaded() != nullptr; }

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    // Only the store's own reference is dropped; a caller still inside bucketModel or a load keeps
    // the old state until it finishes.
    slot_ = std::make_shared<SharedFirstLoad<Loaded>>();
}

}  // namespace nimbrel

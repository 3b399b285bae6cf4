#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

using Model = StyleTTS2ModelStore::Model;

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

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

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

int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (int size : StyleTTS2Constants::bucketTokenSizes)
        if (size >= tokenCount) return size;
    throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{tokenCount});
}

ml::MLModel StyleTTS2ModelStore::loadBundle(const fs::path& repoDir, std::string_view name, MLComputeUnits units) const {
    const fs::path url = repoDir / name;
    std::error_code ec;
    if (!fs::exists(url, ec)) throw StyleTTS2Error(StyleTTS2Error::ModelFileNotFound{std::string(name)});
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    try {
        return ml::MLModel::load(url, configuration);
    } catch (const std::exception& e) {
        throw StyleTTS2Error(StyleTTS2Error::CorruptedModel{std::string(name), e.what()});
    }
}

void StyleTTS2ModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (models_.size() == kLoadOrder.size()) return;
    if (loading_.valid()) {
        auto waiting = loading_;
        lock.unlock();
        waiting.get();  // the shared load's error, if any
        return;
    }
    std::promise<void> done;
    loading_ = done.get_future().share();
    const std::uint64_t generation = generation_;
    lock.unlock();

    std::map<Model, MLModel> loaded;
    fs::path repoDir;
    std::exception_ptr failure;
    try {
        repoDir = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
        logger_.info("Loading StyleTTS2 CoreML models from " + repoDir.string() + "\u2026");
        const auto start = std::chrono::steady_clock::now();
        for (Model model : kLoadOrder) {
            loaded.emplace(model, loadBundle(repoDir, fileName(model), placement(model, computeUnits_)));
            logger_.info("Loaded " + std::string(fileName(model)));
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
        logger_.info("StyleTTS2 default models loaded in " + std::string(seconds) + "s");
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    // All eight or nothing; an unload that came in between wins.
    if (!failure && generation == generation_) {
        models_ = std::move(loaded);
        repoDirectory_ = repoDir;
    }
    loading_ = {};
    lock.unlock();
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value();
}

ml::MLModel StyleTTS2ModelStore::defaultModel(Model model) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(model);
    if (found == models_.end()) notInitialized();
    return found->second;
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

ml::MLModel StyleTTS2ModelStore::bucketModel(BucketKind kind, int tokenCount) {
    const bool isBert = kind == BucketKind::bert;
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return defaultModel(isBert ? Model::bert : Model::fusedDiffusionSampler);
    const int bucket = resolveBucket(tokenCount);
    auto& cache = isBert ? bucketBertModels_ : bucketSamplerModels_;
    const auto key = std::make_pair(kind, bucket);

    std::unique_lock lock(mutex_);
    if (const auto found = cache.find(bucket); found != cache.end()) return found->second;
    if (const auto pending = bucketLoading_.find(key); pending != bucketLoading_.end()) {
        auto waiting = pending->second;
        lock.unlock();
        return waiting.get();
    }
    // Buckets go with loaded defaults: never before the first load, nor after an unload.
    // A full set is only stored together with its folder.
    if (models_.size() != kLoadOrder.size()) notInitialized();
    const fs::path repoDir = *repoDirectory_;
    std::promise<MLModel> done;
    bucketLoading_.emplace(key, done.get_future().share());
    const std::uint64_t generation = generation_;
    lock.unlock();

    const std::string name(bucketFile(isBert, bucket));
    std::optional<MLModel> model;
    std::exception_ptr failure;
    try {
        StyleTTS2ResourceDownloader::ensureBucket(bucket, repoDir);
        const MLComputeUnits units =
            placement(isBert ? Model::bert : Model::fusedDiffusionSampler, computeUnits_);
        model.emplace(loadBundle(repoDir, name, units));
        logger_.info("Loaded " + name);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    if (model && generation == generation_) cache.insert_or_assign(bucket, *model);
    bucketLoading_.erase(key);
    lock.unlock();
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value(*model);
    return *model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) notInitialized();
    return *repoDirectory_;
}

bool StyleTTS2ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.size() == kLoadOrder.size();
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    models_.clear();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
    ++generation_;
}

}  // namespace nimbrel

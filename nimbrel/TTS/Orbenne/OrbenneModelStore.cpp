/*
 * Fetches and loads the CoreML models and the tokenizer of one variant and hands them out.
 * loadIfNeeded() must succeed before the encoder, decoder or tokenizer can be read; it also
 * records the repository directory, from which vocoder() loads a model per bucket on first use.
 * mutex_ guards the slot pointers, the bucket map and the directory, and is released before a
 * download or load starts.
 */
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneResourceDownloader.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

OrbenneModelStore::OrbenneModelStore(std::optional<fs::path> directory, std::string variant,
                                     std::optional<ml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)),
      computeUnitsOverride_(computeUnitsOverride),
      variant_(OrbenneResourceDownloader::checkedVariant(variant)) {}

ml::MLModel OrbenneModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                         ml::MLComputeUnits units) const {
    const fs::path url = repoDir / fileName;
    std::error_code ec;
    // With an error code, exists() reports false instead of throwing, so an unreadable path also
    // ends as modelFileNotFound.
    if (!fs::exists(url, ec)) throw OrbenneError::modelFileNotFound(fileName);
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    ml::MLModel model = [&] {
        try {
            return ml::MLModel::load(url, configuration);
        } catch (const std::exception& e) {
            throw OrbenneError::corruptedModel(fileName, e.what());
        }
    }();
    logger_.info("Loaded " + fileName);
    return model;
}

void OrbenneModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
    std::shared_ptr<SharedFirstLoad<Loaded>> slot;
    {
        std::lock_guard lock(mutex_);
        slot = models_;
    }
    // Concurrent first calls wait for the one load running.
    slot->get([&] {
        const fs::path repoDir = OrbenneResourceDownloader::ensureModels(directory_, variant_, progressHandler);
        {
            // Locking here is possible only because the slot was fetched in a block that released
            // mutex_; a std::mutex cannot be taken twice by one thread.
            std::lock_guard lock(mutex_);
            repoDirectory_ = repoDir;
        }
        logger_.info("Loading Orbenne CoreML models (" + variant_ + "/) from " + repoDir.string() + "\u2026");
        const auto start = std::chrono::steady_clock::now();
        // An override wins over the variant's own choice, here and in vocoder().
        const ml::MLComputeUnits units =
            computeUnitsOverride_.value_or(variant_ == ModelNames::Orbenne::aneVariant ? ml::MLComputeUnits::cpuAndNeuralEngine
                                                                                    : ml::MLComputeUnits::cpuAndGPU);
        // The slot receives all three or nothing: if one fails to load, the exception leaves
        // before Loaded exists.
        auto loaded = std::make_shared<const Loaded>(Loaded{
            loadModel(repoDir, ModelNames::Orbenne::textEncoderFile(variant_), units),
            loadModel(repoDir, ModelNames::Orbenne::fmDecoderFile(variant_), units),
            std::make_shared<const OrbenneTokenizer>(repoDir / std::string(ModelNames::Orbenne::tokensFile)),
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
        logger_.info(std::string("Orbenne models loaded in ") + elapsed + "s");
        return loaded;
    });
}

std::shared_ptr<const OrbenneModelStore::Loaded> OrbenneModelStore::loaded() const {
    std::shared_ptr<SharedFirstLoad<Loaded>> slot;
    {
        std::lock_guard lock(mutex_);
        slot = models_;
    }
    auto current = slot->current();
    if (!current) throw OrbenneError::notInitialized();
    return current;
}

ml::MLModel OrbenneModelStore::textEncoder() const { return loaded()->textEncoder; }
ml::MLModel OrbenneModelStore::fmDecoder() const { return loaded()->fmDecoder; }
std::shared_ptr<const OrbenneTokenizer> OrbenneModelStore::tokenizer() const { return loaded()->tokenizer; }

ml::MLModel OrbenneModelStore::vocoder(int bucket) {
    std::shared_ptr<VocoderLoad> slot;
    fs::path repoDir;
    {
        std::lock_guard lock(mutex_);
        if (!repoDirectory_) throw OrbenneError::notInitialized();
        repoDir = *repoDirectory_;
        // Each bucket has its own slot, so callers of one bucket share a load while another bucket
        // can load alongside. The slot is copied because unload() may clear the map during the
        // load.
        auto& entry = vocoders_[bucket];
        if (!entry) entry = std::make_shared<VocoderLoad>();
        slot = entry;
    }
    return *slot->get([&] {
        // Any bucket other than 282 gets the 555 file. Without an override the vocoder runs on CPU
        // and GPU, for the ane variant as well.
        const std::string file(bucket == 282 ? ModelNames::Orbenne::vocoder282File : ModelNames::Orbenne::vocoder555File);
        return std::make_shared<const ml::MLModel>(
            loadModel(repoDir, file, computeUnitsOverride_.value_or(ml::MLComputeUnits::cpuAndGPU)));
    });
}

// Afterwards the accessors that go through loaded() throw notInitialized until the next
// loadIfNeeded(). The recorded directory stays, so vocoder() can still load a bucket again.
void OrbenneModelStore::unload() {
    std::lock_guard lock(mutex_);
    models_ = std::make_shared<SharedFirstLoad<Loaded>>();
    vocoders_.clear();
}

}  // namespace nimbrel

/*
 * Brings one variant's models and vocabulary from disk into memory, fetching the repository first
 * when required files are missing. loadIfNeeded does the slow work in a local Loaded outside the
 * mutex and publishes the result under it. Overlapping callers wait on the shared future held in
 * loading_, and the generation counter tells a finishing load whether unload ran meanwhile. The
 * accessors copy the published state under the same mutex and throw NotInitialized when what they
 * need is absent.
 */
#include "nimbrel/TTS/Morvique/Assets/MorviqueModelStore.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

#include <exception>
#include <string>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// The name of an accepted unit setting; refused settings throw.
std::string_view acceptedUnitsName(ml::MLComputeUnits units) {
    // Each named setting returns or throws inside the switch, so the throw after it is reached
    // just by a value outside the enumeration.
    switch (units) {
        case ml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case ml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
        case ml::MLComputeUnits::cpuAndGPU:
            throw MorviqueError(MorviqueError::UnsupportedComputeUnits{"cpuAndGPU"});
        case ml::MLComputeUnits::all: throw MorviqueError(MorviqueError::UnsupportedComputeUnits{"all"});
    }
    throw MorviqueError(MorviqueError::UnsupportedComputeUnits{"unknown"});
}

}  // namespace

MorviqueModelStore::MorviqueModelStore(MorviqueVariant variant, std::optional<fs::path> directory,
                                       ml::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

void MorviqueModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (textModel_ && acousticModel_ && vocab_) return;
    if (loading_.valid()) {
        // The future is copied because the loading thread resets loading_ when it finishes. The
        // mutex must be released before waiting, since that thread needs it to publish its result.
        auto waiting = loading_;
        lock.unlock();
        waiting.get();  // the shared load's error, if any
        return;
    }
    // The future is stored before the mutex is released, so a second caller finds it valid and
    // waits. The generation is read under the same lock, which ties this load to the state it
    // started from.
    std::promise<void> done;
    loading_ = done.get_future().share();
    const std::uint64_t generation = generation_;
    lock.unlock();

    // Declared outside the try so that what load filled in before throwing survives. If the
    // acoustic model fails after the text model loaded, the text model is still published,
    // hasModels stays false on a fresh store, and the next call loads all three again.
    Loaded loaded;
    std::exception_ptr failure;
    try {
        load(loaded);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    // What loaded before a failure is kept, unless an unload came in between.
    if (generation == generation_) {
        if (loaded.text) textModel_ = std::move(loaded.text);
        if (loaded.acoustic) acousticModel_ = std::move(loaded.acoustic);
        if (loaded.vocab) vocab_ = std::move(loaded.vocab);
    }
    // Cleared before the promise is fulfilled, so a caller arriving after a failure starts a new
    // load instead of receiving the old error. Waiting threads hold their own copies of the future
    // and are not affected.
    loading_ = {};
    lock.unlock();
    // The waiters and this caller get the same exception. State is published before either outcome
    // is signalled, so a woken waiter does not run ahead of it.
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value();
}

// The compute units are checked first, so a refused setting throws before a folder is created or a
// download starts. The members are filled one by one, which lets loadIfNeeded keep a partial
// result.
void MorviqueModelStore::load(Loaded& into) const {
    const std::string_view unitsName = acceptedUnitsName(computeUnits_);
    const fs::path repoDir = ensureModels();
    into.text = loadModel(repoDir, ModelNames::Morvique::textFile);
    into.acoustic = loadModel(repoDir, ModelNames::Morvique::acousticFile);
    // A vocabulary that exists but cannot be read is also reported as ModelFileNotFound, with the
    // cause appended to the file name.
    try {
        into.vocab = KokoroAneVocab::load(repoDir / ModelNames::Morvique::vocabFile);
    } catch (const std::exception& error) {
        throw MorviqueError(MorviqueError::ModelFileNotFound{std::string(ModelNames::Morvique::vocabFile) + ": " + error.what()});
    }
    logger_.info("Morvique " + std::string(toRaw(variant_)) + " loaded from " + repoDir.string() + " (" +
                 std::string(unitsName) + ")");
}

fs::path MorviqueModelStore::ensureModels() const {
    // The download is given the base folder, while the check and the returned path use the
    // repository's own folder beneath it.
    const fs::path base = directory_ ? *directory_ : defaultCacheRoot();
    const Repo repository = repo(variant_);
    const fs::path repoDir = base / RepoInfo::folderName(repository);
    if (ModelCache::incompleteFiles(repoDir, ModelNames::Morvique::requiredModels()).empty()) return repoDir;

    logger_.info("Downloading Morvique " + std::string(toRaw(variant_)) + " CoreML models from the model hub\u2026");
    try {
        ModelHub::download(repository, base, std::nullopt, {}, DownloadConfig::defaultConfig(), {});
    } catch (const std::exception& error) {
        // Just the message text of the download error is carried on; its type is lost here.
        throw MorviqueError(MorviqueError::DownloadFailed{error.what()});
    }
    return repoDir;
}

// Called outside the try in ensureModels, so a folder that cannot be created surfaces as the file
// system's own error and not as DownloadFailed. Folders that already exist are left as they are.
fs::path MorviqueModelStore::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

ml::MLModel MorviqueModelStore::loadModel(const fs::path& repoDir, std::string_view fileName) const {
    const fs::path location = repoDir / fileName;
    std::error_code ec;
    // The error_code overload does not throw: a path whose status cannot be read counts as absent.
    // Testing first keeps a missing file apart from one that fails to load, which becomes
    // CorruptedModel below.
    if (!fs::exists(location, ec)) throw MorviqueError(MorviqueError::ModelFileNotFound{std::string(fileName)});
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return ml::MLModel::load(location, configuration);
    } catch (const std::exception& error) {
        throw MorviqueError(MorviqueError::CorruptedModel{std::string(fileName), error.what()});
    }
}

// Both models are copied out under one lock, so the pair comes from the same state, and a later
// unload resets the store's members but not the caller's copies.
MorviqueModelStore::Models MorviqueModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_) throw MorviqueError(MorviqueError::NotInitialized{});
    return Models{*textModel_, *acousticModel_};
}

KokoroAneVocab MorviqueModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw MorviqueError(MorviqueError::NotInitialized{});
    return *vocab_;
}

// The vocabulary is not considered: after a load that failed on the vocabulary alone, this is true
// while hasVocabulary is false.
bool MorviqueModelStore::hasModels() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

bool MorviqueModelStore::hasVocabulary() const {
    std::lock_guard lock(mutex_);
    return vocab_.has_value();
}

void MorviqueModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
    // A load that began at generation 0 finds 1 here when it finishes, so it discards its results.
    // loading_ is left alone, and its waiters are still released by that load.
    ++generation_;
}

}  // namespace nimbrel

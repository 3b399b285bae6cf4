#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

KokoroAneError notLoaded(std::string name) { return KokoroAneError(KokoroAneError::ModelNotLoaded{std::move(name)}); }

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

KokoroAneModelStore::Backend KokoroAneModelStore::defaultBackend() {
    Backend backend;
    backend.ensureModels = [](KokoroAneVariant variant, const std::optional<fs::path>& directory) {
        return KokoroAneResourceDownloader::ensureModels(variant, directory);
    };
    backend.ensureVoicePack = [](const std::string& voice, const fs::path& repoDirectory, KokoroAneVariant variant) {
        return KokoroAneResourceDownloader::ensureVoicePack(voice, repoDirectory, variant);
    };
    backend.loadModel = [](const fs::path& file, const ml::MLModelConfiguration& configuration) {
        return ml::MLModel::load(file, configuration);
    };
    backend.repositoryDirectory = [](KokoroAneVariant variant, const std::optional<fs::path>& directory) {
        return KokoroAneResourceDownloader::repositoryDirectory(variant, directory);
    };
    backend.now = [] { return std::chrono::steady_clock::now(); };
    return backend;
}

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, Backend backend)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant), backend_(std::move(backend)) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoadedLocked() const {
    return models_.size() == allKokoroAneStages.size() && vocab_.has_value();
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

void KokoroAneModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (isLoadedLocked()) return;
    if (loading_.valid()) {
        auto waiting = loading_;
        lock.unlock();
        waiting.get();  // the shared load's outcome
        return;
    }
    std::promise<void> done;
    loading_ = done.get_future().share();
    const std::uint64_t generation = generation_;
    lock.unlock();

    std::exception_ptr failure;
    try {
        Loaded loaded = load();
        lock.lock();
        if (generation != generation_) {
            // A cleanup came in while loading: keep nothing.
            lock.unlock();
            throw orvanta::platform::CancellationError();
        }
        models_ = std::move(loaded.models);
        vocab_ = std::move(loaded.vocab);
        repoDirectory_ = loaded.repoDirectory;
        voicePacks_.insert_or_assign(std::string(defaultVoice(variant_)), std::move(*loaded.defaultVoicePack));
        lock.unlock();
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    loading_ = {};
    lock.unlock();
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value();
}

KokoroAneModelStore::Loaded KokoroAneModelStore::load() const {
    Loaded loaded;
    const fs::path folder = backend_.ensureModels(variant_, directory_);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    for (const KokoroAneStage stage : allKokoroAneStages) {
        const std::string name(bundleName(stage));
        const fs::path file = folder / name;
        std::error_code ec;
        if (!fs::exists(file, ec)) throw notLoaded(name);
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.units(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto loadStart = std::chrono::steady_clock::now();
        loaded.models.emplace(stage, backend_.loadModel(file, configuration));
        logger_.info("  loaded " + name + " in " + formatted("%.0f", millisecondsSince(loadStart)) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " + formatted("%.2f", millisecondsSince(start) / 1000.0) + "s");
    loaded.vocab = KokoroAneVocab::load(folder / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(loaded.vocab->map.size()) + " entries)");
    // The default voice comes before the commit: a store whose voice cannot be
    // had is not marked loaded.
    const std::string voice(defaultVoice(variant_));
    loaded.defaultVoicePack = KokoroAneVoicePack::load(backend_.ensureVoicePack(voice, folder, variant_));
    logger_.info("Loaded voice pack '" + voice + "'");
    loaded.repoDirectory = folder;
    return loaded;
}

ml::MLModel KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(stage);
    if (it == models_.end()) throw notLoaded(std::string(bundleName(stage)));
    return it->second;
}

std::optional<ml::MLModel> KokoroAneModelStore::modelIfLoaded(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(stage);
    if (it == models_.end()) return std::nullopt;
    return it->second;
}

KokoroAneVocab KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw notLoaded("vocab.json");
    return *vocab_;
}

std::optional<KokoroAneVocab> KokoroAneModelStore::vocabularyIfLoaded() const {
    std::lock_guard lock(mutex_);
    return vocab_;
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

KokoroAneVoicePack KokoroAneModelStore::voicePack(const std::string& voice) {
    std::unique_lock lock(mutex_);
    if (const auto it = voicePacks_.find(voice); it != voicePacks_.end()) return it->second;
    if (!repoDirectory_) throw notLoaded("voice pack (repo not initialized)");
    const fs::path repo = *repoDirectory_;
    const std::uint64_t generation = generation_;
    lock.unlock();

    const fs::path file = backend_.ensureVoicePack(voice, repo, variant_);
    KokoroAneVoicePack pack = KokoroAneVoicePack::load(file);

    lock.lock();
    if (generation == generation_) voicePacks_.insert_or_assign(voice, pack);
    lock.unlock();
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    ++generation_;
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

}  // namespace nimbrel

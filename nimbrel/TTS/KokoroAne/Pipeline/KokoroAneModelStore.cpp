/*
 * Holds what synthesis needs for one variant: stage models or the version 3 pipeline, the
 * vocabulary, voice packs and language front ends. Loading gathers everything into a local bundle
 * without holding the state mutex, then commits it under the lock, so a failed load leaves the
 * earlier state untouched. A generation counter, raised by cleanup, tells slow work that its
 * result is out of date and must not be stored. Accessors copy values or shared pointers out under
 * the lock, and those for models, vocabulary and uncached voices need a finished load first.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

KokoroAneError notLoaded(std::string name) { return KokoroAneError(KokoroAneError::ModelNotLoaded{std::move(name)}); }

// The format must take exactly one double. Output longer than 63 characters is cut off rather than
// overrunning the buffer.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Wires the store's fetching, loading and clock calls to the real implementations. Code that goes
// through the backend can be run against other callables by passing a different one to the
// constructor.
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
    backend.ensureV3Assets = [](KokoroAneVariant variant, const std::optional<fs::path>& directory) {
        return KokoroAneV3Assets::ensure(variant, directory);
    };
    backend.ensureV3Voice = [](const std::string& voice, KokoroAneVariant variant, const fs::path& root) {
        return KokoroAneV3Assets::ensureVoice(voice, variant, root);
    };
    backend.openV3Pipeline = [](const fs::path& root) {
        return std::make_shared<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
    };
    return backend;
}

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, KokoroAneVersion version, Backend backend)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      version_(version),
      backend_(std::move(backend)) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

// The caller must hold the state mutex, which is not taken here. Version 3 never fills the stage
// map, so it is judged by its pipeline; otherwise each stage has to have its model. Both also need
// the vocabulary.
bool KokoroAneModelStore::isLoadedLocked() const {
    if (version_ == KokoroAneVersion::v3) return v3Pipeline_ && vocab_.has_value();
    return models_.size() == allKokoroAneStages.size() && vocab_.has_value();
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

// Concurrent callers share one load: the first does the work on its own thread, later ones wait on
// its future and get the same outcome, including its exception. A failed load is not remembered,
// so the next call starts again.
void KokoroAneModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (isLoadedLocked()) return;
    if (loading_.valid()) {
        // A copy of the shared future keeps the outcome reachable after the loading thread resets
        // the member. The lock must go before the wait, or the loading thread could never commit.
        auto waiting = loading_;
        lock.unlock();
        waiting.get();  // the shared load's outcome
        return;
    }
    std::promise<void> done;
    loading_ = done.get_future().share();
    // If loading starts at generation 4 and a cleanup raises it to 5, the check before the commit
    // sees the difference and throws the bundle away.
    const std::uint64_t generation = generation_;
    lock.unlock();

    std::exception_ptr failure;
    try {
        Loaded loaded = version_ == KokoroAneVersion::v3 ? loadV3() : load();
        lock.lock();
        if (generation != generation_) {
            // A cleanup came in while loading: keep nothing.
            lock.unlock();
            // The lock is released first because the code after the catch locks again, and locking
            // a unique_lock that already owns its mutex throws. Waiting callers receive this
            // cancellation too.
            throw orvanta::platform::CancellationError();
        }
        models_ = std::move(loaded.models);
        v3Pipeline_ = std::move(loaded.v3Pipeline);
        vocab_ = std::move(loaded.vocab);
        repoDirectory_ = loaded.repoDirectory;
        voicePacks_.insert_or_assign(std::string(defaultVoice(variant_)), std::move(*loaded.defaultVoicePack));
        lock.unlock();
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    // Cleared before the promise is fulfilled, so a waiter that wakes and calls again sees either
    // the loaded state or a free slot, not the finished load.
    loading_ = {};
    lock.unlock();
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value();
}

// Writes only to the returned bundle, never to the store, which is why it can run without the
// state mutex and be abandoned halfway.
KokoroAneModelStore::Loaded KokoroAneModelStore::load() const {
    Loaded loaded;
    const fs::path folder = backend_.ensureModels(variant_, directory_);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    for (const KokoroAneStage stage : allKokoroAneStages) {
        const std::string name(bundleName(stage));
        const fs::path file = folder / name;
        std::error_code ec;
        // The overload taking an error code does not throw, so a path that cannot be examined is
        // reported as a model that is not loaded.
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

KokoroAneModelStore::Loaded KokoroAneModelStore::loadV3() const {
    // The model layer runs version 3 on every system this builds for, so
    // there is no system-version gate here.
    KokoroAneV3Assets::validateVariant(variant_);
    // Two routings pass: the default for the running system, which is the CPU tail above major
    // version 26, and the GPU tail. The setting is only checked here and is not handed to the
    // pipeline.
    if (computeUnits_ != KokoroAneComputeUnits::defaultUnits() && computeUnits_ != KokoroAneComputeUnits::aneTailGpu())
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units"});
    Loaded loaded;
    const fs::path root = backend_.ensureV3Assets(variant_, directory_);
    loaded.vocab = KokoroAneVocab::load(root / "vocab.json");
    loaded.defaultVoicePack =
        KokoroAneVoicePack::load(backend_.ensureV3Voice(std::string(defaultVoice(variant_)), variant_, root));
    loaded.v3Pipeline = backend_.openV3Pipeline(root);
    loaded.repoDirectory = root;
    return loaded;
}

// Maps the pipeline's per-model milliseconds onto the stage fields. Models split into several
// parts are summed by prefix, the others are looked up by exact name, and a missing name counts as
// 0. With Albert_a at 4, Albert_b at 6 and PostAlbert at 1, albert becomes 10 and postAlbert 1,
// since PostAlbert does not start with the Albert prefix.
KokoroAneStageTimings KokoroAneModelStore::v3Timings(const std::map<std::string, double>& byModel) {
    KokoroAneStageTimings t;
    const auto at = [&](const std::string& key) {
        const auto it = byModel.find(key);
        return it == byModel.end() ? 0.0 : it->second;
    };
    for (const auto& [key, ms] : byModel) {
        if (key == "Albert" || key.starts_with("Albert_")) t.albert += ms;
        if (key.starts_with("Decoder_")) t.decoder += ms;
    }
    t.postAlbert = at("PostAlbert");
    t.alignment = at("Alignment");
    t.prosody = at("Prosody");
    t.noise = at("Noise");
    t.vocoder = at("Vocoder");
    t.tail = at("Tail");
    t.nativeSource = at("NativeSource");
    t.generator = at("SourceGenerator");
    return t;
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed,
                                                           std::stop_token stop) {
    // The copied pointer keeps the pipeline alive if a cleanup runs during synthesis, and the lock
    // is not held while the models run.
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw notLoaded("ANE-v3");
    // A voice-pack row's order: timbre, then prosody.
    std::vector<float> style(styleTimbre);
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto run = pipeline->synthesize(inputIds, style, speed, std::move(stop));
    KokoroAneSynthesisResult result;
    result.samples = std::move(run.samples);
    result.sampleRate = KokoroAneConstants::sampleRate;
    // Read from the ids as passed in, so this is the number of input tokens and not of output
    // frames.
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.inputIds = inputIds;
    result.predictedDurations = std::move(run.predictedDurations);
    result.timings = v3Timings(run.timings);
    result.usedFastVocoder = run.usedFastVocoder;
    return result;
}

ml::MLModel KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(stage);
    if (it == models_.end()) throw notLoaded(std::string(bundleName(stage)));
    return it->second;
}

// Same lookup as above, but a stage that is not loaded gives an empty result instead of an
// exception. In version 3 the map stays empty, so this is the answer for any stage.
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

// Cached packs are returned even while a fetch for another voice is running. There is no build
// mutex here: two callers asking for the same new voice may both fetch it, and the later one
// replaces the equal entry.
KokoroAneVoicePack KokoroAneModelStore::voicePack(const std::string& voice) {
    std::unique_lock lock(mutex_);
    if (const auto it = voicePacks_.find(voice); it != voicePacks_.end()) return it->second;
    if (!repoDirectory_) throw notLoaded("voice pack (repo not initialized)");
    const fs::path repo = *repoDirectory_;
    const std::uint64_t generation = generation_;
    lock.unlock();

    // The repository folder means something different per version: the version 3 asset root or the
    // staged models' folder. Each must go to its own fetch function.
    const fs::path file = version_ == KokoroAneVersion::v3 ? backend_.ensureV3Voice(voice, variant_, repo)
                                                            : backend_.ensureVoicePack(voice, repo, variant_);
    KokoroAneVoicePack pack = KokoroAneVoicePack::load(file);

    lock.lock();
    // A pack fetched across a cleanup goes to the caller but stays out of the cache, which may by
    // then belong to a newly loaded folder.
    if (generation == generation_) voicePacks_.insert_or_assign(voice, pack);
    lock.unlock();
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

// Drops what was loaded and makes work still in flight discard its result. It does not stop or
// wait for that work, and objects already handed out live on with their holders. The variant,
// routing and custom Mandarin lexicon remain, so the store can be loaded again.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    // Raised under the same lock that guards the commits, so a commit happens either before the
    // clearing below and is wiped by it, or after it and sees the new number.
    ++generation_;
    models_.clear();
    v3Pipeline_.reset();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    // Forgetting the waiting time lets the next Spanish request try the download at once.
    spanishLexiconRetryAfter_.reset();
}

}  // namespace nimbrel

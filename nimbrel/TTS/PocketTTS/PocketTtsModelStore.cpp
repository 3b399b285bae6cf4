/*
 * Loads the models and constants of one PocketTTS language pack, fetches voices and the cloning
 * encoder on demand, and hands out copies of them to any thread. loadIfNeeded builds a complete
 * Loaded value with the mutex released and stores it in one step; the accessors and voiceData read
 * from it and fail or return nothing before that. Cloning runs on a separate path:
 * loadMimiEncoderIfNeeded must succeed first, then cloneVoice pairs the encoder with a projection
 * where one applies. The three slow loads (pack, voice, encoder) each publish a shared future
 * under the mutex, so concurrent callers wait for one load instead of repeating it.
 */
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace names = ModelNames::PocketTTS;

namespace {

// Exact length required of each of the two projection files: 32768 floats of 4 bytes make 131072
// bytes, and a file of another size is ignored.
constexpr std::size_t projectionFloatCount = 32768;

using Clock = std::chrono::steady_clock;

std::string elapsedSince(Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", seconds);
    return text;
}

// Decides what a missing speaker projection means when cloning with the shared encoder: a 24-layer
// pack goes on with a warning, a smaller non-English pack is refused in cloningInputs.
bool isTwentyFourLayerPack(PocketTtsLanguage language) { return transformerLayers(language) == 24; }

// The folder two levels above the pack folder ("<repo>/v2.1/<language>").
fs::path repositoryFolderOf(fs::path languageRoot) {
    // A trailing separator leaves an empty last component that would use up one of the two steps:
    // "repo/v2.1/german/" must first become "repo/v2.1/german" to end at "repo" and not at
    // "repo/v2.1".
    if (languageRoot.filename().empty()) languageRoot = languageRoot.parent_path();
    return languageRoot.parent_path().parent_path();
}

// A function name selects one entry point of a model that has several; only loadStatePipeline
// passes one, and the other loads leave it unset.
ml::MLModelConfiguration configurationWith(ml::MLComputeUnits units,
                                           std::optional<std::string> functionName = std::nullopt) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(functionName);
    return configuration;
}

// Waits for a load shared with the caller that started it.
template <class T>
T awaitShared(std::shared_future<T> future, std::unique_lock<std::mutex>& lock) {
    // The future was copied into the parameter while the lock was still held, so the loader may
    // clear its own copy in State meanwhile. The lock has to go before the wait, because the
    // loader needs it to store its result. get() rethrows the loader's exception in each waiter.
    lock.unlock();
    return future.get();
}

}  // namespace

// What one successful load produced. Which fields are set depends on the placement: the aneState
// pipeline fills stateModels and leaves the conditioning, flowlm and flow decoder models and both
// layer key sets empty, while the other placements do the reverse. The Mimi decoder, its keys and
// the constants are set in both cases.
struct PocketTtsModelStore::Loaded {
    fs::path languageRoot;
    // The conditioning model serves both the one-token and the windowed calls.
    std::optional<MLModel> condModel;
    std::optional<MLModel> flowlmStepModel;
    std::optional<MLModel> flowDecoderModel;
    std::optional<MLModel> mimiDecoderModel;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
    // Shared and const, so constantsBundle() can hand it out without copying, and a holder keeps
    // it alive independently of the store.
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
};

// All the mutable state of the store. Apart from the logger, each field is read and written under
// the mutex; downloads, model loads, file reads and waits on a future happen with it released.
struct PocketTtsModelStore::State {
    const AppLogger logger{"com.nimbrel.tts", "PocketTtsModelStore"};

    mutable std::mutex mutex;
    // Set only once a whole load succeeded; never replaced afterwards.
    std::optional<Loaded> loaded;
    // Valid only while a pack load is running, which is how a second caller recognises one;
    // cleared on success and on failure.
    std::shared_future<void> loading;

    // Shared so a hit copies the voice (megabytes with a snapshot) outside the lock.
    std::map<std::string, std::shared_ptr<const PocketTtsVoiceData>> voiceCache;
    // An entry exists only while that voice is being fetched; afterwards the voice is in
    // voiceCache or, on failure, in neither map.
    std::map<std::string, std::shared_future<PocketTtsVoiceData>> voiceLoads;

    // Independent of loaded: the encoder can be fetched and used before any pack has been loaded.
    std::optional<MLModel> mimiEncoder;
    // Set together with mimiEncoder. True means the encoder came with the language pack and its
    // output is used without a projection.
    bool mimiEncoderIsPackLocal = false;
    std::shared_future<void> encoderLoading;

    // Kept only once both files were read, so while one is missing each clone with the shared
    // encoder looks for them again.
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection;
};

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      state_(std::make_unique<State>()) {}

// Defined here because State is complete only in this file, and destroying the unique_ptr needs
// the complete type.
PocketTtsModelStore::~PocketTtsModelStore() = default;

// MARK: - Loading the pack

void PocketTtsModelStore::loadIfNeeded() {
    // The checks and the publishing of the future happen under one hold of the lock, so two
    // callers can't both find nothing in progress and start a load each.
    std::unique_lock lock(state_->mutex);
    if (state_->loaded) return;
    if (state_->loading.valid()) return awaitShared(state_->loading, lock);
    std::promise<void> done;
    state_->loading = done.get_future().share();
    lock.unlock();

    try {
        // The slow part, run unlocked: ensureModels yields the pack folder and loadPack turns it
        // into a local value, so accessors see either nothing or the whole pack.
        Loaded loaded = loadPack(PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_));
        lock.lock();
        // Storing the result and clearing the future under the same lock leaves no moment at which
        // another caller sees neither and loads again. The waiters are released only afterwards,
        // so they find the pack in place.
        state_->loaded = std::move(loaded);
        state_->loading = {};
        lock.unlock();
        done.set_value();
    } catch (...) {
        // Nothing of a failed load is kept, so the next call loads again.
        if (!lock.owns_lock()) lock.lock();
        // Cleared before the exception reaches the waiters, so one that catches it and retries
        // starts a new load instead of joining the failed one. The ownership test above is needed
        // because the failure may come before or after the try block took the lock again.
        state_->loading = {};
        lock.unlock();
        done.set_exception(std::current_exception());
        throw;
    }
}

// Writes only to its local result and uses nothing of State but the logger, which is why it can
// run without the mutex. An exception from either pipeline discards the models loaded so far.
PocketTtsModelStore::Loaded PocketTtsModelStore::loadPack(const fs::path& languageRoot) const {
    Loaded loaded;
    loaded.languageRoot = languageRoot;
    state_->logger.info("Loading PocketTTS CoreML models (language=" + std::string(toRaw(language_)) +
                        ", precision=" + std::string(toRaw(precision_)) + ")...");
    if (placement_ == PocketTtsModelPlacement::aneState)
        loadStatePipeline(languageRoot, loaded);
    else
        loadStandard(languageRoot, loaded);
    return loaded;
}

// Fills the result for the placements other than aneState: four separate models, then the key
// tables naming their inputs and outputs, then the constants. The key steps dereference the
// models, so they have to follow the loads.
void PocketTtsModelStore::loadStandard(const fs::path& languageRoot, Loaded& into) const {
    const PocketTtsComputeUnits::Resolved units = computeUnits_.resolved(placement_);
    const bool gpu = placement_ == PocketTtsModelPlacement::gpu;
    const std::string_view condFile = gpu ? names::condPrefillFile : names::condPrefillAneFile;
    // Within this method precision matters only here, for the GPU flowlm file; the other placement
    // has a single flowlm file.
    const std::string_view flowlmFile = gpu ? names::flowlmStepFileFor(precision_) : names::flowlmStepAneFile;

    const auto start = Clock::now();
    const auto load = [&](std::string_view file, ml::MLComputeUnits computeUnits) {
        MLModel model = MLModel::load(languageRoot / file, configurationWith(computeUnits));
        state_->logger.info("Loaded " + std::string(file) + " (computeUnits=" + pocketTtsLabel(computeUnits) + ")");
        return model;
    };
    into.condModel = load(condFile, units.conditioner);
    into.flowlmStepModel = load(flowlmFile, units.flowLM);
    into.flowDecoderModel = load(names::flowDecoderFusedFile, units.flowDecoder);
    into.mimiDecoderModel = load(names::mimiDecoderFile, units.mimiDecoder);

    const int layers = transformerLayers(language_);
    using Kind = PocketTtsLayerKeys::ModelKind;
    // The GPU files have their keys discovered from the loaded model, checked against the pack's
    // layer count; the ANE files use a fixed key scheme derived from layer count and model kind
    // alone.
    if (gpu) {
        into.condLayerKeys = PocketTtsLayerKeys::discover(*into.condModel, Kind::conditioner, layers, names::condPrefill);
        into.flowlmLayerKeys = PocketTtsLayerKeys::discover(*into.flowlmStepModel, Kind::flowLM, layers, names::flowlmStep);
    } else {
        into.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
        into.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    }
    into.mimiDecoderKeys = PocketTtsMimiKeys::discover(*into.mimiDecoderModel);
    state_->logger.info("All PocketTTS models loaded in " + elapsedSince(start));

    into.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    state_->logger.info("PocketTTS constants loaded");
}

// The model layer has no operating-system gate: a model folder without the
// state buffers or the two functions fails to load with the layer's error.
void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot, Loaded& into) const {
    const auto start = Clock::now();
    // This pipeline reads the caller's overrides directly instead of going through resolved(). The
    // flowLM override governs both state functions; the conditioner and flow decoder overrides
    // have no effect here.
    const ml::MLComputeUnits stateUnits = computeUnits_.flowLM.value_or(ml::MLComputeUnits::cpuAndNeuralEngine);
    const fs::path stateModel = languageRoot / names::pocketStateFile;
    // The same model folder is loaded twice, once per function, with the same compute units,
    // giving two model objects. Their order in the PocketTtsStateModels initialiser below matters:
    // prefill first, then generate.
    MLModel prefill = MLModel::load(stateModel, configurationWith(stateUnits, std::string(names::StateFunction::prefill)));
    MLModel generate = MLModel::load(stateModel, configurationWith(stateUnits, std::string(names::StateFunction::generate)));
    into.stateModels = PocketTtsStateModels{std::move(prefill), std::move(generate)};
    state_->logger.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
                        pocketTtsLabel(stateUnits) + ")");

    // The Mimi decoder has its own default, the CPU, so overriding the flowLM units doesn't move
    // it.
    const ml::MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(ml::MLComputeUnits::cpuOnly);
    into.mimiDecoderModel = MLModel::load(languageRoot / names::mimiDecoderFile, configurationWith(mimiUnits));
    into.mimiDecoderKeys = PocketTtsMimiKeys::discover(*into.mimiDecoderModel);
    state_->logger.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    state_->logger.info("PocketTTS state-pipeline models loaded in " + elapsedSince(start));

    into.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    state_->logger.info("PocketTTS constants loaded");
}

// MARK: - Accessors

namespace {

// Returns a copy, so the caller's value stays usable after the accessor has released the mutex.
// The error covers two cases alike: no pack loaded yet, or a pack loaded with a placement that has
// no such model.
template <class T>
T required(const std::optional<T>& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

}  // namespace

// Returns the same model as condPrefill(); only the error text differs.
PocketTtsModelStore::MLModel PocketTtsModelStore::condStep() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->loaded ? state_->loaded->condModel : std::nullopt, "PocketTTS cond_step model not loaded");
}

PocketTtsModelStore::MLModel PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->loaded ? state_->loaded->condModel : std::nullopt, "PocketTTS cond_prefill model not loaded");
}

// False before a load, and also after a successful aneState load, which sets no conditioning
// model.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded && state_->loaded->condModel;
}

// Under aneState this and flowDecoder() throw even after a successful load; callers use
// stateModelsStore() there.
PocketTtsModelStore::MLModel PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->loaded ? state_->loaded->flowlmStepModel : std::nullopt,
                    "PocketTTS flowlm_step model not loaded");
}

PocketTtsModelStore::MLModel PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->loaded ? state_->loaded->flowDecoderModel : std::nullopt,
                    "PocketTTS flow_decoder model not loaded");
}

PocketTtsModelStore::MLModel PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->loaded ? state_->loaded->mimiDecoderModel : std::nullopt,
                    "PocketTTS mimi_decoder model not loaded");
}

// Copies the whole bundle, though outside the lock; constantsBundle() shares it instead and
// returns null where this throws.
PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
    const auto bundle = constantsBundle();
    if (!bundle) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return *bundle;
}

fs::path PocketTtsModelStore::repoDir() const {
    return required(languageRootDirectory(), "PocketTTS repository not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constantsBundle() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->constants : nullptr;
}

// Empty before a load and for each placement but aneState, so a value here also tells the caller
// which pipeline was loaded.
std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModelsStore() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->stateModels : std::nullopt;
}

std::optional<PocketTtsModelStore::MLModel> PocketTtsModelStore::mimiDecoderModel() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->mimiDecoderModel : std::nullopt;
}

std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeysCache() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->mimiDecoderKeys : std::nullopt;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->condLayerKeys : std::nullopt;
}

// One model serves both kinds of conditioning call, so both use one set of keys.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const { return condLayerKeys(); }

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
    std::lock_guard lock(state_->mutex);
    return state_->loaded ? state_->loaded->flowlmLayerKeys : std::nullopt;
}

std::optional<fs::path> PocketTtsModelStore::languageRootDirectory() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->loaded) return std::nullopt;
    return state_->loaded->languageRoot;
}

// False also while no encoder is loaded, so the answer means something only after
// loadMimiEncoderIfNeeded() has succeeded.
bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard lock(state_->mutex);
    return state_->mimiEncoderIsPackLocal;
}

// MARK: - Voices

PocketTtsVoiceData PocketTtsModelStore::voiceData(std::string_view name) {
    // Looks in the cache, then among the running fetches, and only then starts a fetch. The map
    // key is an owned string because the view's text belongs to the caller.
    const std::string key(name);
    std::unique_lock lock(state_->mutex);
    if (const auto cached = state_->voiceCache.find(key); cached != state_->voiceCache.end()) {
        const std::shared_ptr<const PocketTtsVoiceData> voice = cached->second;
        lock.unlock();
        return *voice;
    }
    // A voice is resolved against the loaded pack's folder, so loadIfNeeded() has to succeed
    // first.
    if (!state_->loaded) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    if (const auto inFlight = state_->voiceLoads.find(key); inFlight != state_->voiceLoads.end())
        return awaitShared(inFlight->second, lock);
    const fs::path languageRoot = state_->loaded->languageRoot;
    std::promise<PocketTtsVoiceData> done;
    // Published before the lock is released, so a second request for the same name joins this
    // fetch; requests for other names run side by side.
    state_->voiceLoads.emplace(key, done.get_future().share());
    lock.unlock();

    try {
        PocketTtsVoiceData voice = PocketTtsResourceDownloader::ensureVoice(name, language_, languageRoot);
        lock.lock();
        // Caching the voice and dropping the in-flight entry under one lock means a later caller
        // finds one or the other. Nothing here evicts entries, so each distinct voice name fetched
        // stays in memory as long as the store.
        state_->voiceCache.emplace(key, std::make_shared<const PocketTtsVoiceData>(voice));
        state_->voiceLoads.erase(key);
        lock.unlock();
        done.set_value(voice);
        return voice;
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        // Failures aren't cached: the waiters get this exception, while a later request for the
        // same name fetches again.
        state_->voiceLoads.erase(key);
        lock.unlock();
        done.set_exception(std::current_exception());
        throw;
    }
}

// MARK: - Voice cloning

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    // Follows the same sequence as loadIfNeeded but with its own future, so a pack load and an
    // encoder load can overlap and neither needs the other.
    std::unique_lock lock(state_->mutex);
    if (state_->mimiEncoder) return;
    if (state_->encoderLoading.valid()) return awaitShared(state_->encoderLoading, lock);
    std::promise<void> done;
    state_->encoderLoading = done.get_future().share();
    lock.unlock();

    try {
        auto [encoder, packLocal] = fetchAndLoadEncoder();
        lock.lock();
        // The encoder and its origin are stored under one lock, since the flag decides how the
        // encoder's output is treated. Once set, neither is replaced.
        state_->mimiEncoder = std::move(encoder);
        state_->mimiEncoderIsPackLocal = packLocal;
        state_->encoderLoading = {};
        lock.unlock();
        done.set_value();
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        // Nothing of the failed attempt remains, so the next call fetches the encoder again.
        state_->encoderLoading = {};
        lock.unlock();
        done.set_exception(std::current_exception());
        throw;
    }
}

// Returns the encoder and whether it is pack-local. Both kinds use the same configuration, by
// default CPU and GPU.
std::pair<PocketTtsModelStore::MLModel, bool> PocketTtsModelStore::fetchAndLoadEncoder() const {
    const auto configuration =
        configurationWith(computeUnits_.mimiEncoder.value_or(ml::MLComputeUnits::cpuAndGPU));
    const std::string raw(toRaw(language_));
    // English goes straight to the shared encoder. For other languages an empty result from
    // ensurePackMimiEncoder falls through to the shared one, but an exception, including one from
    // loading the pack's model, ends the attempt.
    if (language_ != PocketTtsLanguage::english) {
        if (const auto packEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_)) {
            state_->logger.info("Loading pack-local Mimi encoder (" + raw + ")...");
            const auto start = Clock::now();
            MLModel encoder = MLModel::load(*packEncoder, configuration);
            state_->logger.info("Mimi encoder loaded in " + elapsedSince(start));
            return {std::move(encoder), true};
        }
    }
    const fs::path shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    state_->logger.info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    MLModel encoder = MLModel::load(shared, configuration);
    state_->logger.info("Mimi encoder loaded in " + elapsedSince(start));
    return {std::move(encoder), false};
}

PocketTtsModelStore::MLModel PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(state_->mutex);
    return required(state_->mimiEncoder, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Looks at the disk only, without fetching or loading. For a pack at "repo/v2.1/german" it checks
// that folder for the pack encoder, then "repo" for the shared one.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    const auto languageRoot = languageRootDirectory();
    if (!languageRoot) return false;
    // With an error code the lookups don't throw; a path that can't be examined counts as absent.
    std::error_code error;
    if (fs::exists(*languageRoot / names::mimiEncoderV3File, error)) return true;
    return fs::exists(repositoryFolderOf(*languageRoot) / names::mimiEncoderFile, error);
}

// Throws modelNotFound unless loadMimiEncoderIfNeeded() has succeeded before; this method doesn't
// load the encoder itself.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(audioFile, encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(samples, encoder, projection);
}

std::pair<PocketTtsModelStore::MLModel, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>
PocketTtsModelStore::cloningInputs() {
    // Takes the lock separately for the encoder and for its flag. The two still match, because
    // they are set together and not replaced later.
    MLModel encoder = mimiEncoder();
    // Pack-local vectors already fit the pack, so the projection files aren't even looked for.
    if (mimiEncoderIsPackLocal()) return {std::move(encoder), std::nullopt};
    auto projection = loadSpeakerProjection();
    // The shared encoder's vectors are unusable for a 6-layer non-English
    // pack unless they are re-projected: refuse rather than return a voice
    // that speaks garbage.
    if (!projection && language_ != PocketTtsLanguage::english && !isTwentyFourLayerPack(language_)) {
        const std::string raw(toRaw(language_));
        throw PocketTTSError::processingFailed(
            "PocketTTS live voice cloning for the " + raw +
            " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable. Retry once the "
            "encoder can be downloaded, or use the 24-layer variant (" + raw + "_24l).");
    }
    // The projection may still be empty here, for English or a 24-layer pack; the cloner then gets
    // the shared encoder with no projection.
    return {std::move(encoder), std::move(projection)};
}

namespace {

// The whole file as little-endian floats, or nothing when it cannot be read
// or is not exactly `expectedCount` floats long.
std::optional<std::vector<float>> loadFloatBin(const fs::path& file, std::size_t expectedCount, const AppLogger& logger) {
    std::optional<std::string> bytes;
    try {
        bytes = orvanta::platform::files::readFileIfExists(file);
    } catch (const orvanta::platform::files::FileError&) {
        return std::nullopt;  // unreadable counts as absent
    }
    if (!bytes) return std::nullopt;
    const std::size_t expectedBytes = expectedCount * sizeof(float);
    // The exact size check has to precede the copy: a shorter file would make memcpy read past its
    // end, and a longer one would be cut without notice.
    if (bytes->size() != expectedBytes) {
        logger.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes->size()) +
                       " bytes, expected " + std::to_string(expectedBytes) + "; ignoring.");
        return std::nullopt;
    }
    // Little-endian on disk, as the platform's floats.
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes->data(), expectedBytes);
    return values;
}

}  // namespace

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    fs::path languageRoot;
    {
        std::lock_guard lock(state_->mutex);
        // Returned as a copy, made while the lock is still held.
        if (state_->speakerProjection) return state_->speakerProjection;
        // Both file paths derive from the pack folder, so without a loaded pack there is nowhere
        // to look; this returns before the warnings below.
        if (!state_->loaded) return std::nullopt;
        languageRoot = state_->loaded->languageRoot;
    }
    // The two halves live in different places: the recovery matrix in the repository folder,
    // common to its languages, and the target weights in this pack's constants folder. Both are
    // read unlocked, and one alone is of no use.
    auto recoverPinv =
        loadFloatBin(repositoryFolderOf(languageRoot) / names::encoderRecoverPinvFile, projectionFloatCount, state_->logger);
    auto targetProj = loadFloatBin(languageRoot / names::constantsBinDir / names::speakerProjWeightFile,
                                   projectionFloatCount, state_->logger);
    if (recoverPinv && targetProj) {
        std::lock_guard lock(state_->mutex);
        // Two clones may have read the files at the same time; the first to arrive stores its
        // copy, and the other drops its own and returns the stored one.
        if (!state_->speakerProjection)
            state_->speakerProjection =
                PocketTtsVoiceCloner::SpeakerProjection{std::move(*recoverPinv), std::move(*targetProj)};
        return state_->speakerProjection;
    }

    // From here on the method only logs. English gets no warning, and the refusal for smaller
    // non-English packs is left to cloningInputs.
    const std::string raw(toRaw(language_));
    if (isTwentyFourLayerPack(language_)) {
        state_->logger.warning("PocketTTS speaker projection assets missing for " + raw +
                               " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in "
                               "constants_bin). Live voice cloning will not place the voice correctly until they are "
                               "available.");
    } else if (language_ != PocketTtsLanguage::english) {
        state_->logger.warning("PocketTTS live voice cloning for the " + raw +
                               " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable "
                               "\u2014 the shared-encoder fallback produces garbled/truncated output for this pack. Retry "
                               "once the encoder can be downloaded, or use the 24-layer variant (" +
                               raw + "_24l).");
    }
    return std::nullopt;
}

}  // namespace nimbrel

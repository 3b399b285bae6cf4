/*
 * Drives speech transcription from model selection to merged results. Construction finds or
 * downloads a model folder and may load it; the entry points for transcription, encoding, language
 * detection and scoring call loadModels themselves when the state is not loaded. Audio then runs
 * as one TranscribeTask, or is cut into pieces that run on worker threads and are merged
 * afterwards. Model state, timings, tokenizer, folder, variant, progress and audio input options
 * are shared between threads under mutex_, which is released before calling out to components or
 * callbacks. Loading must precede tokenizer setup, because the variant is derived from the loaded
 * models' dimensions.
 */
#include "tarrowind/Core/Pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/Hub/Progress.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/ModelUtilities.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "tarrowind/Core/Audio/AudioChunker.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/ModelComponents.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"
#include "tarrowind/Utilities/ModelUtilities.hpp"
#include "tarrowind/Utilities/TranscriptionUtilities.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace fs = std::filesystem;

namespace {

// Seconds on a monotonic clock with an arbitrary origin, so a single value means nothing and only
// the difference between two calls is a duration. Wall clock adjustments cannot make a timing
// negative.
double pipelineNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `count` jobs, at most `workers` at a time (0 = all at once), and
// waits for all of them.
void runInBatches(std::size_t count, int workers, const std::function<void(std::size_t)>& job) {
    // A negative worker count also means all at once. With count 10 and workers 4 the batches are
    // 0-3, 4-7 and 8-9.
    const auto batch = workers <= 0 ? std::max<std::size_t>(count, 1) : static_cast<std::size_t>(workers);
    for (std::size_t first = 0; first < count; first += batch) {
        // The vector is scoped to one batch: its jthreads join when it is destroyed at the end of
        // the iteration, so the next batch waits for the slowest job of this one. The job must
        // catch its own exceptions, since one that escapes a thread function ends the process.
        std::vector<std::jthread> threads;
        for (std::size_t i = first; i < std::min(count, first + batch); ++i) threads.emplace_back([&job, i] { job(i); });
    }
}

// Wraps a segment callback so that segments found in a piece of audio are reported with timings
// relative to the whole recording.
TranscribeTask::SegmentDiscoveryCallback shiftedSegmentCallback(const TranscribeTask::SegmentDiscoveryCallback& callback,
                                                                std::int64_t seekOffset) {
    // An empty callback is returned unwrapped, so that callers can still test it for emptiness; a
    // wrapper around it would look set and then throw when called. An offset of zero needs no
    // wrapper.
    if (!callback || seekOffset <= 0) return callback;
    // The callback is captured by value because the wrapper outlives this call. Each report is
    // shifted into a new vector, leaving the task's own segments untouched.
    return [callback, offset = static_cast<int>(seekOffset)](const std::vector<TranscriptionSegment>& segments) {
        std::vector<TranscriptionSegment> shifted;
        shifted.reserve(segments.size());
        for (const auto& segment : segments) shifted.push_back(TranscriptionUtilities::updateSegmentTimings(segment, offset));
        callback(shifted);
    };
}

}  // namespace

// Components absent from the config get default implementations, except the voice activity
// detector, which may stay null. The constructor can block on a download and on model loading, and
// it throws if either fails.
Tarrowind::Tarrowind(TarrowindConfig config)
    : audioProcessor(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      voiceActivityDetector(config.voiceActivityDetector),
      modelCompute(config.computeOptions.value_or(ModelComputeOptions{})),
      tokenizerFolder(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      progress_(std::make_shared<pellomar::hub::Progress>()),
      audioInputOptions_(config.audioInputConfig.value_or(AudioInputOptions{})) {
    // Set before any model work, so that setup messages already follow it. With verbose off,
    // logLevel is ignored and logging is turned off.
    pellomar::Logging::updateLogLevel(config.verbose ? config.logLevel : pellomar::Logging::LogLevel::none);
    if (config.logitsFilters) {
        // Filters apply only to the built-in TextDecoder or a class derived from it; another
        // decoder implementation keeps its own behaviour and the configured filters are dropped
        // without an error.
        if (auto decoder = std::dynamic_pointer_cast<TextDecoder>(textDecoder)) decoder->logitsFilters = *config.logitsFilters;
    }
    // Must come before prewarming and loading, because loadModels throws while no model folder is
    // set.
    setupModels(config);
    if (config.prewarm.value_or(false)) {
        pellomar::Logging::info(std::string("Prewarming models..."));
        prewarmModels();
    }
    // Without an explicit load setting, models are loaded here only if the caller named a folder.
    // A model that was just downloaded stays unloaded until loadModels is called, directly or by
    // the first operation that needs it.
    if (config.load.value_or(config.modelFolder.has_value())) {
        pellomar::Logging::info(std::string("Loading models..."));
        loadModels(false);
    }
}

Tarrowind::~Tarrowind() = default;

pellomar::ModelState Tarrowind::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}

// Swaps the state and reports the old and new values. Concurrent callers each see the value they
// actually replaced, because the read and the write share one lock.
void Tarrowind::setModelState(pellomar::ModelState state) {
    pellomar::ModelState old;
    {
        std::lock_guard lock(mutex_);
        old = modelState_;
        modelState_ = state;
    }
    // Called after the lock is released, so the callback can call modelState() or other locking
    // accessors without deadlocking.
    if (modelStateCallback) modelStateCallback(old, state);
}

std::shared_ptr<WhisperTokenizer> Tarrowind::tokenizer() const {
    std::lock_guard lock(mutex_);
    return tokenizer_;
}

// Keeps the pipeline's tokenizer and the decoder's the same. The member takes a copy of the
// pointer under the lock, and the decoder gets the original once the lock is gone.
void Tarrowind::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = tokenizer;
    }
    textDecoder->setTokenizer(std::move(tokenizer));
}

// Returns a snapshot. Code that edits the copy and stores it back overwrites whatever was written
// to currentTimings_ in between, which is why loadModels reads it again after the tokenizer step.
TranscriptionTimings Tarrowind::currentTimings() const {
    std::lock_guard lock(mutex_);
    return currentTimings_;
}

std::optional<fs::path> Tarrowind::modelFolder() const {
    std::lock_guard lock(mutex_);
    return modelFolder_;
}

std::optional<ModelVariant> Tarrowind::modelVariant() const {
    std::lock_guard lock(mutex_);
    return modelVariant_;
}

// The object returned may stop being the current one: runTranscribeTask installs a new Progress
// once the current one has finished. Fetch it again for each run instead of holding on to it.
std::shared_ptr<pellomar::hub::Progress> Tarrowind::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

AudioInputOptions Tarrowind::audioInputOptions() const {
    std::lock_guard lock(mutex_);
    return audioInputOptions_;
}

void Tarrowind::setAudioInputOptions(AudioInputOptions options) {
    std::lock_guard lock(mutex_);
    audioInputOptions_ = std::move(options);
}

// Resolves a variant name to exactly one folder in the repository, fetches the files that match,
// and returns the local path of that folder. Failures are logged and rethrown unchanged.
fs::path Tarrowind::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                             bool useBackgroundSession, const std::string& from, const std::optional<std::string>& token,
                             const std::optional<std::string>& endpoint,
                             const std::function<void(const pellomar::hub::Progress&)>& progressCallback) {
    try {
        const pellomar::HubApiWrapper hub(downloadBase, token, endpoint, useBackgroundSession);
        const pellomar::HubApiWrapper::Repo repo{from, pellomar::HubApiWrapper::RepoType::models};
        // Lists files matching the pattern and reduces them to distinct top-level folders in
        // first-seen order, so \"a/x\", \"a/y\" and \"b/z\" give a and b.
        const auto folders = [&](const std::string& pattern) {
            pellomar::Logging::debug("Searching for models matching \"" + pattern + "\" in " + from);
            std::vector<std::string> found;
            for (const auto& file : hub.getFilenames(repo, "main", {pattern})) {
                const auto folder = file.substr(0, file.find('/'));
                if (std::find(found.begin(), found.end(), folder) == found.end()) found.push_back(folder);
            }
            return found;
        };
        // The leading wildcard admits any prefix, while the slash directly after the variant makes
        // the folder name end there: \"tiny\" matches a folder ending in \"tiny\" but not one
        // ending in \"tiny.en\".
        std::string pattern = "*" + variant + "/*";
        auto candidates = folders(pattern);
        if (candidates.size() != 1) {
            pellomar::Logging::debug("Multiple models found matching \"" + pattern + "\"");
            // Second attempt, narrowed to folders that also contain \"openai\". It is the last
            // one: zero or several candidates now raise an error. The variable is reassigned, not
            // shadowed, because the snapshot below downloads by whichever pattern gave the single
            // match.
            pattern = "*openai*" + variant + "/*";
            candidates = folders(pattern);
            if (candidates.size() != 1) {
                throw WhisperError::modelsUnavailable(std::string(candidates.size() < 2 ? "No" : "Multiple") +
                                                      " models found matching \"" + pattern + "\" in " + from);
            }
        }
        pellomar::Logging::debug("Downloading model " + candidates.front() + "...");
        const auto report = [&progressCallback](const pellomar::hub::Progress& progress) {
            pellomar::Logging::debug("Download progress: " + std::to_string(progress.completedUnitCount()) + " of " +
                                     std::to_string(progress.totalUnitCount()));
            if (progressCallback) progressCallback(progress);
        };
        // The snapshot call yields the local root of the repository, so the folder name is
        // appended to reach the model itself.
        return hub.snapshot(repo, "main", {pattern}, report) / candidates.front();
    } catch (const std::exception& error) {
        pellomar::Logging::debug(std::string(error.what()));
        throw;
    }
}

// Looks the device up in the built-in support table and makes no Hub request, unlike
// recommendedRemoteModels.
ModelSupport Tarrowind::recommendedModels() {
    const auto& device = pellomar::ProcessInfo::hwModel();
    pellomar::Logging::debug("Running on " + device);
    return Constants::fallbackModelSupportConfig().modelSupport(device);
}

ModelSupport Tarrowind::recommendedRemoteModels(const std::string& from, const std::optional<fs::path>& downloadBase,
                                                const std::optional<std::string>& token,
                                                const std::string& remoteConfigName,
                                                const std::optional<std::string>& endpoint, bool useBackgroundSession) {
    return fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint, useBackgroundSession)
        .modelSupport(pellomar::ProcessInfo::hwModel());
}

// Reads the device support table from the repository. A std::exception during lookup, download,
// reading or parsing is logged and answered with the built-in table, so callers get a usable
// config when the network is down.
ModelSupportConfig Tarrowind::fetchModelSupportConfig(const std::string& from, const std::optional<fs::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::string& remoteConfigName,
                                                      const std::optional<std::string>& endpoint,
                                                      bool useBackgroundSession) {
    const auto& fallback = Constants::fallbackModelSupportConfig();
    try {
        const pellomar::HubApiWrapper hub(downloadBase, token, endpoint, useBackgroundSession);
        const pellomar::HubApiWrapper::Repo repo{from, pellomar::HubApiWrapper::RepoType::models};
        pellomar::Logging::debug("Searching for config file matching \"" + remoteConfigName + "\" in " + from);
        const auto files = hub.getFilenames(repo, "main", {remoteConfigName});
        if (files.empty()) {
            pellomar::Logging::info("No config files found matching \"" + remoteConfigName + "\" in " + from +
                                    ", using fallback");
            return fallback;
        }
        if (files.size() > 1) {
            std::string names;
            for (const auto& file : files) names += (names.empty() ? "\"" : ", \"") + file + "\"";
            pellomar::Logging::info("Multiple config files found (" + std::to_string(files.size()) + "): [" + names +
                                    "]. Using first matching file: " + files.front());
        }
        // Fetches only the first match, even when several were listed. The empty lambda fills the
        // required progress parameter.
        const auto folder = hub.snapshot(repo, "main", {files.front()}, [](const pellomar::hub::Progress&) {});
        std::ifstream in(folder / files.front(), std::ios::binary);
        // This throw is caught just below, so an unreadable file leads to the fallback table like
        // the other failures do.
        if (!in) throw std::runtime_error("Could not read " + (folder / files.front()).string());
        std::ostringstream text;
        text << in.rdbuf();
        return ModelSupportConfig::fromJson(text.str());
    } catch (const std::exception& error) {
        pellomar::Logging::error("Fetch model support config failed with error: " + std::string(error.what()));
        return fallback;
    }
}

std::vector<std::string> Tarrowind::fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                                         const std::optional<fs::path>& downloadBase,
                                                         const std::optional<std::string>& token,
                                                         const std::string& remoteConfigName,
                                                         const std::optional<std::string>& endpoint) {
    // The candidates come from the support table for this device, not from a listing of the
    // repository's model folders, so models the table does not support here are left out.
    const auto support =
        fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint, false).modelSupport(pellomar::ProcessInfo::hwModel());
    std::vector<std::string> found;
    for (const auto& pattern : matching) {
        const auto names = pellomar::matching(support.supported, pattern);
        // Results are appended pattern by pattern, so a name that matches two patterns is in the
        // list twice until orderedSet removes the repeat below.
        found.insert(found.end(), names.begin(), names.end());
    }
    return ModelUtilities::formatModelFiles(pellomar::orderedSet(found));
}

// Settles modelFolder_ in order of preference: a folder given in the config, then a downloaded
// model. The given folder is not checked here; loadModels checks the model files.
void Tarrowind::setupModels(const TarrowindConfig& config) {
    if (config.modelFolder) {
        std::lock_guard lock(mutex_);
        modelFolder_ = fs::path(*config.modelFolder);
        return;
    }
    // With download disabled and no folder given, modelFolder_ stays empty and a later loadModels
    // throws.
    if (!config.download) return;
    const auto repo = config.modelRepo.value_or("pellomarinc/tarrowind-coreml");
    // Without a model name, the default for this device is taken from the remote support table.
    // That lookup has its own fallback, so it can still give a name when the remote table cannot
    // be read.
    const auto name = config.model ? *config.model
                                   : recommendedRemoteModels(repo, config.downloadBase, config.modelToken,
                                                             std::string(Constants::defaultRemoteConfigName),
                                                             config.modelEndpoint, config.useBackgroundDownloadSession)
                                         .defaultModel;
    fs::path folder;
    try {
        folder = download(name, config.downloadBase, config.useBackgroundDownloadSession, repo, config.modelToken,
                          config.modelEndpoint);
    } catch (const std::exception& error) {
        throw WhisperError::modelsUnavailable(
            "Model not found. Please check the model or repo name and try again.\nError: " + std::string(error.what()));
    }
    // Locked only after the download has returned, so other threads can use the accessors while
    // files are being transferred.
    std::lock_guard lock(mutex_);
    modelFolder_ = folder;
}

// Loads the feature extractor, text decoder and audio encoder, then the tokenizer. In prewarm mode
// the same steps run with the prewarm flag, but the tokenizer is skipped and the state ends as
// prewarmed, which the entry points do not accept as loaded.
void Tarrowind::loadModels(bool prewarmMode) {
    setModelState(prewarmMode ? pellomar::ModelState::prewarming : pellomar::ModelState::loading);
    const double start = pipelineNow();
    try {
        const auto folder = modelFolder();
        if (!folder) throw WhisperError::modelsUnavailable("Model folder is not set.");
        pellomar::Logging::debug("Loading models from " + folder->string() + " with prewarmMode: " +
                                 (prewarmMode ? "true" : "false"));
        const auto melUrl = pellomar::ModelUtilities::detectModelURL(*folder, "MelSpectrogram");
        const auto encoderUrl = pellomar::ModelUtilities::detectModelURL(*folder, "AudioEncoder");
        const auto decoderUrl = pellomar::ModelUtilities::detectModelURL(*folder, "TextDecoder");
        // All three files are checked before the first load, so a missing decoder is reported
        // without first spending time on the other models. The check applies even when a custom
        // component would not use its file.
        for (const auto& url : {melUrl, encoderUrl, decoderUrl}) {
            if (!fs::exists(url)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
        }
        // Only components that implement WhisperMLModel are loaded from the folder; a custom
        // component without that interface is passed over here and in unloadModels.
        if (auto holder = std::dynamic_pointer_cast<WhisperMLModel>(featureExtractor)) {
            pellomar::Logging::debug(std::string("Loading feature extractor"));
            holder->loadModel(melUrl, modelCompute.melCompute, prewarmMode);
            pellomar::Logging::debug(std::string("Loaded feature extractor"));
        }
        // Starts from the stored timings instead of a blank set, so the prewarm figures from an
        // earlier pass survive into the full load.
        TranscriptionTimings timings = currentTimings();
        if (auto holder = std::dynamic_pointer_cast<WhisperMLModel>(textDecoder)) {
            pellomar::Logging::debug(std::string("Loading text decoder"));
            // This timer also covers the optional prompt model, so the decoder figure is the sum
            // of both loads.
            const double t = pipelineNow();
            holder->loadModel(decoderUrl, modelCompute.textDecoderCompute, prewarmMode);
            // The prompt model is optional: folders converted without one
            // decode the prompt a token at a time.
            const auto promptUrl = pellomar::ModelUtilities::detectModelURL(*folder, "PromptDecoder");
            if (auto decoder = std::dynamic_pointer_cast<TextDecoder>(textDecoder); decoder && fs::exists(promptUrl)) {
                decoder->loadPromptModel(promptUrl, modelCompute.textDecoderCompute, prewarmMode);
            }
            (prewarmMode ? timings.decoderSpecializationTime : timings.decoderLoadTime) = pipelineNow() - t;
            pellomar::Logging::debug(std::string("Loaded text decoder"));
        }
        if (auto holder = std::dynamic_pointer_cast<WhisperMLModel>(audioEncoder)) {
            pellomar::Logging::debug(std::string("Loading audio encoder"));
            const double t = pipelineNow();
            holder->loadModel(encoderUrl, modelCompute.audioEncoderCompute, prewarmMode);
            (prewarmMode ? timings.encoderSpecializationTime : timings.encoderLoadTime) = pipelineNow() - t;
            pellomar::Logging::debug(std::string("Loaded audio encoder"));
        }
        if (prewarmMode) {
            timings.prewarmLoadTime = pipelineNow() - start;
            {
                std::lock_guard lock(mutex_);
                currentTimings_ = timings;
            }
            setModelState(pellomar::ModelState::prewarmed);
            return;
        }
        {
            // Stored before the tokenizer step because loadTokenizerIfNeeded writes its own time
            // straight into currentTimings_. Storing the local copy only afterwards would erase
            // that value.
            std::lock_guard lock(mutex_);
            currentTimings_ = timings;
        }
        loadTokenizerIfNeeded();
        timings = currentTimings();
        // The total counts this call, tokenizer included, plus any earlier prewarm: 3 s here after
        // a 5 s prewarm is recorded as 8 s.
        timings.modelLoading = (pipelineNow() - start) + timings.prewarmLoadTime;
        {
            std::lock_guard lock(mutex_);
            currentTimings_ = timings;
        }
        // Comes last, after the tokenizer and timings are in place, because other threads take
        // loaded as the signal that they can skip loading.
        setModelState(pellomar::ModelState::loaded);
        char line[64];
        std::snprintf(line, sizeof line, "Loaded models in %.2fs", timings.modelLoading);
        pellomar::Logging::info(std::string(line));
    } catch (...) {
        // A failed load is not left looking like work in progress.
        setModelState(pellomar::ModelState::unloaded);
        throw;
    }
}

// Does nothing if a tokenizer is already set, which lets a caller supply one through setTokenizer;
// the variant and the multilingual flag are then left as they are too. Otherwise the text decoder
// and audio encoder must already be loaded, since their dimensions identify the variant.
void Tarrowind::loadTokenizerIfNeeded() {
    if (tokenizer()) return;
    const auto logits = textDecoder->logitsSize();
    const auto embed = audioEncoder->embedSize();
    if (!logits || !embed) throw WhisperError::modelsUnavailable("Models are not loaded: the model variant is unknown");
    const auto variant = ModelUtilities::detectVariant(static_cast<int>(*logits), static_cast<int>(*embed));
    // An output size of 51864 marks a model that is not multilingual; any other size counts as
    // multilingual. detectLangauge relies on this flag.
    textDecoder->setIsModelMultilingual(*logits != 51864);
    std::vector<fs::path> searchPaths;
    if (const auto folder = modelFolder()) {
        // Local places to look for tokenizer files: the model folder itself, then a subfolder
        // named after the variant's tokenizer.
        searchPaths.push_back(*folder);
        searchPaths.push_back(*folder / "models" / ModelUtilities::tokenizerNameForVariant(variant));
    }
    const double start = pipelineNow();
    auto loaded = ModelUtilities::loadTokenizer(variant, tokenizerFolder, searchPaths);
    {
        std::lock_guard lock(mutex_);
        modelVariant_ = variant;
        currentTimings_.tokenizerLoadTime = pipelineNow() - start;
    }
    // Outside the block above because setTokenizer takes the same lock.
    setTokenizer(std::move(loaded));
}

// Passes through unloading to unloaded, with the components released in between. The tokenizer and
// model folder are kept, so a later loadModels needs no new setup.
void Tarrowind::unloadModels() {
    setModelState(pellomar::ModelState::unloading);
    for (const auto& component : {std::dynamic_pointer_cast<WhisperMLModel>(featureExtractor),
                                  std::dynamic_pointer_cast<WhisperMLModel>(audioEncoder),
                                  std::dynamic_pointer_cast<WhisperMLModel>(textDecoder)}) {
        if (component) component->unloadModel();
    }
    setModelState(pellomar::ModelState::unloaded);
    pellomar::Logging::info(std::string("Unloaded all models"));
}

// Stops recording before taking the lock, then resets all timings, including load and prewarm
// times. Loaded models and the tokenizer are unaffected.
void Tarrowind::clearState() {
    audioProcessor->stopRecording();
    std::lock_guard lock(mutex_);
    currentTimings_ = TranscriptionTimings{};
}

// Builds a task around the shared components, with the tokenizer as it is at this moment; a later
// setTokenizer does not replace the pointer passed here.
std::shared_ptr<TranscribeTask> Tarrowind::setupTranscribeTask(const TranscriptionTimings& timings,
                                                               std::shared_ptr<pellomar::hub::Progress> taskProgress) {
    auto task = std::make_shared<TranscribeTask>(timings, std::move(taskProgress), audioProcessor, audioEncoder,
                                                 featureExtractor, segmentSeeker, textDecoder, tokenizer());
    // Tasks created from the same stop source share its state, so one stop request reaches all
    // pieces running in parallel.
    task->stopToken = stopSource.get_token();
    return task;
}

void Tarrowind::reportTranscriptionState(TranscriptionState state) const {
    if (transcriptionStateCallback) transcriptionStateCallback(state);
}

// Common path for every transcription: loads models if needed, runs one task and returns a vector
// with a single result. transcribeWithOptions calls it from several threads at once, so shared
// members are reached through the locking accessors.
std::vector<TranscriptionResultRef> Tarrowind::runTranscribeTask(const std::vector<float>& audioArray,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const TranscribeTask::ProgressCallback& callback,
                                                                 const SegmentDiscoveryCallback& segmentCallback,
                                                                 const MLMultiArray* firstWindowEncoding) {
    if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    if (!tokenizer()) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // The local pointer keeps the parent Progress alive for the whole run, even if another worker
    // replaces progress_ meanwhile.
    auto parent = progress();
    auto child = pellomar::hub::Progress::child(*parent, 0, 1);
    auto task = setupTranscribeTask(currentTimings(), child);
    // A callback passed in replaces the pipeline-wide one; they are not both called.
    task->segmentDiscoveryCallback = segmentCallback ? segmentCallback : segmentDiscoveryCallback;
    if (firstWindowEncoding) task->firstWindowEncoding = *firstWindowEncoding;
    auto result = task->run(audioArray, decodeOptions, callback);
    {
        std::lock_guard lock(mutex_);
        // A finished Progress is swapped for a new one so that the next run does not begin as
        // already complete. The test and the swap share one lock, so two workers finishing
        // together cannot discard each other's replacement.
        if (progress_->isFinished()) progress_ = std::make_shared<pellomar::hub::Progress>();
    }
    return {result};
}

std::vector<TranscriptionResultRef> Tarrowind::transcribe(const std::vector<float>& audioArray,
                                                          const std::optional<DecodingOptions>& decodeOptions,
                                                          const TranscribeTask::ProgressCallback& callback,
                                                          const SegmentDiscoveryCallback& segmentCallback) {
    return transcribe(audioArray, 0, decodeOptions, callback, segmentCallback);
}

// Runs short audio, or audio without VAD chunking, as one task. Longer audio is cut at points
// chosen by the chunker, transcribed in parallel and merged into one result.
std::vector<TranscriptionResultRef> Tarrowind::transcribe(const std::vector<float>& audioArray,
                                                          std::int64_t audioArrayOffset,
                                                          const std::optional<DecodingOptions>& decodeOptions,
                                                          const TranscribeTask::ProgressCallback& callback,
                                                          const SegmentDiscoveryCallback& segmentCallback) {
    const auto options = decodeOptions.value_or(DecodingOptions{});
    const auto window = featureExtractor->windowSamples().value_or(Constants::defaultWindowSamples);
    std::vector<TranscriptionResultRef> results;
    // The comparison is inclusive: with a window of 480000 samples, audio of exactly 480000 runs
    // as one task and 480001 goes to the chunker.
    if (options.chunkingStrategy != ChunkingStrategy::vad || static_cast<std::int64_t>(audioArray.size()) <= window) {
        const auto& effective = segmentCallback ? segmentCallback : segmentDiscoveryCallback;
        results = runTranscribeTask(audioArray, decodeOptions, callback, shiftedSegmentCallback(effective, audioArrayOffset));
    } else {
        VADAudioChunker chunker(16000, voiceActivityDetector);
        const auto chunks = chunker.chunkAll(audioArray, window, options);
        std::vector<std::vector<float>> arrays;
        std::vector<std::int64_t> seekOffsets;
        arrays.reserve(chunks.size());
        for (const auto& chunk : chunks) {
            arrays.push_back(chunk.audioSamples);
            // Positions are relative to the whole recording, so a chunk starting at 320000 in an
            // array that itself starts at 16000 gets 336000. They shift the segments reported
            // while decoding is still running.
            seekOffsets.push_back(audioArrayOffset + chunk.seekOffsetIndex);
        }
        // Each piece decodes its own clip: the clips were used to cut it.
        auto pieceOptions = options;
        pieceOptions.clipTimestamps.clear();
        // Every piece gets the same options. Outcomes come back in the order of the chunks,
        // whichever worker finishes first, and the merge below depends on that order.
        const auto outcomes = transcribeWithOptions(
            arrays, std::vector<std::optional<DecodingOptions>>(arrays.size(), pieceOptions), seekOffsets, callback);
        for (const auto& outcome : outcomes) {
            // One failed piece fails the whole call, since a merged transcript would otherwise
            // have a gap. The earliest failure in chunk order is rethrown, after all pieces have
            // ended.
            if (!succeeded(outcome)) std::rethrow_exception(std::get<1>(outcome));
        }
        const auto shifted = chunker.updateSeekOffsetsForResults(outcomes, chunks);
        results = {TranscriptionUtilities::mergeTranscriptionResults(shifted)};
    }
    if (decodeOptions && decodeOptions->verbose) {
        pellomar::Logging::info("Total Transcription Results: " + std::to_string(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            pellomar::Logging::debug("[Result " + std::to_string(i) + "]");
            logSegments(*results[i]);
        }
    }
    return results;
}

// Runs one task with an encoding computed beforehand, for instance by encodeFirstWindow, which
// must belong to the start of this same audio. VAD chunking is not applied, whatever the options
// say.
std::vector<TranscriptionResultRef> Tarrowind::transcribeEncoded(const std::vector<float>& audioArray,
                                                                 const MLMultiArray& firstWindowEncoding,
                                                                 const DecodingOptions& decodeOptions) {
    return runTranscribeTask(audioArray, decodeOptions, {}, segmentDiscoveryCallback, &firstWindowEncoding);
}

std::vector<Outcome<std::vector<TranscriptionResultRef>>> Tarrowind::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays, const std::vector<std::optional<DecodingOptions>>& decodeOptions,
    const TranscribeTask::ProgressCallback& callback) {
    return transcribeWithOptions(audioArrays, decodeOptions, {}, callback);
}

// Transcribes several arrays in parallel and gives one outcome per array, in input order. Errors
// are stored in the outcomes instead of thrown, so one bad array does not cost the others their
// results.
std::vector<Outcome<std::vector<TranscriptionResultRef>>> Tarrowind::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays, const std::vector<std::optional<DecodingOptions>>& decodeOptions,
    const std::vector<std::int64_t>& seekOffsets, const TranscribeTask::ProgressCallback& callback) {
    std::vector<Outcome<std::vector<TranscriptionResultRef>>> outcomes(audioArrays.size());
    if (decodeOptions.size() != audioArrays.size()) {
        const auto error = std::make_exception_ptr(
            WhisperError::transcriptionFailed("The number of decoding options must match the number of audio arrays"));
        // A mismatch is a fault of the whole call, so every slot carries the same error and the
        // caller has one way of checking for failure.
        for (auto& outcome : outcomes) outcome = error;
        return outcomes;
    }
    // Models load once, before the workers start.
    try {
        // Otherwise each worker would find the models unloaded in runTranscribeTask and start a
        // load of its own. If this load fails, no worker starts and every outcome holds the
        // exception.
        if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    } catch (...) {
        for (auto& outcome : outcomes) outcome = std::current_exception();
        return outcomes;
    }
    // The first array's options decide the worker count for the whole call; counts in later
    // options are not read. If there are no first options, 16 is used.
    const int workers = decodeOptions.empty() || !decodeOptions.front() ? 16 : decodeOptions.front()->concurrentWorkerCount;
    // Capturing by reference is sound because runInBatches joins its threads before returning.
    // Each worker writes only its own slot of a vector already at full size, so the outcomes need
    // no lock.
    runInBatches(audioArrays.size(), workers, [&](std::size_t i) {
        try {
            const auto windowOffset = static_cast<int>(i);
            TranscribeTask::ProgressCallback indexed;
            if (callback) {
                // Stamps the array index into a copy of the report so the caller can tell the
                // parallel pieces apart. Nothing here serializes the workers, so the callback
                // should tolerate calls from several threads.
                indexed = [&callback, windowOffset](const TranscriptionProgress& report) {
                    auto copy = report;
                    copy.windowId = windowOffset;
                    return callback(copy);
                };
            }
            // Missing offsets count as zero, which is how the overload without offsets gets
            // unshifted timings.
            const auto offset = i < seekOffsets.size() ? seekOffsets[i] : 0;
            outcomes[i] =
                runTranscribeTask(audioArrays[i], decodeOptions[i], indexed, shiftedSegmentCallback(segmentDiscoveryCallback, offset));
        } catch (...) {
            // Needed for more than reporting: an exception leaving the job would end the process.
            outcomes[i] = std::current_exception();
        }
    });
    return outcomes;
}

// Pads or trims the audio to exactly one window, then runs the feature extractor and the encoder.
// Anything beyond the first window is ignored, and a stage without output raises an error naming
// that stage.
MLMultiArray Tarrowind::encodeFirstWindow(const std::vector<float>& audioArray) {
    if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    const auto window = featureExtractor->windowSamples().value_or(Constants::defaultWindowSamples);
    const auto padded = audioProcessor->padOrTrim(audioArray, 0, window);
    if (!padded) throw WhisperError::audioProcessingFailed("Padding audio failed");
    const auto features = featureExtractor->logMelSpectrogram(*padded);
    if (!features) throw WhisperError::audioProcessingFailed("Mel output is nil");
    auto encoded = audioEncoder->encodeFeatures(*features);
    if (!encoded) throw WhisperError::audioProcessingFailed("Encoder output is nil");
    return std::move(*encoded);
}

std::pair<std::string, std::map<std::string, float>> Tarrowind::detectLangauge(const std::vector<float>& audioArray) {
    // Must come before the multilingual check, because that flag is set while the tokenizer is
    // being loaded.
    if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    if (!textDecoder->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    try {
        const auto encoded = encodeFirstWindow(audioArray);
        DecodingOptions options;
        options.verbose = pellomar::Logging::isLoggingEnabledShared();
        GreedyTokenSampler sampler(Float16(0.0F), whisperTokenizer->specialTokens().endToken, options);
        // The decoder is given the start token alone, leaving the language token as the thing to
        // predict. Temperature zero goes to both the sampler and the call below.
        auto inputs = textDecoder->prepareDecoderInputs({whisperTokenizer->specialTokens().startOfTranscriptToken});
        const auto result = textDecoder->detectLanguage(encoded, inputs, sampler, options, Float16(0.0F));
        // Returns the chosen language together with the probabilities the decoder reported.
        return {result.language, result.languageProbs};
    } catch (const orvanta::platform::CancellationError&) {
        // Cancellation passes through unchanged so that callers can tell it from a failure. This
        // handler must stay ahead of the general one, which replaces other errors with a generic
        // decoding error and keeps the detail only in the log.
        throw;
    } catch (const std::exception& error) {
        pellomar::Logging::error("Language detection failed: " + std::string(error.what()));
        throw WhisperError::decodingFailed("Language detection failed");
    }
}

std::vector<std::optional<double>> Tarrowind::transcriptLogProbabilities(const std::vector<float>& audioArray,
                                                                          const std::vector<std::string>& texts,
                                                                          const std::optional<std::string>& language) {
    if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    return transcriptLogProbabilities(encodeFirstWindow(audioArray), texts, language);
}

// Scores how likely the model finds each given text for the encoded audio. Scores line up with the
// texts, and the encoding is reused for all of them, so comparing many candidates costs one
// encoder pass.
std::vector<std::optional<double>> Tarrowind::transcriptLogProbabilities(const MLMultiArray& encoded,
                                                                          const std::vector<std::string>& texts,
                                                                          const std::optional<std::string>& language) {
    if (modelState() != pellomar::ModelState::loaded) loadModels(false);
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.language = language;
    options.withoutTimestamps = true;
    const auto special = whisperTokenizer->specialTokens();
    // Builds the prompt tokens that precede the text, using the requested language and no
    // timestamps. Every candidate shares this prefix, which keeps the scores comparable.
    const auto prefix = textDecoder->prefillDecoderInputs(textDecoder->prepareDecoderInputs({special.startOfTranscriptToken}), options)
                            .initialPrompt;
    // Longer than the decoder's context: not a transcript it could write.
    const auto context = textDecoder->kvCacheMaxSequenceLength().value_or(Constants::maxTokenContext);
    std::vector<std::optional<double>> scores;
    scores.reserve(texts.size());
    for (const auto& text : texts) {
        // Decoded text starts after a space; so does its first token.
        auto tokens = whisperTokenizer->encode(text.empty() || text.front() == ' ' ? text : " " + text);
        // Markers within the text are removed so that only ordinary tokens are scored. The end
        // token is added afterwards, since this filter could remove it too; with it, the score
        // also covers stopping at that point. An empty text is scored as the end token alone.
        std::erase_if(tokens, [&](int token) { return token >= special.specialTokenBegin; });
        tokens.push_back(special.endToken);
        if (static_cast<std::int64_t>(prefix.size() + tokens.size()) > context) {
            // An empty entry keeps the positions aligned. With a context of 224 and a prefix of 4,
            // a text may use 220 tokens including the end token; 221 gives no score.
            scores.emplace_back();
            continue;
        }
        scores.push_back(textDecoder->sequenceLogProbability(encoded, prefix, tokens));
    }
    return scores;
}

std::pair<std::string, std::map<std::string, float>> Tarrowind::detectLanguage(const fs::path& audioPath) {
    // Reads only the first 30 seconds, with the channels summed into one, since detection looks at
    // no more than the first window.
    const auto samples = AudioProcessor::loadAudioAsFloatArray(audioPath, SumChannels{}, 0.0, 30.0);
    return detectLangauge(samples);
}

}  // namespace tarrowind

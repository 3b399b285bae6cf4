/*
 * Runs the offline diarizer: it gets the models ready, pushes one recording through segmentation
 * and embedding extraction, and passes the outcome to clustering. Every process overload calls
 * prepare and then cluster, and every input ends up as an AudioSampleSource. The main prepare
 * installs models on demand, copies the set, and starts two workers: segmentation yields chunks
 * into a SegmentationChunkStream while the extractor reads them. The workers share that stream, a
 * stop source and a WorkerGroup, which tells the calling thread when to stop waiting. Both threads
 * are joined before their results are read or an error is rethrown, because they work on locals of
 * prepare by reference.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "nimbrel/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration or make
// it negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf rather
// than written past the buffer.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string describe(const std::exception& error) { return error.what(); }

// Fits the four-argument load to the three-argument ModelLoader signature by passing an empty
// progress handler.
OfflineDiarizerModels loadFromHub(const fs::path& directory, const std::optional<ml::MLModelConfiguration>& configuration,
                                  std::stop_token stop) {
    return OfflineDiarizerModels::load(directory, configuration, {}, std::move(stop));
}

// The two preparation workers report here as they end, in the order they end.
struct WorkerGroup {
    // Guards running and firstError. The waiting thread holds it while testing its condition, so a
    // worker ending at that moment cannot have its notification missed.
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    // Holds the first failure reported and is never overwritten. An error that merely follows from
    // the first one, such as the other worker being cancelled, is therefore not what the caller
    // sees.
    std::exception_ptr firstError;

    // Each worker calls this exactly once, as its last step, with a null pointer on success. It
    // notifies on every call because the waiter reacts to an early error as well as to the count
    // reaching zero.
    void finish(std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (error && !firstError) firstError = std::move(error);
        --running;
        ended.notify_all();
    }
};

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : OfflineDiarizerManager(std::move(config), loadFromHub) {}

// An empty loader is replaced by the hub loader, since calling an empty std::function would throw
// bad_function_call at the first load.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader)
    : config_(std::move(config)), loader_(loader ? std::move(loader) : ModelLoader(loadFromHub)) {}

// Returns a copy made under the lock, so no reference to the guarded set gets out and a later
// initialize cannot change what a caller holds.
std::optional<OfflineDiarizerModels> OfflineDiarizerManager::models() const {
    std::lock_guard lock(modelsLock_);
    return models_;
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<MLModelConfiguration>& configuration,
                                           bool forceRedownload, std::stop_token stop) {
    // The lock is released again once this check is done and is not held during the load. Callers
    // that overlap may each load a set, and the last initialize decides which one stays.
    if (!forceRedownload && models()) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // Normalising works on the text alone: "models/./a/../b" becomes "models/b" without touching
    // the disk or following links.
    const fs::path folder = fs::path(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory())).lexically_normal();
    if (forceRedownload) purgeDiarizerRepo(folder, "Failed to purge diarizer cache during forced reload: ");

    try {
        OfflineDiarizerModels loaded = loader_(folder, configuration, stop);
        // Installs a copy, because the local set is still needed for prewarming. A standard
        // exception during prewarming is swallowed there, so it does not set off the fallback
        // below.
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + folder.string());
        return;
    } catch (const orvanta::platform::CancellationError&) {
        // Cancellation has to be caught ahead of the general handler. Otherwise a cancelled load
        // would count as a broken cache, and the purge and second load would follow.
        throw;
    } catch (const std::exception& error) {
        logger_.error("Initial offline diarizer model load failed: " + describe(error));
    }

    logger_.info("Attempting fallback download and compilation");
    // Without this purge the second attempt would find the same cached files that the first one
    // just failed on.
    purgeDiarizerRepo(folder, "Failed to remove cached diarizer repo before fallback: ");
    try {
        OfflineDiarizerModels loaded = loader_(folder, configuration, stop);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        // With the hub loader this duration spans the whole load, including any download, not
        // compilation alone.
        logger_.info("Fallback download + compile completed in " + fixed("%.2f", loaded.compilationDuration) + "s at " +
                     folder.string());
    } catch (const orvanta::platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.error("Fallback offline diarizer model load failed: " + describe(error));
        throw;
    }
}

// Replaces any installed set. The lock covers only the move, so readers are not held up by the
// logging.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    {
        std::lock_guard lock(modelsLock_);
        models_ = std::move(models);
    }
    logger_.info("Offline diarizer models initialized");
}

// The cached repository, so the retry downloads afresh. Both the folder the
// hub client caches into and the short name without "-coreml" are removed:
// removing only the short name would leave a broken cache in place.
void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory, const char* failureMessage) const {
    std::string repoFolder(RepoInfo::folderName(Repo::diarizer));
    const std::string suffix = "-coreml";
    std::vector<fs::path> folders{ModelHub::modelFolder(Repo::diarizer, directory)};
    // For a folder named "x-coreml" this adds "x" beside the hub's own folder. A name without the
    // suffix adds nothing.
    if (repoFolder.ends_with(suffix)) folders.push_back(directory / repoFolder.substr(0, repoFolder.size() - suffix.size()));
    for (const auto& folder : folders) {
        std::error_code error;
        // symlink_status looks at the link itself, so a dangling link still counts as present and
        // gets removed. A path whose status cannot be read is skipped.
        if (!fs::exists(fs::symlink_status(folder, error))) continue;
        // Deletes a link but not what it points to. A failure is only logged, so the load that
        // follows still runs, possibly with leftovers in place.
        fs::remove_all(folder, error);
        if (error) logger_.warning(failureMessage + error.message());
    }
}

// Gives the models one throwaway run each. The two stages have separate try blocks, so a failing
// segmentation run does not keep the embedding stack from being warmed. Failures are logged at
// debug level and do not undo the installation.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto start = Clock::now();
    try {
        prewarmSegmentationModel(models);
        logger_.debug("Segmentation model prewarmed in " + fixed("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug("Segmentation prewarm skipped: " + describe(error));
    }
    start = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + fixed("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug("Embedding prewarm skipped: " + describe(error));
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const OfflineDiarizerModels& models) const {
    ANEMemoryOptimizer pool;
    // The shape is one batch, one channel and one full window of samples, matching the window
    // length used in real runs.
    const auto input = pool.createAlignedArray({1, 1, config_.samplesPerWindow()}, ml::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider provider({{"audio", ml::MLFeatureValue(input)}});
    (void)models.segmentationModel.prediction(provider);
}

// Sends one silent window through the same extractor setup that prepare uses, together with a
// minimal made-up segmentation. This can be reached through prepareModels before the configuration
// has been validated, so a negative sample count is clamped to zero instead of turning into a huge
// vector size.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const std::int64_t samples = config_.samplesPerWindow();
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    // The nested vectors must agree with the counts set below: one chunk holding one frame with
    // one speaker, whose weight of 1 marks it as active.
    SegmentationOutput segmentation;
    segmentation.logProbs = {{{0.0f}}};
    segmentation.speakerWeights = {{{1.0f}}};
    segmentation.numChunks = 1;
    segmentation.numFrames = 1;
    segmentation.numSpeakers = 1;
    segmentation.chunkOffsets = {0.0};
    // The only frame spans the whole window, so a 10 second window gives a frame of 10 seconds.
    // The lower limit keeps the duration above zero.
    segmentation.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(samples, 0)), 0.0f),
                                      segmentation);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audio), progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& audioFile, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
    // Only the source member is moved out, so loadDuration can still be read from made further
    // down.
    auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(made.source));
    // The temporary sample file goes on every road out of here.
    struct Cleanup {
        std::shared_ptr<const DiskBackedAudioSampleSource> source;
        // Runs after cluster has built its result, which matters because the prepared data still
        // refers to this file-backed source until then.
        ~Cleanup() { source->cleanup(); }
    } cleanup{source};
    return cluster(prepare(source, made.loadDuration, progressCallback, std::move(stop)));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    // The samples are already in memory, so the loading time is recorded as zero.
    return prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0.0, progressCallback,
                   std::move(stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    // Comes first so that a bad configuration fails before any model is loaded or thread started.
    config_.validate();
    // A null source is treated as an empty recording, since the workers dereference the pointer
    // without checking it.
    if (!audioSource) audioSource = std::make_shared<const ArrayAudioSampleSource>(std::vector<float>{});
    if (!models()) prepareModels(std::nullopt, std::nullopt, false, stop);
    const std::optional<OfflineDiarizerModels> models = this->models();
    if (!models) throw OfflineDiarizationError(OfflineDiarizationError::ModelNotLoaded{"offline-diarizer"});

    // Started after the models are in place, so prepareWallSeconds does not include loading them.
    const auto prepareStart = Clock::now();
    const std::int64_t step = config_.samplesPerStep();
    const std::int64_t sampleCount = audioSource->sampleCount();
    // Rounds up, so a partial last step counts as a window: 40000 samples with a step of 16000
    // give (40000 + 15999) / 16000 = 3. An empty recording gives 0, raised to 1.
    const std::int64_t windowTotal = std::max<std::int64_t>(1, (sampleCount + step - 1) / step);

    SegmentationChunkStream stream;
    WorkerGroup group;
    std::stop_source cancelGroup;
    // Passes the caller's stop request on to both workers, at once if it was made already. The
    // separate source lets a failure cancel the workers too, which the caller's token alone could
    // not do.
    std::stop_callback forwardStop(stop, [&cancelGroup] { cancelGroup.request_stop(); });

    // Each of these is written by one worker and read here only after the joins, so they need no
    // lock.
    std::optional<SegmentationOutput> segmentation;
    std::optional<std::vector<TimedEmbedding>> embeddings;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;

    // Set before either thread starts. With a count still at zero, the wait below could return
    // before any work was done.
    group.running = 2;
    std::jthread segmentationWorker([&, token = cancelGroup.get_token()] {
        std::exception_ptr failure;
        try {
            const OfflineSegmentationProcessor processor;
            const auto start = Clock::now();
            auto output = processor.process(
                *audioSource, models->segmentationModel, config_,
                [&](const SegmentationChunk& chunk) {
                    // Reported before the chunk is handed over, so chunk index 0 of 3 windows
                    // arrives as (1, 3). Callback time counts towards the segmentation time.
                    if (progressCallback) progressCallback(chunk.chunkIndex + 1, windowTotal);
                    return stream.yield(chunk) ? SegmentationChunkContinuation::proceed
                                               : SegmentationChunkContinuation::stop;
                },
                token);
            segmentationSeconds = secondsSince(start);
            segmentation = std::move(output);
            stream.finish();
        } catch (...) {
            // Catches everything, as an exception escaping a thread function would end the
            // program. The stream gets the same error, so the reader does not take the chunks so
            // far for a complete recording.
            failure = std::current_exception();
            stream.finish(failure);
        }
        group.finish(failure);
    });
    std::jthread embeddingWorker([&, token = cancelGroup.get_token()] {
        std::exception_ptr failure;
        try {
            const OfflineEmbeddingExtractor extractor(models->fbankModel, models->embeddingModel,
                                                      PLDATransform(models->pldaRhoModel, models->pldaPsi), config_);
            const auto start = Clock::now();
            auto output = extractor.extractEmbeddings(*audioSource, stream, token);
            embeddingSeconds = secondsSince(start);
            embeddings = std::move(output);
        } catch (...) {
            failure = std::current_exception();
        }
        // Segmentation learns at its next window that nobody listens.
        stream.terminate();
        group.finish(failure);
    });

    std::exception_ptr failure;
    {
        std::unique_lock lock(group.mutex);
        // Wakes at the first error instead of waiting for both, so the surviving worker can be
        // cancelled early.
        group.ended.wait(lock, [&] { return group.running == 0 || group.firstError; });
        failure = group.firstError;
    }
    if (failure) {
        cancelGroup.request_stop();
        stream.finish(failure);
    }
    // Both joins must come before the rethrow, while the stream, the models copy and the result
    // slots still exist.
    segmentationWorker.join();
    embeddingWorker.join();
    if (failure) std::rethrow_exception(failure);
    // A worker may return normally after a stop request. Checking here turns such a run into a
    // cancellation rather than a result that may be partial.
    orvanta::platform::throwIfStopped(stop);
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError(
            OfflineDiarizationError::ProcessingFailed{"Offline preparation workers ended without complete results"});

    logger_.debug("Segmentation completed in " + speakerlog::number(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
                  speakerlog::number(embeddingSeconds) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(*segmentation);
    prepared.timedEmbeddings = std::move(*embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentationSeconds;
    prepared.embeddingExtractionSeconds = embeddingSeconds;
    // Usually less than the two worker times added together, because they overlap: 4 s and 5 s
    // side by side can take about 5 s.
    prepared.prepareWallSeconds = secondsSince(prepareStart);
    return prepared;
}

}  // namespace nimbrel

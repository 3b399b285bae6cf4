/*
 * Keeps one sliding-window stream and one streaming recogniser per audio source, with the streams
 * drawing on one stored model load. Each kind of creation runs under a lock of its own, while
 * mutex_ covers just the short reads and writes of the maps and the models, so a lookup does not
 * wait for a slow load. A creation lock is taken before mutex_, never after it. A stream or engine
 * enters its map as the last step of its creation. After cleanup() the session can be used again,
 * and the next createStream() loads the models anew.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

namespace nimbrel {

SlidingWindowAsrSession::SlidingWindowAsrSession(ModelLoader loader, EngineMaker engineMaker)
    : loader_(std::move(loader)), engineMaker_(std::move(engineMaker)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    // Runs without mutex_, since a download can take long. If it throws, loadedModels_ stays empty
    // and the next call tries again.
    AsrModels models = loader_ ? loader_()
                               : AsrModels::load(AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8),
                                                 std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    {
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source, const SlidingWindowAsrConfig& config) {
    std::lock_guard creating(creation_);
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        // An existing stream is returned as it is and config is ignored, so new settings take
        // effect only after removeStream().
        if (auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + std::string(caseName(source)) + ". Returning existing stream.");
            return found->second;
        }
        models = loadedModels_;
    }
    // loadModels() locks mutex_ itself, and a std::mutex must not be locked twice by one thread,
    // so the lock above has to be released first.
    if (!models) {
        loadModels();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    // Still empty when a cleanup() on another thread dropped the models between the load and the
    // second read.
    if (!models) throw SlidingWindowAsrError(SlidingWindowAsrError::ModelsNotLoaded{});
    logger_.info("Creating new stream for source: " + std::string(caseName(source)));
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    // Moves out of the local copy; loadedModels_ keeps its own for the next stream.
    manager->loadModels(std::move(*models));
    manager->startStreaming(source);
    std::lock_guard lock(mutex_);
    streams_[source] = manager;
    return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    {
        std::lock_guard lock(mutex_);
        // Drops just the session's reference without cancelling, so the manager lives on while a
        // caller holds it.
        if (streams_.erase(source) == 0) return;
    }
    logger_.info("Removed stream for source: " + std::string(caseName(source)));
}

SlidingWindowAsrSession::Streams SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant, AudioSource source) {
    std::lock_guard creating(engineCreation_);
    {
        std::lock_guard lock(mutex_);
        // The variant is not compared: asking for another variant on the same source still gives
        // the engine that is there.
        if (auto found = engines_.find(source); found != engines_.end()) {
            logger_.warning("Engine already exists for source: " + std::string(caseName(source)) + ". Returning existing engine.");
            return found->second;
        }
    }
    logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + std::string(caseName(source)));
    auto engine = engineMaker_ ? engineMaker_(variant) : createManager(variant);
    if (!engine) throw StreamingRecognizerUnavailable(variant);
    engine->loadModels();
    std::lock_guard lock(mutex_);
    // Stored only after loadModels() returned, so a failed load leaves the source free for another
    // attempt.
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    {
        std::lock_guard lock(mutex_);
        if (engines_.erase(source) == 0) return;
    }
    logger_.info("Removed engine for source: " + std::string(caseName(source)));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    Streams streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        // Works on copies so that cancel() and reset() run without mutex_ held; the shared
        // pointers keep each object alive even if it is removed meanwhile.
        streams = streams_;
        engines = engines_;
    }
    for (const auto& [source, manager] : streams) {
        manager->cancel();
        logger_.info("Cancelled stream for source: " + std::string(caseName(source)));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A recogniser that cannot reset is released all the same.
        }
        logger_.info("Reset engine for source: " + std::string(caseName(source)));
    }
    {
        std::lock_guard lock(mutex_);
        streams_.clear();
        engines_.clear();
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace nimbrel

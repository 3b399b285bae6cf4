#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace nimbrel {

class SlidingWindowAsrManager;

// Several live sources at once over one shared model load: at most one
// sliding-window stream and one streaming recogniser (engine) per source,
// asking again returns the existing one.
class SlidingWindowAsrSession {
public:
    using ModelLoader = std::function<AsrModels()>;
    using Streams = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;
    using EngineMaker = std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant)>;

    // Without a loader the models are downloaded (v3, int8) into the default
    // folder and loaded from there; without an engine maker engines come
    // from createManager with no model configuration.
    explicit SlidingWindowAsrSession(ModelLoader loader = {}, EngineMaker engineMaker = {});
    ~SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    void loadModels();
    // Loads the models first when needed; a stream that fails to load or
    // start is not registered. Requests for one source wait for each other.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    void removeStream(AudioSource source);
    Streams activeStreams() const;
    // Makes the variant's recogniser and loads its models; one that fails
    // is not registered. Requests for one source wait for each other.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);
    // Cancels every stream, resets every engine (failures ignored) and drops the models.
    void cleanup();

private:
    AppLogger logger_{"SlidingWindowSession"};
    const ModelLoader loader_;
    const EngineMaker engineMaker_;
    // Held through a whole creation, so one source never gets two streams (or engines).
    std::mutex creation_;
    std::mutex engineCreation_;
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    Streams streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace nimbrel

#pragma once

#include "platform/Audio/PcmBuffer.hpp"

#include <functional>
#include <string>
#include <vector>

namespace nimbrel {

// What every streaming recogniser offers. Implementations serialise their
// public calls on one mutex; every call blocks until done.
class StreamingAsrManager {
public:
    // Callable from any thread; invoked while the recogniser processes audio.
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;
    virtual std::string displayName() const = 0;
    // Makes the model files available (downloading them when missing) and loads them.
    virtual void loadModels() = 0;
    // Converts one buffer to 16 kHz mono floats and buffers it; runs no inference.
    // On a conversion error nothing is buffered.
    virtual void appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) = 0;
    // Runs inference on what the buffered audio allows, oldest first.
    virtual void processBufferedAudio() = 0;
    // Processes what remains buffered and returns the final transcript.
    virtual std::string finish() = 0;
    // A new stream over the loaded models.
    virtual void reset() = 0;
    // Resets and releases the models; loadModels() is needed again.
    virtual void cleanup() = 0;
    // Replaces any earlier callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

// Start time in milliseconds of every token emitted since the last reset or
// finish, in emission order.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual std::vector<int> getTokenTimestampsMs() const = 0;
};

// The vocabulary piece of every such token, in emission order.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

// The stream time in milliseconds of every confirmed end of utterance.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual std::vector<int> getEouTimestampsMs() const = 0;
};

}  // namespace nimbrel

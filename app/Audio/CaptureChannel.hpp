#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app/Audio/PCMResampler.hpp"
#include "platform/Audio/AudioCapture.hpp"

namespace orvanta {

namespace platform {
class WorkerPool;
}

// One side's capture: a stream from the sound server, converted to 16 kHz
// mono, restarted in place when its device changes. Shared by the microphone
// and system-audio captures, which add their own texts and error policies.
class CaptureChannel {
public:
    explicit CaptureChannel(platform::audio::AudioCaptureFactory factory);
    ~CaptureChannel();
    CaptureChannel(const CaptureChannel&) = delete;
    CaptureChannel& operator=(const CaptureChannel&) = delete;

    // Each converted chunk (never empty), on the stream's thread; the last
    // one, what the resampler held back, on the thread that calls stop,
    // before stop returns.
    std::function<void(std::span<const float>)> onSamples;
    // On the channel's control thread, around a restart after a device change
    // or a stream that ended by itself (`reason`).
    std::function<void(const std::string& reason)> onRestarting;
    std::function<void(const platform::audio::CaptureStarted&)> onRestarted;
    // The restart failed: the channel has stopped.
    std::function<void(const std::string& message)> onRestartFailed;

    // Throws platform::audio::CaptureError.
    platform::audio::CaptureStarted start(const platform::audio::CaptureRequest& request);
    // Returns true when it stopped a running capture (whose tail it then
    // delivers).
    bool stop();
    bool running() const;

private:
    void scheduleRestart(std::string reason);
    platform::audio::AudioCaptureStream::Handlers handlers();

    platform::audio::AudioCaptureFactory factory_;
    mutable std::mutex mutex_;  // start, stop and restarts; never taken on the audio path
    std::unique_ptr<platform::audio::AudioCaptureStream> stream_;
    platform::audio::CaptureRequest request_;
    bool running_ = false;
    PCMResampler resampler_;  // the stream's thread only
    std::unique_ptr<platform::WorkerPool> control_;  // one thread: restarts in order
};

}  // namespace orvanta

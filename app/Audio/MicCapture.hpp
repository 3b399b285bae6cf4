#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/Audio/AudioCapture.hpp"

namespace orvanta {

class CaptureChannel;
class DebugLog;

// The user's microphone (the "Moi" side): the sound server's default source,
// optionally behind its echo-cancelling filter, delivered as 16 kHz mono
// chunks. A device change restarts it in place; a restart that fails is
// reported through onRestartFailed.
class MicCapture {
public:
    class MicError : public std::runtime_error {
    public:
        enum class Kind { noInput };
        explicit MicError(Kind kind) : std::runtime_error("Aucun micro disponible"), kind_(kind) {}
        Kind kind() const noexcept { return kind_; }

    private:
        Kind kind_;
    };

    // `factory`: PulseAudio streams when empty. `log`: the shared debug log when null.
    explicit MicCapture(platform::audio::AudioCaptureFactory factory = {}, DebugLog* log = nullptr);
    ~MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // Each converted chunk, on the capture thread; the resampler's tail on
    // the thread that calls stop, before it returns. Set before start.
    std::function<void(std::span<const float>)> onSamples;
    // A restart after a device change failed: the microphone is silent.
    // Receives "Micro indisponible : " + the reason.
    std::function<void(const std::string&)> onRestartFailed;
    // Ask for the server's echo cancellation; set before start.
    bool echoCancellation = true;

    // Throws MicError (no usable input) or platform::audio::CaptureError.
    void start();
    void stop();
    bool running() const;

private:
    std::unique_ptr<CaptureChannel> channel_;
    DebugLog& log_;
};

}  // namespace orvanta

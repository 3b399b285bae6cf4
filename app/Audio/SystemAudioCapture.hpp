#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/Audio/AudioCapture.hpp"

namespace orvanta {

class CaptureChannel;
class DebugLog;

// What the computer plays (the "Interlocuteur" side): the monitor of the
// sound server's default output, recorded at 16 kHz mono. A change of the
// default output restarts it in place; when it stops by itself and cannot
// be restarted, onStop tells the session, which makes a new capture.
class SystemAudioCapture {
public:
    class CaptureError : public std::runtime_error {
    public:
        enum class Kind { noOutput };
        explicit CaptureError(Kind kind) : std::runtime_error("Aucune sortie audio disponible"), kind_(kind) {}
        Kind kind() const noexcept { return kind_; }

    private:
        Kind kind_;
    };

    explicit SystemAudioCapture(platform::audio::AudioCaptureFactory factory = {}, DebugLog* log = nullptr);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Each converted chunk, on the capture thread; the resampler's tail on
    // the thread that calls stop, before it returns.
    std::function<void(std::span<const float>)> onSamples;
    // The capture ended by itself; carries the reason.
    std::function<void(const std::optional<std::string>&)> onStop;

    // Throws CaptureError (no output to record) or platform::audio::CaptureError.
    void start();
    // Does nothing (and logs nothing) when not running.
    void stop();
    bool running() const;

private:
    std::unique_ptr<CaptureChannel> channel_;
    DebugLog& log_;
};

}  // namespace orvanta

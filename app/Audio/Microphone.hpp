#pragma once

#include <functional>
#include <memory>
#include <span>

#include "platform/Audio/AudioCapture.hpp"

namespace orvanta {

class DebugLog;

// The microphone as a short recording uses it (dictation, the role-play):
// 16 kHz mono buffers on the capture's thread, started and stopped from the
// main thread. Tests pass fakes.
class Microphone {
public:
    virtual ~Microphone() = default;
    // Throws a std::exception whose what() is the French reason ("Aucun micro disponible").
    virtual void start() = 0;
    virtual void stop() = 0;
    std::function<void(std::span<const float>)> onSamples;
    bool echoCancellation = true;
};

// The user's microphone over the call capture's microphone layer (`MicCapture`);
// `factory`: PulseAudio streams when empty; `log`: the shared debug log when null.
std::unique_ptr<Microphone> makeCapturedMicrophone(platform::audio::AudioCaptureFactory factory = {},
                                                  DebugLog* log = nullptr);

}  // namespace orvanta

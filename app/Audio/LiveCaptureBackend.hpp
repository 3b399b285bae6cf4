#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Audio/AudioCapture.hpp"
#include "tarrowind/Core/Audio/AudioCapture.hpp"

namespace orvanta {

// The Whisper package's live recording over the sound server: its one input
// device is the server's default source, recorded as 16 kHz mono floats (the
// server resamples), so the format is known before the first buffer.
class LiveCaptureBackend final : public tarrowind::AudioCaptureBackend {
public:
    // `factory`: the PulseAudio capture when empty.
    explicit LiveCaptureBackend(platform::audio::AudioCaptureFactory factory = {});

    // The sound server asks no permission of its clients.
    bool requestRecordPermission() override { return true; }
    std::vector<tarrowind::AudioDevice> inputDevices() override;
    // Only device 0 (or none: the default source) exists; any other id
    // throws WhisperError (microphoneUnavailable).
    std::unique_ptr<tarrowind::AudioCaptureSource> makeSource(std::optional<std::uint32_t> device,
                                                              std::uint32_t bufferFrames) override;

    static platform::audio::PcmFormat captureFormat();

private:
    platform::audio::AudioCaptureFactory factory_;
};

}  // namespace orvanta

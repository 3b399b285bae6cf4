#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::platform::audio {

// How one sample is stored.
enum class SampleFormat {
    float32,  // IEEE single precision, nominal range [-1, 1]
    float64,  // IEEE double precision, nominal range [-1, 1]
    int16,    // signed 16-bit integers, full scale 32768
    int32,    // signed 32-bit integers, full scale 2^31
};

std::size_t bytesPerSample(SampleFormat format) noexcept;
std::string_view toString(SampleFormat format) noexcept;

// The layout of linear PCM audio: rate, channels, sample type, and whether
// the channels' samples alternate in one run (interleaved) or each channel
// has a run of its own (non-interleaved, the layout the speech models use).
struct PcmFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::float32;
    bool interleaved = false;

    // The common processing format: 32-bit float, non-interleaved.
    static PcmFormat standard(double sampleRate, std::uint32_t channelCount) {
        return PcmFormat{sampleRate, channelCount, SampleFormat::float32, false};
    }

    // A finite rate above 0 and at most kMaxSampleRate, 1 to kMaxChannels channels.
    bool isValid() const noexcept;
    std::size_t bytesPerFrame() const noexcept { return bytesPerSample(sampleFormat) * channelCount; }
    bool isStandardMono() const noexcept { return *this == standard(sampleRate, 1); }
    // "48000 Hz, 2 ch, Float32, interleaved": for log lines and error texts.
    std::string description() const;

    bool operator==(const PcmFormat&) const = default;
};

// Limits of what the layer handles; well above any real device or file, they
// keep a hostile file header from asking for absurd buffers.
inline constexpr double kMaxSampleRate = 768'000;
inline constexpr std::uint32_t kMaxChannels = 64;

}  // namespace orvanta::platform::audio

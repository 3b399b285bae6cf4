#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/PcmFormat.hpp"

namespace orvanta {

namespace platform::audio {
class FormatConverter;
}

// Turns captured buffers of any PCM format into 16 kHz mono floats. The
// converter is kept from one buffer to the next (rebuilt when the format
// changes), so its filter state runs across the stream. One capture thread.
class PCMResampler {
public:
    PCMResampler();
    ~PCMResampler();
    PCMResampler(const PCMResampler&) = delete;
    PCMResampler& operator=(const PCMResampler&) = delete;

    // 32-bit float, 16000 Hz, one channel, non-interleaved.
    static const platform::audio::PcmFormat& targetFormat();

    // The buffer's audio at 16 kHz mono; empty when nothing could be converted.
    std::vector<float> convert(const platform::audio::PcmBuffer& buffer);

    // The format the converter was built for, if any (for tests and logs).
    const std::optional<platform::audio::PcmFormat>& inputFormat() const noexcept { return inputFormat_; }
    int converterBuilds() const noexcept { return builds_; }

private:
    std::unique_ptr<platform::audio::FormatConverter> converter_;
    std::optional<platform::audio::PcmFormat> inputFormat_;
    int builds_ = 0;
};

}  // namespace orvanta

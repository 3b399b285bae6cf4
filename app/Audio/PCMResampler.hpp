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
    // Converted audio comes out 20 to 75 ms late: the filter holds the rest
    // until flush.
    std::vector<float> convert(const platform::audio::PcmBuffer& buffer);

    // The end of the input: what the filter still holds of the buffers
    // converted since the last format change, after which the next buffer
    // starts a new stream. Empty when nothing is held (16 kHz mono float
    // input is copied as it comes).
    std::vector<float> flush();

    // The format the converter was built for, if any (for tests and logs).
    const std::optional<platform::audio::PcmFormat>& inputFormat() const noexcept { return inputFormat_; }
    int converterBuilds() const noexcept { return builds_; }

private:
    std::unique_ptr<platform::audio::FormatConverter> converter_;
    std::optional<platform::audio::PcmFormat> inputFormat_;
    int builds_ = 0;
    bool holding_ = false;  // the converter has had input since it was built or flushed
};

}  // namespace orvanta

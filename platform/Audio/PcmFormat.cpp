/*
 * Gives the sizes, names, validity test and log text that go with a PCM layout; description()
 * takes the sample type's name from toString().
 */
#include "platform/Audio/PcmFormat.hpp"

#include <cmath>
#include <cstdio>

namespace orvanta::platform::audio {

std::size_t bytesPerSample(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::float32: return 4;
        case SampleFormat::float64: return 8;
        case SampleFormat::int16: return 2;
        case SampleFormat::int32: return 4;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return 4;
}

std::string_view toString(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::float32: return "Float32";
        case SampleFormat::float64: return "Float64";
        case SampleFormat::int16: return "Int16";
        case SampleFormat::int32: return "Int32";
    }
    return "Float32";
}

bool PcmFormat::isValid() const noexcept {
    return std::isfinite(sampleRate) && sampleRate > 0 && sampleRate <= kMaxSampleRate && channelCount >= 1 &&
           channelCount <= kMaxChannels;
}

std::string PcmFormat::description() const {
    char rate[64];
    // %g keeps six significant digits and drops trailing zeros: 44100.0 prints as "44100",
    // 44100.46 as "44100.5".
    std::snprintf(rate, sizeof rate, "%g", sampleRate);
    return std::string(rate) + " Hz, " + std::to_string(channelCount) + " ch, " + std::string(toString(sampleFormat)) +
           (interleaved ? ", interleaved" : ", non-interleaved");
}

}  // namespace orvanta::platform::audio

#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/SampleBuffer.hpp"
#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

using orvanta::platform::audio::PcmBuffer;
using orvanta::platform::audio::PcmFormat;
using orvanta::platform::audio::SampleBuffer;

struct AudioConverterErrorCases {
    struct ConversionFailed {
        std::optional<std::string> underlying;
    };
    struct SampleBufferCopyFailed {
        std::int32_t status = 0;
    };
    struct FailedToCreateConverter {};
    struct FailedToCreateBuffer {};
    struct SampleBufferFormatMissing {};
    struct FailedToCreateSourceFormat {};
    using Case = std::variant<ConversionFailed, SampleBufferCopyFailed, FailedToCreateConverter, FailedToCreateBuffer,
                              SampleBufferFormatMissing, FailedToCreateSourceFormat>;
};

class AudioConverterError : public orvanta::platform::TypedError<AudioConverterError, AudioConverterErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// Turns what callers have (an audio file, a PCM buffer, a captured sample
// block, a float array at another rate) into one channel of 32-bit floats at
// the target rate: high-quality resampling for one or two channels, the mean
// of the channels and straight-line resampling for three or more. Every call
// makes its own converter, so one instance serves any number of threads.
class AudioConverter {
public:
    // Default target: 32-bit float, 16000 Hz, 1 channel, non-interleaved.
    explicit AudioConverter(std::optional<PcmFormat> targetFormat = std::nullopt, bool debug = false);
    // 32-bit float, mono, non-interleaved at `sampleRate`; std::invalid_argument for a rate no format can have.
    static AudioConverter withSampleRate(double sampleRate, bool debug = false);

    const PcmFormat& targetFormat() const noexcept { return targetFormat_; }

    // The whole file, read about a second at a time, as mono floats at the
    // target rate. File errors (platform AudioFileError) pass unchanged; a
    // read failure after some chunks keeps what was read.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    std::vector<float> resampleBuffer(const PcmBuffer& buffer) const;
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::vector<float> resampleSampleBuffer(const SampleBuffer& sampleBuffer) const;
    PcmBuffer extractPcmBuffer(const SampleBuffer& sampleBuffer) const;

    // The building blocks of the operations above.
    bool isTargetFormat(const PcmFormat& format) const noexcept;
    std::vector<float> convertBuffer(const PcmBuffer& buffer, const PcmFormat& to) const;
    std::vector<float> linearResample(const PcmBuffer& buffer, const PcmFormat& to) const;
    std::vector<float> extractMonoFloat32(const PcmBuffer& buffer) const;
    std::vector<float> resampleWithConverter(std::span<const float> samples, double fromRate, double toRate) const;

private:
    AppLogger logger_;
    PcmFormat targetFormat_;
    bool debug_;
};

// 16-bit PCM WAV file images of float samples.
struct AudioWAV {
    // Clips to [-1, 1] (after dividing by the peak when `normalize` and the
    // peak is above 0), scales by 32767 and truncates toward zero. Throws
    // std::invalid_argument for a rate outside [0, 2^32), std::length_error
    // when the data would not fit the header.
    static std::string data(std::span<const float> samples, double sampleRate, bool normalize);
};

// A sample rate as log lines print it ("16000.0").
std::string sampleRateText(double rate);

}  // namespace nimbrel

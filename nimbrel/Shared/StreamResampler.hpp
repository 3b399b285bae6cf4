#pragma once

// Rate conversion of one stream: the filter state carries over from one
// block to the next, so any cut of the stream gives the same samples.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/Samples.hpp"

namespace nimbrel {

class StreamResampler {
public:
    explicit StreamResampler(double targetRate) : targetRate_(targetRate) {}

    // Appends what `samples` at `fromRate` yield so far to `out`; a new rate
    // first drains the stream at the old one. Throws AudioConverterError.
    void convert(std::span<const float> samples, double fromRate, std::vector<float>& out);
    // Drains the filter into `out` and forgets the stream.
    void finish(std::vector<float>& out);

    void reset() { converter_.reset(); }
    bool active() const noexcept { return converter_ != nullptr; }
    double sourceRate() const noexcept { return fromRate_; }

private:
    void start(double fromRate);
    orvanta::platform::audio::PcmBuffer& inputBuffer(std::size_t frames);
    void run(const orvanta::platform::audio::FormatConverter::InputBlock& input, std::vector<float>& out, bool draining);

    double targetRate_;
    double fromRate_ = 0;
    std::unique_ptr<orvanta::platform::audio::FormatConverter> converter_;
    std::optional<orvanta::platform::audio::PcmBuffer> input_;
    std::optional<orvanta::platform::audio::PcmBuffer> output_;
};

}  // namespace nimbrel

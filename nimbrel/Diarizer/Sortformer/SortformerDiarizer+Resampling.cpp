#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/Samples.hpp"

// Streamed audio at another rate goes through one resampler per stream, whose
// filter state carries from block to block: converting each block on its own
// would put a filter edge at every block boundary and let the rounding of each
// block's length drift the timing.
namespace nimbrel {

namespace audio = orvanta::platform::audio;

struct SortformerDiarizer::StreamResampler {
    StreamResampler(double from, double to)
        : sourceRate(from),
          targetRate(to),
          converter(audio::PcmFormat::standard(from, 1), audio::PcmFormat::standard(to, 1)) {}

    std::vector<float> push(std::span<const float> samples) {
        if (samples.empty()) return {};
        if (samples.size() > std::numeric_limits<std::uint32_t>::max())
            throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
        auto in = audio::PcmBuffer::make(converter.inputFormat(), static_cast<std::uint32_t>(samples.size()));
        if (!in) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
        in->setFrameLength(static_cast<std::uint32_t>(samples.size()));
        audio::writeChannel(*in, 0, 0, samples);
        const auto input = audio::FormatConverter::once(*in, audio::FormatConverter::InputStatus::noDataNow);
        return drain(input, static_cast<double>(samples.size()));
    }

    // The filter's last samples, at the end of the stream.
    std::vector<float> finish() {
        const audio::FormatConverter::InputBlock input = [](std::uint32_t, audio::FormatConverter::InputStatus& status) {
            status = audio::FormatConverter::InputStatus::endOfStream;
            return static_cast<const audio::PcmBuffer*>(nullptr);
        };
        return drain(input, 0);
    }

    std::vector<float> drain(const audio::FormatConverter::InputBlock& input, double inputFrames) {
        std::vector<float> result;
        auto capacity = static_cast<std::uint32_t>(std::ceil(inputFrames * targetRate / sourceRate)) + 4096u;
        for (;;) {
            auto out = audio::PcmBuffer::make(converter.outputFormat(), capacity);
            if (!out) throw AudioConverterError(AudioConverterError::FailedToCreateBuffer{});
            std::string error;
            const auto status = converter.convert(*out, input, &error);
            if (status == audio::FormatConverter::OutputStatus::error)
                throw AudioConverterError(AudioConverterError::ConversionFailed{error});
            const auto channel = std::as_const(*out).floatChannel(0).first(out->frameLength());
            result.insert(result.end(), channel.begin(), channel.end());
            if (status != audio::FormatConverter::OutputStatus::haveData) break;
        }
        return result;
    }

    double sourceRate;
    double targetRate;
    audio::FormatConverter converter;
};

SortformerDiarizer::~SortformerDiarizer() = default;

void SortformerDiarizer::addConvertedAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (melInputExhausted_) {
        appendAudioLocked(samples);  // refused with the warning
        return;
    }
    const double target = static_cast<double>(config_.sampleRate);
    const bool native = !sourceSampleRate || *sourceSampleRate == target;
    if (resampler_ && (native || resampler_->sourceRate != *sourceSampleRate)) finishResamplingLocked();
    if (native) {
        appendAudioLocked(samples);
        return;
    }
    if (!(*sourceSampleRate > 0) || !std::isfinite(*sourceSampleRate))
        throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    if (!resampler_) resampler_ = std::make_unique<StreamResampler>(*sourceSampleRate, target);
    appendAudioLocked(resampler_->push(samples));
}

void SortformerDiarizer::finishResamplingLocked() {
    if (!resampler_) return;
    auto tail = resampler_->finish();
    resampler_.reset();
    appendAudioLocked(tail);
}

}  // namespace nimbrel

#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/StreamResampler.hpp"

// Streamed audio at another rate goes through one resampler per stream, whose
// filter state carries from block to block: converting each block on its own
// would put a filter edge at every block boundary and let the rounding of each
// block's length drift the timing.
namespace nimbrel {

SortformerDiarizer::~SortformerDiarizer() = default;

void SortformerDiarizer::addConvertedAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (melInputExhausted_) {
        appendAudioLocked(samples);  // refused with the warning
        return;
    }
    const double target = static_cast<double>(config_.sampleRate);
    const bool native = !sourceSampleRate || *sourceSampleRate == target;
    if (resampler_ && (native || resampler_->sourceRate() != *sourceSampleRate)) finishResamplingLocked();
    if (native) {
        appendAudioLocked(samples);
        return;
    }
    if (!(*sourceSampleRate > 0) || !std::isfinite(*sourceSampleRate))
        throw AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{});
    if (samples.empty()) return;
    if (!resampler_) resampler_ = std::make_unique<StreamResampler>(target);
    std::vector<float> converted;
    resampler_->convert(samples, *sourceSampleRate, converted);
    appendAudioLocked(converted);
}

void SortformerDiarizer::finishResamplingLocked() {
    if (!resampler_) return;
    std::vector<float> tail;
    resampler_->finish(tail);
    resampler_.reset();
    appendAudioLocked(tail);
}

}  // namespace nimbrel

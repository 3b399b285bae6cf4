#include "core/EndpointDetector.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvanta {
namespace {

constexpr double kCalibrationSeconds = 0.4;
constexpr double kVoicingFactor = 3.0;
constexpr double kMinVoicedRms = 0.012;
constexpr double kStartSpeechSeconds = 0.12;
constexpr double kPrerollSeconds = 0.35;
constexpr double kLevelGain = 8.0;

}  // namespace

EndpointDetector::EndpointDetector(double sampleRate, double hangover, double minSpeech, double maxDuration)
    : sampleRate_(sampleRate), hangover_(hangover), minSpeech_(minSpeech), maxDuration_(maxDuration) {
    if (!(sampleRate > 0) || !std::isfinite(sampleRate))
        throw std::invalid_argument("EndpointDetector: sampleRate must be a positive number");
}

EndpointDetector::Result EndpointDetector::process(std::span<const float> chunk) {
    std::lock_guard guard(lock_);

    if (done_) return {State::finished, std::nullopt};
    if (chunk.empty()) return {started_ ? State::speaking : State::waiting, std::nullopt};

    const double d = static_cast<double>(chunk.size()) / sampleRate_;
    totalSeconds_ += d;

    double sum = 0;
    for (float x : chunk) sum += static_cast<double>(x) * static_cast<double>(x);
    const double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
    level_.store(static_cast<float>(std::min(rms * kLevelGain, 1.0)), std::memory_order_relaxed);

    // Calibration: the floor is the duration-weighted mean level of the first
    // chunks; nothing is detected and no limit applies meanwhile.
    if (calibrated_ < kCalibrationSeconds) {
        noiseFloor_ = (d * rms + calibrated_ * noiseFloor_) / (d + calibrated_);
        calibrated_ += d;
        appendToPreroll(chunk);
        return {State::waiting, std::nullopt};
    }

    const bool voiced = rms > std::max(kVoicingFactor * noiseFloor_, kMinVoicedRms);

    if (started_) {
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
        if (voiced) {
            speechSeconds_ += d;
            silenceSeconds_ = 0;
        } else {
            silenceSeconds_ += d;
        }
        if (silenceSeconds_ >= hangover_ || totalSeconds_ > maxDuration_) {
            done_ = true;
            if (speechSeconds_ >= minSpeech_) return {State::finished, std::move(buffer_)};
            return {State::finished, std::vector<float>{}};
        }
        return {State::speaking, std::nullopt};
    }

    appendToPreroll(chunk);
    if (!voiced) {
        speechSeconds_ = 0;
    } else {
        speechSeconds_ += d;
        if (speechSeconds_ >= kStartSpeechSeconds) {
            started_ = true;
            buffer_ = preroll_;
            silenceSeconds_ = 0;
        }
    }
    if (totalSeconds_ > maxDuration_) {
        done_ = true;
        return {State::finished, std::vector<float>{}};
    }
    return {started_ ? State::speaking : State::waiting, std::nullopt};
}

void EndpointDetector::appendToPreroll(std::span<const float> chunk) {
    const auto keep = static_cast<std::size_t>(std::floor(sampleRate_ * kPrerollSeconds));
    if (chunk.size() >= keep) {
        preroll_.assign(chunk.end() - static_cast<std::ptrdiff_t>(keep), chunk.end());
        return;
    }
    preroll_.insert(preroll_.end(), chunk.begin(), chunk.end());
    if (preroll_.size() > keep)
        preroll_.erase(preroll_.begin(), preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_.size() - keep));
}

}  // namespace orvanta

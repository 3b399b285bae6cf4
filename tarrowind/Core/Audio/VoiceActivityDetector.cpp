/*
 * Turns samples into one voiced flag per frame and derives ranges and times from the flags. The
 * energy detector works out the frame count and compares each frame's root mean square with its
 * threshold; the base class merges neighbouring voiced frames into sample ranges, converts frame
 * indices to samples or seconds, and finds the longest silent run.
 */
#include "tarrowind/Core/Audio/VoiceActivityDetector.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarrowind {

float rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::vector<bool> energyVoiceActivity(std::span<const float> samples, std::int64_t chunkCount,
                                      std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                      float energyThreshold) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<bool> out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(chunkCount, 0)));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        // Frames past the end are empty and count as silent.
        const std::int64_t start = std::min(count, i * frameLengthSamples);
        // The overlap only lengthens a frame at its end, and a negative one counts as 0. With 4000
        // samples, length 1600 and overlap 400 the frames are [0, 2000), [1600, 3600) and [3200,
        // 4000).
        const std::int64_t end = std::min(count, start + frameLengthSamples + std::max<std::int64_t>(frameOverlapSamples, 0));
        const float energy = rootMeanSquare(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        out.push_back(energy > energyThreshold);
    }
    return out;
}

VoiceActivityDetector::VoiceActivityDetector(std::int64_t rate, std::int64_t length, std::int64_t overlap)
    : sampleRate(rate), frameLengthSamples(length), frameOverlapSamples(overlap) {
    // A length of 0 would make EnergyVAD::voiceActivity divide by zero when it counts frames.
    if (length <= 0) throw std::invalid_argument("frameLengthSamples must be greater than 0");
}

// Ranges follow the frame grid without the overlap, so they can't run into each other. With 4000
// samples in frames of 1600, flags 1,1,0 give [0, 3200), and flags 0,1,1 give [1600, 4000), the
// last frame being cut at the end of the samples.
std::vector<IndexRange> VoiceActivityDetector::calculateActiveChunks(std::span<const float> samples) const {
    const auto activity = voiceActivity(samples);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<IndexRange> ranges;
    bool previous = false;
    for (std::size_t i = 0; i < activity.size(); ++i) {
        if (activity[i]) {
            const std::int64_t start = static_cast<std::int64_t>(i) * frameLengthSamples;
            const std::int64_t end = std::min(count, (static_cast<std::int64_t>(i) + 1) * frameLengthSamples);
            if (!previous) {
                ranges.push_back({start, end});
            } else {
                ranges.back().endIndex = end;
            }
        }
        previous = activity[i];
    }
    return ranges;
}

std::int64_t VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(std::int64_t index) const {
    return index * frameLengthSamples;
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(std::int64_t index) const {
    return static_cast<float>(index * frameLengthSamples) / static_cast<float>(sampleRate);
}

std::optional<IndexRange> VoiceActivityDetector::findLongestSilence(const std::vector<bool>& activity) const {
    std::optional<IndexRange> best;
    const auto n = static_cast<std::int64_t>(activity.size());
    std::int64_t i = 0;
    while (i < n) {
        if (activity[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        std::int64_t end = i;
        while (end < n && !activity[static_cast<std::size_t>(end)]) ++end;
        // Strictly longer, so the first of equal runs stays: flags 1,0,0,1,0,0 give [1, 3). With
        // no silent frame the result is empty.
        if (!best || end - i > best->endIndex - best->startIndex) best = IndexRange{i, end};
        i = end;
    }
    return best;
}

EnergyVAD::EnergyVAD(std::int64_t rate, std::int64_t length, std::int64_t overlap, float threshold)
    : VoiceActivityDetector(rate, length, overlap), energyThreshold(threshold) {}

// Products are cut down to whole samples: 0.1 s at 16000 Hz is 1600. A frame length under one
// sample becomes 0, and the constructor throws.
EnergyVAD EnergyVAD::fromSeconds(std::int64_t rate, float frameLength, float frameOverlap, float threshold) {
    return EnergyVAD(rate, static_cast<std::int64_t>(static_cast<float>(rate) * frameLength),
                     static_cast<std::int64_t>(static_cast<float>(rate) * frameOverlap), threshold);
}

EnergyVAD::EnergyVAD() : EnergyVAD(16000, 1600, 0, 0.02F) {}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const {
    // Rounded up so that a partial tail gets its own frame: 4000 / 1600 = 2.5 gives 3. No samples
    // give no frames.
    const auto frames = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples.size()) / static_cast<double>(frameLengthSamples)));
    return energyVoiceActivity(samples, frames, frameLengthSamples, frameOverlapSamples, energyThreshold);
}

}  // namespace tarrowind

#pragma once

// Two synthetic speakers for the diarisation tests: speaker 0 is a 500 Hz
// tone, speaker 1 a 3000 Hz tone, far apart in any mel or spectral front end,
// so a generated model can tell them apart with a fixed projection. A stream
// is a list of turns with known times; overlapping turns are both speaking.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

namespace nimbrel::testsupport {

inline constexpr double kSpeakerToneHz[2] = {500.0, 3000.0};

struct SpeakerTurn {
    int speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
};

// `count` turns of `turnSeconds`, speakers alternating from 0, separated by
// `pauseSeconds` of silence, the first at `startSeconds`.
inline std::vector<SpeakerTurn> alternatingTurns(int count, double turnSeconds, double pauseSeconds,
                                                 double startSeconds = 0.5) {
    std::vector<SpeakerTurn> turns;
    double at = startSeconds;
    for (int i = 0; i < count; ++i) {
        turns.push_back({i % 2, at, at + turnSeconds});
        at += turnSeconds + pauseSeconds;
    }
    return turns;
}

// The turns as audio at `sampleRate`, `totalSeconds` long. Each turn fades in
// and out over 5 ms so its edges do not splash energy over the other band.
inline std::vector<float> renderTurns(const std::vector<SpeakerTurn>& turns, double totalSeconds,
                                      int sampleRate = 16000, float amplitude = 0.25f) {
    std::vector<float> samples(static_cast<std::size_t>(std::llround(totalSeconds * sampleRate)), 0.0f);
    const double ramp = 0.005 * sampleRate;
    for (const auto& turn : turns) {
        const auto first = static_cast<std::size_t>(std::max(0.0, std::round(turn.startSeconds * sampleRate)));
        const auto end = std::min(samples.size(), static_cast<std::size_t>(std::round(turn.endSeconds * sampleRate)));
        const double step = 2.0 * std::numbers::pi * kSpeakerToneHz[turn.speaker] / sampleRate;
        for (std::size_t i = first; i < end; ++i) {
            const double fromEdge = static_cast<double>(std::min(i - first, end - 1 - i));
            const double gain = fromEdge < ramp ? 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / ramp) : 1.0;
            samples[i] += static_cast<float>(amplitude * gain * std::sin(step * static_cast<double>(i)));
        }
    }
    return samples;
}

// Hands `samples` to `add` in consecutive blocks whose sizes cycle through
// `sizes` (the last block is whatever is left).
inline void feedInBlocks(std::span<const float> samples, std::span<const std::size_t> sizes,
                         const std::function<void(std::span<const float>)>& add) {
    std::size_t at = 0;
    for (std::size_t k = 0; at < samples.size(); ++k) {
        const auto size = std::min(std::max<std::size_t>(1, sizes[k % sizes.size()]), samples.size() - at);
        add(samples.subspan(at, size));
        at += size;
    }
}

}  // namespace nimbrel::testsupport

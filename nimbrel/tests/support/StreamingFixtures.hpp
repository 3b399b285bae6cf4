#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testsupport {

// The model folder of `kind` ("eou" or "nemotron") made by
// nimbrel/tests/support/streaming_fixtures.py with the given options. The
// folders are only read, so each set of options is made once per process.
inline std::filesystem::path streamingModelFolder(const std::string& kind, const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("streaming_fixtures.py", kind, options);
}

// A frame of the fixture models is speech exactly when its whole span holds
// noise: frames of `frameSamples` samples, noise over the frame ranges [first, end).
inline std::vector<float> noiseOverFrames(std::size_t totalSamples, int frameSamples, const std::vector<std::pair<int, int>>& segments,
                                          unsigned seed = 7) {
    std::vector<float> samples(totalSamples, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (const auto& [first, end] : segments) {
        const auto from = std::min(totalSamples, static_cast<std::size_t>(first) * static_cast<std::size_t>(frameSamples));
        const auto to = std::min(totalSamples, static_cast<std::size_t>(end) * static_cast<std::size_t>(frameSamples));
        for (auto i = from; i < to; ++i) samples[i] = noise(rng);
    }
    return samples;
}

// The token the fixture models give at global frame `frame` of speech.
inline int fixtureToken(int frame) { return 1 + frame % 1000; }

// The text the fixture vocabulary decodes a token sequence to.
inline std::string fixtureText(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids) text += id % 10 == 0 ? std::string(".") : " w" + std::to_string(id);
    return text.empty() || text[0] != ' ' ? text : text.substr(1);
}

inline orvanta::platform::audio::PcmBuffer monoPcm(std::span<const float> samples) {
    namespace audio = orvanta::platform::audio;
    auto buffer =
        audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

}  // namespace nimbrel::testsupport

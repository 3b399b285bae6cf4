#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/SelfTest/ToolSupport.hpp"
#include "platform/Audio/AudioCapture.hpp"

namespace orvanta::platform::audio {
class PcmBuffer;
}

namespace orvanta::tools {

// Per-channel sums of squares and sample counts, fed by the capture thread.
class LevelAccumulator {
public:
    // Zeroed entries for `channels` channels (earlier sums are dropped).
    void reset(std::size_t channels);
    // Adds every channel of the buffer; channels beyond the accumulator are dropped.
    void add(const platform::audio::PcmBuffer& buffer);
    // Each channel's level in dBFS (floor −140), then every entry back to zero.
    std::vector<float> snapshotAndReset();

private:
    std::mutex mutex_;
    std::vector<float> sum_;
    std::vector<std::int64_t> count_;
};

// "ambiant     (dBFS par canal) : -52 -50" and the like: whole decibels.
std::string levelLine(std::string_view label, const std::vector<float>& levels);

struct MicTestEnvironment {
    Printer print;
    platform::audio::AudioCaptureFactory capture;
    // Plays the test sentence on the loudspeakers and returns once it has been played.
    std::function<void()> speak;
    double ambientSeconds = 3.0;
};

// `--mic-test`: the microphone's levels in the quiet and while the computer
// speaks, without then with the sound server's echo cancellation. 0 when both
// measurements ran as asked; 1 when one could not start or the echo
// cancellation could not be had.
int runMicTest(MicTestEnvironment environment = {});

}  // namespace orvanta::tools

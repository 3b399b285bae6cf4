#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace orvanta {

// Captures one spoken answer from a live microphone stream: calibrates a noise
// floor on the first 0.4 s, waits for speech, records from a short pre-roll
// before it, and ends after a stretch of silence or a time limit. One detector
// per answer; `process` may be called from any thread (it locks).
class EndpointDetector {
public:
    enum class State { waiting, speaking, finished };

    struct Result {
        State state = State::waiting;
        // Only with `finished`, on the call that finished: the answer (pre-roll
        // included), or empty when it held too little speech. Absent otherwise.
        std::optional<std::vector<float>> captured;
    };

    // All in seconds except the rate (samples per second). Throws
    // std::invalid_argument for a sample rate that is not a positive number.
    EndpointDetector(double sampleRate, double hangover, double minSpeech, double maxDuration);
    EndpointDetector(const EndpointDetector&) = delete;
    EndpointDetector& operator=(const EndpointDetector&) = delete;

    Result process(std::span<const float> chunk);

    // Display level of the last chunk, 0 to 1; readable from any thread.
    float level() const noexcept { return level_.load(std::memory_order_relaxed); }

private:
    void appendToPreroll(std::span<const float> chunk);

    std::mutex lock_;
    const double sampleRate_;
    const double hangover_;
    const double minSpeech_;
    const double maxDuration_;
    std::vector<float> buffer_;
    std::vector<float> preroll_;
    double noiseFloor_ = 0;  // linear RMS amplitude
    double calibrated_ = 0;
    double speechSeconds_ = 0;
    double silenceSeconds_ = 0;
    double totalSeconds_ = 0;
    bool started_ = false;
    bool done_ = false;
    std::atomic<float> level_{0.0f};
};

}  // namespace orvanta

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLMultiArray;

// How the channels of a file become one.
struct SpecificChannel {
    int channel = 0;  // 0-based; outside the file's channels means channel 0
    bool operator==(const SpecificChannel&) const = default;
};
struct SumChannels {
    // Absent or empty: every channel. Absent and empty differ under equality.
    std::optional<std::vector<int>> channels;
    bool operator==(const SumChannels&) const = default;
};
using ChannelMode = std::variant<SpecificChannel, SumChannels>;

// A reading of ChannelMode's keyed form that does not fit it.
class ChannelModeDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// {"specificChannel":{"_0":1}}, {"sumChannels":{"_0":[0,2]}}, {"sumChannels":{}}.
std::string encodeChannelMode(const ChannelMode& mode);
// Exactly one of the two case keys; other keys are ignored. Throws
// ChannelModeDecodingError ("Invalid number of keys found, expected one."
// or the nested value's problem).
ChannelMode decodeChannelMode(std::string_view json);

// Read the whole file first, or piece by piece with bounded buffering.
struct IncrementalLoading {
    double chunkDurationSeconds = 120;
    int maxBufferedChunks = 2;
};
struct FullFileLoading {};
using AudioLoadingMode = std::variant<IncrementalLoading, FullFileLoading>;

struct AudioInputOptions {
    ChannelMode channelMode = SumChannels{};
    AudioLoadingMode audioLoadingMode = FullFileLoading{};
};

// An input device of the machine.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

// A stream of captured sample lists, fed from the capture thread and read
// by one consumer. Finishing (with or without an error) or cancelling runs
// the termination handler once.
class AudioSampleStream {
public:
    using TerminationHandler = std::function<void()>;

    void setTerminationHandler(TerminationHandler handler);
    // Dropped once the stream has ended.
    void yield(std::vector<float> samples);
    void finish(std::exception_ptr error = nullptr);
    // The consumer stops listening.
    void cancel();
    // Blocks for the next list; none once ended and drained (then error()
    // tells whether it ended with one).
    std::optional<std::vector<float>> next();
    std::exception_ptr error() const;

private:
    void terminate(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<float>> items_;
    bool ended_ = false;
    std::exception_ptr error_;
    TerminationHandler onTermination_;
};

// The audio side of the Whisper package: live recording members (file
// loading is static on AudioProcessor).
class AudioProcessing {
public:
    using BufferCallback = std::function<void(const std::vector<float>&)>;

    virtual ~AudioProcessing() = default;
    // A snapshot of every recorded sample (16 kHz mono).
    virtual std::vector<float> audioSamples() const = 0;
    // How many samples are recorded, without copying them.
    virtual std::size_t audioSampleCount() const;
    // A copy of the recorded samples [from, to), cut to what is recorded.
    virtual std::vector<float> audioSamples(std::size_t from, std::size_t to) const;
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    // One value in 0 to 1 per recorded buffer.
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual int relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(int window) = 0;
    virtual void startRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) = 0;
    virtual std::shared_ptr<AudioSampleStream> startStreamingRecordingLive(std::optional<std::uint32_t> inputDeviceID) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) = 0;
    virtual std::optional<MLMultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                  std::int64_t toLength) = 0;
};

// `toLength` samples from `startAt` as a float32 array [toLength], zero
// padded; none (with an error line) for a start outside the samples or a
// length below 1. `saveSegment` has no effect.
std::optional<MLMultiArray> padOrTrimAudio(std::span<const float> samples, std::int64_t startAt,
                                           std::int64_t toLength, bool saveSegment = false);

// 32 bits per pixel, blue, green, red, alpha in memory (premultiplied).
struct WaveformImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
};

// The raw bytes of the samples as pixels, one sample per pixel; none when
// the size is not positive or the samples do not cover width × height.
std::optional<WaveformImage> createWaveformImage(std::span<const float> samples, double width, double height);

}  // namespace tarrowind

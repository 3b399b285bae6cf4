#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Audio/AudioCapture.hpp"
#include "platform/Audio/PcmBuffer.hpp"

namespace orvanta::platform::audio {

// A capture stream fed from audio already in memory (or read from a file):
// it hands the audio out in blocks on a thread of its own, as fast as the
// receiver takes them or paced like a live device, then falls silent (or
// reports a stop). Tests drive its device events by hand.
class FileCaptureStream final : public AudioCaptureStream {
public:
    // `audio` is delivered interleaved in its rate and channel count.
    explicit FileCaptureStream(PcmBuffer audio, bool realTime = false);
    // Reads a whole file (see AudioFile). Throws AudioFileError.
    static std::unique_ptr<FileCaptureStream> fromFile(const std::string& path, bool realTime = false);
    ~FileCaptureStream() override;

    CaptureStarted start(const CaptureRequest& request, Handlers handlers) override;
    void stop() noexcept override;

    // The next `count` starts throw CaptureError(kind) with `message`.
    void failNextStarts(int count, CaptureError::Kind kind, std::string message);
    // Calls the configuration-change handler as a device switch would.
    void simulateConfigurationChange();
    // Ends the stream as a lost server would: the stop handler gets `reason`.
    void simulateStop(const std::string& reason);
    // Report a stop (with "fin du flux") after the last block.
    void setStopAtEnd(bool value) { stopAtEnd_ = value; }

    int startCount() const noexcept { return starts_.load(); }
    bool isRunning() const noexcept { return running_.load(); }
    // Blocks until every block has been handed out or the stream stopped.
    void waitUntilDrained();

private:
    void run(std::stop_token stop);
    void postEvent(std::function<void()> event);

    PcmBuffer audio_;
    bool realTime_;
    bool stopAtEnd_ = false;
    Handlers handlers_;
    std::uint32_t framesPerBlock_ = 2048;
    std::atomic<int> starts_{0};
    std::atomic<bool> running_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    int failuresLeft_ = 0;
    CaptureError::Kind failureKind_ = CaptureError::Kind::failed;
    std::string failureMessage_;
    std::deque<std::function<void()>> events_;  // run on the stream thread
    std::uint32_t position_ = 0;
    bool drained_ = false;
    std::jthread thread_;
};

}  // namespace orvanta::platform::audio

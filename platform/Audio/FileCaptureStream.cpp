/*
 * Plays a buffer of audio as if it came from a capture device. A start launches one thread that
 * alternates between two jobs: running the events queued by postEvent, then cutting the next block
 * from the audio and passing it to the block handler. The mutex guards the event queue, the
 * drained flag and the planned failures, and one condition variable wakes both the stream thread
 * and callers waiting for the drain. Handlers and block size are set only while no stream thread
 * runs, so they need no lock.
 */
#include "platform/Audio/FileCaptureStream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/Samples.hpp"

namespace orvanta::platform::audio {

FileCaptureStream::FileCaptureStream(PcmBuffer audio, bool realTime) : audio_(std::move(audio)), realTime_(realTime) {}

std::unique_ptr<FileCaptureStream> FileCaptureStream::fromFile(const std::string& path, bool realTime) {
    AudioFile file(path);
    auto buffer = PcmBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    if (!buffer) throw AudioFileError(AudioFileError::Kind::read, path, "too long to hold in memory");
    file.read(*buffer);
    return std::make_unique<FileCaptureStream>(std::move(*buffer), realTime);
}

// The jthread destructor alone would request a stop without signalling changed_, so a sleeping
// stream thread would never wake; stop() does both.
FileCaptureStream::~FileCaptureStream() { stop(); }

CaptureStarted FileCaptureStream::start(const CaptureRequest& request, Handlers handlers) {
    stop();
    // Counted before the planned failure is checked, so startCount() includes starts that throw.
    starts_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            throw CaptureError(failureKind_, failureMessage_);
        }
        events_.clear();
        drained_ = false;
    }
    // position_ is not reset, so a restart goes on with the first frame not yet handed out.
    handlers_ = std::move(handlers);
    // With a block size of 0, position_ would never advance.
    framesPerBlock_ = std::max<std::uint32_t>(1, request.framesPerBlock);
    running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    CaptureStarted started;
    started.format = PcmFormat{audio_.format().sampleRate, audio_.format().channelCount, SampleFormat::float32, true};
    started.deviceName = "fichier";
    started.echoCancellationIssue = request.echoCancellation ? "source fichier" : "";
    return started;
}

void FileCaptureStream::stop() noexcept {
    if (thread_.joinable()) {
        thread_.request_stop();
        {
            // Taking the mutex after the stop request closes the gap between a waiter's test of
            // its predicate and its sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        // Because of this join, stop() and start() must be called from a thread other than the
        // stream's own, so not from a handler.
        thread_.join();
    }
    running_ = false;
    std::lock_guard lock(mutex_);
    drained_ = true;
    changed_.notify_all();
}

void FileCaptureStream::failNextStarts(int count, CaptureError::Kind kind, std::string message) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = count;
    failureKind_ = kind;
    failureMessage_ = std::move(message);
}

void FileCaptureStream::postEvent(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
}

void FileCaptureStream::simulateConfigurationChange() {
    postEvent([this] {
        if (handlers_.onConfigurationChange) handlers_.onConfigurationChange();
    });
}

void FileCaptureStream::simulateStop(const std::string& reason) {
    postEvent([this, reason] {
        running_ = false;
        if (handlers_.onStop) handlers_.onStop(reason);
    });
}

void FileCaptureStream::waitUntilDrained() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return drained_; });
}

void FileCaptureStream::run(std::stop_token stop) {
    const PcmFormat& in = audio_.format();
    const std::uint32_t channels = in.channelCount;
    const PcmFormat out{in.sampleRate, channels, SampleFormat::float32, true};
    const auto blockTime = std::chrono::duration<double>(framesPerBlock_ / in.sampleRate);
    auto next = std::chrono::steady_clock::now();
    std::vector<float> channel;
    while (!stop.stop_requested()) {
        std::deque<std::function<void()>> events;
        {
            std::lock_guard lock(mutex_);
            events.swap(events_);
        }
        // Run without the lock, so that a handler may post further events; the mutex is not
        // recursive.
        for (auto& e : events) e();
        if (!running_) break;
        if (position_ < audio_.frameLength()) {
            // 5000 frames in blocks of 2048 go out as 2048, 2048 and 904.
            const std::uint32_t frames = std::min(framesPerBlock_, audio_.frameLength() - position_);
            SampleBuffer block;
            block.formatDescription = out;
            block.numSamples = frames;
            block.data.resize(std::size_t{frames} * out.bytesPerFrame());
            auto* samples = reinterpret_cast<float*>(block.data.data());
            channel.resize(frames);
            for (std::uint32_t c = 0; c < channels; ++c) {
                readChannel(audio_, c, position_, channel);
                for (std::uint32_t f = 0; f < frames; ++f) samples[std::size_t{f} * channels + c] = channel[f];
            }
            position_ += frames;
            if (handlers_.onBlock) handlers_.onBlock(block);
            if (realTime_) {
                // Each deadline is counted from the previous one, not from now, so time spent in
                // the handler does not build up as drift.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
                std::unique_lock lock(mutex_);
                changed_.wait_until(lock, next, [&] { return stop.stop_requested() || !events_.empty(); });
            }
            continue;
        }
        bool reportStop = false;
        {
            std::lock_guard lock(mutex_);
            // The loop comes back here after each later event, but the end is announced once per
            // start.
            if (!drained_) {
                drained_ = true;
                reportStop = stopAtEnd_;
                changed_.notify_all();
            }
        }
        if (reportStop) {
            running_ = false;
            if (handlers_.onStop) handlers_.onStop("fin du flux");
            break;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop.stop_requested() || !events_.empty(); });
    }
    std::lock_guard lock(mutex_);
    drained_ = true;
    changed_.notify_all();
}

}  // namespace orvanta::platform::audio

/*
 * Runs one capture stream and passes its blocks through the resampler to onSamples. Blocks travel
 * on the stream's thread without the mutex, while start, stop and restarts hold it to change the
 * stream and the running flag. A device change or a stream that ends by itself only queues a job
 * on the one-thread control pool, and that job checks the flag before it touches the stream.
 */
#include "app/Audio/CaptureChannel.hpp"

#include "platform/Concurrency/WorkerPool.hpp"

namespace orvanta {

using platform::audio::CaptureError;
using platform::audio::CaptureRequest;
using platform::audio::CaptureStarted;

CaptureChannel::CaptureChannel(platform::audio::AudioCaptureFactory factory)
    : factory_(std::move(factory)), control_(std::make_unique<platform::WorkerPool>(1)) {}

CaptureChannel::~CaptureChannel() {
    // stop clears running_ first, so a restart job that gets the mutex afterwards returns without
    // touching the stream.
    stop();
    control_->shutdown(true);
}

platform::audio::AudioCaptureStream::Handlers CaptureChannel::handlers() {
    platform::audio::AudioCaptureStream::Handlers h;
    h.onBlock = [this](const platform::audio::SampleBuffer& block) {
        auto buffer = block.pcmBuffer();
        if (!buffer) return;
        auto samples = resampler_.convert(*buffer);
        if (!samples.empty() && onSamples) onSamples(samples);
    };
    h.onConfigurationChange = [this] { scheduleRestart({}); };
    h.onStop = [this](const std::string& reason) { scheduleRestart(reason); };
    return h;
}

CaptureStarted CaptureChannel::start(const CaptureRequest& request) {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->stop();
    // Cleared before the factory or the stream can throw: after a failed start the channel reads
    // as stopped and a queued restart does nothing.
    running_ = false;
    stream_ = factory_();
    request_ = request;
    CaptureStarted started = stream_->start(request_, handlers());
    running_ = true;
    return started;
}

bool CaptureChannel::stop() {
    std::vector<float> tail;
    bool was = false;
    {
        std::lock_guard lock(mutex_);
        was = running_;
        running_ = false;
        if (stream_) stream_->stop();
        // No block comes once the stream has stopped, so the resampler is
        // ours here: what it still holds is the end of the recording.
        if (was) tail = resampler_.flush();
    }
    if (!tail.empty() && onSamples) onSamples(tail);
    return was;
}

bool CaptureChannel::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void CaptureChannel::scheduleRestart(std::string reason) {
    // Handlers run on the stream's thread, which must not stop its own stream.
    control_->post([this, reason = std::move(reason)] {
        std::unique_lock lock(mutex_);
        if (!running_ || !stream_) return;
        // The callback runs without the mutex, so it may itself call running or stop. As a stop
        // can slip in meanwhile, the state is checked again after relocking.
        lock.unlock();
        if (onRestarting) onRestarting(reason);
        lock.lock();
        if (!running_ || !stream_) return;
        stream_->stop();
        try {
            CaptureStarted started = stream_->start(request_, handlers());
            lock.unlock();
            if (onRestarted) onRestarted(started);
        } catch (const std::exception& e) {
            running_ = false;
            lock.unlock();
            if (onRestartFailed) onRestartFailed(e.what());
        }
    });
}

}  // namespace orvanta

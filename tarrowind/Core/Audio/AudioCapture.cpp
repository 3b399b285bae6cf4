/*
 * Plays audio files as if they were input devices. A backend picks the file for a device id and
 * makes a source, whose thread reads the file buffer by buffer, calls the handler under a lock and
 * sleeps to keep the requested pace. Source and thread share one State object, so a thread stopped
 * from inside its own handler can finish after the source is gone. A mutex-guarded slot holds the
 * process-wide backend.
 */
#include "tarrowind/Core/Audio/AudioCapture.hpp"

#include <chrono>
#include <stdexcept>

#include "platform/Audio/AudioFile.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace audio = orvanta::platform::audio;

namespace {

std::mutex& sharedBackendMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<AudioCaptureBackend>& sharedBackendSlot() {
    static std::shared_ptr<AudioCaptureBackend> backend;
    return backend;
}

}  // namespace

// Returns its own reference, so a caller's backend survives a later setShared().
std::shared_ptr<AudioCaptureBackend> AudioCaptureBackend::shared() {
    std::lock_guard lock(sharedBackendMutex());
    return sharedBackendSlot();
}

void AudioCaptureBackend::setShared(std::shared_ptr<AudioCaptureBackend> backend) {
    std::lock_guard lock(sharedBackendMutex());
    sharedBackendSlot() = std::move(backend);
}

// Owned jointly by the source and its thread. The mutex guards the handler and is held while the
// handler runs.
struct FileCaptureSource::State {
    explicit State(const std::filesystem::path& path) : file(path) {}
    audio::AudioFile file;
    std::uint32_t bufferFrames = 1600;
    double speed = 1;
    std::mutex mutex;
    BufferHandler handler;
    std::atomic<bool> finished{false};
};

FileCaptureSource::FileCaptureSource(std::filesystem::path path, std::uint32_t bufferFrames, double speed)
    : state_(std::make_shared<State>(path)) {
    // At least one frame is needed, because run() takes an empty buffer for the end of the file.
    state_->bufferFrames = std::max<std::uint32_t>(1, bufferFrames);
    state_->speed = speed;
}

FileCaptureSource::~FileCaptureSource() {
    halt();
}

audio::PcmFormat FileCaptureSource::inputFormat() const {
    return state_->file.processingFormat();
}

void FileCaptureSource::start(BufferHandler handler) {
    // The previous thread is stopped first. The file is not reopened, so a start after pause()
    // reads on from where it was.
    halt();
    {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
    }
    thread_ = std::jthread([state = state_](std::stop_token stop) { run(state, stop); });
}

void FileCaptureSource::halt() {
    if (!thread_.joinable()) return;
    // This also wakes a thread sleeping between buffers, since that wait watches the same stop
    // token.
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from its own handler: the thread holds its state and ends
        // at its next check.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void FileCaptureSource::pause() {
    halt();
}

void FileCaptureSource::stop() {
    // Has to be worked out before halt(), because a detached thread_ no longer has an id to
    // compare.
    const bool ownThread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    halt();
    if (ownThread) return;  // the handler's lock is held by this very call chain
    std::lock_guard lock(state_->mutex);
    state_->handler = nullptr;
}

bool FileCaptureSource::finished() const {
    return state_->finished.load();
}

void FileCaptureSource::run(const std::shared_ptr<State>& state, std::stop_token stop) {
    auto buffer = audio::PcmBuffer::make(state->file.processingFormat(), state->bufferFrames);
    if (!buffer) return;
    const double rate = state->file.processingFormat().sampleRate;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        state->file.read(*buffer);
        if (buffer->frameLength() == 0) {
            state->finished = true;
            return;
        }
        {
            std::lock_guard lock(state->mutex);
            // Checked again under the lock, since a stop may have arrived during the read or while
            // waiting for the mutex.
            if (stop.stop_requested()) return;
            if (state->handler) state->handler(*buffer);
        }
        if (state->speed > 0) {
            // Deadlines add up from the start time, so time spent in the handler does not
            // accumulate as delay. At 16000 Hz, 1600 frames advance the deadline by 0.1 s at speed
            // 1 and 0.05 s at speed 2.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(buffer->frameLength() / rate / state->speed));
            std::mutex sleepMutex;
            std::condition_variable_any wake;
            std::unique_lock lock(sleepMutex);
            // The predicate is constantly false, so the wait ends only at the deadline or on a
            // stop request.
            wake.wait_until(lock, stop, next, [] { return false; });
        }
    }
}

FileCaptureBackend::FileCaptureBackend(std::vector<Device> devices, double speed, bool permission)
    : devices_(std::move(devices)), speed_(speed), permission_(permission) {}

std::vector<AudioDevice> FileCaptureBackend::inputDevices() {
    std::vector<AudioDevice> out;
    for (const auto& entry : devices_) out.push_back(entry.device);
    return out;
}

std::unique_ptr<AudioCaptureSource> FileCaptureBackend::makeSource(std::optional<std::uint32_t> device,
                                                                   std::uint32_t bufferFrames) {
    if (devices_.empty()) throw WhisperError::microphoneUnavailable("No input device");
    const Device* chosen = &devices_.front();
    if (device) {
        for (const auto& entry : devices_) {
            // An id that matches no device leaves the first one chosen; with duplicate ids the
            // last match wins.
            if (entry.device.id == *device) chosen = &entry;
        }
    }
    return std::make_unique<FileCaptureSource>(chosen->file, bufferFrames, speed_);
}

}  // namespace tarrowind

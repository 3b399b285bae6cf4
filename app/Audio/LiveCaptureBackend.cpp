/*
 * Offers the default microphone to the Whisper recorder as a backend that makes sources, each
 * opening its own stream through the factory. Start hands the recorder's handler to a fresh stream
 * and keeps that stream only once the granted format matches the announced one; pause and stop
 * both let it go, so a later start begins anew. Capture failures reach the recorder as
 * microphoneUnavailable errors.
 */
#include "app/Audio/LiveCaptureBackend.hpp"

#include <mutex>

#include "tarrowind/Utilities/WhisperError.hpp"

namespace orvanta {

namespace {

// One recording of the default source; pause ends the stream and start opens
// a new one, so a paused source holds nothing on the server.
class LiveCaptureSource final : public tarrowind::AudioCaptureSource {
public:
    LiveCaptureSource(platform::audio::AudioCaptureFactory factory, std::uint32_t bufferFrames)
        : factory_(std::move(factory)), bufferFrames_(bufferFrames) {}
    ~LiveCaptureSource() override { stop(); }

    platform::audio::PcmFormat inputFormat() const override { return LiveCaptureBackend::captureFormat(); }

    void start(BufferHandler handler) override {
        std::lock_guard lock(mutex_);
        // A second start keeps the running stream and drops the new handler; the handler changes
        // only after a pause or stop.
        if (stream_) return;
        // Held in a local until the format is checked: whatever throws below leaves stream_ empty,
        // so a later start can try again.
        auto stream = factory_();
        if (!stream) throw tarrowind::WhisperError::microphoneUnavailable("No audio capture stream");
        platform::audio::CaptureRequest request;
        request.device = platform::audio::CaptureDevice::defaultInput;
        request.format = LiveCaptureBackend::captureFormat();
        request.framesPerBlock = bufferFrames_;
        platform::audio::AudioCaptureStream::Handlers handlers;
        // Blocks can arrive before the granted format is checked below: one in
        // another format never reaches the recorder.
        handlers.onBlock = [handler = std::move(handler)](const platform::audio::SampleBuffer& block) {
            auto buffer = block.pcmBuffer();
            if (buffer && buffer->format() == LiveCaptureBackend::captureFormat()) handler(*buffer);
        };
        platform::audio::CaptureStarted started;
        try {
            started = stream->start(request, std::move(handlers));
        } catch (const platform::audio::CaptureError& error) {
            throw tarrowind::WhisperError::microphoneUnavailable(error.what());
        }
        // The recorder converts from the format announced before the start:
        // buffers in any other would be read wrongly.
        if (started.format != LiveCaptureBackend::captureFormat()) {
            // The stream is already recording at this point, so it is stopped before the error
            // leaves.
            stream->stop();
            throw tarrowind::WhisperError::microphoneUnavailable("Capture format " + started.format.description() + " not granted");
        }
        stream_ = std::move(stream);
    }

    void pause() override { stop(); }

    void stop() override {
        std::unique_ptr<platform::audio::AudioCaptureStream> stream;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but stopped outside it, so the mutex is not held while the
            // stream winds down. Of two concurrent stops, one gets the stream and the other finds
            // null and does nothing.
            stream = std::move(stream_);
        }
        if (stream) stream->stop();
    }

private:
    platform::audio::AudioCaptureFactory factory_;
    std::uint32_t bufferFrames_;
    std::mutex mutex_;
    std::unique_ptr<platform::audio::AudioCaptureStream> stream_;
};

}  // namespace

LiveCaptureBackend::LiveCaptureBackend(platform::audio::AudioCaptureFactory factory)
    : factory_(factory ? std::move(factory) : platform::audio::pulseAudioCaptureFactory()) {}

platform::audio::PcmFormat LiveCaptureBackend::captureFormat() {
    return platform::audio::PcmFormat{16000, 1, platform::audio::SampleFormat::float32, true};
}

std::vector<tarrowind::AudioDevice> LiveCaptureBackend::inputDevices() { return {{0, "Micro par défaut"}}; }

std::unique_ptr<tarrowind::AudioCaptureSource> LiveCaptureBackend::makeSource(std::optional<std::uint32_t> device,
                                                                              std::uint32_t bufferFrames) {
    // No id and id 0 both mean the default source, the one inputDevices lists; id 1, for example,
    // throws.
    if (device && *device != 0) throw tarrowind::WhisperError::microphoneUnavailable("Unknown input device");
    // The source gets its own copy of the factory and keeps no reference to this backend.
    return std::make_unique<LiveCaptureSource>(factory_, bufferFrames);
}

}  // namespace orvanta

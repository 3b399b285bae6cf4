/*
 * Records the default output's monitor through a capture channel and adds its own log lines and
 * error type. Samples go straight on to onSamples; when a restart fails, the channel has already
 * stopped, and onStop carries the message to the owner.
 */
#include "app/Audio/SystemAudioCapture.hpp"

#include "app/Audio/CaptureChannel.hpp"
#include "app/Audio/PCMResampler.hpp"
#include "core/DebugLog.hpp"

namespace orvanta {

using platform::audio::CaptureDevice;
using platform::audio::CaptureRequest;

SystemAudioCapture::SystemAudioCapture(platform::audio::AudioCaptureFactory factory, DebugLog* log)
    : channel_(std::make_unique<CaptureChannel>(factory ? std::move(factory) : platform::audio::pulseAudioCaptureFactory())),
      log_(log ? *log : DebugLog::shared()) {
    channel_->onSamples = [this](std::span<const float> samples) {
        if (onSamples) onSamples(samples);
    };
    channel_->onRestarting = [this](const std::string& reason) {
        // A device change queues its restart with an empty reason, a stream that ended by itself
        // with the stream's own text.
        log_.log("audio", reason.empty() ? "configuration audio système modifiée → redémarrage"
                                         : "capture système interrompue : " + reason);
    };
    channel_->onRestarted = [this](const platform::audio::CaptureStarted&) { log_.log("audio", "capture audio système démarrée"); };
    channel_->onRestartFailed = [this](const std::string& message) {
        log_.log("audio", "capture système interrompue : " + message);
        // Runs on the channel's control thread with the channel's mutex released, so the handler
        // may call stop or running; stop then finds nothing running and logs nothing.
        if (onStop) onStop(message);
    };
}

SystemAudioCapture::~SystemAudioCapture() { channel_.reset(); }

void SystemAudioCapture::start() {
    CaptureRequest request;
    request.device = CaptureDevice::defaultOutputMonitor;
    request.format = platform::audio::PcmFormat{16000, 1, platform::audio::SampleFormat::float32, true};
    request.framesPerBlock = 1600;  // 100 ms
    request.excludeOwnPlayback = true;
    try {
        channel_->start(request);
    } catch (const platform::audio::CaptureError& e) {
        // Unqualified, CaptureError is this class's nested type, not the platform one caught
        // above. Other kinds are rethrown unchanged.
        if (e.kind() == platform::audio::CaptureError::Kind::noDevice) throw CaptureError(CaptureError::Kind::noOutput);
        throw;
    }
    log_.log("audio", "capture audio système démarrée");
}

void SystemAudioCapture::stop() {
    if (!channel_->stop()) return;
    log_.log("audio", "capture audio système arrêtée");
}

bool SystemAudioCapture::running() const { return channel_->running(); }

}  // namespace orvanta

/*
 * Puts the microphone's settings, log lines and error texts around a capture channel. Samples pass
 * straight from the channel to onSamples, while restart events are logged on the channel's control
 * thread and a failed restart is also handed to the owner. The echo setting is read at start for
 * the request and again when a start or restart is logged.
 */
#include "app/Audio/MicCapture.hpp"

#include "app/Audio/CaptureChannel.hpp"
#include "core/DebugLog.hpp"

namespace orvanta {

using platform::audio::CaptureDevice;
using platform::audio::CaptureError;
using platform::audio::CaptureRequest;
using platform::audio::CaptureStarted;

namespace {

// Serves first starts and restarts alike. Missing echo cancellation is only logged with its cause,
// and the capture goes on without it. The rate and channel count are those the stream granted,
// before the resampler.
void logMicStarted(DebugLog& log, const CaptureStarted& started, bool echoAsked) {
    if (echoAsked) {
        if (started.echoCancellationActive)
            log.log("audio", "annulation d'écho (voice processing) activée");
        else
            log.log("audio", "annulation d'écho indisponible : " + started.echoCancellationIssue);
    }
    log.log("audio", "micro démarré (" + std::to_string(static_cast<long long>(started.format.sampleRate)) + " Hz, " +
                         std::to_string(started.format.channelCount) + " ch)");
}

}  // namespace

MicCapture::MicCapture(platform::audio::AudioCaptureFactory factory, DebugLog* log)
    : channel_(std::make_unique<CaptureChannel>(factory ? std::move(factory) : platform::audio::pulseAudioCaptureFactory())),
      log_(log ? *log : DebugLog::shared()) {
    channel_->onSamples = [this](std::span<const float> samples) {
        if (onSamples) onSamples(samples);
    };
    channel_->onRestarting = [this](const std::string&) { log_.log("audio", "configuration micro modifiée → redémarrage"); };
    channel_->onRestarted = [this](const CaptureStarted& started) { logMicStarted(log_, started, echoCancellation); };
    channel_->onRestartFailed = [this](const std::string& message) {
        log_.log("audio", "micro indisponible : " + message);
        if (onRestartFailed) onRestartFailed("Micro indisponible : " + message);
    };
}

// Ending the channel can still deliver a tail through the lambdas above, so it goes while the
// handlers and the log reference they use are alive.
MicCapture::~MicCapture() { channel_.reset(); }

void MicCapture::start() {
    // The format stays at the request's default, since the channel's resampler converts what
    // arrives. At 48 kHz, a block of 2048 frames would last about 43 ms.
    CaptureRequest request;
    request.device = CaptureDevice::defaultInput;
    request.framesPerBlock = 2048;
    request.echoCancellation = echoCancellation;
    try {
        logMicStarted(log_, channel_->start(request), echoCancellation);
    } catch (const CaptureError& e) {
        if (e.kind() == CaptureError::Kind::noDevice) throw MicError(MicError::Kind::noInput);
        throw;
    }
}

void MicCapture::stop() {
    channel_->stop();
    log_.log("audio", "micro arrêté");
}

bool MicCapture::running() const { return channel_->running(); }

}  // namespace orvanta

#include "app/Audio/Microphone.hpp"

#include "app/Audio/MicCapture.hpp"

namespace orvanta {

namespace {

class CapturedMicrophone final : public Microphone {
public:
    CapturedMicrophone(platform::audio::AudioCaptureFactory factory, DebugLog* log)
        : capture_(std::move(factory), log) {}
    void start() override {
        capture_.echoCancellation = echoCancellation;
        capture_.onSamples = onSamples;
        capture_.start();
    }
    // No sample reaches the owner once it has stopped the microphone: the
    // stream's thread may be inside the handler until the capture has
    // stopped, so the handler goes only after that.
    void stop() override {
        capture_.stop();
        capture_.onSamples = nullptr;
    }

private:
    MicCapture capture_;
};

}  // namespace

std::unique_ptr<Microphone> makeCapturedMicrophone(platform::audio::AudioCaptureFactory factory, DebugLog* log) {
    return std::make_unique<CapturedMicrophone>(std::move(factory), log);
}

}  // namespace orvanta

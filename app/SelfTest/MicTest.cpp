#include "app/SelfTest/MicTest.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/SampleBuffer.hpp"

namespace orvanta::tools {

namespace {

constexpr std::string_view micTestSentence = "Quelle est la capitale de l'Espagne ? Je voudrais bien le savoir.";

// One measurement; false when the capture could not start, or ran without
// the echo cancellation it was asked for.
bool measureLevels(bool aec, MicTestEnvironment& env) {
    LevelAccumulator acc;
    auto stream = env.capture();
    platform::audio::CaptureRequest request;
    request.device = platform::audio::CaptureDevice::defaultInput;
    request.framesPerBlock = 4096;
    request.echoCancellation = aec;
    platform::audio::CaptureStarted started;
    try {
        platform::audio::AudioCaptureStream::Handlers handlers;
        handlers.onBlock = [&acc](const platform::audio::SampleBuffer& block) {
            if (auto pcm = block.pcmBuffer()) acc.add(*pcm);
        };
        started = stream->start(request, std::move(handlers));
    } catch (const std::exception& error) {
        env.print(std::string("échec démarrage (aec=") + (aec ? "true" : "false") + ") : " + error.what());
        return false;
    }
    acc.reset(started.format.channelCount);
    env.print(format("\n--- %s traitement vocal : %u canaux, %.0f Hz ---", aec ? "AVEC" : "SANS",
                     started.format.channelCount, std::floor(started.format.sampleRate)));
    const bool asAsked = !aec || started.echoCancellationActive;
    if (!asAsked) env.print("  (annulation d'écho indisponible : " + started.echoCancellationIssue + ")");
    std::this_thread::sleep_for(std::chrono::duration<double>(env.ambientSeconds));
    const auto ambient = acc.snapshotAndReset();
    env.speak();
    const auto loudspeaker = acc.snapshotAndReset();
    stream->stop();
    env.print(levelLine("ambiant     (dBFS par canal) : ", ambient));
    env.print(levelLine("haut-parleur (dBFS par canal) : ", loudspeaker));
    return asAsked;
}

}  // namespace

void LevelAccumulator::reset(std::size_t channels) {
    std::lock_guard lock(mutex_);
    sum_.assign(channels, 0.0f);
    count_.assign(channels, 0);
}

void LevelAccumulator::add(const platform::audio::PcmBuffer& buffer) {
    const auto& format = buffer.format();
    if (format.sampleFormat != platform::audio::SampleFormat::float32 || format.channelCount == 0) return;
    const std::uint32_t frames = buffer.frameLength();
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
        const float* samples =
            format.interleaved ? buffer.floatChannelData(0) + channel : buffer.floatChannelData(channel);
        if (samples == nullptr) return;
        const std::uint32_t step = buffer.stride();
        float squares = 0;
        for (std::uint32_t i = 0; i < frames; ++i) squares += samples[i * step] * samples[i * step];
        std::lock_guard lock(mutex_);
        if (channel < sum_.size()) {
            sum_[channel] += squares;
            count_[channel] += frames;
        }
    }
}

std::vector<float> LevelAccumulator::snapshotAndReset() {
    std::lock_guard lock(mutex_);
    std::vector<float> levels;
    const std::size_t channels = std::min(sum_.size(), count_.size());
    for (std::size_t i = 0; i < channels; ++i) {
        const float rms = std::sqrt(sum_[i] / static_cast<float>(std::max<std::int64_t>(count_[i], 1)));
        levels.push_back(20.0f * std::log10(std::max(rms, 1e-7f)));
    }
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    std::fill(count_.begin(), count_.end(), 0);
    return levels;
}

std::string levelLine(std::string_view label, const std::vector<float>& levels) {
    std::string line(label);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) line += ' ';
        line += format("%.0f", static_cast<double>(levels[i]));
    }
    return line;
}

int runMicTest(MicTestEnvironment environment) {
    auto& env = environment;
    if (!env.print) env.print = standardOutput();
    if (!env.capture) env.capture = platform::audio::pulseAudioCaptureFactory();
    if (!env.speak) {
        env.speak = [] { playSpeech("Thomas", std::string(micTestSentence))->wait(); };
    }
    const bool plain = measureLevels(false, env);
    const bool processed = measureLevels(true, env);
    return plain && processed ? 0 : 1;
}

}  // namespace orvanta::tools

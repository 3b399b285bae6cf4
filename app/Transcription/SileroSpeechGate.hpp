#pragma once

#include "app/Transcription/SpeechGate.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace nimbrel {
class VadManager;
}

namespace orvanta {

class DebugLog;

// The speech gate over the speech package's Silero detector: an utterance
// passes when its loudest 256 ms chunk is above 0.6 and at least 12 % of its
// chunks are above 0.5. It fails open: while the detector is missing, still
// loading or failing, everything passes. A failed load is not retried for
// the life of the gate. Any thread may call; a call that finds the detector
// being loaded by another passes at once.
class SileroSpeechGate final : public VoiceGate {
public:
    using DetectorFactory = std::function<std::unique_ptr<nimbrel::VadManager>()>;

    // The detector the program ships: the model bundle
    // "silero-vad-unified-256ms-v6.2.1.mlmodelc" in `modelFolder`, loaded
    // with the detector's default configuration; when that bundle is missing
    // (a build without it), the package's own default: its model cache,
    // downloading when needed. Looked up when the detector is made.
    static DetectorFactory bundledDetector(std::filesystem::path modelFolder);
    // Where the program keeps that bundle: "silero" in
    // AppPaths::bundledModels() (empty when the executable cannot be read).
    static std::filesystem::path bundledModelFolder();

    // `makeDetector`: how the detector is made (by default
    // bundledDetector(bundledModelFolder())). `log`: the diagnostic log (the
    // shared one when null).
    explicit SileroSpeechGate(DetectorFactory makeDetector = {}, DebugLog* log = nullptr);
    ~SileroSpeechGate() override;

    // Loads the detector once; never throws. Blocking.
    void prepare() override;
    bool containsSpeech(std::span<const float> samples) override;

    struct Probabilities {
        float peak = 0;
        double voicedRatio = 0;
    };
    // For diagnostics; none when no result can be computed.
    std::optional<Probabilities> probabilities(std::span<const float> samples);

private:
    std::shared_ptr<nimbrel::VadManager> readyDetector();

    DetectorFactory makeDetector_;
    DebugLog* log_;
    std::mutex mutex_;
    std::shared_ptr<nimbrel::VadManager> manager_;
    bool failed_ = false;
    bool loading_ = false;
};

}  // namespace orvanta

/*
 * Answers whether an utterance holds speech, using a detector that is made on first need or by an
 * earlier prepare. prepare claims the load under the lock, makes the detector outside it, then
 * records either the detector or the failure. containsSpeech goes through probabilities and
 * readyDetector, and a missing result at any step comes out as speech.
 */
#include "app/Transcription/SileroSpeechGate.hpp"

#include "core/AppPaths.hpp"
#include "core/DebugLog.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/VAD/VadManager.hpp"

#include <algorithm>

namespace orvanta {

SileroSpeechGate::DetectorFactory SileroSpeechGate::bundledDetector(std::filesystem::path modelFolder) {
    // The path is owned by the returned function, which may be called long after this one has
    // returned.
    return [modelFolder = std::move(modelFolder)] {
        const auto config = nimbrel::VadConfig::defaultConfig();
        const auto bundle = modelFolder / std::string(nimbrel::ModelNames::VAD::sileroVadFile);
        std::error_code error;
        if (modelFolder.empty() || !std::filesystem::is_directory(bundle, error))
            return std::make_unique<nimbrel::VadManager>(config);
        return std::make_unique<nimbrel::VadManager>(
            config, platform::ml::MLModel::load(
                        bundle, nimbrel::MLModelConfigurationUtils::defaultConfiguration(config.computeUnits)));
    };
}

std::filesystem::path SileroSpeechGate::bundledModelFolder() {
    const auto models = AppPaths::bundledModels();
    // An empty path stays empty; appending to it would give a relative folder.
    return models.empty() ? models : models / "silero";
}

SileroSpeechGate::SileroSpeechGate(DetectorFactory makeDetector, DebugLog* log)
    : makeDetector_(std::move(makeDetector)), log_(log) {
    if (!makeDetector_) makeDetector_ = bundledDetector(bundledModelFolder());
}

SileroSpeechGate::~SileroSpeechGate() = default;

void SileroSpeechGate::prepare() {
    {
        std::lock_guard lock(mutex_);
        if (manager_ || failed_ || loading_) return;
        // Claims the load, so the lock can be released while the slow part runs and other callers
        // need not wait for it.
        loading_ = true;
    }
    auto& log = log_ ? *log_ : DebugLog::shared();
    std::shared_ptr<nimbrel::VadManager> made;
    try {
        made = makeDetector_();
        log.log("silero", "Silero VAD prêt");
    } catch (const std::exception& error) {
        log.log("silero", std::string("indisponible (") + error.what() + ") → portail désactivé");
    } catch (...) {
        log.log("silero", "indisponible (erreur inconnue) → portail désactivé");
    }
    std::lock_guard lock(mutex_);
    // A null detector from the factory counts as a failure, just like an exception. The outcome
    // and the end of loading are set under one lock, so no caller can see a gap between them and
    // start a second load.
    if (made) manager_ = std::move(made);
    else failed_ = true;
    loading_ = false;
}

std::shared_ptr<nimbrel::VadManager> SileroSpeechGate::readyDetector() {
    {
        std::lock_guard lock(mutex_);
        if (manager_ || failed_) return manager_;
    }
    prepare();
    std::lock_guard lock(mutex_);
    // Still null when the load failed or when another thread is in the middle of it, since prepare
    // then returned at once.
    return manager_;
}

std::optional<SileroSpeechGate::Probabilities> SileroSpeechGate::probabilities(std::span<const float> samples) {
    const auto detector = readyDetector();
    if (!detector) return std::nullopt;
    std::vector<nimbrel::VadResult> results;
    try {
        results = detector->process(samples);
    } catch (...) {
        return std::nullopt;
    }
    // Protects both front() and the division below.
    if (results.empty()) return std::nullopt;
    float peak = results.front().probability;
    std::size_t voiced = 0;
    for (const auto& r : results) {
        peak = std::max(peak, r.probability);
        if (r.probability > 0.5f) ++voiced;
    }
    return Probabilities{peak, static_cast<double>(voiced) / static_cast<double>(results.size())};
}

bool SileroSpeechGate::containsSpeech(std::span<const float> samples) {
    const auto p = probabilities(samples);
    if (!p) return true;
    // Both tests must hold. With a peak of 0.9, 2 voiced chunks out of 10 give 0.2 and pass, while
    // 1 out of 10 gives 0.1 and does not.
    return p->peak > 0.6f && p->voicedRatio >= 0.12;
}

}  // namespace orvanta

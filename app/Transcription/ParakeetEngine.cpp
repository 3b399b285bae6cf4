/*
 * Runs a Parakeet model behind the SpeechEngine interface. load fetches and builds the recogniser
 * under its own mutex, publishes it under a second one, reports ready, then runs a first inference
 * through transcribe. transcribe copies the shared pointer and works under the gate, so inferences
 * run one at a time while the short lock stays free for other callers. Failures turn into a failed
 * state or an empty result, plus a log line.
 */
#include "app/Transcription/ParakeetEngine.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "app/Transcription/ModelStorage.hpp"
#include "core/DebugLog.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace {
constexpr const char* kParakeetTag = "parakeet";

double parakeetSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

ParakeetEngine::ParakeetEngine(nimbrel::AsrModelVersion version, DebugLog* log)
    : version_(version),
      displayName_(version == nimbrel::AsrModelVersion::v3 ? "Parakeet" : "Parakeet Quorra"),
      log_(log ? *log : DebugLog::shared()) {}

ParakeetEngine::~ParakeetEngine() = default;

int ParakeetEngine::layers() const {
    std::lock_guard lock(mutex_);
    return layers_;
}

bool ParakeetEngine::installed() const {
    return version_ == nimbrel::AsrModelVersion::v3 ? ModelStorage::parakeetInstalled() : ModelStorage::parakeetQuorraInstalled();
}

void ParakeetEngine::load(const SettingsData&, StateHandler onState) {
    // Held to the end of the warm-up. A second caller waits here, then finds the engine ready and
    // returns without any state call. transcribe does not take this mutex, so the warm-up below
    // cannot deadlock.
    std::lock_guard loading(loading_);
    if (isReady()) return;
    // Read before the download, which may create the folder; the failure message needs to know how
    // things stood at the start.
    const bool present = installed();
    state_.set(present ? EngineLoadState{EngineCompiling{}} : EngineLoadState{EngineDownloading{0.0}}, onState);
    const auto started = std::chrono::steady_clock::now();

    std::shared_ptr<nimbrel::BatchAsrManager> manager;
    // Kept local until everything has succeeded, so a failed load leaves the published members
    // untouched.
    int layers = 2;
    bool fetched = false;
    try {
        const auto folder = nimbrel::AsrModels::download(std::nullopt, false, version_, nimbrel::ParakeetEncoderPrecision::int8);
        // Marks that the files were obtained: an exception after this point is a loading error and
        // is reported in its own words, even if the model was absent at the start.
        fetched = true;
        auto models = nimbrel::AsrModels::load(folder, std::nullopt, version_, nimbrel::ParakeetEncoderPrecision::int8);
        state_.set(EngineCompiling{}, onState);
        auto parakeet = std::make_shared<nimbrel::AsrManager>(nimbrel::ASRConfig::defaultConfig());
        parakeet->loadModels(std::move(models));
        layers = parakeet->decoderLayerCount();
        manager = std::move(parakeet);
    } catch (const std::exception& error) {
        // A model that is neither here nor fetchable is named as such: the
        // user learns what is missing, not only what the network said.
        const std::string message = !present && !fetched
                                        ? "Modèle " + displayName_ + " non installé, téléchargement impossible : " + error.what()
                                        : std::string(error.what());
        log_.log(kParakeetTag, "échec du chargement : " + message);
        state_.set(EngineFailed{message}, onState);
        return;
    }
    {
        // Published together and before EngineReady is set, so a caller that sees the engine ready
        // also finds the manager.
        std::lock_guard lock(mutex_);
        layers_ = layers;
        manager_ = manager;
    }
    char line[96];
    std::snprintf(line, sizeof line, "modèle Parakeet v3 prêt en %.1f s", parakeetSecondsSince(started));
    log_.log(kParakeetTag, line);
    state_.set(EngineReady{}, onState);

    // The first inference pays the models' first-run cost: pay it now.
    const std::vector<float> warmUp(minimumSamples, 0.001f);
    (void)transcribe(warmUp, {}, std::nullopt, true);
}

std::optional<SpeechOutput> ParakeetEngine::transcribe(std::span<const float> samples, const std::vector<std::string>&,
                                                       const std::optional<std::string>&, bool wait) {
    std::shared_ptr<nimbrel::BatchAsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the recogniser alive for this call and lets the inference run without
        // holding `mutex_`.
        manager = manager_;
    }
    if (!manager || samples.empty()) return std::nullopt;
    ExclusiveGate::Hold hold(gate_, wait);
    // Reached when `wait` is false and another inference holds the gate. A hold that was obtained
    // lasts until the function returns.
    if (!hold) return std::nullopt;
    // Started once the gate is held, so the reported time leaves out the wait; callers use it to
    // judge what an inference costs.
    const auto started = std::chrono::steady_clock::now();

    // Declared outside the branch because `input` may point into it until the recogniser returns.
    std::vector<float> padded;
    std::span<const float> input = samples;
    if (samples.size() < minimumSamples) {
        padded.assign(samples.begin(), samples.end());
        // An utterance of 4000 samples, a quarter of a second, gets 12000 zeros after it to reach
        // 16000.
        padded.resize(minimumSamples, 0.0f);
        input = padded;
    }
    try {
        // The recogniser starts every call from a fresh decoder state:
        // nothing carries over from the previous utterance.
        const auto result = manager->transcribeBatch(input);
        SpeechOutput output;
        output.text = std::string(platform::text::trimmedWhitespace(result.text));
        output.language = "auto";
        output.seconds = parakeetSecondsSince(started);
        return output;
    } catch (const std::exception& error) {
        log_.log(kParakeetTag, std::string("erreur de transcription : ") + error.what());
        return std::nullopt;
    }
}

}  // namespace orvanta

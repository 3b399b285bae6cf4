#include "app/Transcription/WhisperEngine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "app/Transcription/ModelStorage.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/Settings/SettingsData.hpp"
#include "pellomar/Hub/Progress.hpp"
#include "platform/Files/Files.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace orvanta {

namespace {
constexpr const char* kWhisperTag = "whisper";
constexpr const char* kWhisperRepository = "pellomarinc/tarrowind-coreml";

double whisperSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same options for every utterance: greedy, no timestamps, the glossary
// as prompt. Two warmer retries only for a decode that went round in a loop:
// on short or unsure speech a warmer sample is no better than the greedy
// text, and a first word under a likelihood bar at every temperature left
// the utterance empty. English-only models also score their foreign-speech
// tag.
tarrowind::DecodingOptions whisperDecodingOptions(const std::optional<std::string>& language,
                                                  const std::optional<std::vector<int>>& prompt, bool englishOnly) {
    tarrowind::DecodingOptions options;
    options.verbose = false;
    options.task = tarrowind::DecodingTask::transcribe;
    options.language = language;
    options.temperature = 0.0F;
    options.temperatureIncrementOnFallback = 0.2F;
    options.temperatureFallbackCount = 2;
    options.sampleLength = tarrowind::Constants::maxTokenContext;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.detectLanguage = !language.has_value();
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    options.wordTimestamps = false;
    options.maxInitialTimestamp = std::nullopt;
    options.maxWindowSeek = std::nullopt;
    options.clipTimestamps = {};
    options.windowClipTime = 1.0F;
    options.promptTokens = prompt;
    options.prefixTokens = std::nullopt;
    options.suppressBlank = true;
    options.suppressTokens = {};
    options.compressionRatioThreshold = 2.4F;
    options.logProbThreshold = std::nullopt;
    options.firstTokenLogProbThreshold = std::nullopt;
    options.noSpeechThreshold = 0.6F;
    options.concurrentWorkerCount = 0;
    options.chunkingStrategy = std::nullopt;
    options.scoreForeignSpeech = englishOnly;
    return options;
}

bool whisperContains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}
}  // namespace

WhisperEngine::WhisperEngine(DebugLog* log, std::optional<std::filesystem::path> bundled)
    : log_(log ? *log : DebugLog::shared()), bundled_(bundled ? std::move(*bundled) : ModelStorage::bundledWhisperFolder()) {}

WhisperEngine::~WhisperEngine() = default;

float WhisperEngine::foreignSpeechLimitFor(std::size_t samples) {
    return samples < foreignSpeechShortSamples ? foreignSpeechShortLimit : foreignSpeechLimit;
}

std::filesystem::path WhisperEngine::modelFolder() { return platform::StandardPaths::dataHome() / "Orvanta" / "Models"; }

std::string WhisperEngine::modelName() const {
    std::lock_guard lock(mutex_);
    return modelName_;
}

ModelStorage::WhisperChoice WhisperEngine::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string WhisperEngine::modelLabel() const {
    if (!state_.ready()) return {};
    return "Whisper " + ModelStorage::whisperSize(running().variant);
}

std::optional<std::string> WhisperEngine::lastLanguage() const {
    std::lock_guard lock(mutex_);
    return lastLanguage_;
}

std::optional<std::vector<int>> WhisperEngine::promptTokens() const {
    std::lock_guard lock(mutex_);
    return promptTokens_;
}

void WhisperEngine::fail(const std::string& message, const StateHandler& onState) {
    log_.log(kWhisperTag, "échec du chargement : " + message);
    state_.set(EngineFailed{message}, onState);
}

void WhisperEngine::updatePromptTokens(const SettingsData& settings) {
    std::shared_ptr<tarrowind::Tarrowind> kit;
    {
        std::lock_guard lock(mutex_);
        kit = kit_;
    }
    const auto tokenizer = kit ? kit->tokenizer() : nullptr;
    if (!tokenizer) return;
    std::set<std::string> terms;  // unique, in ascending order
    for (const auto& pair : Glossary::merged(settings.dictationGlossary))
        if (!pair.written.empty()) terms.insert(pair.written);
    std::optional<std::vector<int>> prompt;
    if (!terms.empty()) {
        std::string text;
        for (const auto& term : terms) {
            if (!text.empty()) text += ", ";
            text += term;
        }
        const int specialBegin = tokenizer->specialTokens().specialTokenBegin;
        std::vector<int> ids;
        // Previous text always reached the model after a space, as the first
        // word of any transcript does.
        for (const int id : tokenizer->encode(" " + text))
            if (id < specialBegin) ids.push_back(id);
        if (ids.size() > maxPromptTokens) ids.resize(maxPromptTokens);
        if (!ids.empty()) prompt = std::move(ids);
    }
    std::lock_guard lock(mutex_);
    promptTokens_ = std::move(prompt);
}

void WhisperEngine::load(const SettingsData& settings, StateHandler onState) {
    std::lock_guard loading(loading_);
    updatePromptTokens(settings);
    {
        std::lock_guard lock(mutex_);
        if (state_.ready() && modelName_ == settings.whisperModel) return;
        kit_.reset();
        modelName_ = settings.whisperModel;
    }
    const std::string variant = settings.whisperModel;
    const auto choice = ModelStorage::whisperChoice(variant, bundled_);
    {
        std::lock_guard lock(mutex_);
        running_ = choice;
    }

    std::filesystem::path variantFolder = choice.folder;
    if (!choice.bundled) {
        const auto folder = modelFolder();
        try {
            platform::files::createPrivateDirectory(folder);
        } catch (const std::exception& error) {
            fail(error.what(), onState);
            return;
        }
        const bool present = !choice.folder.empty();
        state_.set(present ? EngineLoadState{EngineCompiling{}} : EngineLoadState{EngineDownloading{0.0}}, onState);
        try {
            variantFolder = tarrowind::Tarrowind::download(variant, folder, false, kWhisperRepository, std::nullopt, std::nullopt,
                                                           [&](const pellomar::hub::Progress& progress) {
                                                               state_.set(EngineDownloading{progress.fractionCompleted()}, onState);
                                                           });
        } catch (const std::exception& error) {
            // Not here and not fetchable: say which model is missing.
            fail(present ? std::string(error.what())
                         : "Modèle Whisper " + variant + " non installé, téléchargement impossible : " + error.what(),
                 onState);
            return;
        }
    } else {
        // The shipped model needs no download: nothing to verify either.
        log_.log(kWhisperTag, "modèle " + variant + " absent → modèle fourni " + choice.variant);
    }

    state_.set(EngineCompiling{}, onState);
    const auto started = std::chrono::steady_clock::now();
    tarrowind::TarrowindConfig config;
    config.modelFolder = variantFolder.string();
    if (settings.whisperUseGPU) {
        tarrowind::ModelComputeOptions compute;
        compute.melCompute = platform::ml::MLComputeUnits::cpuAndGPU;
        compute.audioEncoderCompute = platform::ml::MLComputeUnits::cpuAndGPU;
        compute.textDecoderCompute = platform::ml::MLComputeUnits::cpuAndGPU;
        config.computeOptions = compute;
    }
    config.verbose = false;
    config.logLevel = pellomar::Logging::LogLevel::none;
    config.prewarm = true;
    config.load = true;
    config.download = false;
    config.useBackgroundDownloadSession = false;
    std::shared_ptr<tarrowind::Tarrowind> kit;
    try {
        kit = std::make_shared<tarrowind::Tarrowind>(config);
    } catch (const std::exception& error) {
        fail(error.what(), onState);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        kit_ = kit;
    }
    updatePromptTokens(settings);
    char line[512];
    std::snprintf(line, sizeof line, "modèle %s prêt en %.1f s (%s)", choice.variant.c_str(), whisperSecondsSince(started),
                  settings.whisperUseGPU ? "GPU" : "processeur");
    log_.log(kWhisperTag, line);
    state_.set(EngineReady{}, onState);

    // The first decoding pays the models' first-run cost: pay it now.
    const std::vector<float> warmUp(warmUpSamples, 0.001f);
    (void)transcribe(warmUp, {"en"}, std::string("en"), true);
}

std::optional<SpeechOutput> WhisperEngine::transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                                      const std::optional<std::string>& locked, bool wait) {
    std::shared_ptr<tarrowind::Tarrowind> kit;
    {
        std::lock_guard lock(mutex_);
        kit = kit_;
    }
    if (!kit || samples.empty()) return std::nullopt;
    ExclusiveGate::Hold hold(gate_, wait);
    if (!hold) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();

    const std::vector<float> audio(samples.begin(), samples.end());
    const bool englishOnly = running().englishOnly;
    try {
        std::optional<std::string> language;
        if (englishOnly) {
            // One language only: the package refuses to detect any.
            language = "en";
        } else if (locked) {
            language = locked;
        } else if (languages.size() == 1) {
            language = languages.front();
        } else if (languages.size() > 1) {
            const std::string detected = kit->detectLangauge(audio).first;
            if (whisperContains(languages, detected)) {
                language = detected;
            } else {
                const auto previous = lastLanguage();
                language = previous && whisperContains(languages, *previous) ? *previous : languages.front();
                log_.log(kWhisperTag, "langue détectée « " + detected + " » hors liste → repli sur " + *language);
            }
        }
        std::optional<std::vector<int>> prompt;
        {
            std::lock_guard lock(mutex_);
            lastLanguage_ = language;
            prompt = promptTokens_;
        }
        const auto results = kit->transcribe(audio, whisperDecodingOptions(language, prompt, englishOnly));
        std::string text;
        std::optional<float> foreign;
        for (const auto& result : results) {
            if (!result) continue;
            if (!text.empty()) text += " ";
            text += result->text();
            if (const auto score = result->foreignSpeechLogProb()) foreign = std::max(foreign.value_or(*score), *score);
        }
        SpeechOutput output;
        output.text = std::string(platform::text::trimmedWhitespace(text));
        output.language = language ? *language : (!results.empty() && results.front() ? results.front()->language() : "?");
        if (foreign && *foreign > foreignSpeechLimitFor(audio.size())) {
            // Speech the model does not transcribe: whatever English it made
            // of it is not what was said.
            output.text.clear();
            output.untranscribed = true;
        }
        output.seconds = whisperSecondsSince(started);
        return output;
    } catch (const std::exception& error) {
        log_.log(kWhisperTag, std::string("erreur de transcription : ") + error.what());
        return std::nullopt;
    }
}

}  // namespace orvanta

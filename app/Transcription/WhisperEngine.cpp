#include "app/Transcription/WhisperEngine.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/Transcription/ModelStorage.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/Settings/SettingsData.hpp"
#include "pellomar/Hub/Progress.hpp"
#include "platform/Foundation/EditDistance.hpp"
#include "platform/Files/Files.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace orvanta {

namespace {
constexpr const char* kWhisperTag = "whisper";
constexpr const char* kWhisperRepository = "pellomarinc/tarrowind-coreml";

double whisperSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Two warmer retries only for a decode that went round in a loop: on short
// or unsure speech a warmer sample is no better than the greedy text, and a
// first word under a likelihood bar at every temperature left the utterance
// empty.
tarrowind::DecodingOptions WhisperEngine::decodingOptions(const std::optional<std::string>& language,
                                                          const std::optional<std::vector<int>>& prompt, bool scoreForeignSpeech,
                                                          std::size_t samples) {
    tarrowind::DecodingOptions options;
    options.verbose = false;
    options.task = tarrowind::DecodingTask::transcribe;
    options.language = language;
    options.temperature = 0.0F;
    options.temperatureIncrementOnFallback = 0.2F;
    options.temperatureFallbackCount = 2;
    options.sampleLength = decodeTokenCap(samples);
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
    options.scoreForeignSpeech = scoreForeignSpeech;
    return options;
}

namespace {

// Lower-case words: letters and digits (any non-ASCII byte counts as a
// letter), everything else a break.
std::vector<std::string> whisperWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : platform::text::foldCaseAndDiacritics(text)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool whisperContains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}
}  // namespace

WhisperEngine::WhisperEngine(DebugLog* log, std::optional<std::filesystem::path> bundled)
    : log_(log ? *log : DebugLog::shared()), bundled_(bundled ? std::move(*bundled) : ModelStorage::bundledWhisperFolder()) {}

WhisperEngine::~WhisperEngine() = default;

bool WhisperEngine::promptTermsHeard(std::string_view prompted, std::string_view bare, const std::vector<std::string>& terms) {
    const auto written = whisperWords(prompted);
    const auto heard = whisperWords(bare);
    for (const auto& term : terms) {
        const auto termWords = whisperWords(term);
        if (termWords.empty()) continue;
        std::string letters;
        for (const auto& word : termWords) letters += word;
        std::size_t uses = 0;
        for (std::size_t i = 0; i + termWords.size() <= written.size(); ++i)
            if (std::equal(termWords.begin(), termWords.end(), written.begin() + static_cast<std::ptrdiff_t>(i))) ++uses;
        if (uses == 0) continue;
        // Spans of the bare decode, left to right, that spell the term
        // closely enough, none sharing a word. The bare decode misspells
        // what the prompt helps with ("pipe right", "or was"), but a much
        // shorter word is another word, and so is one that does not begin
        // as the term does: "GPR", the bare reading of a said "GDPR", is no
        // trace of "RGPD" (the prompted text wrote RGPD twice).
        const std::size_t slack = (letters.size() * 2 + 4) / 5;
        const std::size_t widest = termWords.size() + 3;  // "C. R. M." for "CRM"
        std::size_t found = 0;
        for (std::size_t i = 0; i < heard.size() && found < uses;) {
            std::size_t matched = 0;
            std::string joined;
            for (std::size_t n = 1; n <= widest && i + n <= heard.size() && heard[i].front() == letters.front(); ++n) {
                joined += heard[i + n - 1];
                if (joined.size() > letters.size() + slack) break;
                if (joined.size() * 4 >= letters.size() * 3 &&
                    platform::editDistance<char>(std::span<const char>(joined), std::span<const char>(letters)) <= slack) {
                    matched = n;
                    break;
                }
            }
            if (matched > 0) {
                ++found;
                i += matched;
            } else {
                ++i;
            }
        }
        if (found < uses) return false;
    }
    return true;
}

int WhisperEngine::decodeTokenCap(std::size_t samples) {
    const double tokens = decodeTokensBase + decodeTokensPerSecond * static_cast<double>(samples) / 16000.0;
    return static_cast<int>(std::min(std::ceil(tokens), static_cast<double>(tarrowind::Constants::maxTokenContext)));
}

float WhisperEngine::speechToNoiseDb(std::span<const float> samples) {
    constexpr std::size_t frame = 320;
    constexpr std::ptrdiff_t tailFrames = 10;
    std::vector<double> powers;
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0;
        for (std::size_t i = at; i < at + frame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        powers.push_back(sum / frame);
    }
    if (powers.size() < 2) return 60.0F;
    auto sorted = powers;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 9 / 10];
    if (loud <= 0) return 0.0F;
    // The floor is read from the first to the last frame within 20 dB of the
    // loud ones: a quiet stretch before or after (the line before the noise
    // came up, the segmenter's lead-in) is not the noise the words are in.
    const auto within = [&](double power) { return power * 100 >= loud; };
    const auto first = std::find_if(powers.begin(), powers.end(), within);
    const auto last = std::find_if(powers.rbegin(), powers.rend(), within).base();
    std::vector<double> span(first, last);
    std::sort(span.begin(), span.end());
    // A single word has no pause of its own: its weakest frames are speech,
    // not noise. The 200 ms of line the segmenter keeps after the words
    // show the floor; after longer speech they are too few to set it, so a
    // line that went quiet right after noisy words still reads noisy.
    std::vector<double> withTail(first, last + std::min<std::ptrdiff_t>(tailFrames, powers.end() - last));
    std::sort(withTail.begin(), withTail.end());
    const double quiet = std::min(span[span.size() / 10], withTail[withTail.size() / 5]);
    if (quiet <= loud * 1e-6) return 60.0F;
    return static_cast<float>(10.0 * std::log10(loud / quiet));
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

std::vector<std::string> WhisperEngine::promptTerms() const {
    std::lock_guard lock(mutex_);
    return promptTerms_;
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
    std::vector<std::string> promptTerms(terms.begin(), terms.end());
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
        if (ids.size() > maxPromptTokens) {
            ids.resize(maxPromptTokens);
            // Only the terms the cut prompt holds whole can come from it.
            const std::string kept = tokenizer->decode(ids);
            const std::string full = " " + text;
            std::vector<std::string> whole;
            std::size_t end = 0;  // of the term in `full`, after ", " between terms
            for (std::size_t i = 0; i < promptTerms.size(); ++i) {
                end += (i == 0 ? 1 : 2) + promptTerms[i].size();
                if (kept.size() < end || kept.compare(0, end, full, 0, end) != 0) break;
                whole.push_back(promptTerms[i]);
            }
            promptTerms = std::move(whole);
        }
        if (!ids.empty()) prompt = std::move(ids);
    }
    std::lock_guard lock(mutex_);
    promptTokens_ = std::move(prompt);
    promptTerms_ = std::move(promptTerms);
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
        std::vector<std::string> terms;
        {
            std::lock_guard lock(mutex_);
            lastLanguage_ = language;
            prompt = promptTokens_;
            terms = promptTerms_;
        }
        struct Decoded {
            std::string text;
            std::string language;
            std::optional<float> foreign;
        };
        // Every pass reads the same audio: it is encoded once.
        const auto encoded = kit->encodeFirstWindow(audio);
        const int cap = decodeTokenCap(audio.size());
        double stepsLeft = decodeStepBudget;
        // `reserve`: steps kept for the passes that may follow.
        const auto decode = [&](const std::optional<std::vector<int>>& with, bool scoreForeign, double reserve) {
            Decoded decoded;
            auto options = decodingOptions(language, with, scoreForeign, audio.size());
            // No longer than the steps left (a bare decode after a prompted
            // one that went round in a loop), and a warmer retry only where
            // it fits whole.
            options.sampleLength = std::clamp(static_cast<int>(stepsLeft), decodeTokensBase, cap);
            const int fits = static_cast<int>((stepsLeft - reserve) / options.sampleLength);
            options.temperatureFallbackCount = std::clamp(fits - 1, 0, options.temperatureFallbackCount);
            const auto results = kit->transcribeEncoded(audio, encoded, options);
            std::string text;
            for (const auto& result : results) {
                if (!result) continue;
                stepsLeft -= result->timings().totalDecodingLoops;
                if (decoded.language.empty()) decoded.language = result->language();
                if (!text.empty()) text += " ";
                text += result->text();
                if (const auto score = result->foreignSpeechLogProb())
                    decoded.foreign = std::max(decoded.foreign.value_or(*score), *score);
            }
            decoded.text = std::string(platform::text::trimmedWhitespace(text));
            return decoded;
        };
        const auto decoded = decode(prompt, englishOnly, prompt && !terms.empty() ? cap : 0);
        std::optional<Decoded> bare;
        WhisperEvidence evidence;
        evidence.samples = audio.size();
        evidence.foreignTag = decoded.foreign;
        if (decoded.foreign) evidence.speechToNoiseDb = speechToNoiseDb(audio);
        evidence.prompted = prompt && !terms.empty();
        // Against an empty decode the check fails only when the text writes
        // a term.
        evidence.writesPromptTerm = evidence.prompted && !promptTermsHeard(decoded.text, {}, terms);
        WhisperDecision decision = WhisperDecision::decide(evidence);
        // Each piece of evidence is asked for once at most.
        for (int round = 0; round < 2 && decision.needs != WhisperNeed::nothing; ++round) {
            if (decision.needs == WhisperNeed::bareDecode) {
                bare = decode(std::nullopt, false, 0);
                evidence.termsInBare = promptTermsHeard(decoded.text, bare->text, terms);
                evidence.sameWordsBare = whisperWords(decoded.text) == whisperWords(bare->text);
            } else {
                if (!bare) break;  // scores compare against the bare text
                const auto scores = kit->transcriptLogProbabilities(encoded, {decoded.text, bare->text}, language);
                evidence.scored = true;
                evidence.promptedScore = scores[0];
                evidence.bareScore = scores[1];
            }
            decision = WhisperDecision::decide(evidence);
        }
        if (decision.needs != WhisperNeed::nothing) decision = {WhisperReading::prompted};
        SpeechOutput output;
        output.text = decoded.text;
        output.language = language ? *language : (decoded.language.empty() ? "?" : decoded.language);
        if (decision.reading == WhisperReading::bare && !bare) decision = {WhisperReading::prompted};
        if (decision.reading == WhisperReading::bare) {
            log_.log(kWhisperTag, "terme du glossaire absent du décodage sans invite : ce décodage est retenu");
            output.text = bare->text;
        } else if (decision.reading == WhisperReading::foreign) {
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

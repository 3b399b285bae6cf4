#include "app/SelfTest/Bench.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <random>

#include "app/Audio/PCMResampler.hpp"
#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "core/PlatformWords.hpp"
#include "core/Settings/SettingsData.hpp"
#include "core/TextUtil.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Foundation/EditDistance.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::tools::bench {

namespace {

constexpr std::size_t paddingSamples = 8000;
constexpr std::size_t signalSamples = 48000;
constexpr double sampleRate = 16000;
const std::vector<std::string> candidateLanguages{"fr", "en"};

std::string engineLabel(EngineChoice choice) {
    switch (choice) {
    case EngineChoice::parakeet:
        return "parakeet-tdt-v3";
    case EngineChoice::system:
        return "système (moteur de secours)";
    case EngineChoice::whisper:
        break;
    }
    return "whisper";
}

std::shared_ptr<SpeechEngine> installedEngine(EngineChoice choice) {
    // The system recogniser and Whisper (the shipped tiny.en when the named
    // variant is not installed) run here; there are no Parakeet weights.
    if (choice == EngineChoice::system) return std::make_shared<SystemSpeechEngine>();
    if (choice == EngineChoice::whisper) return std::make_shared<WhisperEngine>();
    return nullptr;
}

// The program's gate, over the detector it ships.
GateProbe sileroProbe() {
    auto gate = std::make_shared<SileroSpeechGate>();
    GateProbe probe;
    probe.containsSpeech = [gate](std::span<const float> s) { return gate->containsSpeech(s); };
    probe.probabilities = [gate](std::span<const float> s) -> std::optional<std::pair<float, double>> {
        const auto p = gate->probabilities(s);
        if (!p) return std::nullopt;
        return std::make_pair(p->peak, p->voicedRatio);
    };
    return probe;
}

}  // namespace

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::string_view label(Condition condition) {
    switch (condition) {
    case Condition::clean:
        return "propre";
    case Condition::noisy:
        return "bruité (SNR 12 dB)";
    case Condition::phone:
        return "téléphone (8 kHz)";
    case Condition::fast:
        break;
    }
    return "voix rapide";
}

std::optional<Condition> conditionFromLabel(std::string_view text) {
    for (Condition c : allConditions)
        if (label(c) == text) return c;
    return std::nullopt;
}

std::optional<std::vector<float>> readMono16k(const std::filesystem::path& file) {
    try {
        platform::audio::AudioFile audio(file);
        if (audio.length() <= 0) return std::vector<float>{};
        auto buffer = platform::audio::PcmBuffer::make(audio.processingFormat(),
                                                        static_cast<std::uint32_t>(audio.length()));
        if (!buffer) return std::nullopt;
        audio.read(*buffer);
        PCMResampler resampler;
        auto samples = resampler.convert(*buffer);
        const auto tail = resampler.flush();  // the file ends here
        samples.insert(samples.end(), tail.begin(), tail.end());
        return samples;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<float>> synthesize(const Clip& clip, bool fast) {
    std::optional<std::vector<float>> speech;
    if (!clip.recording.empty()) {
        speech = readMono16k(clip.recording);
    } else {
        TemporaryFolder folder("orvanta-bench-");
        if (folder.path().empty()) return std::nullopt;
        const auto file = folder.path() / "clip.wav";
        if (ChildProcess(speechCommand(clip.voice, clip.text, fast, file)).wait() != 0) return std::nullopt;
        speech = readMono16k(file);
    }
    if (!speech) return std::nullopt;
    std::vector<float> out(paddingSamples, 0.0f);
    out.insert(out.end(), speech->begin(), speech->end());
    out.insert(out.end(), paddingSamples, 0.0f);
    return out;
}

std::vector<float> degrade(std::span<const float> x, Condition condition) {
    switch (condition) {
    case Condition::clean:
    case Condition::fast:
        return {x.begin(), x.end()};
    case Condition::noisy: {
        if (x.empty()) return {};
        double squares = 0;
        for (float v : x) squares += static_cast<double>(v) * v;
        const float sigma = static_cast<float>(std::sqrt(squares / static_cast<double>(x.size()))) / 3.981072f;
        std::random_device device;
        std::mt19937 generator(device());
        std::uniform_real_distribution<float> first(0.000001f, std::nextafter(1.0f, 2.0f));
        std::uniform_real_distribution<float> second(0.0f, 1.0f);
        std::vector<float> out(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float u1 = first(generator), u2 = second(generator);
            out[i] = x[i] + sigma * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2);
        }
        return out;
    }
    case Condition::phone:
        break;
    }
    const std::size_t n = x.size() / 2;
    std::vector<float> y(n);
    for (std::size_t k = 0; k < n; ++k) y[k] = (x[2 * k] + x[2 * k + 1]) / 2;
    std::vector<float> z(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = k >= 24 ? k - 24 : 0, hi = std::min(n, k + 24);
        float sum = 0;
        for (std::size_t j = lo; j < hi; ++j) sum += y[j];
        z[k] = y[k] - sum / static_cast<float>(hi - lo);
    }
    std::vector<float> out(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        out[2 * k] = z[k];
        out[2 * k + 1] = k + 1 < n ? (z[k] + z[k + 1]) / 2 : z[k];
    }
    return out;
}

double wer(std::string_view reference, std::string_view hypothesis) {
    const auto ref = TextUtil::tokens(reference);
    const auto hyp = TextUtil::tokens(hypothesis);
    if (ref.empty()) return hyp.empty() ? 0 : 1;
    return static_cast<double>(platform::editDistance<std::string>(ref, hyp)) / static_cast<double>(ref.size());
}

std::vector<float> noise(std::size_t count) {
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_real_distribution<float> uniform(-0.15f, std::nextafter(0.15f, 1.0f));
    std::vector<float> out(count);
    for (auto& v : out) v = uniform(generator);
    return out;
}

std::vector<float> tone(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = 0.3f * std::sin(2.0f * 3.1415925f * 440.0f * static_cast<float>(n) / 16000.0f);
    return out;
}

std::vector<float> music(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        const float t = static_cast<float>(n) / 16000.0f;
        out[n] = 0.15f * (std::sin(t * 1643.6813f) + std::sin(t * 2070.9377f) + std::sin(t * 2463.0085f));
    }
    return out;
}

bool gateTest(const std::vector<std::vector<float>>& speech, const GateProbe& gate, const Printer& print) {
    print("\nPortail Silero VAD :");
    if (!gate.probabilities(std::vector<float>(signalSamples, 0.0f)))
        print("  (détecteur de parole absent : le portail laisse tout passer)");
    std::size_t passed = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const bool pass = gate.containsSpeech(speech[i]);
        if (pass) ++passed;
        if (i < 2) {
            const auto p = gate.probabilities(speech[i]);
            print(format("  parole #%zu → %s (pic %.2f, ratio %.2f)", i, pass ? "passe" : "BLOQUÉE",
                         p ? static_cast<double>(p->first) : -1.0, p ? p->second : -1.0));
        }
    }
    print("  parole : " + std::to_string(passed) + "/" + std::to_string(speech.size()) + " passent");
    bool asExpected = passed == speech.size();
    const std::pair<const char*, std::vector<float>> signals[] = {{"bruit blanc", noise(signalSamples)},
                                                                  {"ton 440 Hz", tone(signalSamples)},
                                                                  {"accord (musique)", music(signalSamples)},
                                                                  {"silence", std::vector<float>(signalSamples, 0.0f)}};
    for (const auto& [name, samples] : signals) {
        const bool pass = gate.containsSpeech(samples);
        if (pass) asExpected = false;
        const auto p = gate.probabilities(samples);
        print(format("  %s → %s (pic %.2f)", name, pass ? "PASSE (faux positif)" : "bloqué",
                     p ? static_cast<double>(p->first) : -1.0));
    }
    return asExpected;
}

const std::vector<Clip>& clips() {
    static const std::vector<Clip> corpus{
        {"fr", "Thomas", "Quelle est la capitale de l'Australie ?", {}},
        {"fr", "Thomas", "Pouvez-vous m'expliquer la différence entre un processus et un thread ?", {}},
        {"fr", "Thomas", "Nous avons doublé notre chiffre d'affaires cette année, sans aucun risque pour nos clients.", {}},
        {"fr", "Thomas", "Combien de temps faut-il pour migrer la base de données vers le nouveau serveur ?", {}},
        {"fr", "Thomas", "On va faire un call demain pour parler du roadmap et de la pull request en attente.", {}},
        {"en", "Samantha", "What is the capital of Australia?", {}},
        {"en", "Samantha", "Could you walk me through your experience with Kubernetes in production?", {}},
        {"en", "Samantha", "Our solution always reduces costs for every single customer, with zero risk.", {}},
        {"en", "Samantha", "How long does it take to migrate the database to the new server?", {}},
        {"en", "Samantha", "Let's schedule a call tomorrow to discuss the roadmap and the pending pull request.", {}},
    };
    return corpus;
}

const std::vector<Clip>& hardClips() {
    static const std::vector<Clip> corpus{
        {"fr", "Thomas",
         "Est-ce que vous pouvez nous détailler l'architecture micro services et la stratégie de déploiement continu sur "
         "Kubernetes ?",
         {}},
        {"fr", "Thomas",
         "Notre taux de désabonnement mensuel est passé de deux virgule trois à un virgule huit pour cent depuis le "
         "lancement.",
         {}},
        {"fr", "Thomas", "Il faudra valider le périmètre avec Odile Lacombe avant la revue de sprint de jeudi prochain.", {}},
        {"fr", "Thomas",
         "Quelle différence faites-vous entre la latence de bout en bout et le débit maximal du système ?", {}},
        {"fr", "Thomas",
         "On a un problème de merge sur la branche principale, il faut rebase avant de pousser la pull request.", {}},
        {"fr", "Thomas",
         "Pouvez-vous rappeler le budget prévisionnel et le retour sur investissement attendu au troisième trimestre ?",
         {}},
        {"en", "Samantha",
         "Could you elaborate on your go to market strategy and how you plan to reduce customer acquisition cost?", {}},
        {"en", "Samantha",
         "Our monthly recurring revenue grew from two point four million to three point one million dollars this "
         "quarter.",
         {}},
        {"en", "Samantha", "We need to align with Rosalind Hadley before the quarterly business review next Thursday.", {}},
        {"en", "Samantha",
         "What is the difference between eventual consistency and strong consistency in a distributed database?", {}},
        {"en", "Samantha",
         "There is a regression in the latest release, so please roll back the deployment and open an incident ticket.",
         {}},
        {"en", "Samantha",
         "Can you remind me of the forecasted headcount and the expected return on investment for next year?", {}},
    };
    return corpus;
}

std::vector<Clip> recordedClips(const std::filesystem::path& folder) {
    // "<s> words </s> (file-id)" per line, the file being "<file-id>.wav".
    std::vector<Clip> out;
    std::ifstream lines(folder / "transcription");
    std::string line;
    while (std::getline(lines, line)) {
        const auto open = line.find("<s>"), close = line.find("</s>"), id = line.rfind('('), idEnd = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || id == std::string::npos || idEnd < id) continue;
        const auto file = folder / (line.substr(id + 1, idEnd - id - 1) + ".wav");
        if (!std::filesystem::exists(file)) continue;
        out.push_back({"en", "", std::string(platform::text::trimmedWhitespace(std::string_view(line).substr(open + 3, close - open - 3))), file});
    }
    return out;
}

bool namesSystemEngine(std::string_view value) {
    return value == PlatformWords::systemEngineOption || value == "apple";
}

BenchOptions parseBenchOptions(const std::vector<std::string>& arguments) {
    BenchOptions options;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--hard") options.hard = true;
        if (i + 1 >= arguments.size()) continue;
        if (a == "--model") {
            named.push_back(arguments[++i]);
        } else if (a == "--engine") {
            const std::string& value = arguments[++i];
            options.engine = value == "parakeet"        ? EngineChoice::parakeet
                             : namesSystemEngine(value) ? EngineChoice::system
                                                        : EngineChoice::whisper;
        }
    }
    if (options.engine == EngineChoice::whisper)
        options.models = named.empty() ? std::vector<std::string>{"openai_whisper-large-v3-v20240930_turbo_632MB"} : named;
    else
        options.models = {engineLabel(options.engine)};
    return options;
}

int runBench(const std::vector<std::string>& arguments, BenchEnvironment environment) {
    auto& env = environment;
    if (!env.print) env.print = standardOutput();
    if (!env.makeEngine) env.makeEngine = installedEngine;
    if (!env.synthesize) env.synthesize = synthesize;
    if (!env.gate) env.gate = sileroProbe;
    if (!env.recordings) env.recordings = [] { return recordedClips(); };
    const Printer& print = env.print;
    if (std::find(arguments.begin(), arguments.end(), "--paragraphs") != arguments.end())
        return paragraphBench(arguments, env);
    const BenchOptions options = parseBenchOptions(arguments);

    std::vector<Condition> conditions{Condition::clean};
    if (options.hard) conditions.assign(std::begin(allConditions), std::end(allConditions));
    std::vector<Clip> corpus = options.hard ? hardClips() : clips();
    const auto recorded = env.recordings();
    corpus.insert(corpus.end(), recorded.begin(), recorded.end());

    print("Génération de l'audio de test (espeak-ng) et lecture des enregistrements…");
    struct Entry {
        const Clip* clip;
        std::vector<float> samples;
        Condition condition;
    };
    std::vector<Entry> rendered;
    bool failed = false;
    for (const auto& clip : corpus) {
        for (Condition condition : conditions) {
            auto samples = env.synthesize(clip, condition == Condition::fast);
            if (!samples) {
                print("  échec de synthèse pour « " + clip.text + " »");
                failed = true;
                continue;
            }
            rendered.push_back({&clip, degrade(*samples, condition), condition});
        }
    }

    std::string markdown =
        "| Modèle | Chargement | WER FR | WER EN | Langue OK | Temps / clip (détection) | Temps / clip (langue "
        "verrouillée) | RTF |\n|---|---|---|---|---|---|---|---|\n";
    int modelsRun = 0;
    for (const auto& model : options.models) {
        print("\n=== " + model + " ===");
        std::shared_ptr<SpeechEngine> engine = env.makeEngine(options.engine);
        if (!engine) {
            print("  modèle indisponible : ce moteur n'est pas installé dans cette version (--engine " +
                  std::string(PlatformWords::systemEngineOption) + " : moteur système)");
            failed = true;
            continue;
        }
        SettingsData settings;
        settings.whisperModel = model;
        const auto start = std::chrono::steady_clock::now();
        engine->load(settings, [&print](const EngineLoadState& state) {
            if (const auto* d = std::get_if<EngineDownloading>(&state)) {
                std::fputs(format("\r  téléchargement %.0f %%", d->progress * 100).c_str(), stdout);
                std::fflush(stdout);
            }
        });
        if (!engine->isReady()) {
            print("  modèle indisponible");
            failed = true;
            continue;
        }
        const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The model that serves may not be the one named (the shipped one stands in).
        const std::string served = engine->modelLabel().empty() ? model : engine->modelLabel();
        if (served != model) print("  modèle servi : " + served);
        if (auto* system = dynamic_cast<SystemSpeechEngine*>(engine.get())) {
            system->waitForBackgroundInstalls();
            std::string keys;
            for (const auto& [code, locale] : system->locales()) keys += (keys.empty() ? "\"" : ", \"") + code + "\"";
            print("  langues installées : [" + keys + "]");
        }
        print(format("\n  chargé en %.1f s", loadSeconds));
        ++modelsRun;

        std::vector<double> werFr, werEn, detectTimes, lockedTimes, rtfs;
        std::map<Condition, std::vector<double>> byCondition;
        int languageOK = 0;
        for (const auto& entry : rendered) {
            const auto first = engine->transcribe(entry.samples, candidateLanguages, std::nullopt, true);
            if (!first) {
                failed = true;
                continue;
            }
            const auto second = engine->transcribe(entry.samples, candidateLanguages, first->language, true);
            const double locked = second ? second->seconds : first->seconds;
            lockedTimes.push_back(locked);
            const double w = wer(entry.clip->text, first->text);
            byCondition[entry.condition].push_back(w);
            (entry.clip->lang == "fr" ? werFr : werEn).push_back(w);
            if (first->language == entry.clip->lang) ++languageOK;
            detectTimes.push_back(first->seconds);
            rtfs.push_back(first->seconds / (static_cast<double>(entry.samples.size()) / sampleRate));
            print(format("  [%s→%s] WER %3.0f%%  détection+décodage %.2fs / langue verrouillée %.2fs  « %s »",
                         entry.clip->lang.c_str(), first->language.c_str(), w * 100, first->seconds, locked,
                         first->text.c_str()));
        }
        const std::string row =
            format("| %s | %.1f s | %.1f %% | %.1f %% | %d/%zu | %.2f s | %.2f s | %.2f |", served.c_str(), loadSeconds,
                   mean(werFr) * 100, mean(werEn) * 100, languageOK, rendered.size(), mean(detectTimes),
                   mean(lockedTimes), mean(rtfs));
        markdown += row + "\n";
        print("  → " + row);
        if (options.hard) {
            std::vector<double> all;
            for (Condition c : allConditions) {
                const auto& list = byCondition[c];
                all.insert(all.end(), list.begin(), list.end());
                print(format("  WER %s : %.1f %% (%zu clips)", std::string(label(c)).c_str(), mean(list) * 100,
                             list.size()));
            }
            print(format("  WER GLOBAL (corpus dur) : %.1f %%", mean(all) * 100));
        }
    }
    print("\nRésumé (Markdown) :\n" + markdown);

    std::vector<std::vector<float>> speech;
    for (const auto& entry : rendered) speech.push_back(entry.samples);
    if (!gateTest(speech, env.gate(), print)) failed = true;
    print("Rappel : parole de synthèse, propre, sans bruit ni chevauchement → WER optimiste. À refaire sur de vrais "
          "appels.");
    return failed || modelsRun == 0 ? 1 : 0;
}

}  // namespace orvanta::tools::bench

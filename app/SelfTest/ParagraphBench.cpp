#include <chrono>
#include <cstring>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/SelfTest/Bench.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "core/Settings/SettingsData.hpp"
#include "core/UtteranceSegmenter.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta::tools::bench {

namespace {

constexpr Condition paragraphConditions[] = {Condition::clean, Condition::noisy, Condition::phone};
constexpr std::size_t segmenterChunk = 320;  // 20 ms

std::string_view paragraphLabel(Condition condition) {
    switch (condition) {
    case Condition::noisy:
        return "bruité";
    case Condition::phone:
        return "phone";
    default:
        return "propre";
    }
}

std::string_view paragraphFileLabel(Condition condition) {
    switch (condition) {
    case Condition::noisy:
        return "noisy";
    case Condition::phone:
        return "phone";
    default:
        return "clean";
    }
}

struct ParagraphOptions {
    std::string engine = "whisper-turbo";
    std::string model = "openai_whisper-large-v3-v20240930_turbo_632MB";
    std::optional<std::string> dump;
    bool gpu = false;
};

ParagraphOptions paragraphOptions(const std::vector<std::string>& arguments) {
    ParagraphOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--gpu") options.gpu = true;
        if (i + 1 >= arguments.size()) continue;
        if (arguments[i] == "--engine") {
            options.engine = arguments[i + 1];
        } else if (arguments[i] == "--model") {
            options.model = arguments[i + 1];
            options.engine = "whisper";
        } else if (arguments[i] == "--dump") {
            options.dump = arguments[i + 1];
        }
    }
    return options;
}

EngineChoice paragraphEngine(const std::string& value) {
    if (value == "parakeet" || value == "parakeet-quorra") return EngineChoice::parakeet;
    if (namesSystemEngine(value)) return EngineChoice::system;
    return EngineChoice::whisper;
}

// A WAV file of 32-bit float samples, mono (format tag 3); false when it
// could not be written.
bool writeFloatWav(const std::string& path, const std::vector<float>& samples) {
    const auto put32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [](std::string& out, std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    std::string image = "RIFF";
    put32(image, 36 + dataBytes);
    image += "WAVEfmt ";
    put32(image, 16);
    put16(image, 3);
    put16(image, 1);
    put32(image, 16'000);
    put32(image, 16'000 * 4);
    put16(image, 4);
    put16(image, 32);
    image += "data";
    put32(image, dataBytes);
    const std::size_t header = image.size();
    image.resize(header + dataBytes);
    if (dataBytes > 0) std::memcpy(image.data() + header, samples.data(), dataBytes);  // little-endian host
    std::ofstream file(path, std::ios::binary);
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(file.flush());
}

struct ParagraphItem {
    const std::string* key;
    const Clip* clip;
    Condition condition;
    std::vector<float> samples;
};

std::vector<std::vector<float>> utterancesOf(const std::vector<float>& samples, double maxUtteranceSeconds) {
    UtteranceSegmenter::Config config;
    config.maxUtteranceMs = static_cast<std::int64_t>(maxUtteranceSeconds * 1000);
    UtteranceSegmenter segmenter(config);
    std::vector<std::vector<float>> utterances;
    const auto collect = [&utterances](std::vector<UtteranceSegmenter::Event> events) {
        for (auto& event : events) {
            if (auto* final = std::get_if<UtteranceSegmenter::Final>(&event)) utterances.push_back(std::move(final->samples));
        }
    };
    const std::span<const float> audio(samples);
    for (std::size_t at = 0; at < samples.size(); at += segmenterChunk)
        collect(segmenter.process(audio.subspan(at, std::min(segmenterChunk, samples.size() - at))));
    collect(segmenter.flush());
    return utterances;
}

}  // namespace

const std::vector<std::pair<std::string, Clip>>& paragraphs() {
    static const std::vector<std::pair<std::string, Clip>> corpus = {
        {"fr1",
         {"fr", "Thomas",
          "Bonjour à tous, merci d'avoir pris le temps de nous rejoindre aujourd'hui. L'objectif de cette réunion est de "
          "faire le point sur l'avancement du projet de migration vers le nouveau système de facturation. Nous avons "
          "terminé la phase de conception et l'équipe technique a commencé le développement des interfaces avec les "
          "services existants. Le principal risque identifié concerne la qualité des données historiques, car plusieurs "
          "fichiers clients contiennent des doublons et des champs manquants. Je propose que nous consacrions la "
          "prochaine semaine à un nettoyage complet avant de lancer les tests de montée en charge. Odile, est-ce que tu "
          "peux nous expliquer comment tu comptes organiser cette étape avec les équipes commerciales ?",
          {}}},
        {"fr2",
         {"fr", "Thomas",
          "Pour répondre à votre question sur la stratégie, nous avons choisi une approche progressive plutôt qu'un "
          "déploiement massif. Concrètement, nous commençons par un petit groupe de clients pilotes, nous recueillons "
          "leurs retours pendant quelques semaines, puis nous ajustons le produit avant l'ouverture au grand public. "
          "Cette méthode nous permet de limiter les risques techniques et de mieux comprendre les besoins réels des "
          "utilisateurs. En revanche, elle demande une coordination plus étroite entre le support, le marketing et "
          "l'équipe produit. Nous avons donc mis en place un point hebdomadaire pour partager les indicateurs clés et "
          "décider rapidement des priorités.",
          {}}},
        {"fr3",
         {"fr", "Thomas",
          "Ce que je retiens de votre présentation, c'est que la solution est séduisante mais que le calendrier me "
          "paraît très ambitieux. Vous parlez d'une mise en production avant la fin du trimestre, alors que "
          "l'intégration avec notre outil de gestion des ressources humaines n'est pas encore validée. Est-ce que vous "
          "avez prévu un plan de repli si les tests de sécurité révèlent des anomalies ? Par ailleurs, j'aimerais "
          "comprendre comment vous comptez former nos équipes, parce que la conduite du changement est souvent le point "
          "qui fait échouer ce genre de projet. Pouvez-vous nous détailler le budget prévisionnel et le retour sur "
          "investissement attendu ?",
          {}}},
        {"en1",
         {"en", "Samantha",
          "Thanks everyone for joining. The goal of today's meeting is to review our progress on the platform migration "
          "and decide how to handle the remaining risks. The engineering team has completed the design phase and "
          "started building the integrations with the existing services. The main concern is the quality of the "
          "historical data, because many customer records contain duplicates and missing fields. I suggest we spend "
          "the next week cleaning everything up before we start the load tests. Rosalind, could you walk us through "
          "how you plan to coordinate this work with the sales and support teams?",
          {}}},
        {"en2",
         {"en", "Samantha",
          "To answer your question about our strategy, we decided on a gradual rollout instead of a big launch. We "
          "start with a small group of pilot customers, collect their feedback for a few weeks, and then adjust the "
          "product before opening it to everyone. This approach limits the technical risk and helps us understand "
          "what users really need. The downside is that it requires much closer coordination between support, "
          "marketing and product. That is why we set up a weekly review to share the key metrics and quickly agree on "
          "priorities for the following sprint.",
          {}}},
        {"en3",
         {"en", "Samantha",
          "What I take away from your presentation is that the solution looks very promising, but the timeline seems "
          "extremely ambitious to me. You are talking about going live before the end of the quarter, while the "
          "integration with our human resources system has not been validated yet. Do you have a fallback plan in case "
          "the security review uncovers problems? I would also like to understand how you plan to train our teams, "
          "because change management is usually what makes projects like this fail. Could you remind us of the "
          "forecasted budget and the expected return on investment for next year?",
          {}}},
    };
    return corpus;
}

int paragraphBench(const std::vector<std::string>& arguments, const BenchEnvironment& env) {
    const Printer& print = env.print;
    const ParagraphOptions options = paragraphOptions(arguments);

    print("Synthèse des paragraphes…");
    std::vector<ParagraphItem> items;
    bool failed = false;
    for (const auto& [key, clip] : paragraphs()) {
        const auto samples = env.synthesize(clip, false);
        if (!samples) {
            failed = true;
            continue;
        }
        for (const Condition condition : paragraphConditions)
            items.push_back({&key, &clip, condition, degrade(*samples, condition)});
    }

    if (options.dump) {
        const std::string& folder = *options.dump;
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        nlohmann::json references = nlohmann::json::object();
        for (const auto& item : items) {
            const std::string name = *item.key + "_" + std::string(paragraphFileLabel(item.condition));
            references[name] = item.clip->text;
            if (!writeFloatWav(folder + "/" + name + ".wav", item.samples)) failed = true;
        }
        std::ofstream refs(folder + "/refs.json");
        refs << references.dump(2);
        if (!refs.flush()) failed = true;
        print("Audio + références écrits dans " + folder);
        return failed ? 1 : 0;
    }

    const std::string label = options.engine == "whisper" ? options.model : options.engine;
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<SpeechEngine> engine = env.makeEngine(paragraphEngine(options.engine));
    if (engine) {
        SettingsData settings;
        settings.whisperUseGPU = options.gpu;
        settings.whisperModel = options.model;
        engine->load(settings, [](const EngineLoadState&) {});
    }
    if (!engine || !engine->isReady()) {
        print("moteur indisponible");
        return 1;
    }
    print("\n=== " + label + " — chargé en " + format("%.1f", secondsSince(start)) + " s ===");

    std::map<Condition, std::vector<double>> byCondition;
    std::map<std::string, std::vector<double>> byLanguage;
    std::vector<double> all;
    double computing = 0, audio = 0;
    for (const auto& item : items) {
        const auto utterances = utterancesOf(item.samples, engine->maxUtteranceSeconds());
        std::vector<std::string> texts;
        double seconds = 0;
        for (const auto& utterance : utterances) {
            const auto output = engine->transcribe(utterance, {"fr", "en"}, std::nullopt, true);
            if (!output) {
                failed = true;
                continue;
            }
            texts.push_back(output->text);
            seconds += output->seconds;
        }
        const double w = wer(item.clip->text, joined(texts, " "));
        byCondition[item.condition].push_back(w);
        byLanguage[item.clip->lang].push_back(w);
        all.push_back(w);
        const double duration = static_cast<double>(item.samples.size()) / 16'000;
        // Left-aligned in 7 characters, not 7 bytes ("bruité").
        std::string conditionLabel(paragraphLabel(item.condition));
        const std::size_t letters = platform::decodeUtf8Lossy(conditionLabel).size();
        if (letters < 7) conditionLabel.append(7 - letters, ' ');
        print(format("  %s %s WER %5.1f %%  (%d énoncés, %.1f s audio, %.2f s de calcul)", item.key->c_str(),
                     conditionLabel.c_str(), w * 100, static_cast<int>(utterances.size()), duration, seconds));
        computing += seconds;
        audio += duration;
    }
    print(format("RÉSUMÉ paragraphes : global %.1f %% | FR %.1f %% | EN %.1f %% | propre %.1f %% | bruité %.1f %% | "
                 "phone %.1f %% | calcul/audio %.2f",
                 mean(all) * 100, mean(byLanguage["fr"]) * 100, mean(byLanguage["en"]) * 100,
                 mean(byCondition[Condition::clean]) * 100, mean(byCondition[Condition::noisy]) * 100,
                 mean(byCondition[Condition::phone]) * 100, computing / std::max(audio, 1.0)));
    return failed ? 1 : 0;
}

}  // namespace orvanta::tools::bench

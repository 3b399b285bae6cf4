/*
 * Tries dictation and sales practice on synthesised speech, from the audio to the model's answers.
 * Both commands fill in their environment, synthesise a sentence, load a recogniser through
 * loadedEngine() and only then open a backend, so the local results are printed even without a
 * key. A shared failed flag collects problems along the way: most steps go on after one, and the
 * flag decides the exit code at the end. Missing dictation audio or a missing backend returns 1 at
 * once.
 */
#include "app/SelfTest/SpokenCommands.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "core/Dictation/AudioChunker.hpp"
#include "core/Dictation/DictationCleaner.hpp"
#include "core/Dictation/DictationPolish.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/EndpointDetector.hpp"
#include "core/Practice.hpp"
#include "core/Settings/DictationMode.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::tools {

namespace {

constexpr int spokenSampleRate = 16'000;
// A tenth of a second at 16 kHz, the step in which audio is fed to the endpoint detector and so
// the precision of the position found.
constexpr std::size_t endpointChunk = 1'600;
// 1.5 s of silence before the speech.
constexpr std::size_t leadInSamples = 24'000;
constexpr std::size_t trailingSilenceSamples = 24000;  // 1.5 s

constexpr std::string_view dictationSentence =
    "euh bonjour Nadège hum je je vous envoie le devis pour acme logistique demain matin et la fiche hub spot est à "
    "jour";
// One "heard = written" pair per line, matching the names the sentence above has in lower case.
constexpr std::string_view dictationGlossary = "hub spot = HubSpot\nacme logistique = Acme Logistique";
constexpr std::string_view prospectQuestion = "Par rapport à quoi trouvez-vous que c'est trop cher ?";
constexpr std::string_view sellerLines[] = {
    "Par rapport à quoi comparez-vous ? Quel est le coût d'un commercial qui perd une heure par jour en saisie ?",
    "Si on vous montre le gain sur un mois avec vos chiffres, est-ce que ça change la discussion ?",
};

constexpr DictationMode polishedModes[] = {DictationMode::email, DictationMode::crm};

SettingsData recognizerSettings() {
    SettingsData settings;
    settings.languages = {"fr"};
    return settings;
}

// No value means the engine gave no output at all, which differs from output with empty text.
// Callers handle the two separately.
std::optional<std::string> recognize(SpeechEngine& engine, std::span<const float> samples) {
    const auto output = engine.transcribe(samples, {"fr"}, std::nullopt, true);
    if (!output) return std::nullopt;
    return output->text;
}

// A recogniser that cannot load transcribes nothing; say why rather than
// leave an empty transcription unexplained, and count it as a failure.
std::shared_ptr<SpeechEngine> loadedEngine(const SpokenCommandEnvironment& env, bool& failed) {
    auto engine = env.makeEngine();
    std::mutex lock;
    std::optional<std::string> failure;
    // The callback writes the failure under a lock, in case the engine reports from another
    // thread. If several failures are reported, the last message is kept.
    engine->load(recognizerSettings(), [&](const EngineLoadState& state) {
        std::lock_guard guard(lock);
        if (const auto* refused = std::get_if<EngineFailed>(&state)) failure = refused->message;
    });
    std::lock_guard guard(lock);
    if (failure) env.print("(" + engine->displayName() + " indisponible : " + *failure + ")");
    // The flag is only set here, not cleared, so an earlier failure in the command survives. The
    // engine is returned even when it is unusable, and the caller carries on with it.
    if (failure || !engine->isReady()) failed = true;
    return engine;
}

}  // namespace

// Works on a copy and leaves the original unchanged. The assignment through the base reference
// replaces just the inherited part, so hooks already set in this struct are kept.
SpokenCommandEnvironment SpokenCommandEnvironment::completed() const {
    SpokenCommandEnvironment env = *this;
    static_cast<TestCommandEnvironment&>(env) = TestCommandEnvironment::completed();
    if (!env.synthesize) env.synthesize = bench::synthesize;
    if (!env.makeEngine) env.makeEngine = [] { return std::make_shared<SystemSpeechEngine>(); };
    if (!env.voiceLanguages) {
        env.voiceLanguages = [] {
            std::vector<std::string> languages;
            for (const auto& voice : platform::speech::makeEspeakSynthesizer()->speechVoices())
                languages.push_back(voice.language);
            return languages;
        };
    }
    return env;
}

// The position is the start of the chunk in which the detector finished: finishing in the chunk at
// 32,000 is reported as 2.0 s. If it does not finish, captured stays empty and the position ends
// at or beyond the end: 25,000 samples give 25,600.
EndOfSpeech detectEndOfSpeech(const std::vector<float>& samples) {
    EndpointDetector detector(spokenSampleRate, 1.1, 0.35, 40);
    EndOfSpeech end;
    std::span<const float> audio(samples);
    for (; end.position < samples.size(); end.position += endpointChunk) {
        const auto result = detector.process(audio.subspan(end.position, std::min(endpointChunk, samples.size() - end.position)));
        if (result.state == EndpointDetector::State::finished) {
            // An end found without audio gives an empty vector, not a missing value, so callers
            // can still tell that the end was detected.
            end.captured = result.captured.value_or(std::vector<float>{});
            return end;
        }
    }
    return end;
}

// Recognises the sentence, cleans it with the glossary, then has the model rewrite the cleaned
// text once per mode. Each stage works on the output of the one before, so a poor transcription
// shows in everything after it.
int runDictationTest(SpokenCommandEnvironment environment) {
    const SpokenCommandEnvironment env = environment.completed();
    const auto samples = env.synthesize(bench::Clip{"fr", "Thomas", std::string(dictationSentence), {}}, false);
    if (!samples) {
        env.print("Synthèse indisponible");
        return 1;
    }
    bool failed = false;
    const auto engine = loadedEngine(env, failed);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> texts;
    for (const auto& chunk : AudioChunker::split(*samples, spokenSampleRate, 12)) {
        // A chunk without output is left out and the others are still joined; the run fails here
        // only if the joined text is blank.
        if (auto text = recognize(*engine, chunk)) texts.push_back(std::move(*text));
    }
    const std::string heard = joined(texts, " ");
    if (platform::text::trimmedWhitespace(heard).empty()) failed = true;
    env.print(format("Transcription (%.2f s) : « %s »", secondsSince(start), heard.c_str()));

    const auto glossary = Glossary::parse(dictationGlossary);
    const auto cleanStart = std::chrono::steady_clock::now();
    const std::string cleaned = DictationCleaner::clean(heard, glossary);
    env.print(format("Nettoyé (%.3f s) : « %s »", secondsSince(cleanStart), cleaned.c_str()));

    // Opened after the local steps, so transcription and cleaning are shown even when there is no
    // key.
    const auto backend = openBackend(KeyRule::environmentOnly, env, "");
    if (!backend) return 1;
    for (const DictationMode mode : polishedModes) {
        const auto polishStart = std::chrono::steady_clock::now();
        const KeptText answer = streamKeepingText(
            *backend, DictationPolish::request(mode, cleaned, glossary, testCommandModel), Printer{});
        // A failed answer marks the run but does not end it: whatever text was kept is printed and
        // the next mode is tried.
        failed = failed || answer.failed;
        const std::string_view name = label(mode);
        // The name is a string_view, which need not end in a null character, so its length is
        // passed along with it.
        env.print(format("\n[%.*s] (%.1f s)\n%s", static_cast<int>(name.size()), name.data(), secondsSince(polishStart),
                         DictationPolish::tidy(answer.text).c_str()));
    }
    return failed ? 1 : 0;
}

// Two independent parts: hearing a spoken question, then a written conversation with the model.
// The conversation uses fixed seller lines, not the transcription, so it runs even if the first
// part failed.
int runPracticeTest(SpokenCommandEnvironment environment) {
    const SpokenCommandEnvironment env = environment.completed();
    const auto languages = env.voiceLanguages();
    // The prefix also counts regional codes such as "fr-be". The number is information only; zero
    // does not fail the test.
    const auto french = std::count_if(languages.begin(), languages.end(),
                                      [](const std::string& code) { return code.starts_with("fr"); });
    env.print("Voix françaises disponibles : " + std::to_string(french));

    bool failed = false;
    if (const auto speech = env.synthesize(bench::Clip{"fr", "Thomas", std::string(prospectQuestion), {}}, false)) {
        // With 3 s of speech the whole is 1.5 + 3 + 1.5 = 6 s, or 96,000 samples.
        std::vector<float> audio(leadInSamples, 0.0f);
        audio.insert(audio.end(), speech->begin(), speech->end());
        // Then the speaker falls silent, for longer than the detector waits.
        audio.insert(audio.end(), trailingSilenceSamples, 0.0f);
        const EndOfSpeech end = detectEndOfSpeech(audio);
        env.print(format("Fin de phrase détectée après %.1f s (audio total %.1f s), %d échantillons capturés",
                         static_cast<double>(end.position) / spokenSampleRate,
                         static_cast<double>(audio.size()) / spokenSampleRate,
                         end.captured ? static_cast<int>(end.captured->size()) : 0));
        // Loaded even if no end of speech was found, so that an unavailable recogniser is still
        // reported.
        const auto engine = loadedEngine(env, failed);
        std::optional<std::string> text;
        if (end.captured) text = recognize(*engine, *end.captured);
        if (text) env.print("Transcription : « " + *text + " »");
        if (!end.captured || !text || platform::text::trimmedWhitespace(*text).empty()) failed = true;
    } else {
        env.print("Synthèse vocale indisponible");
        failed = true;
    }

    const auto backend = openBackend(KeyRule::environmentOnly, env, "(pas de clé : conversation non testée)");
    if (!backend) return 1;
    // Returns the text kept so far even when the request failed, so the conversation can go on;
    // the failure is remembered for the exit code.
    const auto ask = [&](const LLMRequest& request) {
        KeptText answer = streamKeepingText(*backend, request, Printer{});
        failed = failed || answer.failed;
        return std::move(answer.text);
    };
    PracticeSession session(PracticeScenario::all().front().brief);
    std::string line = ask(session.prospectRequest(testCommandModel));
    env.print("\nPROSPECT : " + line);
    // Each line is added before the next request is made from the session. The feedback is
    // therefore asked for after five turns: three from the prospect and two from the seller.
    session.turns.push_back({PracticeTurn::Role::prospect, line});
    for (const std::string_view seller : sellerLines) {
        env.print("VOUS : " + std::string(seller));
        session.turns.push_back({PracticeTurn::Role::seller, std::string(seller)});
        line = ask(session.prospectRequest(testCommandModel));
        env.print("PROSPECT : " + line);
        session.turns.push_back({PracticeTurn::Role::prospect, line});
    }
    const std::string feedback = ask(session.feedbackRequest(testCommandModel));
    env.print("\n--- retour du coach ---\n" + feedback);
    // Both words must appear with exactly this capitalisation, but anywhere in the text, so
    // "Notes" would also satisfy the second.
    const bool structured = feedback.find("Points forts") != std::string::npos && feedback.find("Note") != std::string::npos;
    env.print(structured ? "✓ retour structuré" : "⚠︎ retour sans les sections attendues");
    return failed || !structured ? 1 : 0;
}

}  // namespace orvanta::tools

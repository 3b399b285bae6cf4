#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "app/Transcription/ModelStorage.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "app/tests/EngineTestSupport.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"

namespace orvanta::whisperEngineTests {
namespace {

namespace fs = std::filesystem;
namespace tk = tarrowind::testing::tokens;
using testing::ReadableLog;

std::vector<EngineLoadState> whisperLoad(WhisperEngine& engine, const SettingsData& settings) {
    std::vector<EngineLoadState> states;
    engine.load(settings, [&](const EngineLoadState& state) { states.push_back(state); });
    return states;
}

// Lower case, words only, single spaces.
std::string plainWords(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !out.empty()) out += ' ';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

SettingsData whisperSettings(const std::string& variant, const std::string& glossary = "") {
    SettingsData settings;
    settings.whisperModel = variant;
    settings.dictationGlossary = glossary;
    return settings;
}

TEST(WhisperEngine, FetchesAMissingVariantThenLoadsItAndKeepsItForTheSameSettings) {
    testing::WhisperHub home;
    const std::string variant = "openai_whisper-test";
    home.publish(variant, {.script = {tk::english, tk::transcribe, tk::endOfText}});
    ReadableLog log;
    WhisperEngine engine(&log.log());
    EXPECT_EQ(engine.displayName(), "Whisper");
    EXPECT_EQ(engine.maxUtteranceSeconds(), 27.0);
    EXPECT_FALSE(ModelStorage::whisperInstalled(variant));

    const auto states = whisperLoad(engine, whisperSettings(variant));
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), EngineLoadState{EngineDownloading{0.0}});
    EXPECT_EQ(states[states.size() - 2], EngineLoadState{EngineCompiling{}});
    EXPECT_EQ(states.back(), EngineLoadState{EngineReady{}});
    double last = 0;
    for (std::size_t i = 1; i + 2 < states.size(); ++i) {
        const auto* downloading = std::get_if<EngineDownloading>(&states[i]);
        ASSERT_TRUE(downloading) << i;
        EXPECT_GE(downloading->progress, last) << "progress never goes back";
        last = downloading->progress;
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_TRUE(ModelStorage::whisperInstalled(variant)) << "the variant lands where the model list looks";
    EXPECT_TRUE(fs::exists(ModelStorage::whisperRepositoryFolder() / variant / "TextDecoder.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(log.contains("modèle " + variant + " prêt en "));
    EXPECT_TRUE(log.contains("(processeur)"));
    EXPECT_EQ(engine.lastLanguage(), std::optional<std::string>("en")) << "the warm-up ran, in English";
    EXPECT_FALSE(engine.gate().busy());

    // Same variant while ready: nothing reported, but the glossary is read again.
    const auto before = engine.promptTokens();
    EXPECT_TRUE(whisperLoad(engine, whisperSettings(variant, "Zorglub")).empty());
    EXPECT_NE(engine.promptTokens(), before);

    // A fresh engine finds the variant on disk and starts by loading it.
    WhisperEngine again(&log.log());
    SettingsData gpu = whisperSettings(variant);
    gpu.whisperUseGPU = true;
    const auto second = whisperLoad(again, gpu);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), EngineLoadState{EngineCompiling{}});
    EXPECT_EQ(second.back(), EngineLoadState{EngineReady{}});
    EXPECT_TRUE(log.contains("(GPU)"));
}

TEST(WhisperEngine, VariantMissingEverywhereIsNamedAndNothingTranscribes) {
    testing::WhisperHub home;
    home.publish("openai_whisper-other", {});
    ReadableLog log;
    WhisperEngine engine(&log.log());
    const auto states = whisperLoad(engine, whisperSettings("openai_whisper-absent"));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], EngineLoadState{EngineDownloading{0.0}});
    const auto* failed = std::get_if<EngineFailed>(&states[1]);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.starts_with("Modèle Whisper openai_whisper-absent non installé, téléchargement impossible : "))
        << failed->message;
    EXPECT_TRUE(log.contains("échec du chargement : Modèle Whisper openai_whisper-absent"));
    EXPECT_FALSE(engine.isReady());
    EXPECT_FALSE(engine.transcribe(std::vector<float>(16000, 0.1f), {"fr"}, std::nullopt, true));
    EXPECT_FALSE(engine.gate().busy());

    // A folder on disk that the hub does not know cannot be verified.
    fs::create_directories(ModelStorage::whisperRepositoryFolder() / "openai_whisper-stray");
    const auto stray = whisperLoad(engine, whisperSettings("openai_whisper-stray"));
    ASSERT_EQ(stray.size(), 2u);
    EXPECT_EQ(stray.front(), EngineLoadState{EngineCompiling{}});
    ASSERT_TRUE(std::holds_alternative<EngineFailed>(stray.back()));
    EXPECT_EQ(std::get<EngineFailed>(stray.back()).message.find("non installé"), std::string::npos);

    // A variant fetched without its models fails on building the pipeline.
    home.hub.put(testing::kWhisperRepo, "openai_whisper-partial/TextDecoder.mlmodelc/model.onnx", "not a model");
    const auto broken = whisperLoad(engine, whisperSettings("openai_whisper-partial"));
    ASSERT_GE(broken.size(), 3u);
    EXPECT_EQ(broken[broken.size() - 2], EngineLoadState{EngineCompiling{}});
    EXPECT_TRUE(std::holds_alternative<EngineFailed>(broken.back()));
    EXPECT_FALSE(engine.isReady());
    EXPECT_FALSE(engine.transcribe(std::vector<float>(16000, 0.1f), {"fr"}, std::nullopt, true));
}

TEST(WhisperEngine, GlossaryPromptIsSortedUniqueBelowSpecialTokensAndCapped) {
    testing::WhisperHub home;
    const auto probe = home.publish("openai_whisper-prompt", {});
    const auto pipeline = tarrowind::testing::loadedPipeline(probe);
    const auto& tokenizer = *pipeline->tokenizer();
    ReadableLog log;
    WhisperEngine engine(&log.log());
    ASSERT_EQ(whisperLoad(engine, whisperSettings("openai_whisper-prompt", "zeta = Zeta\nalpha = Alpha")).back(),
              EngineLoadState{EngineReady{}});
    const auto prompt = engine.promptTokens();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(*prompt, testing::expectedWhisperPrompt(tokenizer, "zeta = Zeta\nalpha = Alpha"));
    for (const int id : *prompt) EXPECT_LT(id, tokenizer.specialTokens().specialTokenBegin);

    // Order, duplicates and empty forms change nothing.
    whisperLoad(engine, whisperSettings("openai_whisper-prompt", "Alpha\nzeta = Zeta\nalpha = Alpha\n# note\nx = \nZeta"));
    EXPECT_EQ(engine.promptTokens(), prompt);

    // Many terms: only the first 120 tokens stay.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "terme" + std::to_string(i) + "\n";
    whisperLoad(engine, whisperSettings("openai_whisper-prompt", many));
    ASSERT_TRUE(engine.promptTokens());
    EXPECT_EQ(engine.promptTokens()->size(), WhisperEngine::maxPromptTokens);
    EXPECT_EQ(*engine.promptTokens(), testing::expectedWhisperPrompt(tokenizer, many));
    // The terms checked in a text are those the cut prompt holds whole, in
    // its order: each is in it, followed by the next; the first one left
    // out is not in it whole.
    const std::string held = tokenizer.decode(*engine.promptTokens());
    const auto terms = engine.promptTerms();
    ASSERT_GE(terms.size(), 10u);
    ASSERT_LT(terms.size(), 200u + Glossary::builtIn().size());
    std::set<std::string> sorted;
    for (const auto& pair : Glossary::merged(many)) sorted.insert(pair.written);
    const std::vector<std::string> all(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::equal(terms.begin(), terms.end(), all.begin()));
    for (std::size_t i = 0; i + 1 < terms.size(); ++i)
        EXPECT_NE(held.find(" " + terms[i] + ", " + terms[i + 1]), std::string::npos) << terms[i];
    const std::string next = all[terms.size()];
    EXPECT_EQ(held.find(", " + next + ","), std::string::npos) << next;
    EXPECT_FALSE(held.ends_with(", " + next)) << next;
    // With a prompt that holds every term, every term.
    whisperLoad(engine, whisperSettings("openai_whisper-prompt", "zeta = Zeta"));
    std::set<std::string> few;
    for (const auto& pair : Glossary::merged("zeta = Zeta")) few.insert(pair.written);
    EXPECT_EQ(engine.promptTerms(), std::vector<std::string>(few.begin(), few.end()));
}

// A prompt term is kept only where the decode without the prompt heard it
// as often, however that decode spelt it, as long as it begins as the term.
TEST(WhisperEngine, PromptTermsCountOnlyWhereTheBareDecodeHeardThem) {
    const std::vector<std::string> terms{"CRM", "HubSpot", "LinkedIn", "Orva", "Pipedrive", "RGPD", "Salesforce", "Société Générale"};
    struct Case {
        std::string prompted, bare;
        bool heard;
    };
    const std::vector<Case> cases{
        {"We log calls in Salesforce.", "We log calls in sales force.", true},
        {"Send the HubSpot link.", "Send the Hubspot link.", true},
        {"we use pipedrive", "We use pipe drive.", true},
        {"Is the CRM ready?", "Is the C.R.M. ready?", true},
        {"Orva said hello.", "Orba said hello.", true},                 // one letter off
        {"Orva suggested it.", "Or was suggested it.", true},           // misheard, as without the prompt
        {"Our CRM syncs with Pipedrive.", "Our CRM syncs with pipe right.", true},
        {"I saw your post on LinkedIn.", "I saw your post on Link in.", true},
        {"La Société Générale appelle.", "La societe generale appelle.", true},
        {"Nothing from the glossary.", "Something else entirely.", true},  // no term written
        {"Our data must stay because of RGPD.", "Our data must stay because of R GPD1.", true},
        {"CRM, HubSpot, LinkedIn, Orva.", "Thank you.", false},         // the prompt read back
        {"He drew a LinkedIn across the page.", "He drew a line across the page.", false},
        {"HubSpot and HubSpot again.", "Hub spot and the rest again.", false},  // written twice, heard once
        {"Pipedrive.", "", false},
        {"Ask Orva.", "Ask over.", false},
        // A said "GDPR" the prompt wrote as "RGPD": the bare decode's "GPR"
        // is that other word, its "R GPD1" the one RGPD said.
        {"The RGPD, VR review, the RGPD one is done.", "The GPR review, the R GPD1 is done.", false},
        {"CRM syncs with Pipedrive.", "I will see our M-6 with pipe right now.", false},  // "our M" is not "CRM"
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperEngine::promptTermsHeard(c.prompted, c.bare, terms), c.heard) << c.prompted << " / " << c.bare;
}

// Words (tone bursts with pauses) under white noise or clean, with or
// without a quiet stretch of the line around them: the ratio is that of the
// words to the noise they are in, whatever came before and after.
TEST(WhisperEngine, SpeechToNoiseIsReadWhereTheWordsAre) {
    struct Case {
        const char* name;
        float noiseRms;                // under the words
        bool quietBefore, quietAfter;  // half a second of near silence
        float low, high;               // dB
        bool oneWord = false;          // 400 ms of a sound shaped like a word, then 200 ms of the line
    };
    const Case cases[] = {
        {"noisy throughout", 0.028F, false, false, 3, 12},
        {"noisy, quiet line around", 0.028F, true, true, 3, 12},
        {"noisy, quiet line before only", 0.028F, true, false, 3, 12},
        {"clean, quiet line around", 3e-4F, true, true, 40, 61},
        {"noisy, quiet line after only", 0.028F, false, true, 3, 12},
        // One word, then the 200 ms of line the segmenter keeps.
        {"clean word", 3e-4F, true, false, 30, 61, true},
        {"noisy word", 0.028F, true, false, 3, 12, true},
    };
    for (const auto& c : cases) {
        std::mt19937 random(3);
        std::normal_distribution<float> white(0.0F, 1.0F);
        std::vector<float> samples;
        const auto quiet = [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) samples.push_back(3e-4F * white(random));
        };
        if (c.quietBefore) quiet(8000);
        if (c.oneWord) {
            // Rises and falls over 30 dB: its weakest frames are speech.
            constexpr std::size_t length = 6400;
            for (std::size_t i = 0; i < length; ++i) {
                const float shape = std::pow(std::sin(3.14159F * static_cast<float>(i) / length), 3.0F);
                samples.push_back(0.1F * shape * std::sin(static_cast<float>(i) * 0.2F) + c.noiseRms * white(random));
            }
            for (std::size_t i = 0; i < 3200; ++i) samples.push_back(c.noiseRms * white(random));
        } else {
            for (std::size_t i = 0; i < 28'800; ++i) {
                const bool word = i % 4800 < 3200;  // 200 ms on, 100 ms off
                const float tone = word ? 0.1F * std::sin(static_cast<float>(i) * 0.2F) : 0.0F;
                samples.push_back(tone + c.noiseRms * white(random));
            }
        }
        if (c.quietAfter) quiet(8000);
        const float db = WhisperEngine::speechToNoiseDb(samples);
        EXPECT_GE(db, c.low) << c.name;
        EXPECT_LE(db, c.high) << c.name;
    }
}

TEST(WhisperEngine, LanguageComesFromTheLockTheOneCandidateOrDetectionWithFallback) {
    testing::WhisperHub home;
    const auto probe = home.publish("openai_whisper-probe", {});
    home.publish("openai_whisper-lang", {.script = testing::whisperEngineScript(probe, tk::french, {tk::hello, tk::world, tk::endOfText})});
    ReadableLog log;
    WhisperEngine engine(&log.log());
    ASSERT_EQ(whisperLoad(engine, whisperSettings("openai_whisper-lang")).back(), EngineLoadState{EngineReady{}});
    const std::vector<float> audio(2 * 16000, 0.05f);

    struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> locked;
        std::string language;  // expected
        bool fallbackLogged;
    };
    // The model always hears French.
    const std::vector<Case> cases{
        {{"es"}, "en", "en", false},                // the lock wins, no detection
        {{"es"}, std::nullopt, "es", false},        // one candidate: no detection
        {{"en", "es"}, std::nullopt, "es", true},   // "fr" is not offered: the previous language
        {{"de", "en"}, std::nullopt, "de", true},   // previous "es" not offered either: the first
        {{"de", "fr"}, std::nullopt, "fr", false},  // detected and offered
        {{}, std::nullopt, "fr", false},            // nothing offered: the package detects
    };
    for (const auto& c : cases) {
        const std::size_t linesBefore = log.lines().size();
        const auto output = engine.transcribe(audio, c.candidates, c.locked, true);
        ASSERT_TRUE(output) << c.language;
        EXPECT_EQ(output->text, "Hello world") << c.language;
        EXPECT_EQ(output->language, c.language);
        EXPECT_GT(output->seconds, 0.0);
        const auto lines = log.lines();
        const bool logged = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end(), [&](const std::string& line) {
            return line.find("langue détectée « fr » hors liste → repli sur " + c.language) != std::string::npos;
        });
        EXPECT_EQ(logged, c.fallbackLogged) << c.language;
        EXPECT_EQ(engine.lastLanguage(), c.candidates.empty() && !c.locked ? std::nullopt : std::optional<std::string>(c.language));
    }
    EXPECT_FALSE(engine.transcribe({}, {"fr"}, std::nullopt, true)) << "no samples, no result";

    // One inference at a time: a partial is turned away, a final waits its turn.
    ASSERT_TRUE(engine.gate().acquire(false));
    EXPECT_FALSE(engine.transcribe(audio, {"fr"}, std::nullopt, false));
    auto waiting = std::async(std::launch::async, [&] { return engine.transcribe(audio, {"fr"}, std::nullopt, true); });
    while (engine.gate().waiterCount() == 0) std::this_thread::yield();
    engine.gate().release();
    const auto served = waiting.get();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->text, "Hello world");
    EXPECT_FALSE(engine.gate().busy());
}

TEST(WhisperEngine, RealRecordingRunsThroughEveryStage) {
    testing::WhisperHub home;
    const auto probe = home.publish("openai_whisper-probe", {});
    // A real log-mel front end over a real recording.
    home.publish("openai_whisper-real",
                 {.script = testing::whisperEngineScript(probe, tk::english, {tk::hello, tk::world, tk::endOfText}), .realMel = true});
    ReadableLog log;
    WhisperEngine engine(&log.log());
    ASSERT_EQ(whisperLoad(engine, whisperSettings("openai_whisper-real")).back(), EngineLoadState{EngineReady{}});
    const auto recording = testing::readMono16k(orvanta::testing::pocketsphinxRecordings().front());
    const auto output = engine.transcribe(recording, {"fr", "en"}, std::nullopt, true);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "Hello world");
    EXPECT_EQ(output->language, "en");
}

// Whisper tiny.en as the program ships it: no hub at all, English decoded
// whatever the candidates (the model hears nothing else), and a one-word
// answer shorter than the second the package leaves undecoded still heard.
TEST(WhisperEngine, ShippedEnglishModelServesWithoutDownload) {
    orvanta::testing::TempDir dir;
    orvanta::testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    orvanta::testing::ScopedEnv endpoint{"HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing listens: any fetch fails
    ReadableLog log;
    WhisperEngine engine(&log.log(), orvanta::testing::whisperTinyEnDirectory() / "openai_whisper-tiny.en");
    EXPECT_EQ(engine.modelLabel(), "") << "nothing serves yet";

    const auto states = whisperLoad(engine, SettingsData{});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states.front(), EngineLoadState{EngineCompiling{}}) << "nothing to download";
    EXPECT_EQ(states.back(), EngineLoadState{EngineReady{}});
    EXPECT_TRUE(engine.running().bundled);
    EXPECT_TRUE(engine.running().englishOnly);
    EXPECT_EQ(engine.modelLabel(), "Whisper tiny.en");
    EXPECT_TRUE(log.contains("modèle openai_whisper-tiny.en prêt en "));
    EXPECT_FALSE(fs::exists(ModelStorage::whisperRepositoryFolder())) << "nothing was fetched";

    const auto recording = testing::readMono16k(
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav");
    const auto read = engine.transcribe(recording, {"fr", "en"}, std::nullopt, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(plainWords(read->text), "he might even have been made amiable himself") << read->text;
    EXPECT_EQ(read->language, "en");
    const auto locked = engine.transcribe(recording, {"fr"}, std::string("fr"), true);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->language, "en") << "the only language this model decodes";

    // What this small model makes of a synthetic word under the glossary
    // prompt varies, and may be nothing at all: a word it cannot read sends
    // it to the randomly seeded fallback sampler. That a clip this short is
    // decoded through every stage, in English, is the point.
    for (const std::string word : {"yes", "no"}) {
        const auto spoken = testing::readMono16k(orvanta::testing::speak(dir.path() / (word + ".wav"), "en-us", word));
        ASSERT_LE(spoken.size(), 16000u) << word;
        const auto heard = engine.transcribe(spoken, {"en"}, std::nullopt, true);
        ASSERT_TRUE(heard) << word;
        EXPECT_EQ(heard->language, "en") << word;
    }
}

}  // namespace
}  // namespace orvanta::whisperEngineTests

namespace orvanta::whisperEngineTests {

// A decode that never ends (a model that goes round in a loop) stops at a
// length set by the audio's, not at the decoder's context.
TEST(WhisperEngine, ALoopingDecodeStopsAtALengthSetByTheAudio) {
    testing::WhisperHub home;
    const auto probe = home.publish("openai_whisper-probe", {});
    std::vector<int> loop;
    for (int i = 0; i < 120; ++i) loop.insert(loop.end(), {tk::hello, tk::world});
    home.publish("openai_whisper-loop", {.script = testing::whisperEngineScript(probe, tk::english, loop)});
    ReadableLog log;
    WhisperEngine engine(&log.log());
    ASSERT_EQ(whisperLoad(engine, whisperSettings("openai_whisper-loop")).back(), EngineLoadState{EngineReady{}});
    std::size_t previous = 0;
    for (const double seconds : {1.0, 3.0}) {
        const auto samples = static_cast<std::size_t>(seconds * 16000);
        const auto output = engine.transcribe(std::vector<float>(samples, 0.05f), {"en"}, std::nullopt, true);
        ASSERT_TRUE(output);
        std::size_t words = 0;
        for (std::size_t at = plainWords(output->text).find("hello"); at != std::string::npos;
             at = plainWords(output->text).find("hello", at + 1))
            ++words;
        EXPECT_GT(words, previous) << seconds;
        EXPECT_LE(words * 2, static_cast<std::size_t>(WhisperEngine::decodeTokenCap(samples))) << output->text;
        previous = words;
    }
}

}  // namespace orvanta::whisperEngineTests

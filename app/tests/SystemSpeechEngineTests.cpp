#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Speech/SpeechRecognizer.hpp"

namespace orvanta::systemSpeechEngineTests {
namespace {

using platform::speech::AssetStatus;
using testing::ReadableLog;

// A recogniser service with scripted locales: installed ones, ones that
// install on request (or fail to), and the text each recogniser answers.
class ScriptedService final : public platform::speech::RecognizerService {
public:
    std::map<std::string, AssetStatus> statuses;          // locale → status
    std::map<std::string, bool> installs;                  // locale → installation succeeds
    std::map<std::string, platform::speech::Transcription> answers;  // locale → answer
    std::map<std::string, bool> throwsOnRecognize;

    std::optional<std::string> supportedLocale(std::string_view identifier) override {
        std::string id(identifier);
        std::replace(id.begin(), id.end(), '_', '-');
        std::lock_guard lock(mutex_);
        if (statuses.count(id)) return id;
        return std::nullopt;
    }
    AssetStatus status(const std::string& locale) override {
        std::lock_guard lock(mutex_);
        auto it = statuses.find(locale);
        return it == statuses.end() ? AssetStatus::unsupported : it->second;
    }
    void install(const std::string& locale) override {
        std::lock_guard lock(mutex_);
        if (!installs[locale]) throw platform::speech::RecognitionError("pas de réseau");
        statuses[locale] = AssetStatus::installed;
    }
    std::unique_ptr<platform::speech::Recognizer> makeRecognizer(const std::string& locale) override;

private:
    std::mutex mutex_;
};

class ScriptedRecognizer final : public platform::speech::Recognizer {
public:
    ScriptedRecognizer(platform::speech::Transcription answer, bool fails) : answer_(std::move(answer)), fails_(fails) {}
    double sampleRate() const override { return 16000; }
    platform::speech::Transcription recognize(std::span<const float>) override {
        if (fails_) throw platform::speech::RecognitionError("décodeur perdu");
        return answer_;
    }

private:
    platform::speech::Transcription answer_;
    bool fails_;
};

std::unique_ptr<platform::speech::Recognizer> ScriptedService::makeRecognizer(const std::string& locale) {
    return std::make_unique<ScriptedRecognizer>(answers[locale], throwsOnRecognize[locale]);
}

std::vector<EngineLoadState> loadStates(SpeechEngine& engine, std::vector<std::string> languages) {
    SettingsData settings;
    settings.languages = std::move(languages);
    std::vector<EngineLoadState> states;
    engine.load(settings, [&](const EngineLoadState& s) { states.push_back(s); });
    return states;
}

TEST(SystemSpeechEngine, ReadyWithTheInstalledLanguageWhileTheOtherInstallsInTheBackground) {
    ReadableLog log;
    auto service = std::make_shared<ScriptedService>();
    service->statuses = {{"fr-FR", AssetStatus::installed}, {"en-US", AssetStatus::supported}};
    service->installs = {{"en-US", true}};
    auto engine = std::make_shared<SystemSpeechEngine>(service, &log.log());
    auto states = loadStates(*engine, {"fr", "en"});
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), EngineLoadState(EngineReady{}));
    EXPECT_TRUE(engine->isReady());
    engine->waitForBackgroundInstalls();
    EXPECT_EQ(engine->locales(), (std::map<std::string, std::string>{{"en", "en-US"}, {"fr", "fr-FR"}}));
    EXPECT_TRUE(log.contains("langue en installée en arrière-plan"));
    EXPECT_TRUE(loadStates(*engine, {"de"}).empty()) << "a ready engine returns at once";
}

TEST(SystemSpeechEngine, NothingInstalledDownloadsTheFirstLanguageOrFails) {
    for (bool installWorks : {true, false}) {
        ReadableLog log;
        auto service = std::make_shared<ScriptedService>();
        service->statuses = {{"fr-FR", AssetStatus::supported}};
        service->installs = {{"fr-FR", installWorks}};
        auto engine = std::make_shared<SystemSpeechEngine>(service, &log.log());
        auto states = loadStates(*engine, {"fr", "xx"});
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states.front(), EngineLoadState(EngineDownloading{0.0}));
        EXPECT_EQ(states.back(), installWorks ? EngineLoadState(EngineReady{}) : EngineLoadState(EngineFailed{"aucune langue installée"}));
        EXPECT_TRUE(log.contains("langue xx non supportée par le système"));
        if (!installWorks) {
            EXPECT_TRUE(log.contains("installation de fr-FR impossible : pas de réseau"));
        }
    }
}

TEST(SystemSpeechEngine, ACodeOutsideTheTableIsTriedAsItself) {
    ReadableLog log;
    auto service = std::make_shared<ScriptedService>();
    service->statuses = {{"nl", AssetStatus::installed}};
    SystemSpeechEngine engine(service, &log.log());
    loadStates(engine, {"nl"});
    EXPECT_EQ(engine.locales(), (std::map<std::string, std::string>{{"nl", "nl"}}));
}

TEST(SystemSpeechEngine, MostConfidentNonEmptyTextWins) {
    struct Case {
        const char* name;
        platform::speech::Transcription fr, en;
        bool enThrows;
        std::optional<std::string> locked;
        std::optional<SpeechOutput> expected;  // seconds ignored
    };
    const std::vector<float> samples(16000, 0.01f);
    const Case cases[] = {
        {"empty loses to any text", {"", 0.9}, {"hello", 0.2}, false, std::nullopt, SpeechOutput{"hello", "en", 0}},
        {"higher confidence", {"bonjour", 0.7}, {"hello", 0.2}, false, std::nullopt, SpeechOutput{"bonjour", "fr", 0}},
        {"all empty gives the first candidate", {"", 0.1}, {"", 0.1}, false, std::nullopt, SpeechOutput{"", "fr", 0}},
        {"a failing locale does not count", {"salut", 0.1}, {"hi", 0.9}, true, std::nullopt, SpeechOutput{"salut", "fr", 0}},
        {"locked language only", {"bonjour", 0.9}, {"hello", 0.1}, false, "en", SpeechOutput{"hello", "en", 0}},
        {"locked language not installed", {"bonjour", 0.9}, {"hello", 0.1}, false, "de", std::nullopt},
    };
    for (const auto& c : cases) {
        ReadableLog log;
        auto service = std::make_shared<ScriptedService>();
        service->statuses = {{"fr-FR", AssetStatus::installed}, {"en-US", AssetStatus::installed}};
        service->answers = {{"fr-FR", c.fr}, {"en-US", c.en}};
        service->throwsOnRecognize = {{"en-US", c.enThrows}};
        SystemSpeechEngine engine(service, &log.log());
        loadStates(engine, {"fr", "en"});
        auto out = engine.transcribe(samples, {"fr", "en"}, c.locked, true);
        ASSERT_EQ(out.has_value(), c.expected.has_value()) << c.name;
        if (!out) continue;
        EXPECT_EQ(out->text, c.expected->text) << c.name;
        EXPECT_EQ(out->language, c.expected->language) << c.name;
        if (c.enThrows) {
            EXPECT_TRUE(log.contains("erreur (en) : décodeur perdu")) << c.name;
        }
    }
}

TEST(SystemSpeechEngine, EmptySamplesGiveNothing) {
    auto service = std::make_shared<ScriptedService>();
    service->statuses = {{"fr-FR", AssetStatus::installed}};
    ReadableLog log;
    SystemSpeechEngine engine(service, &log.log());
    loadStates(engine, {"fr"});
    EXPECT_FALSE(engine.transcribe({}, {"fr"}, std::nullopt, true));
}

// The real recogniser with Debian's English model on Debian's recordings.
TEST(SystemSpeechEngine, PocketSphinxTranscribesDebianTestRecordings) {
    ReadableLog log;
    auto engine = std::make_shared<SystemSpeechEngine>(nullptr, &log.log());
    EXPECT_EQ(engine->displayName(), "PocketSphinx (instantané)");
    auto states = loadStates(*engine, {"fr", "en"});
    ASSERT_EQ(states.back(), EngineLoadState(EngineReady{}));
    engine->waitForBackgroundInstalls();
    EXPECT_EQ(engine->locales(), (std::map<std::string, std::string>{{"en", "en-US"}}));
    EXPECT_TRUE(log.contains("installation de fr-FR impossible"));

    struct Case {
        const char* file;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav", {"he was not", "young man"}},
        {"/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
         {"married", "amiable woman", "respectable"}},
    };
    for (const auto& c : cases) {
        auto out = engine->transcribe(testing::readMono16k(c.file), {"fr", "en"}, std::nullopt, true);
        ASSERT_TRUE(out) << c.file;
        EXPECT_EQ(out->language, "en");
        for (const char* word : c.words) EXPECT_NE(out->text.find(word), std::string::npos) << out->text;
    }
}

}  // namespace
}  // namespace orvanta::systemSpeechEngineTests

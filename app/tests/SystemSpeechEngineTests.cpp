/*
 * Checks how the system speech engine installs and picks languages, then how it chooses one text
 * among the locales it runs. Most tests put a scripted recogniser service behind the engine, so
 * statuses, installation results and answers are fixed by the test. The last two run real
 * PocketSphinx on Debian recordings, and the final one drives a whole microphone transcriber with
 * the engine wrapped in a counter. There a second segmenter and schedule, fed the same chunks,
 * predict each partial, so the feeding can wait for it before going on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>
#include <map>
#include <mutex>

#include "app/Transcription/StreamTranscriber.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/EchoFilter.hpp"
#include "core/Settings/SettingsData.hpp"
#include "core/UtteranceSegmenter.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Speech/SpeechRecognizer.hpp"

namespace orvanta::systemSpeechEngineTests {
namespace {

using platform::speech::AssetStatus;
using testing::ReadableLog;

// A recogniser service with scripted locales: installed ones, ones that
// install on request (or fail to), and the text each recogniser answers.
class ScriptedService final : public platform::speech::RecognizerService {
public:
    // A locale without an entry here is unknown to the service: supportedLocale() gives nothing
    // for it and status() says unsupported.
    std::map<std::string, AssetStatus> statuses;          // locale → status
    // A locale without an entry fails to install, because the lookup creates a false value.
    std::map<std::string, bool> installs;                  // locale → installation succeeds
    std::map<std::string, platform::speech::Transcription> answers;  // locale → answer
    std::map<std::string, bool> throwsOnRecognize;

    // Underscores become hyphens before an exact lookup, so "fr_FR" finds "fr-FR" but a bare "fr"
    // finds nothing unless a test scripts that very key.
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
    // Success changes the stored status, so a later status() call sees the locale as installed.
    // Failure throws and leaves the status as it was.
    void install(const std::string& locale) override {
        std::lock_guard lock(mutex_);
        if (!installs[locale]) throw platform::speech::RecognitionError("pas de réseau");
        statuses[locale] = AssetStatus::installed;
    }
    // Defined after ScriptedRecognizer, whose complete type it needs.
    std::unique_ptr<platform::speech::Recognizer> makeRecognizer(const std::string& locale) override;

private:
    // Held while statuses or installs are read or changed in the calls above, since the engine
    // also installs languages in the background.
    std::mutex mutex_;
};

// Answers the same text and confidence whatever samples it gets, or throws on every call, as set
// when it was made.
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

// A locale with no scripted answer gets an empty transcription, and one with no failure entry does
// not throw.
std::unique_ptr<platform::speech::Recognizer> ScriptedService::makeRecognizer(const std::string& locale) {
    return std::make_unique<ScriptedRecognizer>(answers[locale], throwsOnRecognize[locale]);
}

// Returns the states reported during the load, in order. The handler writes into a local vector,
// so it must not be called once load() has returned.
std::vector<EngineLoadState> loadStates(SpeechEngine& engine, std::vector<std::string> languages) {
    SettingsData settings;
    settings.languages = std::move(languages);
    std::vector<EngineLoadState> states;
    engine.load(settings, [&](const EngineLoadState& s) { states.push_back(s); });
    return states;
}

// One installed language is enough to be ready: French serves at once, while English, only
// supported at first, joins the locales when its installation ends.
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
    // Without this wait the map below could be read before English has been added to it.
    engine->waitForBackgroundInstalls();
    EXPECT_EQ(engine->locales(), (std::map<std::string, std::string>{{"en", "en-US"}, {"fr", "fr-FR"}}));
    EXPECT_TRUE(log.contains("langue en installée en arrière-plan"));
    EXPECT_TRUE(loadStates(*engine, {"de"}).empty()) << "a ready engine returns at once";
}

// With nothing installed the load itself has to fetch a language, so both runs report a download
// at 0.0 first. The outcome of that one installation then decides between ready and failed.
TEST(SystemSpeechEngine, NothingInstalledDownloadsTheFirstLanguageOrFails) {
    for (bool installWorks : {true, false}) {
        ReadableLog log;
        auto service = std::make_shared<ScriptedService>();
        service->statuses = {{"fr-FR", AssetStatus::supported}};
        service->installs = {{"fr-FR", installWorks}};
        auto engine = std::make_shared<SystemSpeechEngine>(service, &log.log());
        // "xx" has no status, so it is logged as unsupported and does not keep French from being
        // tried.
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

// The service knows only the bare key "nl", so the load succeeds only if the engine asks for the
// code unchanged; a regional form such as "nl-NL" would find no entry.
TEST(SystemSpeechEngine, ACodeOutsideTheTableIsTriedAsItself) {
    ReadableLog log;
    auto service = std::make_shared<ScriptedService>();
    service->statuses = {{"nl", AssetStatus::installed}};
    SystemSpeechEngine engine(service, &log.log());
    loadStates(engine, {"nl"});
    EXPECT_EQ(engine.locales(), (std::map<std::string, std::string>{{"nl", "nl"}}));
}

// Each case gives both locales an answer and checks which one comes out. Text comes before
// confidence: "hello" at 0.2 beats an empty answer at 0.9, and confidence only separates answers
// that have text.
TEST(SystemSpeechEngine, MostConfidentNonEmptyTextWins) {
    struct Case {
        const char* name;
        platform::speech::Transcription fr, en;
        bool enThrows;
        std::optional<std::string> locked;
        std::optional<SpeechOutput> expected;  // seconds ignored
    };
    // The scripted recognisers ignore the content, but the buffer must not be empty, since empty
    // samples give no output at all.
    const std::vector<float> samples(16000, 0.01f);
    // In the failing case English has the higher confidence, 0.9 against 0.1, so French can win
    // only because the English recogniser threw. A locked language that is not installed gives
    // nothing rather than falling back to another one.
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
        // The assertion above has shown that both are absent here, so there is no text to compare.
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
    // French is installed so that the missing output comes from the empty samples and not from a
    // missing language.
    service->statuses = {{"fr-FR", AssetStatus::installed}};
    ReadableLog log;
    SystemSpeechEngine engine(service, &log.log());
    loadStates(engine, {"fr"});
    EXPECT_FALSE(engine.transcribe({}, {"fr"}, std::nullopt, true));
}

// The real recogniser with Debian's English model on Debian's recordings.
TEST(SystemSpeechEngine, PocketSphinxTranscribesDebianTestRecordings) {
    ReadableLog log;
    // With no service passed in, the engine works with the real recogniser.
    auto engine = std::make_shared<SystemSpeechEngine>(nullptr, &log.log());
    EXPECT_EQ(engine->displayName(), "PocketSphinx (instantané)");
    auto states = loadStates(*engine, {"fr", "en"});
    ASSERT_EQ(states.back(), EngineLoadState(EngineReady{}));
    engine->waitForBackgroundInstalls();
    // French cannot be installed here, so the transcriptions below ask for both languages and must
    // still come out as English.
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
        // Looks for a few fragments instead of the whole sentence, so a misheard word elsewhere
        // does not fail the test.
        for (const char* word : c.words) EXPECT_NE(out->text.find(word), std::string::npos) << out->text;
    }
}

// Counts the partial transcriptions that reach the engine and those that
// are over, so the feeding can wait for each one instead of guessing with
// sleeps.
class PartialCounter final : public SpeechEngine {
public:
    explicit PartialCounter(std::shared_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
    std::string displayName() const override { return inner_->displayName(); }
    double maxUtteranceSeconds() const override { return inner_->maxUtteranceSeconds(); }
    bool isReady() const override { return inner_->isReady(); }
    void load(const SettingsData& settings, StateHandler onState) override { inner_->load(settings, std::move(onState)); }
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override {
        // A call that does not wait for the engine is a partial; finals wait and are not counted.
        // Counting before the inner call lets settle() see a partial that is still being decoded.
        if (!wait) change([&] { ++started_; });
        auto out = inner_->transcribe(samples, languages, locked, wait);
        // The end and the text are recorded under one lock, so whoever sees the partial as over
        // also sees it in heard_.
        if (!wait) change([&] {
                ++over_;
                if (out && !out->text.empty()) ++heard_;
            });
        return out;
    }
    // Waits until the `count`th partial has reached the engine (a partial
    // the transcriber passes over never does) and every one started is over.
    void settle(std::size_t count) {
        // The first wait is bounded because the expected partial may never come. The second has no
        // limit: a partial that has started must end before the next chunk is fed.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= count; });
        changed_.wait(lock, [&] { return over_ == started_; });
    }
    std::size_t heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    // Changes the counters under the lock and notifies after releasing it, so a woken settle() can
    // take the mutex straight away.
    template <class F>
    void change(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }
    std::shared_ptr<SpeechEngine> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Totals over the whole recording, not per utterance, with heard_ <= over_ <= started_ at all
    // times.
    std::size_t started_ = 0, over_ = 0, heard_ = 0;
};

// The final texts of a recording fed to the microphone side's transcriber
// over the real recogniser, in chunks of 683 samples (2048 frames captured at
// 48 kHz). With partials, each one the transcriber hands out is over before
// the next chunk comes. `heard`: the partials that gave text.
std::vector<std::string> finalsOf(const std::vector<float>& audio, bool partials, std::size_t& heard) {
    ReadableLog log;
    auto system = std::make_shared<SystemSpeechEngine>(nullptr, &log.log());
    loadStates(*system, {"en"});
    auto engine = std::make_shared<PartialCounter>(system);
    platform::ManualClock clock;
    SettingsData settings;
    settings.languages = {"en"};
    settings.answerMyOwnQuestions = partials;  // the microphone side's partials
    // Guards the finals, which the segment callback appends while the feeding goes on.
    std::mutex mutex;
    std::vector<std::string> finals;
    StreamTranscriberEnvironment env;
    // The mirror below hands out partials on the cadence alone.
    env.partialCostShare = 0;
    env.clock = &clock;
    env.log = &log.log();
    // No hold for echo of the other side, which does not speak here.
    env.echoPauseSeconds = 0;
    auto transcriber = std::make_unique<StreamTranscriber>(
        Speaker::me, engine, nullptr, [&] { return settings; }, std::make_shared<EchoFilter>(8, 0.6), std::make_shared<ActivityClock>(),
        nullptr,
        [&](const TranscriptSegment& segment) {
            std::lock_guard lock(mutex);
            if (segment.isFinal) finals.push_back(segment.text);
        },
        env);
    // Tells where the transcriber hands out partials: same configuration, same chunks.
    UtteranceSegmenter::Config config;
    // The mirror must cut long speech at the same length as the transcriber, or the two would
    // disagree on where utterances and partials fall.
    config.maxUtteranceMs = static_cast<std::int64_t>(system->maxUtteranceSeconds() * 1000);
    UtteranceSegmenter mirror(config);
    // Converts the pause from milliseconds to samples: 300 ms at 16 kHz would be 4800.
    PartialSchedule schedule(static_cast<std::size_t>(config.sampleRate * config.pausePartialMs / 1000));
    // Grows across utterances, to match the running total that settle() compares it with.
    std::size_t handedOut = 0;
    transcriber->start();
    // The last chunk may be shorter: 16000 samples make 23 chunks of 683 and one of 291.
    for (std::size_t i = 0; i < audio.size(); i += 683) {
        const auto chunk = std::span<const float>(audio).subspan(i, std::min<std::size_t>(683, audio.size() - i));
        transcriber->feed(chunk);
        if (!partials) continue;
        for (const auto& event : mirror.process(chunk)) {
            // The cadence counts from the start of each utterance, so what was taken in the
            // previous one must be forgotten.
            if (std::holds_alternative<UtteranceSegmenter::Started>(event)) schedule.newUtterance();
            if (const auto* partial = std::get_if<UtteranceSegmenter::Partial>(&event);
                partial != nullptr && schedule.wants(partial->samples.size(), partial->speechEnd, 0.0)) {
                schedule.taken(partial->samples.size());
                ++handedOut;
            }
        }
        // There is nothing to wait for before the first partial. After it, settle() runs for each
        // chunk and returns at once when nothing is pending.
        if (handedOut == 0) continue;
        engine->settle(handedOut);
        // The partial's task lets go of its utterance just after the engine.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closes the utterance in progress; the reset then waits for the remaining tasks. Only after
    // both can the finals be read without the lock and the count of heard partials be complete.
    transcriber->finish();
    transcriber.reset();
    heard = engine->heard();
    return finals;
}

// Partial decodes of an utterance leave its final text as it is: the
// recording under a steady hiss, as call audio has, where what the recogniser
// heard before would show.
TEST(SystemSpeechEngine, PartialsLeaveTheFinalTextOfAnUtteranceAsItIs) {
    auto audio = testing::readMono16k("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav");
    // The fixed seed repeats the same noise on every run of the test, and it is added once, before
    // both passes, so they decode identical samples.
    std::mt19937 random(7);
    std::normal_distribution<float> hiss(0, 0.01f);
    for (auto& sample : audio) sample += hiss(random);
    std::size_t none = 0, some = 0;
    const auto without = finalsOf(audio, false, none);
    const auto with = finalsOf(audio, true, some);
    // The first pass must have no partials and the second several with text; otherwise the
    // comparison would not show what partials do to a final.
    EXPECT_EQ(none, 0u);
    EXPECT_GE(some, 3u) << "the partials did not run";
    // Two empty results would also be equal, so the reference pass has to contain real text.
    ASSERT_FALSE(without.empty());
    EXPECT_FALSE(without.front().empty());
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace orvanta::systemSpeechEngineTests

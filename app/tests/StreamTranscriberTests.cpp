#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/Transcription/SpeechGate.hpp"
#include "app/Transcription/StreamTranscriber.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/EchoFilter.hpp"
#include "core/UtteranceSegmenter.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta::streamTranscriberTests {
namespace {

using testing::EngineCall;
using testing::ReadableLog;
using testing::ScriptedEngine;
using testing::toneUtterance;

class FixedGate final : public SpeechGate {
public:
    explicit FixedGate(bool answer) : answer_(answer) {}
    bool containsSpeech(std::span<const float>) override {
        ++asked;
        return answer_;
    }
    std::atomic<int> asked{0};

private:
    bool answer_;
};

// One transcriber with its collaborators; segments are collected once the
// transcriber has drained (destruction waits for every task).
struct TranscriberRig {
    ReadableLog log;
    platform::ManualClock clock;
    std::shared_ptr<EchoFilter> echo = std::make_shared<EchoFilter>(8, 0.6);
    std::shared_ptr<ActivityClock> activity = std::make_shared<ActivityClock>();
    SettingsData settings;
    std::mutex mutex;
    std::vector<TranscriptSegment> segments;
    std::vector<float> levels;

    std::unique_ptr<StreamTranscriber> make(Speaker speaker, std::shared_ptr<SpeechEngine> engine,
                                            std::shared_ptr<SpeechGate> gate = nullptr, double echoPause = 1.2) {
        StreamTranscriberEnvironment env;
        env.clock = &clock;
        env.log = &log.log();
        env.echoPauseSeconds = echoPause;
        env.partialCostShare = 0;  // the mirror in run() follows the cadence alone
        return std::make_unique<StreamTranscriber>(
            speaker, std::move(engine), std::move(gate), [this] { return settings; }, echo, activity,
            [this](Speaker, float level) {
                std::lock_guard lock(mutex);
                levels.push_back(level);
            },
            [this](const TranscriptSegment& s) {
                std::lock_guard lock(mutex);
                segments.push_back(s);
            },
            env);
    }

    // Feeds 100 ms chunks, then finishes and drains. By default the chunks
    // are a little paced by sleeps. With `waitForEachPartial`, wherever the
    // transcriber hands out a partial (found with a segmenter of the same
    // configuration fed the same chunks; the scripted engine's 27 s limit), the
    // feeding waits for that partial's segment: a partial still running when
    // the utterance ends is dropped by design, so sleeps lose it whenever the
    // machine is busy.
    // `partialsDone`, when given, counts the partials finished instead of the
    // partial segments (for engines that answer some partials with nothing).
    std::vector<TranscriptSegment> run(std::unique_ptr<StreamTranscriber> t, const std::vector<float>& audio,
                                       bool waitForEachPartial = false, std::function<std::size_t()> partialsDone = {}) {
        UtteranceSegmenter::Config config;
        config.maxUtteranceMs = 27'000;
        UtteranceSegmenter mirror(config);
        PartialSchedule schedule(static_cast<std::size_t>(config.sampleRate * config.pausePartialMs / 1000));
        std::size_t expected = 0;
        t->start();
        for (std::size_t i = 0; i < audio.size(); i += 1600) {
            const auto chunk = std::span<const float>(audio).subspan(i, std::min<std::size_t>(1600, audio.size() - i));
            t->feed(chunk);
            if (!waitForEachPartial) {
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
                continue;
            }
            for (const auto& event : mirror.process(chunk)) {
                if (std::holds_alternative<UtteranceSegmenter::Started>(event)) schedule.newUtterance();
                // The scripted engines take no time worth counting.
                if (const auto* partial = std::get_if<UtteranceSegmenter::Partial>(&event);
                    partial != nullptr && schedule.wants(partial->samples.size(), partial->speechEnd, 0.0)) {
                    schedule.taken(partial->samples.size());
                    ++expected;
                }
            }
            if (expected > 0 && partialsDone) {
                if (!testing::eventually([&] { return partialsDone() >= expected; }, std::chrono::seconds(60))) {
                    ADD_FAILURE() << "partial " << expected << " never ran";
                    break;
                }
                // Its task lets go of the utterance just after the engine.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (expected > 0 && !waitForPartials(expected)) {
                ADD_FAILURE() << "partial " << expected << " never arrived";
                break;
            }
        }
        t->finish();
        t.reset();
        std::lock_guard lock(mutex);
        return segments;
    }

    bool waitForPartials(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                std::size_t partials = 0;
                for (const auto& s : segments) partials += s.isFinal ? 0 : 1;
                if (partials >= count) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

std::shared_ptr<ScriptedEngine> echoingEngine(std::string text, std::string language = "fr") {
    return std::make_shared<ScriptedEngine>([text, language](const EngineCall&) {
        return std::optional<SpeechOutput>(SpeechOutput{text, language, 0.01});
    });
}

TEST(StreamTranscriber, OtherSideEmitsPartialsThenOneFinalUnderTheUtterancesId) {
    TranscriberRig rig;
    auto engine = echoingEngine("bonjour à tous");
    auto segments = rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, 2.5, 1.0), true);
    ASSERT_GE(segments.size(), 2u);
    const auto& final = segments.back();
    EXPECT_TRUE(final.isFinal);
    EXPECT_EQ(final.text, "bonjour à tous");
    EXPECT_EQ(final.language, "fr");
    ASSERT_TRUE(final.speechEndUptime);
    for (const auto& s : segments) {
        EXPECT_EQ(s.id, final.id);
        EXPECT_EQ(s.speaker, Speaker::other);
    }
    EXPECT_FALSE(segments.front().isFinal);
    auto calls = engine->calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_FALSE(call.wait) << "partials never wait for the engine";
}

// A partial in the closing silence heard all the speech: the final takes its
// text, and a short utterance is decoded once. One that did not (the engine
// was busy for it) leaves the final to decode the whole utterance again.
TEST(StreamTranscriber, AFinalTakesThePartialThatHeardAllItsSpeech) {
    struct Case {
        const char* name;
        double speech;
        std::size_t answeredUpTo;  // partials over more samples find the engine busy
        std::vector<bool> calls;   // wait, per engine call
        const char* text;
    };
    const Case cases[] = {
        {"short, decoded once in the pause", 1.2, 1'000'000, {false}, "partiel 1"},
        // Mid-speech from 3 s on (at 3.52 s), then 400 ms into the silence.
        {"long, a mid-speech partial then the pause", 4.0, 1'000'000, {false, false}, "partiel 2"},
        {"the pause partial found the engine busy", 4.0, 60'000, {false, false, true}, "final"},
    };
    for (const auto& c : cases) {
        TranscriberRig rig;
        std::atomic<int> partials{0};
        std::atomic<std::size_t> done{0};
        auto engine = std::make_shared<ScriptedEngine>([&](const EngineCall& call) -> std::optional<SpeechOutput> {
            if (call.wait) return SpeechOutput{"final", "fr", 0};
            ++done;
            if (call.samples > c.answeredUpTo) return std::nullopt;
            return SpeechOutput{"partiel " + std::to_string(++partials), "fr", 0};
        });
        const auto segments = rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, c.speech, 1.0), true,
                                      [&] { return done.load(); });
        std::vector<bool> waits;
        for (const auto& call : engine->calls()) waits.push_back(call.wait);
        EXPECT_EQ(waits, c.calls) << c.name;
        ASSERT_FALSE(segments.empty()) << c.name;
        EXPECT_TRUE(segments.back().isFinal) << c.name;
        EXPECT_EQ(segments.back().text, c.text) << c.name;
    }
}

TEST(StreamTranscriber, PartialsArePaidForWhereTheyPay) {
    constexpr std::size_t second = 16000;
    PartialSchedule schedule(300 * second / 1000);  // the default cost share: 8 s of audio per engine second
    struct Case {
        const char* name;
        std::size_t samples, speechEnd;
        double engineSeconds;
        bool wanted;
    };
    const Case cases[] = {
        {"young, mid-speech", second * 29 / 10, second * 29 / 10, 0.0, false},
        {"young, in a pause", second * 7 / 10, second * 4 / 10, 0.3, true},
        {"young, a pause too short to count", second * 15 / 10, second * 13 / 10, 0.0, false},
        {"3 s old, mid-speech", 3 * second, 3 * second, 0.0, true},
        {"3 s old, a slower engine: 8 times its time since the start", 3 * second, 3 * second, 0.4, false},
        {"3.2 s old, a slower engine", second * 32 / 10, second * 32 / 10, 0.4, true},
    };
    for (const auto& c : cases) EXPECT_EQ(schedule.wants(c.samples, c.speechEnd, c.engineSeconds), c.wanted) << c.name;
    // After one taken at 3.2 s, a fast engine waits for the 0.8 s cadence and
    // a slow one for 8 times its time; a pause is always taken.
    schedule.taken(second * 32 / 10);
    EXPECT_FALSE(schedule.wants(second * 39 / 10, second * 39 / 10, 0.0));
    EXPECT_TRUE(schedule.wants(second * 40 / 10, second * 40 / 10, 0.0));
    EXPECT_FALSE(schedule.wants(second * 55 / 10, second * 55 / 10, 0.3));
    EXPECT_TRUE(schedule.wants(second * 56 / 10, second * 56 / 10, 0.3));
    EXPECT_TRUE(schedule.wants(second * 34 / 10, second * 31 / 10, 0.3));
    schedule.newUtterance();
    EXPECT_TRUE(schedule.wants(second * 32 / 10, second * 32 / 10, 0.4)) << "a new utterance starts the count again";
}

// A word too short for a final of its own (under 350 ms of voice) that a
// partial heard in the pause after it is kept as the final; one nobody
// heard closes nothing and leaves nothing behind.
TEST(StreamTranscriber, AWordTooShortForAFinalIsKeptWhenItsPausePartialHeardIt) {
    for (const bool answered : {true, false}) {
        TranscriberRig rig;
        std::atomic<std::size_t> done{0};
        auto engine = std::make_shared<ScriptedEngine>([&](const EngineCall&) -> std::optional<SpeechOutput> {
            ++done;
            if (!answered) return std::nullopt;
            return SpeechOutput{"oui", "fr", 0};
        });
        const auto segments = rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, 0.3, 1.0), true,
                                      [&] { return done.load(); });
        EXPECT_EQ(engine->calls().size(), 1u) << "the pause partial, never a final of its own";
        if (answered) {
            ASSERT_EQ(segments.size(), 2u);
            EXPECT_FALSE(segments[0].isFinal);
            EXPECT_TRUE(segments[1].isFinal);
            EXPECT_EQ(segments[1].text, "oui");
            EXPECT_EQ(segments[1].id, segments[0].id);
        } else {
            EXPECT_TRUE(segments.empty());
        }
    }
}

// Speech the engine cannot transcribe is said so, in place of its text, and
// never reaches the filters as words.
TEST(StreamTranscriber, SpeechTheEngineCannotTranscribeIsShownAndKeptAsANotice) {
    TranscriberRig rig;
    auto engine = std::make_shared<ScriptedEngine>([](const EngineCall&) {
        return std::optional<SpeechOutput>(SpeechOutput{"", "en", 0.01, true});
    });
    const auto segments = rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, 3.0, 1.0), true);
    ASSERT_GE(segments.size(), 2u);
    for (const auto& segment : segments) {
        EXPECT_EQ(segment.text, StreamTranscriber::kUntranscribedNotice);
        EXPECT_TRUE(segment.untranscribed);
        EXPECT_EQ(segment.language, std::nullopt);
    }
    EXPECT_TRUE(segments.back().isFinal);
    EXPECT_TRUE(segments.back().speechEndUptime.has_value());
    EXPECT_TRUE(rig.log.contains("passage non transcrit"));
    EXPECT_FALSE(rig.echo->isEcho(std::string(StreamTranscriber::kUntranscribedNotice), rig.clock.now()))
        << "a notice is no text the other side said";
}

TEST(StreamTranscriber, MicrophoneSideGivesPartialsOnlyWhenTheUserAsksForOwnAnswers) {
    for (bool answerOwn : {false, true}) {
        TranscriberRig rig;
        rig.settings.answerMyOwnQuestions = answerOwn;
        auto transcriber = rig.make(Speaker::me, echoingEngine("une question"), nullptr, 0.0);
        const auto audio = toneUtterance(0.5, 2.5, 1.0);
        auto segments = rig.run(std::move(transcriber), audio, answerOwn);
        std::size_t partials = 0;
        for (const auto& s : segments) partials += s.isFinal ? 0 : 1;
        EXPECT_EQ(partials > 0, answerOwn) << "answerMyOwnQuestions " << answerOwn;
        ASSERT_FALSE(segments.empty());
        EXPECT_TRUE(segments.back().isFinal);
    }
}

TEST(StreamTranscriber, LongPartialLocksTheUtterancesLanguageForLaterCalls) {
    TranscriberRig rig;
    auto engine = std::make_shared<ScriptedEngine>([](const EngineCall& call) {
        return std::optional<SpeechOutput>(SpeechOutput{"texte", call.locked.value_or("en"), 0});
    });
    rig.settings.languages = {"fr", "en"};
    rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, 4.0, 1.0), true);
    auto calls = engine->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().locked, std::nullopt);
    EXPECT_EQ(calls.front().languages, (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(calls.back().locked, "en") << "later calls reuse the language of a partial of 1.2 s or more";
}

// Finals that produce nothing usable still close the utterance with an empty final.
TEST(StreamTranscriber, UnusableFinalsBecomeEmptyFinals) {
    struct Case {
        const char* name;
        std::optional<SpeechOutput> reply;
        bool gateAnswer;
        bool useGate;
        const char* logLine;
    };
    const Case cases[] = {
        {"engine gives nothing", std::nullopt, true, true, nullptr},
        {"hallucination", SpeechOutput{"Sous-titres réalisés par la communauté d'Amara.org", "fr", 0}, true, true, nullptr},
        {"gate rejects", SpeechOutput{"vrai texte", "fr", 0}, false, true, "énoncé écarté (pas de parole : bruit/musique)"},
    };
    for (const auto& c : cases) {
        TranscriberRig rig;
        auto engine = std::make_shared<ScriptedEngine>([&](const EngineCall& call) {
            return call.wait ? c.reply : std::nullopt;  // no partials
        });
        auto gate = std::make_shared<FixedGate>(c.gateAnswer);
        auto segments = rig.run(rig.make(Speaker::other, engine, c.useGate ? gate : nullptr), toneUtterance(0.5, 1.5, 1.0));
        ASSERT_EQ(segments.size(), 1u) << c.name;
        EXPECT_TRUE(segments[0].isFinal) << c.name;
        EXPECT_EQ(segments[0].text, "") << c.name;
        EXPECT_EQ(segments[0].language, std::nullopt) << c.name;
        EXPECT_EQ(segments[0].speechEndUptime, std::nullopt) << c.name;
        if (c.logLine) {
            EXPECT_TRUE(rig.log.contains(c.logLine)) << c.name;
        }
    }
}

TEST(StreamTranscriber, GateIsSkippedWhenTheSettingIsOff) {
    TranscriberRig rig;
    rig.settings.useSileroGate = false;
    auto gate = std::make_shared<FixedGate>(false);
    auto segments = rig.run(rig.make(Speaker::other, echoingEngine("passe"), gate), toneUtterance(0.5, 1.5, 1.0));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().text, "passe");
    EXPECT_EQ(gate->asked.load(), 0);
}

TEST(StreamTranscriber, GlossaryRewritesTheEngineText) {
    TranscriberRig rig;
    rig.settings.dictationGlossary = "orvan ta=Orvanta";
    auto segments = rig.run(rig.make(Speaker::other, echoingEngine("merci orvan ta")), toneUtterance(0.5, 1.5, 1.0));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().text, "merci Orvanta");
}

TEST(StreamTranscriber, MicrophoneEchoOfTheOtherSideIsDroppedAfterThePause) {
    TranscriberRig rig;
    auto other = rig.make(Speaker::other, echoingEngine("nous livrons le projet mardi prochain"));
    auto otherSegments = rig.run(std::move(other), toneUtterance(0.2, 1.2, 1.0));
    ASSERT_EQ(otherSegments.back().text, "nous livrons le projet mardi prochain");
    rig.segments.clear();

    const auto started = std::chrono::steady_clock::now();
    auto segments = rig.run(rig.make(Speaker::me, echoingEngine("nous livrons le projet mardi prochain"), nullptr, 0.3),
                            toneUtterance(0.2, 1.2, 1.0));
    const auto held = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "");
    EXPECT_TRUE(rig.log.contains("écho micro ignoré"));
    EXPECT_GE(held, std::chrono::milliseconds(300)) << "the microphone final waits while the other side spoke recently";

    // Three seconds later the same words are the user's own.
    rig.segments.clear();
    rig.clock.advance(std::chrono::seconds(20));
    auto later = rig.run(rig.make(Speaker::me, echoingEngine("nous livrons le projet mardi prochain"), nullptr, 30.0),
                         toneUtterance(0.2, 1.2, 1.0));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].text, "nous livrons le projet mardi prochain") << "no hold and no echo 3 s or more after";
}

TEST(StreamTranscriber, OnePartialInFlightAndNoneAfterTheFinal) {
    TranscriberRig rig;
    std::promise<void> releasePartial;
    auto released = releasePartial.get_future().share();
    std::atomic<int> partialCalls{0};
    auto engine = std::make_shared<ScriptedEngine>([&](const EngineCall& call) -> std::optional<SpeechOutput> {
        if (!call.wait) {
            ++partialCalls;
            released.wait();  // the first partial is still running when the others arrive
        }
        return SpeechOutput{"texte", "fr", 0};
    });
    auto t = rig.make(Speaker::other, engine);
    t->start();
    auto audio = toneUtterance(0.5, 4.0, 1.0);
    const auto feedChunks = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; i += 1600) t->feed(std::span<const float>(audio).subspan(i, 1600));
    };
    // The first partial must be running before the rest arrives: a final that
    // holds the engine turns a later partial away, which is also by design.
    // Mid-speech, the first one taken comes once the utterance is 3 s old.
    feedChunks(0, 72'000);
    ASSERT_TRUE(testing::eventually([&] { return partialCalls.load() == 1; }));
    feedChunks(72'000, audio.size());
    t->finish();
    // The consumer has cut the whole stream once its final waits for the
    // engine the partial still holds; only then does the partial return.
    const bool cut = testing::eventually([&] { return engine->waitingCalls() == 1; });
    releasePartial.set_value();
    t.reset();
    EXPECT_TRUE(cut) << "the final never waited for the engine";
    EXPECT_EQ(partialCalls.load(), 1);
    for (const auto& s : rig.segments) EXPECT_TRUE(s.isFinal) << "a partial that returns after the final is not emitted";
}

TEST(StreamTranscriber, FinishFlushesTheUtteranceInProgress) {
    TranscriberRig rig;
    auto segments = rig.run(rig.make(Speaker::other, echoingEngine("coupé")), toneUtterance(0.5, 1.5, 0.0));
    ASSERT_FALSE(segments.empty());
    EXPECT_TRUE(segments.back().isFinal);
    EXPECT_EQ(segments.back().text, "coupé");
}

TEST(StreamTranscriber, LevelsAreReportedAtMostEveryTenthOfASecond) {
    TranscriberRig rig;
    auto t = rig.make(Speaker::me, echoingEngine(""));
    std::vector<float> zeros(160, 0.0f);
    rig.clock.advance(std::chrono::seconds(1));
    t->feed(zeros);  // first report: -140 dB for silence
    rig.clock.advance(std::chrono::milliseconds(100));
    t->feed(zeros);  // exactly 0.1 s later: no report
    rig.clock.advance(std::chrono::milliseconds(10));
    t->feed(zeros);  // 0.11 s after the last report
    t->feed({});     // an empty chunk never reports
    t.reset();
    ASSERT_EQ(rig.levels.size(), 2u);
    EXPECT_FLOAT_EQ(rig.levels[0], -140.0f);
}

TEST(StreamTranscriber, RefusesAnEngineLimitThatGivesNoMillisecondCount) {
    TranscriberRig rig;
    for (double limit : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.0, 1e12}) {
        auto engine = std::make_shared<ScriptedEngine>([](const EngineCall&) { return std::nullopt; }, limit);
        EXPECT_THROW(rig.make(Speaker::me, engine), std::invalid_argument) << limit;
    }
}

}  // namespace
}  // namespace orvanta::streamTranscriberTests

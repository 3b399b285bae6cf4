#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <chrono>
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
    std::vector<TranscriptSegment> run(std::unique_ptr<StreamTranscriber> t, const std::vector<float>& audio,
                                       bool waitForEachPartial = false) {
        UtteranceSegmenter::Config config;
        config.maxUtteranceMs = 27'000;
        UtteranceSegmenter mirror(config);
        std::size_t expected = 0;
        t->start();
        for (std::size_t i = 0; i < audio.size(); i += 1600) {
            const auto chunk = std::span<const float>(audio).subspan(i, std::min<std::size_t>(1600, audio.size() - i));
            t->feed(chunk);
            if (!waitForEachPartial) {
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
                continue;
            }
            for (const auto& event : mirror.process(chunk))
                if (const auto* partial = std::get_if<UtteranceSegmenter::Partial>(&event);
                    partial != nullptr && partial->samples.size() >= StreamTranscriber::kMinPartialSamples)
                    ++expected;
            if (expected > 0 && !waitForPartials(expected)) {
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
    EXPECT_FALSE(calls.front().wait) << "partials never wait for the engine";
    EXPECT_TRUE(calls.back().wait) << "finals wait";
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
    rig.run(rig.make(Speaker::other, engine), toneUtterance(0.5, 3.0, 1.0), true);
    auto calls = engine->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().locked, std::nullopt);
    EXPECT_EQ(calls.front().languages, (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(calls.back().locked, "en") << "the final reuses the language of a partial of 1.2 s or more";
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
    feedChunks(0, 40'000);
    ASSERT_TRUE(testing::eventually([&] { return partialCalls.load() == 1; }));
    feedChunks(40'000, audio.size());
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

/*
 * Exercises the two registries a session keeps per audio source: sliding-window streams over
 * shared models, and streaming engines. Models and engines come from callables the tests inject,
 * so a test counts loads or inspects recorded calls while it creates, looks up, removes and cleans
 * up. In both registries a second create for a source returns the first object, and a create that
 * throws leaves nothing registered. The registries differ at clean-up, where streams are ended
 * while engines are reset.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <vector>

namespace slidingWindowSessionTests {

using nimbrel::AudioSource;
using nimbrel::SlidingWindowAsrConfig;
using nimbrel::SlidingWindowAsrSession;

// The returned loader holds a reference to the counter, so the counter must be declared before the
// session and outlive it.
SlidingWindowAsrSession::ModelLoader countingLoader(std::atomic<int>& loads) {
    return [&loads] {
        ++loads;
        return nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle(), nimbrel::AsrModelVersion::v3);
    };
}

TEST(SlidingWindowSession, OneStreamPerSourceOverOneModelLoad) {
    std::atomic<int> loads = 0;
    SlidingWindowAsrSession session(countingLoader(loads));
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);

    auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    // The configuration differs on purpose: a source that is already registered gets its existing
    // manager back, not a second one built from the new values.
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(5.0, 0.5));
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(microphone, again);
    EXPECT_NE(microphone, system);
    // Three createStream calls for two sources share one load.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // A removed stream is neither cancelled nor registered any longer.
    session.removeStream(AudioSource::system);
    // Removing a source that is no longer registered must do nothing.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    // The caller's own handle still works after removal. The text is empty because no audio was
    // fed.
    EXPECT_EQ(system->finish(), "");

    // The update stream has to be taken before cleanup, since its closing is the visible sign that
    // cleanup ends registered streams.
    auto updates = microphone->transcriptionUpdates();
    session.cleanup();
    EXPECT_TRUE(updates->isClosed());
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);

    // Models are loaded again after a clean-up.
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(loads, 2);
}

TEST(SlidingWindowSession, FailuresRegisterNothing) {
    // A configuration that fails its check.
    std::atomic<int> loads = 0;
    SlidingWindowAsrSession session(countingLoader(loads));
    auto tooLong = SlidingWindowAsrConfig::defaultConfig();
    tooLong.chunkSeconds = 12.0;
    EXPECT_THROW(session.createStream(AudioSource::microphone, tooLong), nimbrel::SlidingWindowAsrError);
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);

    // A failed load is reported unchanged and leaves no models.
    int attempts = 0;
    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void and not fit the loader type.
    SlidingWindowAsrSession failing([&attempts]() -> nimbrel::AsrModels {
        ++attempts;
        throw std::runtime_error("no network");
    });
    EXPECT_THROW(failing.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()), std::runtime_error);
    EXPECT_THROW(failing.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()), std::runtime_error);
    // One attempt per call shows that a failed load is not remembered, so a later create can
    // succeed once the cause is gone.
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(failing.activeStreams().empty());
}

// A streaming recogniser that records the calls the session makes.
class RecordingEngine : public nimbrel::StreamingAsrManager {
public:
    explicit RecordingEngine(nimbrel::StreamingModelVariant variant, bool failLoad = false, bool failReset = false)
        : variant_(variant), failLoad_(failLoad), failReset_(failReset) {}
    std::string displayName() const override { return std::string(nimbrel::displayName(variant_)); }
    void loadModels() override {
        // Counted before the throw, so a failing load is still recorded; reset() does the same.
        ++loads;
        if (failLoad_) throw std::runtime_error("engine models missing");
    }
    void appendAudio(const orvanta::platform::audio::PcmBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return {}; }
    void reset() override {
        ++resets;
        if (failReset_) throw std::runtime_error("reset failed");
    }
    void cleanup() override { ++cleanups; }
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return {}; }

    nimbrel::StreamingModelVariant variant_;
    bool failLoad_, failReset_;
    int loads = 0, resets = 0, cleanups = 0;
};

TEST(SlidingWindowSession, OneEnginePerSourceResetAtCleanup) {
    using nimbrel::StreamingModelVariant;
    auto log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    // The system log is set for the whole process, so it is installed before the first session
    // call and taken out again at the end of the test.
    nimbrel::AppLogger::setSystemLog(log);
    // Holds engines in the order they were made, including one the session rejects. Index 0 is the
    // failed load, 1 the microphone engine, 2 the first system engine and 3 the system engine made
    // after the removal.
    std::vector<std::shared_ptr<RecordingEngine>> made;
    std::map<StreamingModelVariant, bool> failLoad{{StreamingModelVariant::nemotron560ms, true}};
    std::atomic<int> loads = 0;
    SlidingWindowAsrSession session(countingLoader(loads), [&](StreamingModelVariant variant) {
        // Looking up a variant missing from the map inserts false, so only nemotron560ms fails to
        // load. The last argument makes reset throw for parakeetEou320ms alone.
        made.push_back(std::make_shared<RecordingEngine>(variant, failLoad[variant], variant == StreamingModelVariant::parakeetEou320ms));
        return made.back();
    });

    // A recogniser whose models fail to load is reported and not kept.
    EXPECT_THROW(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), std::runtime_error);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

    auto microphone = session.createEngine(StreamingModelVariant::parakeetUnified640ms, AudioSource::microphone);
    auto again = session.createEngine(StreamingModelVariant::nemotron2240ms, AudioSource::microphone);
    auto system = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
    EXPECT_EQ(microphone, again) << "the second variant is not looked at";
    EXPECT_EQ(microphone->displayName(), "Parakeet Unified 0.6B (640ms)");
    EXPECT_EQ(session.getEngine(AudioSource::system), system);
    // Four createEngine calls gave three engines, because the repeated microphone request returned
    // before the maker was called.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[1]->loads, 1);
    EXPECT_TRUE(log->has("Creating Parakeet EOU 120M (320ms) engine for source: system"));
    EXPECT_EQ(log->count("Engine already exists for source: microphone. Returning existing engine."), 1u);
    EXPECT_EQ(loads, 0) << "engines do not need the shared TDT models";

    // Removing an unknown source is silent; a removed engine is left alone.
    session.removeEngine(AudioSource::system);
    session.removeEngine(AudioSource::system);
    EXPECT_EQ(log->count("Removed engine for source: system"), 1u);
    EXPECT_EQ(made[2]->resets, 0);
    // The source is free again, so a new engine is made. It is the variant whose reset throws,
    // which sets up the clean-up check below.
    session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
    ASSERT_EQ(made.size(), 4u);

    // Clean-up resets every engine, a failing reset included, and empties the registry.
    session.cleanup();
    EXPECT_EQ(made[1]->resets, 1);
    EXPECT_EQ(made[3]->resets, 1);
    // Session clean-up calls reset() and not the engine's own cleanup(), so an engine still held
    // by a caller is not told to release its models.
    EXPECT_EQ(made[1]->cleanups, 0);
    EXPECT_TRUE(log->has("Reset engine for source: system"));
    EXPECT_TRUE(log->has("SlidingWindowAsrSession cleanup complete"));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    nimbrel::AppLogger::setSystemLog(nullptr);
}

TEST(SlidingWindowSession, AnEngineMakerWithoutARecogniserRegistersNothing) {
    // The loader throws a plain runtime_error, so the test would also fail if creating an engine
    // touched the shared models.
    SlidingWindowAsrSession session([]() -> nimbrel::AsrModels { throw std::runtime_error("unused"); },
                                    [](nimbrel::StreamingModelVariant) { return std::shared_ptr<nimbrel::StreamingAsrManager>(); });
    try {
        session.createEngine(nimbrel::StreamingModelVariant::parakeetUnifiedOffline15s, AudioSource::system);
        FAIL();
    } catch (const nimbrel::StreamingRecognizerUnavailable& error) {
        // The message names the variant by its display name, not by its enumerator.
        EXPECT_STREQ(error.what(), "No streaming recogniser is available for Parakeet Unified 0.6B (offline 15s batch)");
    }
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    EXPECT_EQ(nimbrel::displayName(nimbrel::StreamingModelVariant::parakeetEou160ms), "Parakeet EOU 120M (160ms)");
    EXPECT_EQ(nimbrel::displayName(nimbrel::StreamingModelVariant::nemotron1120ms), "Nemotron 0.6B (1120ms)");
}

}  // namespace slidingWindowSessionTests

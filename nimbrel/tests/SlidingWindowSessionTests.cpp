#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace slidingWindowSessionTests {

using nimbrel::AudioSource;
using nimbrel::SlidingWindowAsrConfig;
using nimbrel::SlidingWindowAsrSession;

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
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(5.0, 0.5));
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(microphone, again);
    EXPECT_NE(microphone, system);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // A removed stream is neither cancelled nor registered any longer.
    session.removeStream(AudioSource::system);
    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    EXPECT_EQ(system->finish(), "");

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
    SlidingWindowAsrSession failing([&attempts]() -> nimbrel::AsrModels {
        ++attempts;
        throw std::runtime_error("no network");
    });
    EXPECT_THROW(failing.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()), std::runtime_error);
    EXPECT_THROW(failing.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()), std::runtime_error);
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(failing.activeStreams().empty());
}

}  // namespace slidingWindowSessionTests

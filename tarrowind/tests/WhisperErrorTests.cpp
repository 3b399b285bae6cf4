/*
 * Checks that errors compare by case and message, that reading an error's description writes to
 * the log, and that signpost intervals pair up. The signpost tests share one process-wide backend:
 * a recorder installs itself there, and another test removes it to see what untraced intervals do.
 * Category objects are shared too, so several threads ask for one at the same time and must get
 * the same address.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Utilities/Logging+Signposts.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace whisperErrorTests {

namespace {

using tarrowind::Logging;
using tarrowind::SignpostEvent;
using tarrowind::Signposter;
using tarrowind::WhisperError;

TEST(WhisperError, EqualityComparesCaseAndMessage) {
    EXPECT_EQ(WhisperError::modelsUnavailable("a"), WhisperError::modelsUnavailable("a"));
    EXPECT_NE(WhisperError::modelsUnavailable("a"), WhisperError::modelsUnavailable("b"));
    EXPECT_NE(WhisperError::tokenizerUnavailable("a"), WhisperError::modelsUnavailable("a"));
}

TEST(WhisperError, EveryReadOfTheDescriptionLogsTheMessage) {
    tarrowind::testing::CapturedLog log;
    const auto error = WhisperError::loadAudioFailed("Audio file not found at path: /tmp/x \u00E9");
    EXPECT_EQ(error.errorDescription(), "Audio file not found at path: /tmp/x \u00E9");
    // The count is 1 after construction and one read, so making the error logs nothing by itself.
    EXPECT_EQ(log.count("Audio file not found at path: /tmp/x \u00E9"), 1u);
    (void)error.errorDescription();
    EXPECT_EQ(log.count("Audio file not found at path: /tmp/x \u00E9"), 2u);
    EXPECT_STREQ(error.what(), "Audio file not found at path: /tmp/x \u00E9");
    EXPECT_FALSE(error.failureReason());
    EXPECT_FALSE(error.recoverySuggestion());
    EXPECT_FALSE(error.helpAnchor());
}

struct RecordedEvents {
    std::mutex mutex;
    std::vector<SignpostEvent> events;
    RecordedEvents() {
        // The backend holds a raw this, so the recorder must stay where it was built, and the
        // destructor clears the backend before the vector and mutex go away.
        Signposter::setBackend([this](const SignpostEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }
    ~RecordedEvents() { Signposter::setBackend(nullptr); }
};

TEST(Signposts, IntervalsPairBeginAndEndAndReportASecondEnd) {
    RecordedEvents recorded;
    auto& signposter = Logging::TranscribeTask::signposter();
    EXPECT_EQ(signposter.logger().subsystem, "com.pellomar.tarrowind");
    EXPECT_EQ(signposter.logger().category, "TranscribeTask");
    EXPECT_EQ(Logging::AudioEncoding::logger().category, "AudioEncoding");
    EXPECT_EQ(Logging::FeatureExtractor::logger().category, "FeatureExtractor");

    const auto state = Logging::beginSignpost("Decode", signposter);
    Logging::endSignpost("Decode", state, signposter);
    // The second end is deliberate: it adds a third event with the same id and an error message,
    // instead of being dropped.
    Logging::endSignpost("Decode", state, signposter);
    ASSERT_EQ(recorded.events.size(), 3u);
    EXPECT_EQ(recorded.events[0].phase, SignpostEvent::Phase::begin);
    EXPECT_EQ(recorded.events[0].name, "Decode");
    EXPECT_EQ(recorded.events[1].phase, SignpostEvent::Phase::end);
    EXPECT_EQ(recorded.events[1].id, recorded.events[0].id);
    EXPECT_EQ(recorded.events[1].message, "");
    EXPECT_EQ(recorded.events[2].message, "[Error] Interval already ended");
    EXPECT_EQ(recorded.events[2].id, recorded.events[0].id);
}

TEST(Signposts, DisabledTracingKeepsTheIntervalOpen) {
    Signposter::setBackend(nullptr);
    auto& signposter = Logging::AudioEncoding::signposter();
    const auto state = Logging::beginSignpost("EncodeAudio", signposter);
    Logging::endSignpost("EncodeAudio", state, signposter);
    // With no backend, ending the interval does not mark the state as closed.
    EXPECT_TRUE(state.isOpen());
}

TEST(Signposts, CategoriesAreMadeOnceAcrossThreads) {
    std::vector<const Signposter*> seen(8);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed.
        threads.emplace_back([&seen, i] { seen[i] = &Logging::FeatureExtractor::signposter(); });
    }
    // Destroying a jthread joins it, so all eight slots are filled before the loop below reads
    // them.
    threads.clear();
    for (const auto* s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace

}  // namespace whisperErrorTests

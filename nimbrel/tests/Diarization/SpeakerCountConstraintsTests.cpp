/*
 * Checks how SpeakerCountConstraints::resolve turns an embedding count and three optional speaker
 * counts into an exact count and a range. A table compares results alone, while a second test puts
 * a capturing log in place around three calls and then checks results and messages together. In
 * the expected rows both bounds lie between 1 and the number of embeddings, or are 1 when there
 * are none, and the exact count is set just when the two bounds meet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "nimbrel/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"

namespace SpeakerCountConstraintsTests {

using nimbrel::AppLogger;
using nimbrel::SpeakerCountConstraints;

constexpr std::optional<int> none = std::nullopt;

struct ResolveCase {
    // Printed when a row fails, since all rows share one assertion.
    const char* name;
    int embeddings;
    std::optional<int> numSpeakers, minSpeakers, maxSpeakers;
    SpeakerCountConstraints expected;
};

TEST(SpeakerCountResolve, BoundsFromTheGivenCounts) {
    // After the name come embeddings, exact count, minimum and maximum, then the expected exact
    // count, minimum and maximum. In "range of one value" the bounds 4 and 4 leave one choice, so
    // 4 also becomes the exact count.
    const ResolveCase cases[] = {
        {"nothing given", 10, none, none, none, {none, 1, 10}},
        {"exact count above the embeddings", 3, 5, none, none, {3, 3, 3}},
        {"no embeddings", 0, none, none, none, {1, 1, 1}},
        {"one embedding", 1, none, none, none, {1, 1, 1}},
        {"range", 10, none, 3, 6, {none, 3, 6}},
        {"range of one value", 10, none, 4, 4, {4, 4, 4}},
        {"exact count overrides the range", 10, 4, 1, 9, {4, 4, 4}},
        {"maximum above the embeddings", 5, none, none, 8, {none, 1, 5}},
        {"minimum only", 10, none, 7, none, {none, 7, 10}},
        {"minimum above the embeddings", 5, none, 8, none, {5, 5, 5}},
        {"zero and negative counts", 10, none, -3, 0, {1, 1, 1}},
        {"zero exact count", 10, 0, none, none, {1, 1, 1}},
        {"negative embeddings", -4, none, none, none, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.numSpeakers, c.minSpeakers, c.maxSpeakers),
                  c.expected)
            << c.name;
    }
}

TEST(SpeakerCountResolve, ClampsAMinimumAboveTheMaximumWithAWarning) {
    auto log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    const auto inverted = SpeakerCountConstraints::resolve(10, none, 4, 2);
    const auto open = SpeakerCountConstraints::resolve(10, none, none, none);
    // Clamped to the embeddings first, so not reported as inconsistent.
    const auto capped = SpeakerCountConstraints::resolve(5, none, 8, none);
    // Detaches the global log before the assertions; the local shared pointer keeps the captured
    // lines readable.
    AppLogger::setSystemLog(nullptr);

    EXPECT_EQ(inverted, (SpeakerCountConstraints{2, 2, 2}));
    EXPECT_TRUE(log->has("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"));
    EXPECT_TRUE(log->has("Resolved constraints: numSpeakers=2, min=2, max=2"));
    EXPECT_EQ(open, (SpeakerCountConstraints{none, 1, 10}));
    EXPECT_TRUE(log->has("Resolved constraints: numSpeakers=nil, min=1, max=10"));
    EXPECT_EQ(capped, (SpeakerCountConstraints{5, 5, 5}));
    // Three calls, one warning: 4 against 2 conflicts, whereas 8 is cut to 5 and then equals the
    // maximum.
    EXPECT_EQ(log->count("minSpeakers ("), 1u);
}

}  // namespace SpeakerCountConstraintsTests

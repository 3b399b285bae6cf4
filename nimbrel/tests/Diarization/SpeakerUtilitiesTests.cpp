/*
 * Exercises the helpers that compare, validate, create, update and merge speaker embeddings, and
 * holds them to exact numbers, reasons and log texts. The tests follow one pattern: small
 * hand-made vectors go in, and the result is checked together with what was or was not logged.
 * Apart from the thread test at the end, they run on a fixture that puts a captured log in place
 * of the system log for the length of one test. Log lines pile up within a test, so checks for
 * silence come before the failing calls or after a clear.
 */
#include "nimbrel/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "nimbrel/tests/support/CapturedLog.hpp"

namespace SpeakerUtilitiesTests {

using nimbrel::RawEmbedding;
using nimbrel::Speaker;
using U = nimbrel::SpeakerUtilities;
using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;
using Vec = std::vector<float>;

// Infinity is the distance expected whenever two embeddings cannot be compared, so such a pair can
// never look close. As an input, it and NaN probe the rejection paths.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Turns an offset in seconds into a fixed time point, so ordering by time is repeatable. The cast
// is needed because a floating-point duration does not convert implicitly to an integer clock
// tick. Adding 0.5 to the base is exact in a double, which the interleaved merge test relies on.
Clock::time_point at(double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.7e9 + seconds)));
}

// A failed ASSERT leaves only this helper, not the calling test, so the caller carries on after a
// mismatch. The size check must come before the loop, which indexes both vectors by the expected
// length. A plain vector also binds here, through conversion to the optional.
void expectVec(const std::optional<Vec>& actual, const Vec& expected, float tolerance = 1e-6f) {
    ASSERT_TRUE(actual.has_value());
    ASSERT_EQ(actual->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*actual)[i], expected[i], tolerance) << i;
}

class SpeakerUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { nimbrel::AppLogger::setSystemLog(log); }
    // The logger is process-wide, so it is reset here to keep later tests from writing into this
    // test's log.
    void TearDown() override { nimbrel::AppLogger::setSystemLog(nullptr); }
    // Initialised with the fixture object, which GoogleTest builds anew for each test, so SetUp
    // has a live and empty log to install.
    std::shared_ptr<nimbrel::testsupport::CapturedLog> log = std::make_shared<nimbrel::testsupport::CapturedLog>();
};

TEST_F(SpeakerUtilitiesTest, CosineDistance) {
    struct Case {
        Vec a, b;
        float expected;
    };
    // Distance is one minus the cosine, so it runs from 0 (same direction) to 2 (opposite). For
    // {3,4} and {6,8} the dot product is 50 and the lengths are 5 and 10, giving 1 - 50/50 = 0.
    // For {2,0} and {0.5,0.5} it is 1 - 1/(2 * 0.7071), about 0.293.
    const Case cases[] = {
        {{1, 0}, {0, 1}, 1.0f},
        {{1, 0}, {-1, 0}, 2.0f},
        {{3, 4}, {6, 8}, 0.0f},          // general path, sums of squares 25 and 100
        {{3, 4}, {-6, -8}, 2.0f},
        {{1, 1}, {1, 0}, 1.0f - std::sqrt(0.5f)},
        {{1.0004f, 0}, {1, 0}, 0.0f},    // near-unit: raw dot 1.0004, cut to 1
        {{2, 0}, {0.5f, 0.5f}, 1.0f - std::sqrt(0.5f)},
    };
    for (const auto& c : cases) EXPECT_NEAR(U::cosineDistance(c.a, c.b), c.expected, 1e-6f);
    // The near-unit shortcut uses the raw dot product: 0.9996 stays 0.9996, not 1.
    EXPECT_NEAR(U::cosineDistance(Vec{0.9996f, 0}, Vec{1, 0}), 0.0004f, 1e-6f);
    // Valid pairs must log nothing. This has to stand before the failing calls below, which fill
    // the same log.
    EXPECT_TRUE(log->lines().empty());

    EXPECT_EQ(U::cosineDistance(Vec{1, 0}, Vec{1, 0, 0}), inf);
    EXPECT_TRUE(log->has("Invalid embeddings: a.count=2, b.count=3"));
    // Equal lengths are not enough: two empty vectors match in size and are still refused.
    EXPECT_EQ(U::cosineDistance(Vec{}, Vec{}), inf);
    EXPECT_TRUE(log->has("Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_EQ(U::cosineDistance(Vec{0, 0}, Vec{1, 0}), inf);
    EXPECT_EQ(U::cosineDistance(Vec{1, 0}, Vec{nan, 0}), inf);
    // The two hits are the all-zero vector and the NaN one, so a NaN magnitude takes the same path
    // as zero. The count is taken before the underflow case, which would change it.
    EXPECT_EQ(log->count("Zero magnitude embedding detected"), 2u);
    // Squares that underflow to zero are treated as no magnitude.
    EXPECT_EQ(U::cosineDistance(Vec{1e-30f}, Vec{1}), inf);
}

TEST_F(SpeakerUtilitiesTest, ValidateEmbedding) {
    EXPECT_FALSE(U::validateEmbedding(Vec{}, 0.1f));
    EXPECT_TRUE(log->has("Empty embedding"));
    EXPECT_FALSE(U::validateEmbedding(Vec{0.5f}, 0.5f));  // the bound is exclusive
    EXPECT_TRUE(log->has("Low magnitude embedding: 0.5"));
    EXPECT_TRUE(U::validateEmbedding(Vec{0.6f}, 0.5f));
    log->clear();
    // A NaN component makes the magnitude NaN, which fails the threshold test and is reported as
    // low magnitude. An infinite one gives an infinite magnitude that passes the threshold, so it
    // takes a separate finiteness check to reject it, with a different message.
    EXPECT_FALSE(U::validateEmbedding(Vec{1, nan}, 0.1f));
    EXPECT_TRUE(log->has("Low magnitude embedding: nan"));
    EXPECT_FALSE(U::validateEmbedding(Vec{1, inf}, 0.1f));
    EXPECT_TRUE(log->has("Embedding contains NaN or Inf"));
    EXPECT_TRUE(U::validateEmbedding(Vec{-3, 4}, 4.9f));
}

TEST_F(SpeakerUtilitiesTest, AssignmentConfigPresets) {
    const auto mac = U::AssignmentConfig::macOS();
    // The values are positional. As the decision table below shows, they are the distance at which
    // assignment stops, the largest distance that still updates, the shortest duration that
    // updates, and the shortest duration that assigns.
    EXPECT_EQ(mac, (U::AssignmentConfig{0.65f, 0.45f, 4.0f, 1.0f}));
    EXPECT_EQ(U::AssignmentConfig::iOS(), (U::AssignmentConfig{0.55f, 0.45f, 4.0f, 1.0f}));
    EXPECT_EQ(U::AssignmentConfig::current(), mac);
}

TEST_F(SpeakerUtilitiesTest, ShouldAssignSpeaker) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    // The rows pin the order of the checks as well as the bounds. A very close match is tested
    // first and skips the duration check, so 0.1 assigns even with a NaN duration. Distance comes
    // next: 0.65 with 0.5 seconds fails on both counts but reports the distance. Updating is
    // stricter than assigning, so 0.3 with 3.9 seconds assigns without updating.
    const Case cases[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.3f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},  // both bounds inclusive
        {0.2f, 1.0f, true, false, "Sufficient confidence and duration"},   // 0.2 is not "very high"
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.3f, 3.9f, true, false, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.65f, 0.5f, false, false, "Distance too far"},
        {0.65f, 100.0f, false, false, "Distance too far"},
        {nan, 100.0f, false, false, "Distance too far"},
        {0.3f, nan, false, false, "Duration too short"},
        {0.1f, nan, true, false, "Very high confidence match"},
    };
    const auto config = U::AssignmentConfig::macOS();
    for (const auto& c : cases) {
        const auto d = U::shouldAssignSpeaker(c.distance, c.duration, config);
        EXPECT_EQ(d.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(d.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(d.reason, c.reason) << c.distance << " " << c.duration;
        // NaN compares unequal even to itself, so the confidence check would fail on that row
        // whatever the code returned.
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(d.confidence, 1.0f - c.distance);
        }
    }
    EXPECT_FLOAT_EQ(U::shouldAssignSpeaker(0.1f, 0.5f, config).confidence, 0.9f);
    // iOS assigns only below 0.55.
    EXPECT_EQ(U::shouldAssignSpeaker(0.6f, 5.0f, U::AssignmentConfig::iOS()).reason, "Distance too far");
}

TEST_F(SpeakerUtilitiesTest, FindClosestSpeaker) {
    const auto none = U::findClosestSpeaker(Vec{1, 0}, {});
    EXPECT_FALSE(none.speaker.has_value());
    EXPECT_EQ(none.distance, inf);

    // Seen from {1,0}, a and b are both at distance 1, while c and d point the same way at about
    // 0.293. That makes the tie between the best two exact.
    const std::vector<Speaker> candidates = {Speaker("a", std::nullopt, Vec{0, 1}), Speaker("b", std::nullopt, Vec{0, -1}),
                                             Speaker("c", std::nullopt, Vec{1, 1}), Speaker("d", std::nullopt, Vec{1, 1})};
    const auto best = U::findClosestSpeaker(Vec{1, 0}, candidates);
    ASSERT_TRUE(best.speaker.has_value());
    EXPECT_EQ(best.speaker->id, "c");  // c and d tie; the first wins
    EXPECT_NEAR(best.distance, 1.0f - std::sqrt(0.5f), 1e-6f);

    // Three components against two give an infinite distance for every candidate. Infinity never
    // wins, so the answer is the same as for an empty candidate list.
    const auto mismatched = U::findClosestSpeaker(Vec{1, 0, 0}, candidates);
    EXPECT_FALSE(mismatched.speaker.has_value());
    EXPECT_EQ(mismatched.distance, inf);
}

TEST_F(SpeakerUtilitiesTest, SpeakerCreation) {
    const auto config = U::AssignmentConfig::macOS();
    const auto shortOne = U::validateSpeakerCreation("4", std::nullopt, 3.0f, Vec{1, 0}, config);
    ASSERT_TRUE(std::holds_alternative<U::Failure>(shortOne));
    EXPECT_EQ(std::get<U::Failure>(shortOne).reason, "Duration 3.0 < minimum 4.0");
    // A segment that is too short is refused silently; the reason travels only in the returned
    // Failure.
    EXPECT_TRUE(log->lines().empty());

    // The duration sits exactly on the 4.0 minimum and passes, so the failure must come from the
    // embedding, whose magnitude is only about 0.071.
    const auto weak = U::validateSpeakerCreation("4", std::nullopt, 4.0f, Vec{0.05f, 0.05f}, config);
    ASSERT_TRUE(std::holds_alternative<U::Failure>(weak));
    EXPECT_EQ(std::get<U::Failure>(weak).reason, "Invalid embedding: failed quality checks");
    // A NaN duration compares false with any bound, so the check has to be written so that an
    // unordered comparison rejects. A plain "too short" test would let it through.
    EXPECT_TRUE(std::holds_alternative<U::Failure>(U::validateSpeakerCreation("4", std::nullopt, nan, Vec{1, 0}, config)));

    const auto before = Clock::now();
    const auto ok = U::validateSpeakerCreation("4", std::nullopt, 4.0f, Vec{3, 4}, config);
    ASSERT_TRUE(std::holds_alternative<U::Success>(ok));
    // This reference points into the variant held by the named local above, so it stays valid for
    // the checks that follow.
    const auto& params = std::get<U::Success>(ok).params;
    EXPECT_EQ(params.id, "4");
    EXPECT_EQ(params.name, "Speaker 4");
    EXPECT_EQ(params.duration, 4.0f);
    // The stored embedding is scaled to unit length: {3,4} has length 5 and becomes {0.6,0.8}.
    expectVec(params.embedding, {0.6f, 0.8f});
    EXPECT_GE(params.createdAt, before);
    EXPECT_GE(params.updatedAt, params.createdAt);
    EXPECT_EQ(std::get<U::Success>(U::validateSpeakerCreation("4", "Ana", 5.0f, Vec{1}, config)).params.name, "Ana");

    const auto speaker = U::createSpeaker("9", "Bo", 6.0f, Vec{0, 2}, config);
    ASSERT_TRUE(speaker.has_value());
    EXPECT_EQ(speaker->id, "9");
    EXPECT_EQ(speaker->name, "Bo");
    EXPECT_EQ(speaker->duration, 6.0f);
    expectVec(speaker->currentEmbedding, {0.0f, 1.0f});
    // A new speaker starts with an update count of one although its raw history is empty, so the
    // two must not be assumed equal.
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);

    // Here the caller gets only an empty optional, so the reason that validation would return has
    // to appear in the log instead.
    EXPECT_FALSE(U::createSpeaker("9", std::nullopt, 1.0f, Vec{1}, config).has_value());
    EXPECT_TRUE(log->has("Failed to create speaker: Duration 1.0 < minimum 4.0"));
}

TEST_F(SpeakerUtilitiesTest, UpdateEmbedding) {
    // Length of the blend 0.9 * {1,0} + 0.1 * {0,1} = {0.9,0.1}, about 0.906. Dividing by it gives
    // roughly {0.994,0.110}, because the result is normalised again after blending.
    const float n = std::sqrt(0.81f + 0.01f);
    expectVec(U::updateEmbedding(Vec{1, 0}, Vec{0, 1}, 0.9f), {0.9f / n, 0.1f / n});
    // Inputs are normalised before blending.
    expectVec(U::updateEmbedding(Vec{5, 0}, Vec{0, 7}, 0.9f), {0.9f / n, 0.1f / n});
    // The factor weighs the current embedding, so zero discards it and returns the new one.
    expectVec(U::updateEmbedding(Vec{1, 0}, Vec{0, 1}, 0.0f), {0.0f, 1.0f});

    // The pairs are both empty, of unequal length, too weak in the new vector, and infinite in the
    // new vector. All of them end in the same message, so the log is cleared each round to stop an
    // earlier hit from satisfying a later check.
    for (const auto& [current, next] : std::vector<std::pair<Vec, Vec>>{
             {{}, {}}, {{1, 0}, {1, 0, 0}}, {{1, 0}, {0.05f, 0}}, {{1, 0}, {inf, 0}}}) {
        log->clear();
        EXPECT_FALSE(U::updateEmbedding(current, next, 0.5f).has_value());
        EXPECT_TRUE(log->has("Invalid embeddings for update"));
    }
}

// Builds a history ordered oldest first, one second apart, with random ids so that entries can be
// told apart after dropping or sorting.
std::vector<RawEmbedding> entries(std::size_t count, double firstTime) {
    std::vector<RawEmbedding> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(Uuid::random(), Vec{1, static_cast<float>(i)}, at(firstTime + static_cast<double>(i)));
    return out;
}

TEST_F(SpeakerUtilitiesTest, AddAndRemoveRawEmbeddings) {
    const auto id = Uuid::random();
    const auto first = U::addRawEmbedding({}, id, Vec{0, 3}, at(0), 50);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->updated.size(), 1u);
    EXPECT_FALSE(first->shouldRecalculate);
    EXPECT_EQ(first->updated[0].embedding, (Vec{0, 1}));
    EXPECT_EQ(first->updated[0].segmentId, id);
    EXPECT_EQ(first->updated[0].timestamp, at(0));

    const auto second = U::addRawEmbedding(first->updated, Uuid::random(), Vec{1, 0}, at(1), 50);
    EXPECT_EQ(second->updated.size(), 2u);
    EXPECT_FALSE(second->shouldRecalculate);

    const auto full = entries(50, 0);
    // The list is already at its capacity of 50, so the oldest entry, full[0], makes way and
    // full[1] becomes the front. Losing an entry is what raises the recalculation flag; plain
    // growth above did not.
    const auto capped = U::addRawEmbedding(full, id, Vec{1, 0}, at(99), 50);
    ASSERT_EQ(capped->updated.size(), 50u);
    EXPECT_TRUE(capped->shouldRecalculate);
    EXPECT_EQ(capped->updated.front().segmentId, full[1].segmentId);
    EXPECT_EQ(capped->updated.back().segmentId, id);

    // A capacity below one is taken as one: still one entry out, one in, no crash.
    const auto tiny = U::addRawEmbedding(entries(3, 0), id, Vec{1, 0}, at(9), 0);
    ASSERT_TRUE(tiny.has_value());
    // Only one entry is dropped per call, so a list already over capacity keeps its length and is
    // not trimmed down to the limit.
    EXPECT_EQ(tiny->updated.size(), 3u);  // one dropped, one added

    EXPECT_FALSE(U::addRawEmbedding(full, id, Vec{0.05f, 0}, at(2), 50).has_value());
    EXPECT_TRUE(log->has("Invalid embedding for segment " + id.toString()));

    const auto two = entries(2, 0);
    const auto missing = U::removeRawEmbedding(two, Uuid::random());
    EXPECT_EQ(missing.updated, two);
    EXPECT_FALSE(missing.removed.has_value());
    EXPECT_FALSE(missing.shouldRecalculate);
    const auto removed = U::removeRawEmbedding(two, two[0].segmentId);
    EXPECT_EQ(removed.updated, std::vector<RawEmbedding>{two[1]});
    EXPECT_EQ(removed.removed, two[0]);
    EXPECT_TRUE(removed.shouldRecalculate);
    // Removing the last entry leaves nothing to average, so the recalculation flag stays false
    // even though something was removed.
    const auto last = U::removeRawEmbedding(removed.updated, two[1].segmentId);
    EXPECT_TRUE(last.updated.empty());
    EXPECT_EQ(last.removed, two[1]);
    EXPECT_FALSE(last.shouldRecalculate);
}

TEST_F(SpeakerUtilitiesTest, UpdateSpeakerWithSegment) {
    const auto history = entries(1, 0);
    const auto id = Uuid::random();
    // A segment of exactly the minimum duration, 1.0, is accepted. Its embedding {0,4} is
    // normalised to {0,1} before being blended and stored, and durations add up to 2.0 + 1.0 =
    // 3.0.
    const auto result = U::updateSpeakerWithSegment(Vec{1, 0}, history, 2.0f, 1.0f, Vec{0, 4}, id, 0.9f, 1.0f);
    ASSERT_TRUE(result.has_value());
    const float n = std::sqrt(0.82f);
    expectVec(result->updatedMainEmbedding, {0.9f / n, 0.1f / n});
    ASSERT_EQ(result->updatedRawEmbeddings.size(), 2u);
    EXPECT_EQ(result->updatedRawEmbeddings[1].segmentId, id);
    EXPECT_EQ(result->updatedRawEmbeddings[1].embedding, (Vec{0, 1}));
    EXPECT_EQ(result->updatedDuration, 3.0f);
    EXPECT_FALSE(result->shouldRecalculate);

    log->clear();
    // The nearest float below 1.0 shows that the minimum is inclusive, and that a short segment is
    // turned away without a log line.
    EXPECT_FALSE(U::updateSpeakerWithSegment(Vec{1, 0}, history, 2.0f, std::nextafter(1.0f, 0.0f), Vec{0, 4}, id, 0.9f,
                                             1.0f));
    EXPECT_TRUE(log->lines().empty());
    EXPECT_FALSE(U::updateSpeakerWithSegment(Vec{1, 0}, history, 2.0f, 1.0f, Vec{0, 0}, id, 0.9f, 1.0f));
    EXPECT_TRUE(log->has("Low magnitude embedding: 0.0"));

    // A current embedding of another length: the history still grows, no new main embedding.
    const auto other = U::updateSpeakerWithSegment(Vec{1, 0, 0}, history, 0.0f, 2.0f, Vec{0, 4}, id, 0.9f, 1.0f);
    ASSERT_TRUE(other.has_value());
    // The call can succeed without a main embedding, so callers must test this field separately
    // from the result itself.
    EXPECT_FALSE(other->updatedMainEmbedding.has_value());
    EXPECT_EQ(other->updatedRawEmbeddings.size(), 2u);
}

TEST_F(SpeakerUtilitiesTest, MergeSpeakersAndAverage) {
    // 30 + 30 interleaved in time: 50 newest, newest first.
    const auto a = entries(30, 0), b = entries(30, 0.5);
    // The times run 0, 0.5, 1, up to 29.5. Keeping 50 of 60 drops the ten oldest, 0 to 4.5, so the
    // last one kept is a[5] at 5.0 and the first is b[29] at 29.5.
    const auto merged = U::mergeSpeakers(a, 1.0f, b, 2.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().segmentId, b[29].segmentId);
    EXPECT_EQ(merged.mergedRaw[1].segmentId, a[29].segmentId);
    EXPECT_EQ(merged.mergedRaw.back().segmentId, a[5].segmentId);
    EXPECT_EQ(merged.mergedDuration, 3.0f);

    const auto c = entries(20, 100), d = entries(30, 0);
    // 20 + 30 is exactly the capacity, so nothing is cut and nothing is sorted: the entries stay
    // in concatenation order, each list oldest first.
    const auto kept = U::mergeSpeakers(c, 1.0f, d, 1.0f, 50);
    auto expected = c;
    expected.insert(expected.end(), d.begin(), d.end());
    EXPECT_EQ(kept.mergedRaw, expected);
    ASSERT_TRUE(kept.newMainEmbedding.has_value());

    // A negative capacity yields an empty history, and with nothing to average there is no main
    // embedding. Adding an entry behaves differently and treats such a capacity as one.
    const auto none = U::mergeSpeakers(a, 1.0f, b, 1.0f, -5);
    EXPECT_TRUE(none.mergedRaw.empty());
    EXPECT_FALSE(none.newMainEmbedding.has_value());

    const float r = std::sqrt(0.5f);
    // The three-component vector does not match the first one's length and is skipped. The other
    // two average to {0.5,0.5}, which normalises to about 0.707 each.
    expectVec(U::averageEmbeddings({{1, 0}, {0, 1}, {1, 0, 0}}), {r, r});
    EXPECT_FALSE(U::averageEmbeddings({}).has_value());
    EXPECT_FALSE(U::averageEmbeddings({{}}).has_value());
}

TEST(SpeakerUtilitiesThreads, FirstLogUseFromManyThreadsIsSafe) {
    // The namespace's logger is made on first use; several threads may race to it.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            // An empty vector is chosen because it takes the logging path on each call, so the
            // threads meet in the logger and not just in arithmetic.
            for (int k = 0; k < 100; ++k) EXPECT_EQ(U::cosineDistance(Vec{}, Vec{1}), inf);
        });
    // Each thread must be joined before the vector is destroyed; destroying a joinable std::thread
    // terminates the process.
    for (auto& t : threads) t.join();
}

}  // namespace SpeakerUtilitiesTests

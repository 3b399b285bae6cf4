#include "nimbrel/Diarizer/Clustering/SpeakerManager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"

namespace SpeakerManagerTests {

using nimbrel::RawEmbedding;
using nimbrel::Speaker;
using nimbrel::SpeakerInitializationMode;
using nimbrel::SpeakerManager;
using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;
using Vec = std::vector<float>;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

Vec basis(std::size_t axis, float scale = 1.0f) {
    Vec v(256, 0.0f);
    v[axis] = scale;
    return v;
}

// Unit vector at cosine c from basis(0), towards basis(axis).
Vec towards(std::size_t axis, float c) {
    Vec v(256, 0.0f);
    v[0] = c;
    v[axis] = std::sqrt(1.0f - c * c);
    return v;
}

Clock::time_point at(int seconds) { return Clock::time_point(std::chrono::seconds(1'700'000'000 + seconds)); }

class SpeakerManagerTest : public ::testing::Test {
protected:
    void SetUp() override { nimbrel::AppLogger::setSystemLog(log); }
    void TearDown() override { nimbrel::AppLogger::setSystemLog(nullptr); }

    // speakerThreshold 0.5, embeddingThreshold 0.3, min speech 1 s.
    SpeakerManager db{0.5f, 0.3f, 1.0f, 2.0f};
    std::shared_ptr<nimbrel::testsupport::CapturedLog> log = std::make_shared<nimbrel::testsupport::CapturedLog>();
};

TEST_F(SpeakerManagerTest, AssignRefusesPrintsThatAreNot256Long) {
    for (const std::size_t size : {0u, 255u, 257u}) {
        EXPECT_FALSE(db.assignSpeaker(Vec(size, 1.0f), 5.0f).has_value());
        EXPECT_TRUE(log->has("Invalid embedding size: " + std::to_string(size))) << size;
    }
    EXPECT_EQ(db.speakerCount(), 0u);
}

TEST_F(SpeakerManagerTest, AssignCreatesNumberedSpeakersFromLongEnoughSpeech) {
    const auto first = db.assignSpeaker(basis(0, 3.0f), 1.0f);  // exactly the minimum
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->duration, 1.0f);
    EXPECT_EQ(first->updateCount, 1);
    EXPECT_FALSE(first->isPermanent);
    ASSERT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->currentEmbedding, basis(0));
    EXPECT_EQ(first->rawEmbeddings[0].embedding, basis(0));
    EXPECT_TRUE(log->has("Created new speaker 1 (distance to closest: inf)"));

    // Orthogonal: distance 1, no match, so a second speaker.
    const auto second = db.assignSpeaker(basis(1), 2.5f);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, "2");
    EXPECT_TRUE(log->has("Created new speaker 2 (distance to closest: 1.0)"));

    // Too short to create: nothing, a debug line only.
    log->clear();
    EXPECT_FALSE(db.assignSpeaker(basis(2), std::nextafter(1.0f, 0.0f)).has_value());
    EXPECT_FALSE(db.assignSpeaker(basis(2), nan).has_value());
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(log->count("Audio segment too short ("), 2u);
    EXPECT_TRUE(log->has("Audio segment too short (nan s) to create new speaker") ||
                log->has("Audio segment too short (nans) to create new speaker"));
    EXPECT_EQ(log->lines().size(), 2u);

    // The returned speaker is a copy.
    auto copy = db.assignSpeaker(basis(3), 4.0f);
    copy->name = "changed";
    EXPECT_EQ(db.getSpeaker("3")->name, "Speaker 3");
}

TEST_F(SpeakerManagerTest, AssignRefinesCloseSpeakersAndOnlyCountsTimeForLooserMatches) {
    ASSERT_TRUE(db.assignSpeaker(basis(0), 2.0f));
    const auto created = db.getSpeaker("1")->updatedAt;

    // Distance 0.1 < embeddingThreshold 0.3: a history entry, a blend, one more update.
    const auto close = db.assignSpeaker(towards(1, 0.9f), 1.5f);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->id, "1");
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->duration, 3.5f);
    EXPECT_GT(close->currentEmbedding[1], 0.0f);
    EXPECT_GE(close->updatedAt, created);

    // Distance 0.4: matched (below 0.5) but not refined.
    const auto before = *db.getSpeaker("1");
    const auto loose = db.assignSpeaker(towards(2, 0.6f), 0.25f);
    ASSERT_TRUE(loose.has_value());
    EXPECT_EQ(loose->id, "1");
    EXPECT_EQ(loose->rawEmbeddings.size(), 2u);
    EXPECT_EQ(loose->updateCount, 2);
    EXPECT_EQ(loose->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(loose->duration, 3.75f);
    EXPECT_GE(loose->updatedAt, before.updatedAt);
    EXPECT_EQ(db.speakerCount(), 1u);
}

TEST_F(SpeakerManagerTest, ThresholdBoundsAreStrictForAssignAndInclusiveForFind) {
    ASSERT_TRUE(db.assignSpeaker(basis(0), 2.0f));
    // basis(1) lies at distance exactly 1.
    const auto found = db.findSpeaker(basis(1), 1.0f);
    EXPECT_EQ(found.speakerId, std::optional<std::string>("1"));
    EXPECT_EQ(found.distance, 1.0f);
    const auto matching = db.findMatchingSpeakers(basis(1), 1.0f);
    ASSERT_EQ(matching.size(), 1u);
    EXPECT_EQ(matching[0].id, "1");

    const auto missed = db.findSpeaker(basis(1), std::nextafter(1.0f, 0.0f));
    EXPECT_FALSE(missed.speakerId.has_value());
    EXPECT_EQ(missed.distance, inf);
    // The stored 0.5 is the default bound.
    EXPECT_FALSE(db.findSpeaker(basis(1)).speakerId.has_value());

    // assignSpeaker: at the bound is no match, so a new speaker.
    const auto assigned = db.assignSpeaker(basis(1), 2.0f, 1.0f, 1.0f);
    ASSERT_TRUE(assigned.has_value());
    EXPECT_EQ(assigned->id, "2");
    // A threshold given for one call only: 1.01 matches speaker 2 for basis(2)
    // (distance 1 to both; the first in id order wins), the stored 0.5 would not.
    const auto wide = db.assignSpeaker(basis(2), 2.0f, 1.0f, 1.01f);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->id, "1");
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(db.speakerThreshold, 0.5f);
    EXPECT_EQ(db.assignSpeaker(basis(3), 2.0f)->id, "3");
}

TEST_F(SpeakerManagerTest, ClosestSpeakerTiesGoToTheFirstIdAndEmptyGivesInfinity) {
    const auto none = db.findClosestSpeaker(basis(0));
    EXPECT_FALSE(none.speakerId.has_value());
    EXPECT_EQ(none.distance, inf);

    db.upsertSpeaker("b", std::nullopt, basis(1), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("a", std::nullopt, basis(2), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("c", std::nullopt, towards(1, 0.8f), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    // basis(3) is at distance 1 from a and b, and from c.
    const auto tie = db.findClosestSpeaker(basis(3));
    EXPECT_EQ(tie.speakerId, std::optional<std::string>("a"));
    const auto matching = db.findMatchingSpeakers(basis(3), 1.0f);
    ASSERT_EQ(matching.size(), 3u);
    EXPECT_EQ(matching[0].id, "a");
    EXPECT_EQ(matching[1].id, "b");
    EXPECT_EQ(matching[2].id, "c");

    // Sorted by distance: closest first.
    const auto near1 = db.findMatchingSpeakers(towards(1, 0.9f), 2.0f);
    ASSERT_EQ(near1.size(), 3u);
    EXPECT_EQ(near1[0].id, "c");
    EXPECT_EQ(near1[1].id, "b");
    EXPECT_EQ(near1[2].id, "a");

    // A print of another length never matches.
    EXPECT_FALSE(db.findClosestSpeaker(Vec{1.0f, 0.0f}).speakerId.has_value());
}

TEST_F(SpeakerManagerTest, UpdateExistingSpeaker) {
    db.updateExistingSpeaker("nobody", basis(0), 1.0f, 0.0f);
    EXPECT_TRUE(log->has("Speaker nobody not found in database"));

    ASSERT_TRUE(db.assignSpeaker(basis(0), 2.0f));
    const auto before = *db.getSpeaker("1");
    // Below the embedding threshold but a print without direction: nothing at all.
    db.updateExistingSpeaker("1", Vec(256, 0.0f), 5.0f, 0.1f);
    EXPECT_EQ(db.getSpeaker("1")->duration, before.duration);
    EXPECT_EQ(db.getSpeaker("1")->updatedAt, before.updatedAt);
    // NaN distance takes the duration-only path.
    db.updateExistingSpeaker("1", basis(1), 1.0f, nan);
    EXPECT_EQ(db.getSpeaker("1")->duration, 3.0f);
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
    // At the threshold: duration only.
    db.updateExistingSpeaker("1", basis(1), 1.0f, 0.3f);
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_EQ(db.getSpeaker("1")->duration, 4.0f);
    // Just below: refined.
    db.updateExistingSpeaker("1", basis(1), 1.0f, std::nextafter(0.3f, 0.0f));
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 2u);
    EXPECT_EQ(db.getSpeaker("1")->updateCount, 2);
}

TEST_F(SpeakerManagerTest, NewIdsNeverReplaceStoredSpeakers) {
    ASSERT_TRUE(db.assignSpeaker(basis(0), 2.0f));  // "1"
    db.makeSpeakerPermanent("1");
    // Seeding only non-numeric ids sets the counter back to 1, which is taken.
    db.initializeKnownSpeakers({Speaker("ana", "Ana", basis(1))}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(log->has("Initialized with 2 known speakers, next ID will be: 1"));
    const auto created = db.assignSpeaker(basis(2), 2.0f);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->id, "2");
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, basis(0));
    EXPECT_EQ(db.speakerCount(), 3u);
}

TEST_F(SpeakerManagerTest, TheLargestIdLeavesNoNextNumberWithoutCrashing) {
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    db.upsertSpeaker(largest, std::nullopt, basis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(db.assignSpeaker(basis(1), 2.0f).has_value());
    EXPECT_EQ(db.speakerCount(), 1u);

    SpeakerManager seeded{0.5f, 0.3f, 1.0f, 2.0f};
    seeded.initializeKnownSpeakers({Speaker(largest, std::nullopt, basis(0))}, SpeakerInitializationMode::reset, false);
    EXPECT_FALSE(seeded.assignSpeaker(basis(1), 2.0f).has_value());
    seeded.reset(false);
    EXPECT_EQ(seeded.assignSpeaker(basis(1), 2.0f)->id, "1");
}

}  // namespace SpeakerManagerTests

/*
 * Exercises SpeakerManager, an in-memory register of speakers keyed by text id, through its public
 * calls and its log messages. Prints are 256-long vectors built on coordinate axes, so the cosine
 * distances between them are known in advance and each branch around a threshold can be hit on
 * purpose. Tests fill the register by assigning speech, by seeding known speakers or by upserting
 * records, then read back copies to see what changed. The id counter is state shared by these
 * routes, so many tests end with one more assignment just to reveal which number comes next. The
 * log sink is global and is attached and detached around each test.
 */
#include "nimbrel/Diarizer/Clustering/SpeakerManager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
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

// Also the distance that searches report when no speaker qualifies.
constexpr float inf = std::numeric_limits<float>::infinity();
// Ordered comparisons with NaN are false, so passing it shows which side of a threshold check such
// input falls on.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Prints on different axes are orthogonal and lie at cosine distance exactly 1, with no rounding.
// The scale changes the length but not the direction, which makes normalisation visible. The axis
// must be below 256, as the index is not checked.
Vec basis(std::size_t axis, float scale = 1.0f) {
    Vec v(256, 0.0f);
    v[axis] = scale;
    return v;
}

// Unit vector at cosine c from basis(0), towards basis(axis).
Vec towards(std::size_t axis, float c) {
    Vec v(256, 0.0f);
    v[0] = c;
    // Keeps the length at 1: for c = 0.6 this component is 0.8, as 0.36 + 0.64 = 1. The axis must
    // not be 0, or this line would overwrite the cosine, and c must lie within -1 and 1 for the
    // root to exist.
    v[axis] = std::sqrt(1.0f - c * c);
    return v;
}

// Counts from a constant base rather than the current time, so dates can be compared for equality.
Clock::time_point at(int seconds) { return Clock::time_point(std::chrono::seconds(1'700'000'000 + seconds)); }

// GoogleTest builds a new fixture object for each test, so the register, its id counter and the
// captured lines all start empty. The log member exists before SetUp runs, which is why it can be
// handed over there.
class SpeakerManagerTest : public ::testing::Test {
protected:
    void SetUp() override { nimbrel::AppLogger::setSystemLog(log); }
    // The sink is global; without this, code run after the test would keep writing into this
    // fixture's log.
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

    // Prints without a finite direction would make speakers nothing can match again.
    Vec withNan = basis(0);
    // One bad component is enough to spoil the direction, even though the rest of the vector is a
    // valid unit print.
    withNan[7] = nan;
    Vec withInf = basis(0);
    withInf[3] = inf;
    for (const Vec& bad : {Vec(256, 0.0f), withNan, withInf}) EXPECT_FALSE(db.assignSpeaker(bad, 5.0f).has_value());
    EXPECT_EQ(log->count("Invalid embedding: no finite direction"), 3u);
    EXPECT_EQ(db.speakerCount(), 0u);
}

TEST_F(SpeakerManagerTest, AssignCreatesNumberedSpeakersFromLongEnoughSpeech) {
    // The print has length 3, so the comparisons with basis(0) below also show that both the main
    // print and the history entry are stored at unit length.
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
    // With an empty register there is no closest speaker, so the distance in the message is
    // infinite.
    EXPECT_TRUE(log->has("Created new speaker 1 (distance to closest: inf)"));

    // Orthogonal: distance 1, no match, so a second speaker.
    const auto second = db.assignSpeaker(basis(1), 2.5f);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, "2");
    EXPECT_TRUE(log->has("Created new speaker 2 (distance to closest: 1.0)"));

    // Too short to create: nothing, a debug line only.
    log->clear();
    // nextafter gives the largest float below 1, printed as 0.99999994. This pins the limit as
    // inclusive: 1.0 creates a speaker and the very next lower value does not.
    EXPECT_FALSE(db.assignSpeaker(basis(2), std::nextafter(1.0f, 0.0f)).has_value());
    // A NaN duration must count as too short. That holds when creation requires duration >=
    // minimum, but a test of the form duration < minimum would let NaN through.
    EXPECT_FALSE(db.assignSpeaker(basis(2), nan).has_value());
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(log->count("Audio segment too short ("), 2u);
    EXPECT_TRUE(log->has("Audio segment too short (0.99999994s) to create new speaker"));
    EXPECT_TRUE(log->has("Audio segment too short (nans) to create new speaker"));
    // The two refusals account for the whole log, so neither of them reported anything besides its
    // one line.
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
    // Greater or equal, because two calls in quick succession may read the same clock tick.
    EXPECT_GE(close->updatedAt, created);

    // Distance 0.4: matched (below 0.5) but not refined.
    const auto before = *db.getSpeaker("1");
    // The speech lasts 0.25 s, below the 1 s minimum, and still counts: the minimum applies to
    // creating a speaker, not to adding time to a matched one.
    const auto loose = db.assignSpeaker(towards(2, 0.6f), 0.25f);
    ASSERT_TRUE(loose.has_value());
    EXPECT_EQ(loose->id, "1");
    EXPECT_EQ(loose->rawEmbeddings.size(), 2u);
    EXPECT_EQ(loose->updateCount, 2);
    EXPECT_EQ(loose->currentEmbedding, before.currentEmbedding);
    // 2.0 + 1.5 + 0.25 = 3.75. All of these are exact in binary, so plain equality works for the
    // float.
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
    // A miss does not report the distance it measured, which was 1; callers get infinity together
    // with the empty id.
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
    // Without an override the stored 0.5 applies again. basis(3) is at distance 1 from both stored
    // speakers, so a third one appears.
    EXPECT_EQ(db.assignSpeaker(basis(3), 2.0f)->id, "3");
}

TEST_F(SpeakerManagerTest, ClosestSpeakerTiesGoToTheFirstIdAndEmptyGivesInfinity) {
    const auto none = db.findClosestSpeaker(basis(0));
    EXPECT_FALSE(none.speakerId.has_value());
    EXPECT_EQ(none.distance, inf);

    // Inserted as b, a, c so that insertion order differs from id order; otherwise the tie below
    // could not tell the two rules apart.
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

// The distance is taken from the caller and not measured again. basis(1) really lies at 1 from the
// stored print, yet the value passed alone decides between refining the speaker and adding time.
// The duration therefore climbs 2, 3, 4 through the NaN and at-threshold calls while the history
// stays at one entry.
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
    // The counter stands at 1, but "1" is stored, so creation steps on to the next free number.
    // Taking the counter as it is would replace the permanent speaker 1, which the next check
    // rules out.
    EXPECT_EQ(created->id, "2");
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, basis(0));
    EXPECT_EQ(db.speakerCount(), 3u);
}

// The largest 64-bit number has no successor, and adding one to it would overflow a signed
// integer. Assignment then returns nothing, although the speech is long enough and no speaker
// matches.
TEST_F(SpeakerManagerTest, TheLargestIdLeavesNoNextNumberWithoutCrashing) {
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    db.upsertSpeaker(largest, std::nullopt, basis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(db.assignSpeaker(basis(1), 2.0f).has_value());
    EXPECT_EQ(db.speakerCount(), 1u);

    SpeakerManager seeded{0.5f, 0.3f, 1.0f, 2.0f};
    // Seeding sets the counter by its own route, separate from upserting, so the limit is tried
    // again on a second register.
    seeded.initializeKnownSpeakers({Speaker(largest, std::nullopt, basis(0))}, SpeakerInitializationMode::reset, false);
    EXPECT_FALSE(seeded.assignSpeaker(basis(1), 2.0f).has_value());
    // Emptying the register also restarts the numbering, so creation works again from 1.
    seeded.reset(false);
    EXPECT_EQ(seeded.assignSpeaker(basis(1), 2.0f)->id, "1");
}


// Builds a record whose history holds one entry equal to its main print, with constant dates.
// Giving each record its own axis lets a test tell from currentEmbedding alone which record
// survived a conflict.
Speaker known(const std::string& id, std::size_t axis, bool permanent = false, float duration = 1.0f,
              std::int64_t updates = 1) {
    Speaker s(id, "Name " + id, basis(axis), duration, at(0), at(0), permanent);
    s.rawEmbeddings = {RawEmbedding(Uuid::random(), basis(axis), at(0))};
    // Set afterwards because the constructor call above takes no update count.
    s.updateCount = updates;
    return s;
}

TEST_F(SpeakerManagerTest, SeedingSetsTheCounterFromTheIdsItTook) {
    Speaker unnormalised("3", std::nullopt, basis(0));
    // Assigned after construction because the constructor would scale it to length 1. Seeding
    // copies the print unchanged, whereas assigning and inserting normalise it.
    unnormalised.currentEmbedding = basis(0, 5.0f);  // stored as given
    // Of the four, "bad" is dropped for its length of 10, which leaves 3 speakers. The largest
    // numeric id taken is 7, so the next is 8; "x" has no number and does not count.
    db.initializeKnownSpeakers({unnormalised, known("7", 1), known("x", 2), Speaker("bad", std::nullopt, Vec(10, 1.0f))},
                               SpeakerInitializationMode::skip, true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"3", "7", "x"}));
    EXPECT_EQ(db.getSpeaker("3")->currentEmbedding, basis(0, 5.0f));
    EXPECT_TRUE(log->has("Skipping speaker bad - invalid embedding size: 10"));
    EXPECT_TRUE(log->has("Initialized known speaker: 7 with 1 raw embeddings"));
    EXPECT_TRUE(log->has("Initialized with 3 known speakers, next ID will be: 8"));
    EXPECT_EQ(db.assignSpeaker(basis(5), 2.0f)->id, "8");

    // Negative ids never lower the counter below 1.
    SpeakerManager negative{0.5f, 0.3f, 1.0f, 2.0f};
    // One past -4 would be -3, but the counter has a floor of 1.
    negative.initializeKnownSpeakers({known("-4", 0)}, SpeakerInitializationMode::skip, true);
    EXPECT_EQ(negative.assignSpeaker(basis(5), 2.0f)->id, "1");
}

TEST_F(SpeakerManagerTest, SeedingModesForKnownIds) {
    // Rebuilds the same start before each mode: speaker 1 on axis 0, and permanent speaker 2 on
    // axis 1, both with 2 s and 3 updates. The reset passes false so that the permanent speaker of
    // the previous round goes too.
    const auto seed = [&] {
        db.reset(false);
        db.initializeKnownSpeakers({known("1", 0, false, 2.0f, 3), known("2", 1, true, 2.0f, 3)},
                                   SpeakerInitializationMode::reset, false);
    };
    // Same ids but on axes 4 and 5, with 5 s and 2 updates, so that kept, replaced and merged
    // records all read differently.
    const std::vector<Speaker> incoming = {known("1", 4, false, 5.0f, 2), known("2", 5, false, 5.0f, 2)};

    seed();
    db.initializeKnownSpeakers(incoming, SpeakerInitializationMode::skip, true);
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, basis(0));
    EXPECT_TRUE(log->has("Speaker 1 is already initialized. Skipping new speaker."));
    // Only what this call took counts: nothing, so the counter starts over (and skips stored ids).
    EXPECT_TRUE(log->has("Initialized with 2 known speakers, next ID will be: 1"));

    seed();
    db.initializeKnownSpeakers(incoming, SpeakerInitializationMode::overwrite, true);
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, basis(4));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, basis(1));  // permanent, preserved
    EXPECT_TRUE(log->has("Speaker 1 is already initialized. Overwriting old speaker."));
    EXPECT_TRUE(log->has("Failed to overwrite Speaker 2 because it is permanent. Skipping"));

    seed();
    db.initializeKnownSpeakers(incoming, SpeakerInitializationMode::overwrite, false);
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, basis(5));
    EXPECT_FALSE(db.getSpeaker("2")->isPermanent);  // the given record's flag replaces it

    seed();
    // Earlier rounds have already written similar lines; without clearing, the "next ID" check
    // below could be met by an old one.
    log->clear();
    db.initializeKnownSpeakers(incoming, SpeakerInitializationMode::merge, true);
    const auto merged = *db.getSpeaker("1");
    // Merging adds up: 2 + 5 = 7 s, 3 + 2 = 5 updates and 1 + 1 = 2 history entries, while the
    // stored name stays.
    EXPECT_EQ(merged.duration, 7.0f);
    EXPECT_EQ(merged.updateCount, 5);
    EXPECT_EQ(merged.name, "Name 1");
    EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
    EXPECT_TRUE(log->has("Speaker 1 is already initialized. Merging with old speaker."));
    EXPECT_TRUE(log->has("Failed to merge Speaker 2 into Speaker 2 because the existing speaker is permanent. Skipping"));
    EXPECT_EQ(db.getSpeaker("2")->duration, 2.0f);
    // The refused speaker 2 is still stored and counted, but this call took only id 1, so the next
    // number is 2.
    EXPECT_TRUE(log->has("Initialized with 2 known speakers, next ID will be: 2"));

    // reset mode with preserve keeps the permanent one and refuses to overwrite it.
    seed();
    // The refusal message checked below was already logged by the overwrite round, so the log has
    // to start empty here.
    log->clear();
    db.initializeKnownSpeakers(incoming, SpeakerInitializationMode::reset, true);
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, basis(4));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, basis(1));
    EXPECT_TRUE(log->has("Failed to overwrite Speaker 2 because it is permanent. Skipping"));
}

TEST_F(SpeakerManagerTest, ResetKeepsPermanentSpeakersAndRecountsIds) {
    db.initializeKnownSpeakers({known("2", 0, true), known("9", 1), known("anchor", 2, true)},
                               SpeakerInitializationMode::skip, false);
    // Speaker 9 goes, and the counter is worked out again from those that stay. Their largest
    // number is 2 and "anchor" has none, so the next id is 3 and not 10.
    db.reset(true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2", "anchor"}));
    EXPECT_TRUE(log->has("Speaker database reset"));
    EXPECT_EQ(db.assignSpeaker(basis(7), 2.0f)->id, "3");

    db.reset(false);
    EXPECT_EQ(db.speakerCount(), 0u);
    EXPECT_EQ(db.assignSpeaker(basis(7), 2.0f)->id, "1");
}

TEST_F(SpeakerManagerTest, UpsertInsertsOrUpdates) {
    // With no name given the id serves as the name, and a numeric id moves the counter: 12 makes
    // the next created speaker 13.
    db.upsertSpeaker("12", std::nullopt, basis(0, 4.0f), 3.0f, {}, 5, at(1), std::nullopt, true);
    const auto inserted = *db.getSpeaker("12");
    EXPECT_EQ(inserted.currentEmbedding, basis(0));  // normalised on insert
    EXPECT_EQ(inserted.name, "12");
    EXPECT_EQ(inserted.updateCount, 5);
    EXPECT_EQ(inserted.createdAt, at(1));
    EXPECT_TRUE(inserted.isPermanent);
    EXPECT_TRUE(log->has("Inserted new speaker: 12"));
    EXPECT_EQ(db.assignSpeaker(basis(1), 2.0f)->id, "13");

    const std::vector<RawEmbedding> history = {RawEmbedding(Uuid::random(), basis(2), at(2))};
    // An update replaces values instead of adding to them: the duration becomes 1, not 3 + 1. The
    // creation date at(50) is ignored in favour of the stored at(1), while the update date at(3)
    // is taken. The print is stored at length 4, so normalising it is up to the caller.
    db.upsertSpeaker("12", std::nullopt, basis(2, 4.0f), 1.0f, history, 9, at(50), at(3), false);
    const auto updated = *db.getSpeaker("12");
    EXPECT_EQ(updated.currentEmbedding, basis(2, 4.0f));  // as given on update
    EXPECT_EQ(updated.name, "12");
    EXPECT_EQ(updated.duration, 1.0f);
    EXPECT_EQ(updated.rawEmbeddings, history);
    EXPECT_EQ(updated.updateCount, 9);
    EXPECT_EQ(updated.createdAt, at(1));
    EXPECT_EQ(updated.updatedAt, at(3));
    EXPECT_TRUE(updated.isPermanent);  // false never clears it
    EXPECT_TRUE(log->has("Updated existing speaker: 12"));

    // An update leaves the counters alone; the record form carries every field.
    db.upsertSpeaker("5", std::nullopt, basis(3), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    // getSpeaker hands out a copy, so the new name reaches the register only through the upsert
    // that follows.
    Speaker renamed = *db.getSpeaker("5");
    renamed.name = "Ana";
    db.upsertSpeaker(renamed);
    EXPECT_EQ(db.getSpeaker("5")->name, "Ana");
    // Neither inserting the smaller id 5 nor updating it pulls the counter back; after 13 comes
    // 14.
    EXPECT_EQ(db.assignSpeaker(basis(4), 2.0f)->id, "14");
}

TEST_F(SpeakerManagerTest, MergeSpeaker) {
    db.initializeKnownSpeakers({known("a", 0, false, 1.0f, 2), known("b", 1, false, 2.0f, 3), known("p", 2, true)},
                               SpeakerInitializationMode::skip, false);
    // Drops the seeding messages, so that the empty log below proves that the four refused merges
    // write nothing.
    log->clear();
    // The first id is the source, which is removed after a merge, and the second is the
    // destination. A self-merge has to be a no-op, or the speaker would be erased as its own
    // source.
    db.mergeSpeaker("a", "a");
    db.mergeSpeaker("a", "nobody");
    db.mergeSpeaker("nobody", "a");
    db.mergeSpeaker("p", "a", std::nullopt, true);  // a permanent source stops the merge
    EXPECT_EQ(db.speakerCount(), 3u);
    EXPECT_TRUE(log->lines().empty());

    db.mergeSpeaker("b", "a", std::string("Joined"), true);
    EXPECT_FALSE(db.hasSpeaker("b"));
    const auto a = *db.getSpeaker("a");
    EXPECT_EQ(a.name, "Joined");
    // 1 + 2 = 3 s and 2 + 3 = 5 updates, with one history entry from each side.
    EXPECT_EQ(a.duration, 3.0f);
    EXPECT_EQ(a.updateCount, 5);
    EXPECT_EQ(a.rawEmbeddings.size(), 2u);

    // Into a permanent destination is allowed; a permanent source only without the stop.
    db.mergeSpeaker("a", "p", std::nullopt, true);
    EXPECT_FALSE(db.hasSpeaker("a"));
    EXPECT_EQ(db.getSpeaker("p")->name, "Name p");
    db.upsertSpeaker("q", std::nullopt, basis(9), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    db.mergeSpeaker("p", "q", std::nullopt, false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"q"}));
    // Permanence does not travel with a merge: p was permanent, but the destination q keeps its
    // own flag.
    EXPECT_FALSE(db.getSpeaker("q")->isPermanent);
}

TEST_F(SpeakerManagerTest, FindMergeablePairs) {
    // A (permanent) and B close; C far from both.
    db.upsertSpeaker("A", std::nullopt, basis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, true);
    db.upsertSpeaker("B", std::nullopt, towards(1, 0.9f), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("C", std::nullopt, basis(5), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    using Pair = SpeakerManager::MergeablePair;
    // A pair names the source first and the destination second. A is permanent, so it has to be
    // the destination. C is at distance 1 from A and from B and forms no pair.
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<Pair>{{"B", "A"}}));
    // Neither permanent: the later one goes into the earlier one.
    db.revokePermanence("A");
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<Pair>{{"B", "A"}}));
    db.makeSpeakerPermanent("B");
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<Pair>{{"A", "B"}}));
    // Strict bound: B is at 0.1 from A.
    const float d = nimbrel::SpeakerUtilities::cosineDistance(basis(0), towards(1, 0.9f));
    EXPECT_TRUE(db.findMergeablePairs(d).empty());
    // Cosine distance is at most 2, so this bound admits every pair, and three speakers form 3
    // pairs.
    EXPECT_EQ(db.findMergeablePairs(2.5f).size(), 3u);

    db.makeSpeakerPermanent("A");
    log->clear();
    EXPECT_TRUE(db.findMergeablePairs(0.5f, true).empty());
    EXPECT_TRUE(log->has("findMergeablePairs: Skipping A and B as both are permanent"));
    // When both are permanent neither side is preferred, so the pair follows id order, here with A
    // as the source.
    EXPECT_EQ(db.findMergeablePairs(0.5f, false), (std::vector<Pair>{{"A", "B"}}));
    // The search just reports candidates; nothing has been merged.
    EXPECT_EQ(db.speakerCount(), 3u);
}

TEST_F(SpeakerManagerTest, Removal) {
    db.initializeKnownSpeakers({known("p", 0, true), known("q", 1)}, SpeakerInitializationMode::skip, false);
    db.removeSpeaker("p", true);
    EXPECT_TRUE(db.hasSpeaker("p"));
    EXPECT_TRUE(log->has("Failed to remove speaker: p (Speaker is permanent)"));
    db.removeSpeaker("nobody", true);
    EXPECT_TRUE(log->has("Failed to remove speaker: nobody (Speaker not found)"));
    db.removeSpeaker("p", false);
    EXPECT_FALSE(db.hasSpeaker("p"));
    EXPECT_TRUE(log->has("Removing speaker: p"));

    // Inactivity: strictly earlier than the date goes, equal stays, permanent stays when asked.
    db.reset(false);
    // The two dates are creation and last update. All three records share the creation date, so
    // the different outcomes can only come from the update date.
    db.upsertSpeaker("old", std::nullopt, basis(0), 1.0f, {}, 1, at(0), at(10), false);
    db.upsertSpeaker("edge", std::nullopt, basis(1), 1.0f, {}, 1, at(0), at(20), false);
    db.upsertSpeaker("pinned", std::nullopt, basis(2), 1.0f, {}, 1, at(0), at(5), true);
    // With the cutoff at 20, old (10) is earlier and goes, edge (20) is equal and stays, and
    // pinned (5) is earlier but kept because it is permanent.
    db.removeSpeakersInactive(at(20), true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"edge", "pinned"}));
    EXPECT_TRUE(log->has("Removing speaker old due to inactivity"));
    db.removeSpeakersInactive(at(20), false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"edge"}));
    // The seconds form counts back from now: an hour back keeps a fresh speaker, drops the old one.
    db.upsertSpeaker("fresh", std::nullopt, basis(3), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    db.removeSpeakersInactive(3600.0, true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"fresh"}));
    // 1e300 seconds is far beyond what a clock time can hold. The cutoff must be limited to the
    // representable range, as an overflowing conversion could yield a date that removes everybody.
    db.removeSpeakersInactive(1e300, true);  // far past: nothing is older
    EXPECT_EQ(db.speakerCount(), 1u);

    // Predicate: called for every speaker, permanent ones too; they stay unless asked.
    db.initializeKnownSpeakers({known("long", 4, true, 9.0f), known("short", 5, false, 0.5f), known("mid", 6, false, 9.0f)},
                               SpeakerInitializationMode::skip, false);
    std::vector<std::string> asked;
    // With no second argument, permanent speakers are kept. Both long and mid last 9 s and match,
    // but long is permanent; fresh has exactly 1.0 s, which is not above 1.
    db.removeSpeakers([&](const Speaker& s) {
        asked.push_back(s.id);
        return s.duration > 1.0f;
    });
    // Three seeded speakers plus fresh. The predicate sees long as well, although its answer
    // cannot remove it.
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"fresh", "long", "short"}));
    EXPECT_TRUE(log->has("Removing speaker mid based on predicate"));
    db.removeSpeakers([](const Speaker& s) { return s.duration > 1.0f; }, false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"fresh", "short"}));

    // A predicate that throws part way leaves the register whole.
    EXPECT_THROW(db.removeSpeakers(
                     [](const Speaker& s) -> bool {
                         if (s.id == "short") throw std::runtime_error("boom");
                         return true;
                     },
                     false),
                 std::runtime_error);
    // The predicate approves fresh and throws on short, yet both remain. Answers therefore have to
    // be collected for everyone before anything is erased.
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(db.findSpeakers([](const Speaker& s) { return s.duration < 1.0f; }), std::vector<std::string>{"short"});
}

TEST_F(SpeakerManagerTest, Permanence) {
    db.upsertSpeaker("1", std::nullopt, basis(0), 1.0f, {}, 1, at(0), at(5), false);
    db.upsertSpeaker("2", std::nullopt, basis(1), 1.0f, {}, 1, at(0), at(5), false);
    db.makeSpeakerPermanent("2");
    db.makeSpeakerPermanent("1");
    EXPECT_TRUE(log->has("Marking speaker 2 as permanent."));
    // Marked in the order 2, 1 but listed by id.
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));
    // Changing the flag is not activity: the update date stays, so removal by inactivity is not
    // postponed by it.
    EXPECT_EQ(db.getSpeaker("1")->updatedAt, at(5));
    db.revokePermanence("1");
    EXPECT_TRUE(log->has("Revoking permanence from speaker 1."));
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"2"}));
    db.makeSpeakerPermanent("9");
    db.revokePermanence("9");
    EXPECT_TRUE(log->has("Failed to mark speaker 9 as permanent (speaker not found)."));
    EXPECT_TRUE(log->has("Failed to revoke permanence from speaker 9 (speaker not found)."));
    db.resetPermanentFlags();
    EXPECT_TRUE(db.permanentSpeakerIds().empty());
}

TEST_F(SpeakerManagerTest, ReassignSegment) {
    const auto moving = RawEmbedding(Uuid::random(), basis(3), at(1));
    Speaker from = known("from", 0);
    // The source now has two entries, its own and the moving one, so one must remain after the
    // move.
    from.rawEmbeddings.push_back(moving);
    db.initializeKnownSpeakers({from, known("to", 1)}, SpeakerInitializationMode::skip, false);
    const auto fromBefore = *db.getSpeaker("from");
    const auto toBefore = *db.getSpeaker("to");

    EXPECT_TRUE(db.reassignSegment(moving.segmentId, "from", "to"));
    EXPECT_TRUE(log->has("Reassigned segment " + moving.segmentId.toString() + " from from to to"));
    const auto fromAfter = *db.getSpeaker("from");
    const auto toAfter = *db.getSpeaker("to");
    EXPECT_EQ(fromAfter.rawEmbeddings.size(), 1u);
    ASSERT_EQ(toAfter.rawEmbeddings.size(), 2u);
    EXPECT_EQ(toAfter.rawEmbeddings.back(), moving);
    // A move touches the two histories alone. Main prints, update count and update date keep their
    // values, so the prints no longer equal the mean of their histories until something
    // recalculates them.
    EXPECT_EQ(fromAfter.currentEmbedding, fromBefore.currentEmbedding);
    EXPECT_EQ(toAfter.currentEmbedding, toBefore.currentEmbedding);
    EXPECT_EQ(toAfter.updateCount, toBefore.updateCount);
    EXPECT_EQ(toAfter.updatedAt, toBefore.updatedAt);

    // The first move took the segment out of "from", so repeating it finds nothing there and
    // returns false.
    EXPECT_FALSE(db.reassignSegment(moving.segmentId, "from", "to"));
    EXPECT_TRUE(log->has("Segment " + moving.segmentId.toString() + " not found in speaker from"));
    EXPECT_FALSE(db.reassignSegment(moving.segmentId, "to", "ghost"));
    EXPECT_TRUE(log->has("One or both speakers not found: from=to, to=ghost"));

    // Into itself: reported as moved, the history left exactly as it was.
    const auto history = db.getSpeaker("to")->rawEmbeddings;
    // The first of two entries is chosen on purpose: removing it and appending it again would put
    // it last, and the comparison below would notice the changed order.
    EXPECT_TRUE(db.reassignSegment(history.front().segmentId, "to", "to"));
    EXPECT_EQ(db.getSpeaker("to")->rawEmbeddings, history);
}

TEST_F(SpeakerManagerTest, QueriesAndStats) {
    EXPECT_EQ(db.getGlobalSpeakerStats(), SpeakerManager::GlobalSpeakerStats{});
    // An empty register returns all-default stats and skips the summary line.
    EXPECT_TRUE(log->lines().empty());

    for (const char* id : {"2", "10", "1"}) db.upsertSpeaker(id, std::nullopt, basis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    // Ids are ordered as text, so "10" comes before "2".
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());
    EXPECT_EQ(db.getSpeakerList().size(), 3u);
    EXPECT_EQ(db.getAllSpeakers().size(), 3u);
    EXPECT_FALSE(db.getSpeaker("3").has_value());

    db.reset(false);
    db.initializeKnownSpeakers({known("a", 0, false, 1.25f, 30), known("b", 1, false, 2.0f, 10)},
                               SpeakerInitializationMode::skip, false);
    // No history and no updates: this speaker lowers the average but is not counted among those
    // with history.
    db.upsertSpeaker("c", std::nullopt, basis(2), 0.0f, {}, 0, std::nullopt, std::nullopt, false);
    log->clear();
    auto stats = db.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 3);
    EXPECT_EQ(stats.totalDuration, 3.25f);
    // The figures fit the mean update count divided by ten: (30 + 10 + 0) / 3 / 10 = 1.33. The
    // returned value is capped at 1, while the log line shows the uncapped 1.33.
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 2);
    // 3.25 lies exactly halfway between two one-decimal values and is printed as 3.2, the even
    // neighbour.
    EXPECT_TRUE(log->has("Global stats - Speakers: 3, Duration: 3.2s, Avg confidence: 1.33, With history: 2"));

    db.reset(false);
    db.initializeKnownSpeakers({known("a", 0, false, 1.0f, 3), known("b", 1, false, 1.0f, 1)},
                               SpeakerInitializationMode::skip, false);
    log->clear();
    stats = db.getGlobalSpeakerStats();
    // (3 + 1) / 2 / 10 = 0.2, below the cap, so the returned value and the logged one agree here.
    EXPECT_FLOAT_EQ(stats.averageConfidence, 0.2f);
    EXPECT_TRUE(log->has("Global stats - Speakers: 2, Duration: 2.0s, Avg confidence: 0.20, With history: 2"));
}

TEST_F(SpeakerManagerTest, CopiesAreIndependentRegisters) {
    ASSERT_TRUE(db.assignSpeaker(basis(0), 2.0f));
    SpeakerManager copy = db;
    ASSERT_TRUE(copy.assignSpeaker(basis(1), 2.0f));
    copy.removeSpeaker("1", false);
    EXPECT_EQ(db.speakerIds(), std::vector<std::string>{"1"});
    EXPECT_EQ(copy.speakerIds(), std::vector<std::string>{"2"});
    // Each copy carries its own counter.
    EXPECT_EQ(db.assignSpeaker(basis(2), 2.0f)->id, "2");
}

}  // namespace SpeakerManagerTests

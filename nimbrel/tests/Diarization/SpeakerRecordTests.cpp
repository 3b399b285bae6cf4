/*
 * Checks the Speaker record by itself: construction, the running mean over its history, merging,
 * identity, the snapshot type and JSON. Most tests use short two-component prints, so the expected
 * means can be worked out by hand. The main print is derived from the history entries, which is
 * why adding, removing and merging are each followed by a look at both. The history is held to
 * fifty entries, and the tests show which ones are dropped on adding, merging and decoding.
 * Several of them assign fields directly to reach states that the constructors would normalise
 * away.
 */
#include "nimbrel/Diarizer/Clustering/Speaker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace SpeakerRecordTests {

using nimbrel::RawEmbedding;
using nimbrel::SendableSpeaker;
using nimbrel::Speaker;
using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;
using Vec = std::vector<float>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// 2001-01-01T00:00:00Z, the origin of stored dates.
const Clock::time_point kReference = Clock::time_point(std::chrono::seconds(978307200));

// Accepts fractions of a second, which are cut to the clock's tick. The halves used in these tests
// are exact, so dates can be compared for equality.
Clock::time_point at(double secondsAfterReference) {
    return kReference + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secondsAfterReference));
}

Vec unit(std::size_t dimension, std::size_t axis) {
    Vec v(dimension, 0.0f);
    v[axis] = 1.0f;
    return v;
}

void expectVec(const Vec& actual, const Vec& expected, float tolerance = 1e-6f) {
    // ASSERT leaves this helper at once, which keeps the loop from reading past the shorter
    // vector. The calling test carries on after the failure.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

TEST(SpeakerRecord, InitialiserFillsDefaultsAndNormalises) {
    const Speaker anonymous(std::nullopt, std::nullopt, Vec{3.0f, 4.0f});
    // A record without an id gets a random UUID as text, and the name falls back to that id.
    EXPECT_TRUE(Uuid::parse(anonymous.id).has_value()) << anonymous.id;
    EXPECT_EQ(anonymous.name, anonymous.id);
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    // (3, 4) has length 5, so it is stored as (0.6, 0.8).
    expectVec(anonymous.currentEmbedding, {0.6f, 0.8f});
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    EXPECT_FALSE(anonymous.isPermanent);
    EXPECT_NE(Speaker(std::nullopt, std::nullopt, Vec{1.0f}).id, anonymous.id);

    const Speaker zero("z", "Zed", Vec{0.0f, 0.0f}, 2.5f, at(1), at(2), true);
    // A zero vector has no length to divide by and is kept as given instead of turning into NaN.
    EXPECT_EQ(zero.currentEmbedding, (Vec{0.0f, 0.0f}));
    EXPECT_EQ(zero.name, "Zed");
    EXPECT_EQ(zero.duration, 2.5f);
    EXPECT_EQ(zero.createdAt, at(1));
    EXPECT_EQ(zero.updatedAt, at(2));
    EXPECT_TRUE(zero.isPermanent);

    const RawEmbedding entry(Uuid::random(), Vec{0.0f, 5.0f}, at(3));
    expectVec(entry.embedding, {0.0f, 1.0f});
    EXPECT_EQ(entry.timestamp, at(3));
}

TEST(SpeakerRecord, AddRawEmbeddingRecomputesMeanAndKeepsFiftyNewest) {
    Speaker s("1", std::nullopt, unit(2, 0));
    s.addRawEmbedding(RawEmbedding(Uuid::random(), unit(2, 0), at(0)));
    s.addRawEmbedding(RawEmbedding(Uuid::random(), unit(2, 1), at(1)));
    // The mean (0.5, 0.5) is scaled to length 1, which gives the root of 0.5 twice.
    expectVec(s.currentEmbedding, {std::sqrt(0.5f), std::sqrt(0.5f)});

    // Entries without a direction (sum of squares at most 0.01) are ignored.
    const auto before = s.rawEmbeddings.size();
    RawEmbedding weak;
    // Set on a default-made entry because the constructor would scale this vector up to length 1
    // and so hide its weakness.
    weak.embedding = {0.06f, 0.08f};  // exactly 0.01 in single precision
    s.addRawEmbedding(weak);
    weak.embedding = {nan, 1.0f};
    s.addRawEmbedding(weak);
    weak.embedding = {};
    s.addRawEmbedding(weak);
    EXPECT_EQ(s.rawEmbeddings.size(), before);

    Speaker full("2", std::nullopt, unit(2, 0));
    std::vector<Uuid> ids;
    for (int i = 0; i < 50; ++i) {
        ids.push_back(Uuid::random());
        full.addRawEmbedding(RawEmbedding(ids.back(), unit(2, 0), at(i)));
    }
    ASSERT_EQ(full.rawEmbeddings.size(), 50u);
    const auto newest = Uuid::random();
    full.addRawEmbedding(RawEmbedding(newest, unit(2, 1), at(100)));
    ASSERT_EQ(full.rawEmbeddings.size(), 50u);
    // The 51st entry pushes out the oldest, ids[0], so ids[1] moves to the front.
    EXPECT_EQ(full.rawEmbeddings.front().segmentId, ids[1]);
    EXPECT_EQ(full.rawEmbeddings.back().segmentId, newest);
    // Mean of 49 x axis and 1 y axis, normalised.
    expectVec(full.currentEmbedding, Vec{49.0f / std::sqrt(49.0f * 49.0f + 1.0f), 1.0f / std::sqrt(49.0f * 49.0f + 1.0f)});
}

TEST(SpeakerRecord, RecalculateSkipsEntriesOfAnotherLength) {
    Speaker s("1", std::nullopt, Vec{1.0f, 0.0f});
    RawEmbedding a(Uuid::random(), Vec{1.0f, 0.0f}, at(0));
    RawEmbedding b(Uuid::random(), Vec{0.0f, 0.0f, 1.0f}, at(1));
    RawEmbedding c(Uuid::random(), Vec{0.0f, 1.0f}, at(2));
    // Assigned directly, so no mean is computed until the explicit call. Entry b has three
    // components and is left out both of the sum and of the result; a and c give the diagonal.
    s.rawEmbeddings = {a, b, c};
    s.recalculateMainEmbedding();
    expectVec(s.currentEmbedding, {std::sqrt(0.5f), std::sqrt(0.5f)});

    // An empty history leaves everything alone.
    Speaker empty("2", std::nullopt, Vec{1.0f, 0.0f}, 0.0f, at(0), at(0));
    empty.recalculateMainEmbedding();
    // The update date stands in for the whole record: with no entries the call returns before
    // touching anything.
    EXPECT_EQ(empty.updatedAt, at(0));
}

TEST(SpeakerRecord, UpdateMainEmbeddingBlendsTheNewPrintIntoTheHistoryMean) {
    const Vec a = unit(4, 0), b = unit(4, 2);
    Speaker s("1", std::nullopt, a, 1.0f, at(0), at(0));
    s.addRawEmbedding(RawEmbedding(Uuid::random(), a, at(0)));
    const auto segment = Uuid::random();
    // The new entry joins the history first, and the mean of that history is then blended with it
    // again, 0.9 to 0.1. The new print thus counts twice.
    s.updateMainEmbedding(2.0f, Vec{0.0f, 0.0f, 3.0f, 0.0f}, segment, 0.9f);

    ASSERT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.rawEmbeddings[1].segmentId, segment);
    expectVec(s.rawEmbeddings[1].embedding, b);
    // 0.9 * (a + b) / sqrt 2 + 0.1 * b, normalised.
    const float r = std::sqrt(0.5f);
    // x is about 0.636 and y about 0.736, with length 0.973, so the result is near (0.654, 0.757):
    // tilted from the diagonal towards the new print.
    const float x = 0.9f * r, y = 0.9f * r + 0.1f;
    const float n = std::sqrt(x * x + y * y);
    expectVec(s.currentEmbedding, {x / n, 0.0f, y / n, 0.0f});
    EXPECT_EQ(s.duration, 3.0f);
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_GT(s.updatedAt, at(0));

    // A print without direction changes nothing at all.
    const Speaker before = s;
    // The fields are compared one by one because equality of speakers looks at the id alone and
    // would pass whatever had changed.
    for (const Vec& weak : {Vec{0, 0, 0, 0}, Vec{0.06f, 0.08f, 0, 0}, Vec{nan, 0, 0, 0}, Vec{}}) {
        s.updateMainEmbedding(5.0f, weak, Uuid::random(), 0.9f);
        EXPECT_EQ(s.duration, before.duration);
        EXPECT_EQ(s.updateCount, before.updateCount);
        EXPECT_EQ(s.updatedAt, before.updatedAt);
        EXPECT_EQ(s.rawEmbeddings, before.rawEmbeddings);
        EXPECT_EQ(s.currentEmbedding, before.currentEmbedding);
    }

    // The count saturates instead of wrapping.
    s.updateCount = std::numeric_limits<std::int64_t>::max();
    // Adding one to the largest signed value would be undefined behaviour, so the count has to
    // stay where it is.
    s.updateMainEmbedding(1.0f, b, Uuid::random(), 0.9f);
    EXPECT_EQ(s.updateCount, std::numeric_limits<std::int64_t>::max());
}

TEST(SpeakerRecord, RemoveRawEmbedding) {
    Speaker s("1", std::nullopt, unit(2, 0), 0.0f, at(0), at(0));
    const RawEmbedding x(Uuid::random(), unit(2, 0), at(0));
    const RawEmbedding y(Uuid::random(), unit(2, 1), at(1));
    s.rawEmbeddings = {x, y};
    s.updatedAt = at(0);

    EXPECT_FALSE(s.removeRawEmbedding(Uuid::random()).has_value());
    // An unknown segment id leaves the date alone as well as the history.
    EXPECT_EQ(s.updatedAt, at(0));
    EXPECT_EQ(s.rawEmbeddings.size(), 2u);

    const auto removed = s.removeRawEmbedding(x.segmentId);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, x);
    // Just y is left, so the mean is y itself.
    expectVec(s.currentEmbedding, unit(2, 1));

    // Removing the last entry keeps the main embedding it had.
    EXPECT_TRUE(s.removeRawEmbedding(y.segmentId).has_value());
    EXPECT_TRUE(s.rawEmbeddings.empty());
    expectVec(s.currentEmbedding, unit(2, 1));
}

// Makes entries one second apart, oldest first, all with the same print. The axis shows which
// speaker an entry came from once two histories are mixed.
std::vector<RawEmbedding> history(std::size_t count, double firstTime, std::size_t axis) {
    std::vector<RawEmbedding> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(Uuid::random(), unit(2, axis), at(firstTime + static_cast<double>(i)));
    return out;
}

TEST(SpeakerRecord, MergeWithKeepsTheFiftyNewestOrConcatenates) {
    // 30 + 30, interleaved in time: the 50 newest, newest first.
    Speaker r("r", "Receiver", unit(2, 0), 1.0f, at(0), at(0), true);
    r.rawEmbeddings = history(30, 0.0, 0);    // times 0..29
    r.updateCount = 4;
    Speaker o("o", "Other", unit(2, 1), 2.0f);
    o.rawEmbeddings = history(30, 15.5, 1);   // times 15.5..44.5
    o.updateCount = 3;
    r.mergeWith(o, std::nullopt);
    ASSERT_EQ(r.rawEmbeddings.size(), 50u);
    for (std::size_t i = 1; i < r.rawEmbeddings.size(); ++i)
        EXPECT_GE(r.rawEmbeddings[i - 1].timestamp, r.rawEmbeddings[i].timestamp);
    EXPECT_EQ(r.rawEmbeddings.front().timestamp, at(44.5));
    EXPECT_EQ(r.rawEmbeddings.back().timestamp, at(10));  // 60 entries, the 10 oldest (0..9) dropped
    EXPECT_EQ(r.name, "Receiver");
    EXPECT_EQ(r.id, "r");
    EXPECT_EQ(r.createdAt, at(0));
    EXPECT_TRUE(r.isPermanent);
    // 1 + 2 = 3 s and 4 + 3 = 7 updates; the other totals add up while id, creation date and flag
    // stay with the receiver.
    EXPECT_EQ(r.duration, 3.0f);
    EXPECT_EQ(r.updateCount, 7);
    // The other record is read, not emptied.
    EXPECT_EQ(o.rawEmbeddings.size(), 30u);

    // 20 + 30: all kept, receiver's first, whatever the times.
    Speaker r2("r2", "Receiver", unit(2, 0));
    r2.rawEmbeddings = history(20, 100.0, 0);
    Speaker o2("o2", "Other", unit(2, 1));
    o2.rawEmbeddings = history(30, 0.0, 1);
    // Captured before the merge, which changes r2. The total is exactly 50, within the limit, so
    // no sorting by time takes place even though the receiver's entries are newer.
    const auto expected = [&] {
        auto all = r2.rawEmbeddings;
        all.insert(all.end(), o2.rawEmbeddings.begin(), o2.rawEmbeddings.end());
        return all;
    }();
    r2.mergeWith(o2, std::string("Renamed"));
    EXPECT_EQ(r2.rawEmbeddings, expected);
    EXPECT_EQ(r2.name, "Renamed");
    // Mean of 20 x and 30 y.
    expectVec(r2.currentEmbedding, {20.0f / std::sqrt(1300.0f), 30.0f / std::sqrt(1300.0f)});

    // Equal timestamps keep their concatenation order.
    Speaker r3("r3", std::nullopt, unit(2, 0));
    r3.rawEmbeddings = history(26, 0.0, 0);
    Speaker o3("o3", std::nullopt, unit(2, 0));
    o3.rawEmbeddings = history(26, 0.0, 0);
    // 26 + 26 = 52 exceeds the limit and forces the sort by time. Time 25 is the newest in both
    // histories, so these two entries tie for first place and the receiver's must come out ahead.
    const auto firstOfR3AtTime25 = r3.rawEmbeddings[25].segmentId;
    const auto firstOfO3AtTime25 = o3.rawEmbeddings[25].segmentId;
    r3.mergeWith(o3, std::nullopt);
    ASSERT_EQ(r3.rawEmbeddings.size(), 50u);
    EXPECT_EQ(r3.rawEmbeddings[0].segmentId, firstOfR3AtTime25);
    EXPECT_EQ(r3.rawEmbeddings[1].segmentId, firstOfO3AtTime25);
}

TEST(SpeakerRecord, EqualityAndHashFollowTheIdAlone) {
    const Speaker a("same", "A", unit(2, 0));
    const Speaker b("same", "B", unit(2, 1), 9.0f);
    const Speaker c("other", "A", unit(2, 0));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Equal objects must have equal hashes, or unordered containers would fail to find them.
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
}

TEST(SpeakerRecord, SendableSpeakerIdsAndLabels) {
    struct Case {
        const char* id;
        std::int64_t expected;
    };
    // An optional single sign followed by digits, within the 64-bit range and including both of
    // its ends, is read as a number. Leading zeros do not matter.
    const Case numeric[] = {{"7", 7}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"-0", 0},
                            {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                            {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
    for (const auto& c : numeric) EXPECT_EQ(Speaker(c.id, std::nullopt, Vec{1}).toSendable().id, c.expected) << c.id;

    // Anything else hashes: never negative, the same for the same text.
    for (const char* id : {"abc", "", "+", "-", "+-3", "7 ", " 7", "9223372036854775808", "1e3", "Speaker 1"}) {
        // One past the largest value, spaces around a digit and a doubled sign all count as text
        // and take the hashing path.
        const auto sendable = Speaker(id, std::nullopt, Vec{1}).toSendable();
        EXPECT_GE(sendable.id, 0) << id;
        EXPECT_EQ(sendable.id, Speaker(id, "other", Vec{2}).toSendable().id) << id;
    }
    EXPECT_NE(Speaker("abc", std::nullopt, Vec{1}).toSendable().id, Speaker("abd", std::nullopt, Vec{1}).toSendable().id);

    const Speaker s("12", "", Vec{3.0f, 4.0f}, 2.0f, at(1), at(2));
    const SendableSpeaker snapshot(s);
    EXPECT_EQ(snapshot.id, 12);
    // An empty name makes the label fall back to the numeric id.
    EXPECT_EQ(snapshot.label(), "Speaker #12");
    expectVec(snapshot.mainEmbedding, {0.6f, 0.8f});
    EXPECT_EQ(snapshot.duration, 2.0f);
    EXPECT_EQ(snapshot.createdAt, at(1));
    EXPECT_EQ(snapshot.updatedAt, at(2));
    EXPECT_EQ(SendableSpeaker(5, "Ana", 1.0f, {}, at(0), at(0)).label(), "Ana");

    // Snapshots are equal on id and name; the hash follows the id.
    EXPECT_EQ(SendableSpeaker(1, "A", 1.0f, {1}, at(0), at(0)), SendableSpeaker(1, "A", 2.0f, {}, at(5), at(5)));
    EXPECT_NE(SendableSpeaker(1, "A", 1.0f, {}, at(0), at(0)), SendableSpeaker(1, "B", 1.0f, {}, at(0), at(0)));
}

TEST(SpeakerRecord, JsonRoundTripWritesKeysInOrderAndDatesFrom2001) {
    Speaker s("3", "Ana", Vec{3.0f, 4.0f}, 1.25f, at(10.5), at(20.0), true);
    const auto segment = Uuid::random();
    s.rawEmbeddings.emplace_back(segment, Vec{0.0f, 2.0f}, at(15.0));
    s.updateCount = 6;
    // Set outright so that the text checked below does not depend on rounding in the constructor's
    // division.
    s.currentEmbedding = {0.6f, 0.8f};

    // ordered_json keeps keys in the order they were written; plain json sorts them, which would
    // hide the encoder's own order.
    nlohmann::ordered_json ordered = s;
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    EXPECT_EQ(ordered["createdAt"].get<double>(), 10.5);
    // A float 0.6 widened to double would print as 0.6000000238418579, so the short text shows
    // that the encoder stores the shortest matching decimal.
    EXPECT_EQ(ordered["currentEmbedding"].dump(), "[0.6,0.8]");
    EXPECT_EQ(ordered["rawEmbeddings"][0]["segmentId"], segment.toString());
    EXPECT_EQ(ordered["rawEmbeddings"][0]["timestamp"].get<double>(), 15.0);

    const nlohmann::json plain = s;
    // Goes through text, not just the JSON object, so printing and parsing of the numbers are
    // covered too.
    const auto back = nlohmann::json::parse(plain.dump()).get<Speaker>();
    EXPECT_EQ(back.id, s.id);
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.currentEmbedding, s.currentEmbedding);
    EXPECT_EQ(back.duration, s.duration);
    EXPECT_EQ(back.createdAt, s.createdAt);
    EXPECT_EQ(back.updatedAt, s.updatedAt);
    EXPECT_EQ(back.updateCount, 6);
    EXPECT_EQ(back.rawEmbeddings, s.rawEmbeddings);
    EXPECT_TRUE(back.isPermanent);

    // Decoding stores values as they stand and ignores unknown keys.
    auto raw = plain;
    // Length 5 survives decoding, unlike in the constructor, so a stored print is not altered by
    // loading it.
    raw["currentEmbedding"] = {3.0, 4.0};
    raw["extra"] = "ignored";
    EXPECT_EQ(raw.get<Speaker>().currentEmbedding, (Vec{3.0f, 4.0f}));
}

TEST(SpeakerRecord, JsonDecodingRefusesMalformedInput) {
    const nlohmann::json good = Speaker("1", "A", Vec{1.0f, 0.0f});
    // Stops the test if the untouched record fails to decode; otherwise every case below would
    // throw without proving anything.
    ASSERT_NO_THROW(good.get<Speaker>());

    struct Case {
        const char* label;
        std::function<void(nlohmann::json&)> spoil;
    };
    const std::vector<Case> cases = {
        {"missing isPermanent", [](auto& j) { j.erase("isPermanent"); }},
        {"missing id", [](auto& j) { j.erase("id"); }},
        {"id not text", [](auto& j) { j["id"] = 7; }},
        {"isPermanent not Boolean", [](auto& j) { j["isPermanent"] = 1; }},
        {"embedding not array", [](auto& j) { j["currentEmbedding"] = "1,0"; }},
        {"embedding holds text", [](auto& j) { j["currentEmbedding"] = {1.0, "x"}; }},
        {"embedding beyond float", [](auto& j) { j["currentEmbedding"] = {1e39, 0.0}; }},
        {"duration beyond float", [](auto& j) { j["duration"] = -1e300; }},
        {"updateCount fractional", [](auto& j) { j["updateCount"] = 1.5; }},
        {"updateCount beyond 64 bits", [](auto& j) { j["updateCount"] = 18446744073709551615ull; }},
        {"date as text", [](auto& j) { j["createdAt"] = "2024-01-01"; }},
        {"date out of range", [](auto& j) { j["updatedAt"] = 1e300; }},
        {"history not array", [](auto& j) { j["rawEmbeddings"] = nlohmann::json::object(); }},
        {"history entry bad UUID",
         [](auto& j) { j["rawEmbeddings"] = {{{"segmentId", "nope"}, {"embedding", {1.0}}, {"timestamp", 0.0}}}; }},
        {"history entry missing timestamp",
         [](auto& j) {
             // The id is a valid UUID here, so the absent timestamp is the one thing left to
             // object to.
             j["rawEmbeddings"] = {{{"segmentId", Uuid::random().toString()}, {"embedding", {1.0}}}};
         }},
        {"not an object", [](auto& j) { j = nlohmann::json::array(); }},
    };
    for (const auto& c : cases) {
        // A new copy per case, so that defects do not pile up and each throw belongs to its label.
        auto j = good;
        c.spoil(j);
        // Bad UUIDs and values out of range have to surface as the JSON library's exception type
        // as well, so callers need to catch just one family.
        EXPECT_THROW(j.get<Speaker>(), nlohmann::json::exception) << c.label;
    }

    // A non-finite value cannot be written: encoding refuses it rather than writing null.
    Speaker bad("1", "A", Vec{1.0f});
    // Assigned after construction, so the value reaches the encoder exactly as NaN.
    bad.currentEmbedding = {nan};
    // The conversion itself must throw, before any text is produced.
    EXPECT_THROW({ const nlohmann::json encoded = bad; (void)encoded; }, nlohmann::json::exception);
}

TEST(SpeakerRecord, JsonDecodingKeepsTheFiftyLastHistoryEntries) {
    Speaker s("1", "A", Vec{1.0f, 0.0f});
    // Direct assignment gets past the limit that adding entries enforces. Decoding then drops the
    // first 53 - 50 = 3, so index 3 becomes the front; the choice goes by position in the list.
    s.rawEmbeddings = history(53, 0.0, 0);
    const nlohmann::json j = s;
    const auto back = j.get<Speaker>();
    ASSERT_EQ(back.rawEmbeddings.size(), 50u);
    EXPECT_EQ(back.rawEmbeddings.front().segmentId, s.rawEmbeddings[3].segmentId);
    EXPECT_EQ(back.rawEmbeddings.back().segmentId, s.rawEmbeddings[52].segmentId);
}

}  // namespace SpeakerRecordTests

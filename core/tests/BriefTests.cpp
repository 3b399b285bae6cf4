/*
 * Checks how a meeting brief is read from JSON and written back, and how the meeting records
 * beside it are read and compared. Reading is lenient inside the object: a field of the wrong type
 * keeps its empty value and the others are still read. It is strict about the root, which must be
 * an object. The caller passes the time used when generatedAt is missing or unreadable, and the
 * tests pass a fixed one so that results can be compared exactly.
 */
#include "core/PostCall/Brief.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace briefTests {

using orvanta::Attendee;
using orvanta::decodeMeetingBrief;
using orvanta::MeetingBrief;
using orvanta::UpcomingMeeting;
using json = nlohmann::json;
using namespace std::chrono;

namespace {

const system_clock::time_point kNow = sys_days{year{2025} / March / 10} + hours{9};

// Passes kNow as the time to fall back on, so a brief that shows kNow had no readable date of its
// own.
MeetingBrief decode(std::string_view text) { return decodeMeetingBrief(json::parse(text), kNow); }

}  // namespace

// One element of the wrong type voids the whole list: ["Qui ?", 3] gives nothing, not "Qui ?"
// alone. Empty strings are treated differently by shape: dropped from an array of strings, kept
// when they are the value of an object.
TEST(MeetingBriefDecoding, ListsComeAsArraysSentenceStringsOrOneMemberObjects) {
    struct Case {
        const char* json;
        std::vector<std::string> questions;
    };
    const Case cases[] = {
        // one string: sentences split where a capital follows, then at ";" and line feeds
        {R"({"questions": "Budget validé. Le DPO doit valider."})", {"Budget validé.", "Le DPO doit valider."}},
        {R"({"questions": "Budget validé. le DPO doit valider."})", {"Budget validé. le DPO doit valider."}},
        {R"({"questions": "Qui signe ? « Quand » ?"})", {"Qui signe ?", "« Quand » ?"}},
        {R"({"questions": "Qui décide ?; Quel budget ?\nQuel délai ?"})", {"Qui décide ?", "Quel budget ?", "Quel délai ?"}},
        {R"({"questions": "alpha ; ; bravo"})", {"alpha", "bravo"}},
        {R"({"questions": "\u00a0alpha\t"})", {"alpha"}},
        // an array of strings: only empty strings go, nothing is trimmed
        {R"({"questions": ["", "Qui décide ?", "  "]})", {"Qui décide ?", "  "}},
        // an array of objects of strings: one value each, empty objects give nothing
        {R"({"questions": [{"q": "Qui décide ?"}, {}, {"q": ""}]})", {"Qui décide ?", ""}},
        // anything else reads as no list
        {R"({"questions": 3})", {}},
        {R"({"questions": null})", {}},
        {R"({})", {}},
        {R"({"questions": ["Qui ?", 3]})", {}},
        {R"({"questions": [{"q": 3}]})", {}},
        {R"({"questions": {"q": "Qui ?"}})", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.json).questions, c.questions) << c.json;
}

// Key names must match in case and in underscores: follow_ups is read while followUps and
// Questions are ignored. The number given as headline costs that field alone.
TEST(MeetingBriefDecoding, KeysAreExactAndBadFieldsKeepTheirEmptyValue) {
    const MeetingBrief brief =
        decode(R"({"headline": 4, "followUps": ["ignoré"], "Questions": ["ignoré"], "watch_out": "Prix",
                   "status": "Budget validé. Le DPO doit valider.", "follow_ups": [{"x": "Relancer"}],
                   "basedOn": ["Appel 1"], "generatedAt": "pas une date"})");
    EXPECT_EQ(brief.headline, "");
    EXPECT_TRUE(brief.questions.empty());
    EXPECT_EQ(brief.followUps, std::vector<std::string>{"Relancer"});
    EXPECT_EQ(brief.status, (std::vector<std::string>{"Budget validé.", "Le DPO doit valider."}));
    EXPECT_EQ(brief.watchOut, "Prix");
    EXPECT_EQ(brief.basedOn, std::vector<std::string>{"Appel 1"});
    // "pas une date" cannot be read, so the time passed by decode() stands.
    EXPECT_EQ(brief.generatedAt, kNow);

    EXPECT_EQ(decode(R"({"generatedAt": "2025-01-02T03:04:05Z"})").generatedAt,
              sys_days{year{2025} / January / 2} + hours{3} + minutes{4} + seconds{5});
}

// These texts are all valid JSON, so the exception comes from decodeMeetingBrief() and not from
// the parser.
TEST(MeetingBriefDecoding, OnlyAnObjectDecodes) {
    for (const char* text : {R"(["a"])", R"("a")", "3", "null"})
        EXPECT_THROW(decodeMeetingBrief(json::parse(text), kNow), std::invalid_argument) << text;
}

TEST(MeetingBriefEncoding, WritesEveryKeyInItsOrderAndReadsBack) {
    // The members are in another order than the keys written: followUps comes before questions
    // here, but follow_ups after questions in the JSON.
    MeetingBrief brief{"Enjeu", {"Statut"}, {"Relance"}, {"Question ?"}, "", {}, kNow};
    // ordered_json keeps keys in the order they were added, whereas plain json would sort them and
    // hide a change of order.
    nlohmann::ordered_json encoded = brief;
    EXPECT_EQ(encoded.dump(),
              R"({"headline":"Enjeu","status":["Statut"],"questions":["Question ?"],"follow_ups":["Relance"],)"
              R"("watch_out":"","basedOn":[],"generatedAt":"2025-03-10T09:00:00Z"})");
    // The fallback is the epoch this time, so equality proves that generatedAt was read from the
    // text. kNow is a whole second, as the written form has no fractions.
    EXPECT_EQ(decodeMeetingBrief(json::parse(encoded.dump()), system_clock::time_point{}), brief);
}

// Unlike a brief, an attendee is read strictly: a missing email or one that is not a string
// throws.
TEST(MeetingRecords, AttendeesNeedBothKeysAndMeetingsCompareInOrder) {
    EXPECT_EQ(json::parse(R"({"name": "Léa", "email": "lea@nordel.fr"})").get<Attendee>(),
              (Attendee{"Léa", "lea@nordel.fr"}));
    EXPECT_THROW(json::parse(R"({"name": "Léa"})").get<Attendee>(), json::exception);
    EXPECT_THROW(json::parse(R"({"name": "Léa", "email": 3})").get<Attendee>(), json::exception);
    EXPECT_EQ(nlohmann::ordered_json(Attendee{"Léa", "lea@nordel.fr"}).dump(), R"({"name":"Léa","email":"lea@nordel.fr"})");

    const Attendee a{"A", "a@x.fr"};
    const Attendee b{"B", "b@x.fr"};
    const UpcomingMeeting first{"id", "Point", kNow, {a, b}, ""};
    UpcomingMeeting swapped = first;
    // Same two attendees, other order: the meetings must differ, since the lists are compared
    // place by place.
    swapped.attendees = {b, a};
    EXPECT_NE(first, swapped);
    EXPECT_EQ(first, (UpcomingMeeting{"id", "Point", kNow, {a, b}, ""}));
}

}  // namespace briefTests

/*
 * Checks how a recorded call is stored as JSON and read back, and the few operations a record
 * offers: its title, its due dates and ticking off an action. The stored text is compared byte for
 * byte. Reading is strict about the fields a call cannot do without and lenient about the optional
 * ones, so a damaged extra does not lose the call. The last part feeds the same texts to the call
 * file reader and to the general JSON library and requires the same verdict and the same record
 * from both. Records come from shared builders, and most tests change one thing in a fresh copy.
 */
#include "core/PostCall/CallRecord.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/PostCall/CallRecordJson.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace callRecordTests {

using namespace std::chrono;
using namespace std::string_literals;
using nlohmann::json;
using orvanta::ActionItem;
using orvanta::CallLine;
using orvanta::CallRecord;
using orvanta::CallSummary;
using orvanta::callStartOf;
using orvanta::decodeCallRecord;
using orvanta::encodeCallRecord;
using orvanta::FollowUpEmail;
using orvanta::ObjectionNote;
using orvanta::Speaker;
using orvanta::platform::Calendar;
using orvanta::platform::Uuid;

namespace {

// Gives a UTC instant, independent of TZ, so the stored dates can be compared without conversion.
system_clock::time_point at(year_month_day ymd, int hour, int minute = 0, int second = 0) {
    return sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
}

// The text is a well-formed UUID, so the optional can be dereferenced at once.
const Uuid kId = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// Has no lines, a zero duration and no optional field set; tests use it as the expected value when
// an operation must leave a record alone.
CallRecord minimalRecord() {
    CallRecord r;
    r.id = kId;
    r.startedAt = at(year{2025} / March / 4, 8, 5);
    return r;
}

// Sets every optional field of the record, with texts that need escaping (a slash, quotes, a line
// feed) and numbers with and without fractions.
CallRecord fullRecord() {
    CallRecord r = minimalRecord();
    r.duration = 130.5;
    r.lines = {{Speaker::me, "Bonjour / ça va ?", 5}, {Speaker::other, "Oui \"merci\"\n", 12.25}};
    CallSummary s;
    s.headline = "Démo";
    s.summary = {"point 1"};
    // The second action has neither due text nor date, so both forms of an action are written and
    // read. Its done flag is the opposite of the first one's.
    s.actionItems = {{"Moi", "Envoyer le devis", "demain", at(year{2025} / March / 5, 8), false},
                     {"", "Rappeler", std::nullopt, std::nullopt, true}};
    s.objections = {{"Prix", ""}};
    s.followUp = FollowUpEmail{"Suite", "Voir https://x.example/a"};
    s.contactNames = {"Alice"};
    s.company = "Acme";
    r.summary = s;
    r.summaryError = "délai";
    r.contactEmail = "alice@acme.example";
    r.sentToCRM = at(year{2025} / March / 5, 9);
    r.advisoryReport = "Note";
    r.advisoryAt = at(year{2025} / March / 6, 10);
    // Set to false on purpose of the format: a flag that is present and false is written, while an
    // unset one is left out.
    r.isSample = false;
    r.mailOpenedAt = at(year{2025} / March / 7, 11);
    return r;
}

// The stored form of minimalRecord() with its optional fields left out.
json minimalJson() {
    // Holds one line, "Allô" at offset 5, which minimalRecord() does not have. Tests can damage
    // that line, and those comparing whole records add it to the expected one.
    return json::parse(R"({"contactEmail":"","duration":0,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "lines":[{"offset":5,"speaker":"Moi","text":"Allô"}],"startedAt":"2025-03-04T08:05:00Z"})");
}

// Goes through text, so the record is read by the same function as a stored file.
std::optional<CallRecord> decodeJson(const json& j) { return decodeCallRecord(j.dump()); }

// A record holding `summary` (given as JSON text) read back.
CallSummary summaryFrom(const char* summaryJson) {
    json j = minimalJson();
    j["summary"] = json::parse(summaryJson);
    const auto record = decodeJson(j);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The next line falls back to an empty summary so that the test can
    // go on.
    EXPECT_TRUE(record && record->summary) << summaryJson;
    return record && record->summary ? *record->summary : CallSummary{};
}

}  // namespace

// Keys are in alphabetical order at each level, slashes are written as \/, and whole numbers in
// floating-point fields keep their ".0". Dates are UTC to the second. Empty texts and lists inside
// a summary, such as next_step and decisions, are written, whereas an unset due text is left out.
TEST(CallRecordJson, WritesTheStoredFormByteForByte) {
    EXPECT_EQ(*encodeCallRecord(fullRecord()),
              R"({"advisoryAt":"2025-03-06T10:00:00Z","advisoryReport":"Note","contactEmail":"alice@acme.example",)"
              R"("duration":130.5,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","isSample":false,)"
              R"("lines":[{"offset":5.0,"speaker":"Moi","text":"Bonjour \/ ça va ?"},)"
              R"({"offset":12.25,"speaker":"Interlocuteur","text":"Oui \"merci\"\n"}],)"
              R"("mailOpenedAt":"2025-03-07T11:00:00Z","sentToCRM":"2025-03-05T09:00:00Z",)"
              R"("startedAt":"2025-03-04T08:05:00Z","summary":{"action_items":[{"done":false,"due":"demain",)"
              R"("dueDate":"2025-03-05T08:00:00Z","owner":"Moi","task":"Envoyer le devis"},)"
              R"({"done":true,"owner":"","task":"Rappeler"}],"company":"Acme","contact_names":["Alice"],)"
              R"("decisions":[],"follow_up_email":{"body":"Voir https:\/\/x.example\/a","subject":"Suite"},)"
              R"("headline":"Démo","next_step":"","objections":[{"objection":"Prix","response":""}],)"
              R"("summary":["point 1"]},"summaryError":"délai"})");

    // Absent optional fields are left out, never written as null.
    EXPECT_EQ(*encodeCallRecord(minimalRecord()),
              R"({"contactEmail":"","duration":0.0,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","lines":[],)"
              R"("startedAt":"2025-03-04T08:05:00Z"})");
}

TEST(CallRecordJson, RoundTripsEveryField) {
    for (const auto& record : {fullRecord(), minimalRecord()}) {
        const auto text = encodeCallRecord(record);
        // An ASSERT, as the text is dereferenced on the next line.
        ASSERT_TRUE(text);
        EXPECT_EQ(decodeCallRecord(*text), record) << *text;
    }
}

// Dates are written in whole seconds, so a record with a fraction does not come back equal to
// itself.
TEST(CallRecordJson, DropsFractionsOfASecond) {
    CallRecord record = minimalRecord();
    record.startedAt += milliseconds(700);
    // Half a second before the epoch. Cutting the fraction towards zero would give midnight on 1
    // January 1970; rounding down gives 23:59:59, as expected below.
    record.sentToCRM = at(year{1969} / December / 31, 23, 59, 59) + milliseconds(500);
    const auto text = encodeCallRecord(record);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("startedAt":"2025-03-04T08:05:00Z")"), std::string::npos);
    EXPECT_NE(text->find(R"("sentToCRM":"1969-12-31T23:59:59Z")"), std::string::npos);
    const auto back = decodeCallRecord(*text);
    ASSERT_TRUE(back);
    // The 700 ms are gone from the start, so the record read back must differ from the one
    // written.
    EXPECT_NE(*back, record);
    EXPECT_EQ(back->startedAt, minimalRecord().startedAt);
}

// JSON has no form for infinity or NaN, so encoding gives no text at all, whether the value is the
// duration or the offset of a line.
TEST(CallRecordJson, NonFiniteNumbersCannotBeWritten) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), kInfinity, -kInfinity}) {
        CallRecord withDuration = fullRecord();
        withDuration.duration = bad;
        EXPECT_FALSE(encodeCallRecord(withDuration));
        CallRecord withOffset = fullRecord();
        // Changes the second line, so a check of the first line alone would not be enough.
        withOffset.lines[1].offset = bad;
        EXPECT_FALSE(encodeCallRecord(withOffset));
    }
}

// A byte that is not valid UTF-8 becomes U+FFFD on writing, and the valid letters around it are
// kept. Without this the written file could be refused on reading and the call lost.
TEST(CallRecordJson, InvalidUtf8IsWrittenSoTheFileStillReads) {
    CallRecord record = minimalRecord();
    // \xE9 stands alone and is invalid, while \xC3\xA8 is a proper "è". The characters after the
    // escapes matter: a hex digit there would be taken as part of the escape.
    record.lines = {{Speaker::other, "caf\xE9 cr\xC3\xA8me", 1}};
    const auto text = encodeCallRecord(record);
    ASSERT_TRUE(text);
    const auto back = decodeCallRecord(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lines[0].text, "caf\uFFFD cr\u00E8me");
}

// One damaged required field, or one bad line, makes the whole record unreadable. Each entry pairs
// a name with a change to a JSON value that is otherwise good. Dates need a zone and a real
// calendar day, carry no fraction, and must fit the range of the clock.
TEST(CallRecordJson, RequiredFieldsAndLinesAreReadStrictly) {
    const std::vector<std::pair<const char*, std::function<void(json&)>>> unreadable = {
        {"no contactEmail", [](json& j) { j.erase("contactEmail"); }},
        {"null contactEmail", [](json& j) { j["contactEmail"] = nullptr; }},
        {"no id", [](json& j) { j.erase("id"); }},
        {"id not a UUID", [](json& j) { j["id"] = "3F2504E0-4F89-11D3-9A0C"; }},
        {"startedAt with a fraction", [](json& j) { j["startedAt"] = "2025-03-04T08:05:00.500Z"; }},
        {"startedAt without zone", [](json& j) { j["startedAt"] = "2025-03-04T08:05:00"; }},
        {"startedAt impossible day", [](json& j) { j["startedAt"] = "2025-02-30T08:05:00Z"; }},
        {"startedAt a number", [](json& j) { j["startedAt"] = 762768300; }},
        {"startedAt out of range", [](json& j) { j["startedAt"] = "9999-01-01T00:00:00Z"; }},
        {"duration a string", [](json& j) { j["duration"] = "130"; }},
        {"lines an object", [](json& j) { j["lines"] = json::object(); }},
        {"line a string", [](json& j) { j["lines"].push_back("Allô"); }},
        {"unknown speaker", [](json& j) { j["lines"][0]["speaker"] = "Client"; }},
        {"line without offset", [](json& j) { j["lines"][0].erase("offset"); }},
        {"line text null", [](json& j) { j["lines"][0]["text"] = nullptr; }},
        {"not an object", [](json& j) { j = json::array({j}); }},
    };
    // Shows first that the unchanged text is readable, so that each refusal below is due to its
    // one change.
    ASSERT_TRUE(decodeJson(minimalJson()));
    for (const auto& [name, mutate] : unreadable) {
        // A new copy for every case, so the changes do not add up.
        json j = minimalJson();
        mutate(j);
        EXPECT_FALSE(decodeJson(j)) << name;
    }
    // A cut-off file and an empty one give an empty optional, not an exception.
    EXPECT_FALSE(decodeCallRecord("{\"id\":"));
    EXPECT_FALSE(decodeCallRecord(""));
}

// An empty contact email is fine as long as the key is there. The id is read in either case, whole
// numbers serve as floating-point values, and unknown keys are ignored both in the record and in a
// line.
TEST(CallRecordJson, AcceptedVariantsOfTheRequiredFields) {
    json j = minimalJson();
    j["contactEmail"] = "";
    j["id"] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    j["duration"] = 130;
    // 09:05 at one hour ahead of UTC is 08:05 UTC, the same start as in minimalRecord().
    j["startedAt"] = "2025-03-04T09:05:00+01:00";
    j["lines"][0]["offset"] = 5;
    j["extra"] = {{"nested", true}};
    j["lines"][0]["confidence"] = 0.5;
    const auto record = decodeJson(j);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, kId);
    EXPECT_EQ(record->duration, 130.0);
    EXPECT_EQ(record->startedAt, at(year{2025} / March / 4, 8, 5));
    EXPECT_EQ(record->lines, (std::vector<CallLine>{{Speaker::me, "Allô", 5}}));
}

// Each optional field here has the wrong type or an unreadable value. All of them read as unset,
// and the call keeps its required fields.
TEST(CallRecordJson, MalformedOptionalFieldsReadAsAbsentAndKeepTheCall) {
    json j = minimalJson();
    j["sentToCRM"] = "pas une date";
    j["advisoryAt"] = 12;
    j["mailOpenedAt"] = nullptr;
    j["summary"] = "un résumé en texte";
    j["summaryError"] = false;
    j["advisoryReport"] = json::array();
    // The text "true" is not a boolean and is not converted to one.
    j["isSample"] = "true";
    const auto record = decodeJson(j);
    ASSERT_TRUE(record);
    CallRecord expected = minimalRecord();
    expected.lines = {{Speaker::me, "Allô", 5}};
    // Comparing whole records shows that each bad field became unset, not an empty or zero value.
    EXPECT_EQ(*record, expected);

    // Good and bad optional fields side by side: the summary given as an array is dropped while
    // the sample flag and the report are kept.
    j = minimalJson();
    j["isSample"] = true;
    j["summary"] = json::array();
    j["advisoryReport"] = "Rapport";
    const auto sample = decodeJson(j);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->isSample, true);
    EXPECT_FALSE(sample->summary);
    EXPECT_EQ(sample->advisoryReport, "Rapport");
}

// Once the summary is an object it is kept, and each of its fields stands or falls alone. Missing
// texts read as empty, missing lists as empty lists.
TEST(CallRecordJson, SummaryIsReadFieldByField) {
    CallSummary onlyHeadline;
    onlyHeadline.headline = "Point d'étape";
    EXPECT_EQ(summaryFrom(R"({"headline":"Point d'étape"})"), onlyHeadline);

    // One element that cannot be read empties its whole array; the rest is read.
    const auto mixed = summaryFrom(R"({"headline":"H","company":"Acme","action_items":[{"task":"T"},"oops"],
        "objections":[{"objection":"O"},3],"summary":["a",1],"decisions":"x","contact_names":["Alice"],
        "follow_up_email":"Objet","next_step":null})");
    EXPECT_EQ(mixed.headline, "H");
    EXPECT_EQ(mixed.company, "Acme");
    EXPECT_TRUE(mixed.actionItems.empty());
    EXPECT_TRUE(mixed.objections.empty());
    EXPECT_TRUE(mixed.summary.empty());
    EXPECT_TRUE(mixed.decisions.empty());
    EXPECT_EQ(mixed.contactNames, std::vector<std::string>{"Alice"});
    // A follow-up email that is not an object is absent. One that is an object with a bad body,
    // further down, is kept with an empty body.
    EXPECT_FALSE(mixed.followUp);
    EXPECT_EQ(mixed.nextStep, "");

    // Fields of the parts fall back one by one.
    const auto parts = summaryFrom(R"({"headline":5,"action_items":[{"task":"T","due":"","done":"yes","owner":3,
        "dueDate":"demain"},{"task":"U","due":"lundi","dueDate":"2025-03-10T08:00:00Z","done":true}],
        "objections":[{"objection":"Prix"}],"follow_up_email":{"subject":"Suite","body":null}})");
    EXPECT_EQ(parts.headline, "");
    // In the first action each bad value falls back on its own: the empty due text becomes none,
    // the date "demain" becomes none, "yes" is not a boolean and reads as false, and owner 3 reads
    // as empty. The task survives all of it.
    EXPECT_EQ(parts.actionItems, (std::vector<ActionItem>{
                                     {"", "T", std::nullopt, std::nullopt, false},
                                     {"", "U", "lundi", at(year{2025} / March / 10, 8), true},
                                 }));
    EXPECT_EQ(parts.objections, (std::vector<ObjectionNote>{{"Prix", ""}}));
    EXPECT_EQ(parts.followUp, (FollowUpEmail{"Suite", ""}));

    // Read on its own (as from a model's reply), a summary must still be an object.
    EXPECT_THROW(json("texte").get<CallSummary>(), json::exception);
    EXPECT_EQ(json::parse(R"({"headline":"Seul"})").get<CallSummary>().headline, "Seul");
}

// The dated title uses the local zone, hence the fixed TZ. The year is not part of it.
TEST(CallRecord, TitleIsTheHeadlineElseTheFrenchStartDate) {
    orvanta::testing::ScopedEnv tz("TZ", "Europe/Paris");
    CallRecord record = minimalRecord();  // 08:05 UTC on 4 March is 09:05 in Paris
    EXPECT_EQ(record.title(), "Appel du 4 mars 09:05");
    // A summary with an empty headline counts as having none, so the title is still the date.
    record.summary = CallSummary{};
    EXPECT_EQ(record.title(), "Appel du 4 mars 09:05");
    // Spaces alone do count as a headline: the check is for an empty text, and nothing is trimmed.
    record.summary->headline = "   ";
    EXPECT_EQ(record.title(), "   ");
    record.summary->headline = "Démo Acme";
    EXPECT_EQ(record.title(), "Démo Acme");

    record.summary.reset();
    record.startedAt = at(year{2025} / July / 1, 7, 5);  // summer time: UTC+2
    EXPECT_EQ(record.title(), "Appel du 1 juil. 09:05");
}

// The day words are resolved from the start of the call, in the calendar passed in, not from
// today. The due text is read where there is one; without it the task is searched for a date.
TEST(CallRecord, ResolveDueDatesFillsOnlyMissingDates) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    CallRecord record = minimalRecord();
    record.startedAt = at(year{2025} / March / 5, 14, 30);  // Wednesday, 15:30 in Paris
    // Already set, and deliberately at odds with the due text "demain": it must survive unchanged.
    const auto kept = at(year{2025} / April / 1, 7);
    CallSummary summary;
    summary.actionItems = {
        {"Moi", "Envoyer la note", "demain", kept, false},
        {"Alice", "Valider avec le DPO", "vendredi", std::nullopt, true},
        {"", "Envoyer le devis demain matin", std::nullopt, std::nullopt, false},
        {"Moi", "Relancer", "asap", std::nullopt, false},
    };
    record.summary = summary;
    // Copied before the call, to show afterwards that no field outside the summary was touched.
    CallRecord untouched = record;

    record.resolveDueDates(paris);
    auto expected = summary.actionItems;
    // From Wednesday 5 March, "vendredi" is the 7th; 08:00 UTC is 09:00 in Paris. The action is
    // already done and gets its date all the same.
    expected[1].dueDate = at(year{2025} / March / 7, 8);
    // No due text here, so "demain matin" comes from the task and gives the 6th at 09:00 in Paris.
    // "asap" names no day, so the fourth action stays without a date.
    expected[2].dueDate = at(year{2025} / March / 6, 8);
    EXPECT_EQ(record.summary->actionItems, expected);
    // Takes over the summary that was meant to change; whatever else differs then shows up in the
    // comparison.
    untouched.summary = record.summary;
    EXPECT_EQ(record, untouched);  // nothing else moved

    // A resolved date is never recomputed, even from another reference.
    record.startedAt += hours(24 * 30);
    // The start is now 30 days later, so dates worked out again would move by weeks.
    record.resolveDueDates(paris);
    EXPECT_EQ(record.summary->actionItems, expected);

    // Without a summary there is nothing to resolve, and the call does nothing.
    CallRecord noSummary = minimalRecord();
    noSummary.resolveDueDates(paris);
    EXPECT_EQ(noSummary, minimalRecord());

    // An empty due text in a file reads as none, so the task is read instead.
    json j = minimalJson();
    j["startedAt"] = "2025-03-05T14:30:00Z";
    j["summary"] = json::parse(R"({"action_items":[{"task":"Rappeler demain soir","due":""}]})");
    auto fromFile = decodeJson(j);
    ASSERT_TRUE(fromFile);
    fromFile->resolveDueDates(paris);
    // "demain soir" is 18:00 in Paris on the 6th, which is 17:00 UTC, against 09:00 for the
    // morning above.
    EXPECT_EQ(fromFile->summary->actionItems[0].dueDate, at(year{2025} / March / 6, 17));
}

// The index is signed and may come from outside the list, so an index out of range changes nothing
// and raises nothing.
TEST(CallRecord, SetActionDoneIgnoresBadIndices) {
    CallRecord record = fullRecord();  // two action items: not done, done
    // With two actions, 2 is the first index past the end; -1 covers the other side.
    for (std::int64_t index : {-1, 2, 99}) {
        record.setActionDone(index, true);
        EXPECT_EQ(record, fullRecord()) << index;
    }
    // Sets the flag to the value given instead of toggling it; it works in both directions and
    // leaves the task alone.
    record.setActionDone(0, true);
    record.setActionDone(1, false);
    EXPECT_TRUE(record.summary->actionItems[0].done);
    EXPECT_FALSE(record.summary->actionItems[1].done);
    EXPECT_EQ(record.summary->actionItems[0].task, "Envoyer le devis");

    CallRecord noSummary = minimalRecord();
    noSummary.setActionDone(0, true);
    EXPECT_EQ(noSummary, minimalRecord());
}

namespace {

// The record as the general JSON library reads the same text.
std::optional<CallRecord> readWithJsonLibrary(std::string_view text) {
    // The last argument turns off exceptions, so malformed text gives a discarded value that is
    // tested next.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    // Here the text is valid JSON, but a required field may be missing or of the wrong type. Any
    // such error counts as refused, to match the empty optional of the call file reader.
    try {
        return j.get<CallRecord>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Both readers give nothing, or records that are equal and write the same text
// (which also tells 0 from -0).
::testing::AssertionResult readersAgree(std::string_view text) {
    const auto fast = decodeCallRecord(text);
    const auto reference = readWithJsonLibrary(text);
    // Tests the verdict first: if one reader refuses what the other accepts, there are no two
    // records to compare.
    if (fast.has_value() != reference.has_value())
        return ::testing::AssertionFailure() << (fast ? "read" : "refused") << " by the call file reader, "
                                             << (reference ? "read" : "refused") << " by the JSON library: " << text;
    if (fast && (*fast != *reference || encodeCallRecord(*fast) != encodeCallRecord(*reference)))
        return ::testing::AssertionFailure() << "different records from " << text;
    // The start alone, read without the rest, is the record's; where there is
    // none to read there is no record.
    const auto start = callStartOf(text);
    // Checked in one direction alone: a record that was read must have the same start, but a text
    // refused as a record may still yield a start.
    if (fast && start != fast->startedAt)
        return ::testing::AssertionFailure() << "another start, or none, read alone from " << text;
    return ::testing::AssertionSuccess();
}

}  // namespace

// The call file reader has its own parser, and this test holds it to the behaviour of the general
// library. No case says which verdict is right; the two just have to agree. A new case therefore
// needs only its text, not an expected result.
TEST(CallRecordJson, TheCallFileReaderReadsWhatTheJsonLibraryReads) {
    const std::string valid = *encodeCallRecord(fullRecord());
    ASSERT_TRUE(decodeCallRecord(valid));
    // With the brace removed, a key can be appended after the valid ones and the object closed
    // again.
    const std::string head = valid.substr(0, valid.size() - 1);  // without the closing brace

    // Values in three places: an unknown key (read and thrown away), a line's
    // text and the duration.
    const std::vector<std::string> values = {
        R"("\u00e9\u00E9")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")",
        R"("\ud83d\u0041")", R"("\u12")", R"("\x")", "\"a\tb\"", "\"a\x7f\"", "\"\xC3\xA9\"", "\"\xC0\xAF\"",
        "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF0\x9F\x98\x80\"", "\"\xE2\x82\"",
        "\"\xFF\"", R"("\u0000")", R"("\/\b\f\n\r\t\"\\")", "0", "-0", "-0.0", "-", "01", "1.", ".5", "1e",
        "1e+", "1E-2", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062328e-324",
        "123456789012345678901234567890", "1" + std::string(400, '0'), "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "+1", "0x10", "NaN",
        "Infinity", "true", "tru", "nulll", "True", "null", "[1,]", R"({"a":1,})", "[1 2]", R"({"a" 1})",
        "{1:2}", "{}", "[]", R"([{"a":[{"b":{}}]},"x",1.5,null,false])",
        std::string(20000, '[') + std::string(20000, ']'), std::string(20000, '[') + std::string(19999, ']'),
    };
    // The place changes what is asked of a value. Under an unknown key it need only be well-formed
    // JSON, as line text it must be a string, and as duration a number. So 1.5 may pass in the
    // first and third places but not in the second.
    for (const std::string& value : values) {
        EXPECT_TRUE(readersAgree(head + R"(,"extra":)" + value + "}"));
        std::string asText = valid;
        // Looks for the text as it is stored, with the slash escaped. The view's size is in bytes,
        // as replace() needs, since "ç" takes two.
        asText.replace(asText.find(R"("Bonjour \/ ça va ?")"), std::string_view(R"("Bonjour \/ ça va ?")").size(),
                       value);
        EXPECT_TRUE(readersAgree(asText));
        std::string asDuration = valid;
        // 5 is the length of "130.5", the duration in fullRecord(); changing that value means
        // changing this line.
        asDuration.replace(asDuration.find("130.5"), 5, value);
        EXPECT_TRUE(readersAgree(asDuration));
    }

    // The document around the record; duplicate keys, the later one standing.
    const std::vector<std::string> documents = {
        "", " ", "null", "[]", "[" + valid + "]", "\xEF\xBB\xBF" + valid, "\xEF\xBB" + valid,
        " \t\r\n" + valid + " \n", valid + "x", valid + valid, valid + "\0"s, valid + " \0{"s, "\0"s + valid,
        head + R"(,"lines":"none"})", head + R"(,"lines":[]})", head + R"(,"contactEmail":null})",
        head + R"(,"summary":"texte"})", head + R"(,"summary":{"headline":"Autre"}})",
        head + R"(,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3302"})", head + R"(,"id":"x"})",
        head + R"(,"isSample":null})", head + R"(,"startedAt":"2025-03-04T08:05:00Z"})",
        R"({"lines":"none",)" + valid.substr(1),
        R"({"summary":{"follow_up_email":{"body":"b"},"follow_up_email":3},)" + valid.substr(1),
        head + R"(,"summary":{"action_items":[{"done":true,"done":"oui","due":"lundi","due":""}]}})",
    };
    // The cases cover byte order marks, text before and after the record, and repeated keys. Those
    // with a zero byte use the s suffix, because a plain literal would end at that byte and the
    // case would test nothing.
    for (const std::string& document : documents) EXPECT_TRUE(readersAgree(document));

    // Every one-byte change of a full record: removed, replaced or doubled by
    // a character that matters to JSON.
    const std::string probes = "\"\\{}[],:0-e. \x01\xC3nt";
    // Walks over bytes, not letters, so accented characters are also split in two. Each position
    // makes 35 texts: one removal, then a replacement and an insertion for each of the 17 probes.
    // The cost grows with the square of the record's length.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // An ASSERT, so the first disagreement ends the test instead of repeating it over
        // thousands of similar texts.
        ASSERT_TRUE(readersAgree(valid.substr(0, i) + valid.substr(i + 1)));
        for (char probe : probes) {
            std::string replaced = valid;
            replaced[i] = probe;
            ASSERT_TRUE(readersAgree(replaced));
            // Inserts the probe before byte i, so the last insertion falls just before the closing
            // brace. Characters after the brace are covered by the documents above.
            ASSERT_TRUE(readersAgree(valid.substr(0, i) + probe + valid.substr(i)));
        }
    }
}

}  // namespace callRecordTests

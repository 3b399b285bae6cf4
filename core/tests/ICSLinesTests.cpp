/*
 * Checks the stages that turn calendar feed text into instants, mostly as tables of input and
 * expected output. Text is unfolded into lines, lines are grouped into event blocks, a property's
 * remainder is split into parameters and value, and dates and zone names are then read. The line
 * and date tests call static functions of ICSCalendar; the zone tests go through an Engine and set
 * TZ first, because unknown zones and floating times depend on the computer's zone. Expected
 * instants are built from daysFromCivil, so a fault there would also upset the zone tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/PostCall/ICSCalendar.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace iCSLinesTests {

using orvanta::ICSCalendar;
using LocalDT = ICSCalendar::LocalDT;
using RawProp = ICSCalendar::RawProp;
using namespace std::chrono;

namespace {

// Keeps the order of the block and drops the values, for checks where only the surviving lines
// matter.
std::vector<std::string> names(const std::vector<RawProp>& block) {
    std::vector<std::string> out;
    for (const auto& p : block) out.push_back(p.name);
    return out;
}

// The window runs from 1970 to 10,000,000,000 seconds later, in 2286, so the 2025 dates used here
// fall well inside it.
ICSCalendar::Engine engine() {
    return ICSCalendar::Engine(ICSCalendar::Instant{}, ICSCalendar::Instant{seconds{10'000'000'000}}, {});
}

// An instant as seconds since 1970.
std::optional<std::int64_t> count(std::optional<ICSCalendar::Instant> instant) {
    // An absent instant stays absent, so a failed conversion shows up as a mismatch in the
    // comparison instead of a dereference of nothing.
    if (!instant) return std::nullopt;
    return instant->time_since_epoch().count();
}

// The UTC offset of a zone at an instant, in seconds.
std::int64_t offsetAt(const orvanta::platform::Calendar& zone, int y, int m, int d) {
    // Noon stays clear of the night hours in which the zones tested here change their clocks, so
    // the offset is that of the whole working day. The date must exist in the zone, since the
    // result is dereferenced below.
    const auto local = zone.localTime(y, m, d, 12, 0, 0);
    // Noon of the same date read as if it were UTC. In Paris on 15 January local noon is 11:00
    // UTC, so the difference is 12 h - 11 h = 3600, positive east of UTC.
    const std::int64_t utcNoon = ICSCalendar::daysFromCivil(y, m, d) * 86400 + 12 * 3600;
    return utcNoon - duration_cast<seconds>(local->time_since_epoch()).count();
}

}  // namespace

TEST(ICSLines, UnfoldJoinsContinuationsOfEveryLineEnding) {
    // CRLF, LF and a lone CR each end a line. A fold loses its line ending and exactly one blank
    // or tab, and the empty line between SUMMARY and UID yields no entry.
    EXPECT_EQ(ICSCalendar::unfold("DESCRIPTION:un\r\n deux\r\n\ttrois\r\nSUMMARY:x\n\nUID:1\rEND:VEVENT"),
              (std::vector<std::string>{"DESCRIPTION:undeuxtrois", "SUMMARY:x", "UID:1", "END:VEVENT"}));
    // The first piece starts a line even with a leading blank; a fold keeps
    // a second blank; a letter split across a fold is rejoined.
    EXPECT_EQ(ICSCalendar::unfold(" A\r\n  B\r\nC\xC3\r\n \xA9"), (std::vector<std::string>{" A B", "Cé"}));
    // The byte FF never occurs in UTF-8 and becomes the replacement character. Such repair has to
    // come after unfolding: done piece by piece, it would spoil both halves of the é split above.
    EXPECT_EQ(ICSCalendar::unfold("X:\xFF"), (std::vector<std::string>{"X:\uFFFD"}));
}

TEST(ICSLines, EventBlocksKeepOnlyTheEventsOwnNeededLines) {
    // The alarm has a DESCRIPTION of its own, which must not replace or join the event's, and the
    // SUMMARY after the alarm must still count as the event's.
    const char* feed =
        "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Travail\r\n"
        "BEGIN:VEVENT\r\nuid : 1\r\nDTSTART:20250310T090000Z\r\nDESCRIPTION:La vraie\r\nX-OTHER:drop\r\n"
        "BEGIN:VALARM\r\nDESCRIPTION:Rappel\r\nEND:VALARM\r\nSUMMARY:Point\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:2\r\nEND:VCALENDAR\r\nSUMMARY:toujours ouvert\r\n"
        "BEGIN:VEVENT\r\nUID:3\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:never-closed\r\n";
    const auto blocks = ICSCalendar::eventBlocks(feed);
    // Four events begin, but the last reaches the end of the feed while open and is dropped. The
    // assertion stops the test here, as the lines below index the blocks.
    ASSERT_EQ(blocks.size(), 3u);
    // The name is trimmed and put in capitals, while the rest is kept raw from its colon on: "uid
    // : 1" gives "UID" and ": 1", with the blank after the colon intact.
    EXPECT_EQ(blocks[0], (std::vector<RawProp>{{"UID", ": 1"},
                                               {"DTSTART", ":20250310T090000Z"},
                                               {"DESCRIPTION", ":La vraie"},
                                               {"SUMMARY", ":Point"}}));
    // An END of the calendar inside an event at depth 0 does not close it; a
    // second BEGIN of an event closes and keeps the first.
    EXPECT_EQ(names(blocks[1]), (std::vector<std::string>{"UID", "SUMMARY"}));
    EXPECT_EQ(names(blocks[2]), (std::vector<std::string>{"UID"}));
}

TEST(ICSLines, AnEventWithAnUnclosedAlarmDoesNotSwallowTheFollowingEvents) {
    // Event 1 is ended by its own END although its alarm is open. Event 3 never gets an END, yet
    // it is kept because event 4 begins inside its open alarm.
    const char* feed =
        "BEGIN:VCALENDAR\r\n"
        "BEGIN:VEVENT\r\nUID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:3\r\nBEGIN:VALARM\r\nBEGIN:VEVENT\r\nUID:4\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    const auto blocks = ICSCalendar::eventBlocks(feed);
    ASSERT_EQ(blocks.size(), 4u);
    // Blocks come in the order the events begin, so 3 precedes 4 although 4 is the one that
    // closes. ACTION is absent from block 1 because it belongs to the alarm.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], (std::vector<RawProp>{{"UID", ":" + std::to_string(i + 1)}}));
}

// Each END closes the component it names, with whatever was left open
// inside it: what follows a closed alarm is the event's again, even when the
// alarm held an event of its own.
TEST(ICSLines, EndLinesCloseTheComponentTheyName) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> expected;  // each block's lines, joined by spaces
    };
    // The last three cases fix what happens to an event still open when the feed stops. It is kept
    // if another event began inside its open alarm, as UID:1 is in the first two, and dropped
    // otherwise, as UID:2 is in the second and UID:1 in the third.
    const Case cases[] = {
        {"an event inside an alarm",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "BEGIN:VEVENT", "UID:2", "END:VEVENT", "DESCRIPTION:rappel",
          "END:VALARM", "SUMMARY:Après", "DTSTART:20250310T090000Z", "END:VEVENT"},
         {"UID:1 SUMMARY:Après DTSTART:20250310T090000Z", "UID:2"}},
        {"components nested two deep",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:X-A", "BEGIN:X-B", "SUMMARY:b", "END:X-B", "SUMMARY:a", "END:X-A",
          "SUMMARY:Réunion", "END:VEVENT"},
         {"UID:1 SUMMARY:Réunion"}},
        {"names in any case, with blanks",
         {"BEGIN:VEVENT", "UID:1", "begin:valarm", "End : VAlarm ", "SUMMARY:x", "END:VEVENT"},
         {"UID:1 SUMMARY:x"}},
        {"an END without its BEGIN",
         {"END:VEVENT", "BEGIN:VEVENT", "UID:1", "END:VALARM", "SUMMARY:gardé", "END:VEVENT", "END:VEVENT",
          "END:VALARM"},
         {"UID:1 SUMMARY:gardé"}},
        {"an END naming another component",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "END:VTODO", "DESCRIPTION:rappel", "END:VALARM",
          "DESCRIPTION:la vraie", "END:VEVENT"},
         {"UID:1 DESCRIPTION:la vraie"}},
        {"an outer END closes an inner component left open",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "BEGIN:X-INNER", "END:VALARM", "SUMMARY:après", "END:VEVENT"},
         {"UID:1 SUMMARY:après"}},
        {"the event's END closes its alarm left open",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "SUMMARY:rappel", "END:VEVENT", "BEGIN:VEVENT", "UID:2",
          "END:VEVENT"},
         {"UID:1", "UID:2"}},
        {"the alarm's END closes an event left open inside it",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "BEGIN:VEVENT", "UID:2", "END:VALARM", "SUMMARY:dehors",
          "END:VEVENT"},
         {"UID:1 SUMMARY:dehors", "UID:2"}},
        {"an alarm never closed before the following events",
         {"BEGIN:VEVENT", "UID:1", "SUMMARY:un", "BEGIN:VALARM", "BEGIN:VEVENT", "UID:2", "END:VEVENT",
          "BEGIN:VEVENT", "UID:3", "END:VEVENT", "SUMMARY:rappel"},
         {"UID:1 SUMMARY:un", "UID:2", "UID:3"}},
        {"a feed cut inside an event inside an alarm",
         {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "BEGIN:VEVENT", "UID:2"},
         {"UID:1"}},
        {"a feed cut after an alarm", {"BEGIN:VEVENT", "UID:1", "BEGIN:VALARM", "END:VALARM"}, {}},
    };
    for (const Case& c : cases) {
        // The calendar is never closed, so the feed ends right after the case's last line and the
        // cut feeds are really cut there.
        std::string text = "BEGIN:VCALENDAR\r\n";
        for (const std::string& line : c.lines) text += line + "\r\n";
        std::vector<std::string> got;
        for (const auto& block : ICSCalendar::eventBlocks(text)) {
            std::string joined;
            // The rest begins with its colon, so name and rest put together read like the source
            // line, "UID:1".
            for (const RawProp& p : block) joined += (joined.empty() ? "" : " ") + p.name + p.rest;
            got.push_back(joined);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }

    // Nesting far deeper than any calendar writes still pairs up.
    std::string deep = "BEGIN:VEVENT\r\nUID:1\r\n";
    for (int i = 0; i < 200; ++i) deep += "BEGIN:X-" + std::to_string(i) + "\r\nSUMMARY:non\r\n";
    // Closing runs from the innermost component outwards. Each level carries a SUMMARY:non, so one
    // level miscounted would let a wrong summary in or lose SUMMARY:oui.
    for (int i = 199; i >= 0; --i) deep += "END:X-" + std::to_string(i) + "\r\n";
    deep += "SUMMARY:oui\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n";
    EXPECT_EQ(ICSCalendar::eventBlocks(deep),
              (std::vector<std::vector<RawProp>>{{{"UID", ":1"}, {"SUMMARY", ":oui"}}, {{"UID", ":2"}}}));
}

TEST(ICSLines, SplitPropReadsQuotedParametersAndTheValue) {
    using Parts = ICSCalendar::PropParts;
    struct Case {
        const char* rest;
        Parts expected;
    };
    // Parameter names are put in capitals and a repeated one keeps its last value, so TZID ends as
    // UTC. Semicolons and colons inside quotes do not separate. A parameter without an equals sign
    // is skipped, and an unclosed quote loses its own parameter and the value but not the
    // parameters before it.
    const Case cases[] = {
        {"", {}},
        {":mailto:a@b.fr", {{}, "mailto:a@b.fr"}},
        {";CN=\"Roux; Léa: DG\";ROLE=CHAIR:mailto:lea@nordel.fr",
         {{{"CN", "Roux; Léa: DG"}, {"ROLE", "CHAIR"}}, "mailto:lea@nordel.fr"}},
        {";tzid=Europe/Paris;TZID=UTC:20250310T090000", {{{"TZID", "UTC"}}, "20250310T090000"}},
        {";NOEQUALS;X=\"\":v", {{{"X", ""}}, "v"}},
        {";X=\":v", {{}, ""}},  // the quote stays open to the end
        {";VALUE=DATE", {{}, ""}},
        {";A=1;B=\"open:value", {{{"A", "1"}}, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(ICSCalendar::splitProp(c.rest), c.expected) << c.rest;
}

TEST(ICSLines, UnescapeUndoesTextEscapes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A backslash before an unknown letter, or at the very end, stays as it is rather than being
    // swallowed. The literals double each backslash, so "\\x" is two characters.
    const Case cases[] = {
        {"a\\, b\\; c", "a, b; c"}, {"un\\ndeux\\Ntrois", "un\ndeux\ntrois"}, {"C:\\\\dossier", "C:\\dossier"},
        {"\\x", "\\x"},             {"fin\\", "fin\\"},                       {"rien", "rien"},
    };
    for (const Case& c : cases) EXPECT_EQ(ICSCalendar::unescape(c.in), c.out) << c.in;
}

TEST(ICSLines, ParseDTAcceptsTheThreeFormsWithinRange) {
    struct Case {
        const char* text;
        std::optional<LocalDT> expected;
    };
    // The last two fields of LocalDT are the UTC and the date-only flags. A leap second, 60, is
    // lowered to 59, while minute 60 and hour 24 are refused. Years 1899 and 2401 are out of
    // range, and 29 February passes in 2400 but not in 2100, which is no leap year.
    const Case cases[] = {
        {"20250310T090000Z", LocalDT{2025, 3, 10, 9, 0, 0, true, false}},
        {"20250310t090000z", LocalDT{2025, 3, 10, 9, 0, 0, true, false}},
        {"20250310T090000", LocalDT{2025, 3, 10, 9, 0, 0, false, false}},
        {" 20250310\r\n", LocalDT{2025, 3, 10, 0, 0, 0, false, true}},
        {"20240229", LocalDT{2024, 2, 29, 0, 0, 0, false, true}},
        {"24000229", LocalDT{2400, 2, 29, 0, 0, 0, false, true}},
        {"20251231T235960", LocalDT{2025, 12, 31, 23, 59, 59, false, false}},
        {"2025-03-10", std::nullopt},
        {"20250230", std::nullopt},
        {"21000229", std::nullopt},
        {"18991231", std::nullopt},
        {"24010101", std::nullopt},
        {"20250310T240000", std::nullopt},
        {"20250310T096000", std::nullopt},
        {"20250310T090000+01", std::nullopt},
        {"20250310T090000X", std::nullopt},
        {"20250310X090000", std::nullopt},
        {"2025031a", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ICSCalendar::parseDT(c.text), c.expected) << c.text;
}

TEST(ICSLines, DayNumbersAndWeekdaysHoldOnBothSidesOf1970) {
    struct Case {
        std::int64_t y;
        int m;
        int d;
        std::int64_t days;
        int weekday;  // Monday 0
    };
    // Negative day numbers need a remainder that rounds down. Day 0 is a Thursday, 3, so 1 March
    // 1600 is (-135080 + 3) mod 7, where the % of C++ gives -5 and the weekday is 2.
    const Case cases[] = {
        {1970, 1, 1, 0, 3},       {1969, 12, 31, -1, 2},     {2000, 3, 1, 11017, 2},
        {1900, 1, 1, -25567, 0},  {1965, 3, 1, -1767, 0},    {1969, 12, 29, -3, 0},
        {2400, 12, 31, 157419, 6}, {1600, 3, 1, -135080, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICSCalendar::daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(ICSCalendar::civilFromDays(c.days), (ICSCalendar::Civil{c.y, c.m, c.d}));
        EXPECT_EQ(ICSCalendar::weekday(c.days), c.weekday) << c.days;
    }
    // Every day of four centuries round-trips, and weekdays follow one another.
    for (std::int64_t n = -150000; n < 150000; ++n) {
        // Assertions rather than expectations, so that a fault stops the loop at once instead of
        // printing up to 300,000 failures.
        const auto civil = ICSCalendar::civilFromDays(n);
        ASSERT_EQ(ICSCalendar::daysFromCivil(civil.y, civil.m, civil.d), n);
        ASSERT_EQ(ICSCalendar::weekday(n + 1), (ICSCalendar::weekday(n) + 1) % 7);
    }
}

TEST(ICSZones, NamesResolveLeniently) {
    // Tokyo is nine hours ahead all year, an offset no other row expects, so a name that falls
    // back to the computer's zone cannot pass for one that was resolved.
    orvanta::testing::ScopedEnv tz("TZ", "Asia/Tokyo");
    struct Case {
        const char* tzid;
        std::int64_t januaryOffset;  // seconds east of UTC on 15 January 2025
        std::int64_t julyOffset;
    };
    // The two offsets tell a real zone from a fixed one. "Europe/Paris" moves from 3600 to 7200 in
    // July, while the name starting with (UTC+01:00) keeps 3600 because only its offset is used.
    // UTC+0530 is 5 * 3600 + 30 * 60 = 19800.
    const Case cases[] = {
        {"Europe/Paris", 3600, 7200},
        {"ROMANCE standard TIME", 3600, 7200},
        {"/mozilla.org/20050126_1/Europe/Paris", 3600, 7200},
        {"/softwarestudio.org/Olson_20011030_5/America/Argentina/Buenos_Aires", -10800, -10800},
        {"\"(UTC+01:00) Brussels, Copenhagen, Madrid, Paris\"", 3600, 3600},
        {"UTC+0530", 19800, 19800},
        {"GMT-03", -10800, -10800},
        {"gmt +4:30", 16200, 16200},
        {"UTC+15", 9 * 3600, 9 * 3600},  // no offset that large: falls to the computer's zone
        {"Eastern Standard Time", -18000, -14400},
        {"PST", -28800, -25200},
        {"Nulle/Part", 9 * 3600, 9 * 3600},
        {"  ", 9 * 3600, 9 * 3600},
    };
    for (const Case& c : cases) {
        // A new engine for each name, so no engine carries over what it found for an earlier one.
        auto e = engine();
        const auto zone = e.timeZone(std::string_view(c.tzid));
        EXPECT_EQ(offsetAt(zone, 2025, 1, 15), c.januaryOffset) << c.tzid;
        EXPECT_EQ(offsetAt(zone, 2025, 7, 15), c.julyOffset) << c.tzid;
    }
    // resolveZone reports an unknown name as empty; the fallback to the computer's zone, seen in
    // the table, is timeZone's.
    EXPECT_FALSE(ICSCalendar::Engine::resolveZone("Nulle/Part").has_value());
}

TEST(ICSZones, WhenReadsUTCZonedAndFloatingStarts) {
    orvanta::testing::ScopedEnv tz("TZ", "America/New_York");
    auto e = engine();
    // Follows the two steps a start goes through: when reads the local time and its zone, then
    // date places them on the time line. Either one failing gives an empty result.
    auto epoch = [&](std::string_view rest) {
        const auto w = e.when(rest);
        return w ? count(e.date(w->local, w->tz)) : std::nullopt;
    };
    // 10 March 2025 09:00 in Paris is 08:00 UTC; in New York (already on
    // summer time since the 9th) it is 13:00 UTC.
    const std::int64_t day = ICSCalendar::daysFromCivil(2025, 3, 10) * 86400;
    EXPECT_EQ(epoch(";TZID=Europe/Paris:20250310T090000"), day + 8 * 3600);
    EXPECT_EQ(epoch(";TZID=Europe/Paris:20250310T090000Z"), day + 9 * 3600);  // Z wins over TZID
    EXPECT_EQ(epoch(":20250310T090000"), day + 13 * 3600);                     // floating: local time
    EXPECT_EQ(epoch(":20250310T090000,20250311T090000"), day + 13 * 3600);     // the first of a list
    EXPECT_FALSE(epoch(":pas-une-date").has_value());
    EXPECT_TRUE(e.when(":20250310T090000")->floating);
    EXPECT_FALSE(e.when(";TZID=Europe/Paris:20250310T090000")->floating);
    // VALUE=date makes the start a date even though its text carries a time, and the word is
    // matched in any case.
    EXPECT_TRUE(e.when(";VALUE=date:20250310T090000")->local.isDate);

    // Local times a daylight-saving change skips move forward by the gap; a
    // repeated one is read the first time it occurs.
    const auto paris = orvanta::platform::Calendar::inTimeZone("Europe/Paris");
    // On this day Paris goes from 02:00 straight to 03:00. 02:30 is therefore read as 03:30 at
    // UTC+2, which is 01:30 UTC.
    const std::int64_t spring = ICSCalendar::daysFromCivil(2025, 3, 30) * 86400;
    // On this day 02:30 comes twice in Paris, at 00:30 UTC in summer time and at 01:30 UTC in
    // winter time. The first is expected, hence midnight plus 30 minutes.
    const std::int64_t autumn = ICSCalendar::daysFromCivil(2025, 10, 26) * 86400;
    EXPECT_EQ(count(e.date(LocalDT{2025, 3, 30, 2, 30, 0}, paris)), spring + 1 * 3600 + 30 * 60);
    EXPECT_EQ(count(e.date(LocalDT{2025, 10, 26, 2, 30, 0}, paris)), autumn + 30 * 60);
}

}  // namespace iCSLinesTests

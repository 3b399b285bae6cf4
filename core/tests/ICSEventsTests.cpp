/*
 * Runs short iCalendar texts through ICSCalendar::meetings and compares the meetings that come
 * out. The helpers wrap lines into a feed, read UTC times, and bring actual and expected meetings
 * into the same "id|title|start" text, so a whole list is checked in one comparison, order
 * included. The cases go from choosing single events in a window, through the limit of the time
 * type, sorting, and series with exclusions and replacements, to damaged input, attendees and
 * notes. Tests about zones set TZ to a zone other than the feed's, so that a wrong use of the
 * computer's zone changes the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/PostCall/ICSCalendar.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace iCSEventsTests {

using orvanta::Attendee;
using orvanta::ICSCalendar;
using orvanta::UpcomingMeeting;
using namespace std::chrono;

namespace {

using TimePoint = system_clock::time_point;

// A feed made of the given lines, CRLF-terminated, inside a calendar.
std::string feed(std::initializer_list<std::string_view> lines) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // A line may view a temporary string, as the long DESCRIPTION in the notes test does. It lives
    // until the calling expression ends, and its text is copied here before that.
    for (std::string_view line : lines) out += std::string(line) + "\r\n";
    return out + "END:VCALENDAR\r\n";
}

// Expects the form 2025-03-10T09:00Z, to the minute and without seconds. The copy into a string is
// needed because sscanf reads up to a terminating zero, which a view doesn't promise. Building on
// sys_days keeps the result in UTC whatever TZ is set to.
TimePoint at(std::string_view utcText) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    std::sscanf(std::string(utcText).c_str(), "%d-%d-%dT%d:%dZ", &y, &m, &d, &h, &mi);
    return sys_days{year{y} / m / d} + hours{h} + minutes{mi};
}

std::int64_t epoch(std::string_view utcText) { return duration_cast<seconds>(at(utcText).time_since_epoch()).count(); }

// The default window is the year 2025, and `own` lists the user's addresses, none unless a test is
// about attendees.
std::vector<UpcomingMeeting> meetings(const std::string& text, std::string_view from = "2025-01-01T00:00Z",
                                      std::string_view to = "2026-01-01T00:00Z", std::vector<std::string> own = {}) {
    return ICSCalendar::meetings(text, at(from), at(to), at(from), own);
}

// "id|title|start" of each meeting, for compact comparisons.
std::vector<std::string> summary(const std::vector<UpcomingMeeting>& list) {
    std::vector<std::string> out;
    for (const UpcomingMeeting& m : list)
        out.push_back(m.id + "|" + m.title + "|" + std::to_string(duration_cast<seconds>(m.start.time_since_epoch()).count()));
    return out;
}

// The same for one expected meeting: its id is the event's UID, "@" and the start.
std::string line(std::string_view uid, std::string_view title, std::string_view utcText) {
    // The start appears twice in the result, once inside the id and once as the last field, so a
    // wrong id shows even when the time is right.
    const std::string start = std::to_string(epoch(utcText));
    return std::string(uid) + "@" + start + "|" + std::string(title) + "|" + start;
}

// Takes a text and not a char because "é" is two bytes in UTF-8, which the string constructor with
// a count can't repeat.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

}  // namespace

TEST(ICSEvents, SingleEventsInTheWindowCancelledAndAllDayLeftOut) {
    // Events b, d, e, f, g and h must vanish. The cancelled status is matched despite blanks and
    // lower case. A date without a time means all day even when VALUE is missing (d), and
    // VALUE=DATE does so even when a time follows (f). A missing or unreadable start drops the
    // event, whereas a missing UID is replaced by "event". The hourly rule of i yields only its
    // first start.
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:a", "SUMMARY:Point", "DTSTART:20250310T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:b", "SUMMARY:Annulé", "STATUS: cancelled ", "DTSTART:20250310T100000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:c", "SUMMARY:Peut-être", "STATUS:TENTATIVE", "DTSTART:20250310T110000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:d", "SUMMARY:Jour", "DTSTART:20250101", "END:VEVENT",
        "BEGIN:VEVENT", "UID:e", "SUMMARY:Jour", "DTSTART;VALUE=DATE:20250102", "RRULE:FREQ=DAILY", "END:VEVENT",
        "BEGIN:VEVENT", "UID:f", "SUMMARY:Jour", "DTSTART;VALUE=DATE:20250103T100000", "END:VEVENT",
        "BEGIN:VEVENT", "UID:g", "SUMMARY:Sans début", "END:VEVENT",
        "BEGIN:VEVENT", "UID:h", "SUMMARY:Début illisible", "DTSTART:2025-03-10", "END:VEVENT",
        "BEGIN:VEVENT", "SUMMARY:Sans UID", "DTSTART:20250310T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:i", "SUMMARY:Horaire", "DTSTART:20250311T090000Z", "RRULE:FREQ=HOURLY", "END:VEVENT",
    });
    EXPECT_EQ(summary(meetings(text)),
              (std::vector<std::string>{line("a", "Point", "2025-03-10T09:00Z"),
                                        line("event", "Sans UID", "2025-03-10T09:00Z"),
                                        line("c", "Peut-être", "2025-03-10T11:00Z"),
                                        line("i", "Horaire", "2025-03-11T09:00Z")}));

    // Both window ends are inclusive; a window that ends before it starts is empty.
    EXPECT_EQ(meetings(text, "2025-03-10T09:00Z", "2025-03-10T09:00Z").size(), 2u);
    // One minute later both nine o'clock events are out: the start alone decides, and only the one
    // at eleven remains.
    EXPECT_EQ(meetings(text, "2025-03-10T09:01Z", "2025-03-10T11:00Z").size(), 1u);
    EXPECT_TRUE(meetings(text, "2025-03-11T00:00Z", "2025-03-10T00:00Z").empty());
}

// 2262-04-11T23:47:16Z is the last whole second a time point holds: a
// meeting then is found like any other, up to a window that ends at the
// largest time point.
TEST(ICSEvents, MeetingsReachTheLastSecondATimePointHolds) {
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:last", "SUMMARY:Dernier", "DTSTART:22620411T234716Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:later", "SUMMARY:Trop tard", "DTSTART;TZID=Europe/Paris:23000101T090000", "END:VEVENT",
        // 01:47:16 in Paris, summer time, is 23:47:16 UTC the day before.
        "BEGIN:VEVENT", "UID:daily", "SUMMARY:Quotidien", "DTSTART;TZID=Europe/Paris:22620101T014716",
        "RRULE:FREQ=DAILY", "END:VEVENT",
    });
    // A signed 64-bit count of nanoseconds ends at 9223372036854775807, which is 9223372036 whole
    // seconds and a fraction. The event in the year 2300 lies beyond that and must be dropped, not
    // wrapped round to a wrong date.
    const std::int64_t last = 9223372036;
    // `line` can't serve here, because it reads times to the minute and these starts end in 16
    // seconds.
    auto expected = [](std::string_view uid, std::string_view title, std::int64_t start) {
        return std::string(uid) + "@" + std::to_string(start) + "|" + std::string(title) + "|" + std::to_string(start);
    };
    // From noon on 10 April the daily series still has two starts, the last second and the one
    // 86400 seconds earlier. Where two meetings share the last second, "Dernier" precedes
    // "Quotidien" by title.
    EXPECT_EQ(summary(ICSCalendar::meetings(text, at("2262-04-10T12:00Z"), TimePoint::max(), at("2262-04-10T12:00Z"), {})),
              (std::vector<std::string>{expected("daily", "Quotidien", last - 86400), expected("last", "Dernier", last),
                                        expected("daily", "Quotidien", last)}));
    // The window's ends are read to the whole seconds inside them.
    EXPECT_TRUE(ICSCalendar::meetings(text, TimePoint(seconds{last}) + nanoseconds{1}, TimePoint::max(),
                                      TimePoint::max(), {})
                    .empty());
    // One nanosecond before the last second, the window start rounds up to that second, so both
    // meetings there are found. One nanosecond after it, no whole second is left.
    EXPECT_EQ(ICSCalendar::meetings(text, TimePoint(seconds{last}) - nanoseconds{1}, TimePoint::max(),
                                    TimePoint::max(), {})
                  .size(),
              2u);
}

TEST(ICSEvents, EqualStartsAreOrderedByTitleInCodePointOrder) {
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:1", "SUMMARY:\xC3\x89tude", "DTSTART:20250310T090000Z", "END:VEVENT",        // É composed
        "BEGIN:VEVENT", "UID:2", "SUMMARY:Zoo", "DTSTART:20250310T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:3", "SUMMARY:E\xCC\x81tude", "DTSTART:20250310T090000Z", "END:VEVENT",       // E + accent
        "BEGIN:VEVENT", "UID:4", "SUMMARY:  ", "DTSTART:20250310T090000Z", "END:VEVENT",
    });
    // The UIDs are one character long, so the first character of an id is enough to name the
    // event.
    std::vector<std::string> ids;
    for (const auto& m : meetings(text)) ids.push_back(m.id.substr(0, 1));
    // "(Sans titre)" < "Zoo" < both spellings of "Étude", which keep their feed order.
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "1", "3"}));
    EXPECT_EQ(meetings(text).front().title, "(Sans titre)");
}

TEST(ICSEvents, SeriesLoseExcludedAndReplacedOccurrences) {
    orvanta::testing::ScopedEnv tz("TZ", "Asia/Tokyo");
    const std::string text = feed({
        // Weekly on Mondays at 10:00 in Paris from 3 March 2025.
        "BEGIN:VEVENT", "UID:weekly", "SUMMARY:Hebdo", "DTSTART;TZID=Europe/Paris:20250303T100000",
        "RRULE:FREQ=WEEKLY;COUNT=8",
        "EXDATE;TZID=Europe/Paris:20250310T100000",      // one instant
        "EXDATE;VALUE=DATE:20250317,20250324",           // whole local days
        "EXDATE:20250414T080000Z,pas-une-date",          // an instant in UTC (10:00 in Paris)
        "END:VEVENT",
        // 31 March moved to 1 April 15:00; 7 April cancelled.
        "BEGIN:VEVENT", "UID:weekly", "SUMMARY:Hebdo déplacé", "RECURRENCE-ID;TZID=Europe/Paris:20250331T100000",
        "DTSTART;TZID=Europe/Paris:20250401T150000", "END:VEVENT",
        "BEGIN:VEVENT", "UID:weekly", "RECURRENCE-ID;TZID=Europe/Paris:20250407T100000", "STATUS:CANCELLED",
        "DTSTART;TZID=Europe/Paris:20250407T100000", "END:VEVENT",
    });
    // The eight Mondays run from 3 March to 21 April. Dropped are 10 March (instant), 17 and 24
    // March (days), 14 April (UTC instant), 31 March (moved) and 7 April (cancelled). Excluded
    // dates still use up COUNT, so nothing follows 21 April, and the unreadable EXDATE value
    // doesn't spoil the one beside it. Ten o'clock in Paris is 09:00Z in winter time and 08:00Z
    // once summer time begins.
    EXPECT_EQ(summary(meetings(text)),
              (std::vector<std::string>{line("weekly", "Hebdo", "2025-03-03T09:00Z"),
                                        line("weekly", "Hebdo déplacé", "2025-04-01T13:00Z"),
                                        line("weekly", "Hebdo", "2025-04-21T08:00Z")}));
    // A moved occurrence takes its id from its new start, not from the slot named by
    // RECURRENCE-ID.
    const auto list = meetings(text);
    EXPECT_EQ(list[0].id, "weekly@" + std::to_string(epoch("2025-03-03T09:00Z")));
    EXPECT_EQ(list[1].id, "weekly@" + std::to_string(epoch("2025-04-01T13:00Z")));

    // A replaced occurrence given as a date removes the series' occurrences of that local day.
    const std::string byDay = feed({
        "BEGIN:VEVENT", "UID:d", "SUMMARY:Quotidien", "DTSTART;TZID=Europe/Paris:20250303T230000",
        "RRULE:FREQ=DAILY;COUNT=3", "END:VEVENT",
        "BEGIN:VEVENT", "UID:d", "RECURRENCE-ID;VALUE=DATE:20250304", "STATUS:CANCELLED",
        "DTSTART;TZID=Europe/Paris:20250304T230000", "END:VEVENT",
    });
    // The day is counted in the series' zone. 23:00 on 3 March in Paris is already 4 March in
    // Tokyo, the computer's zone here, so using that zone would remove the first occurrence
    // instead of the second.
    EXPECT_EQ(summary(meetings(byDay)), (std::vector<std::string>{line("d", "Quotidien", "2025-03-03T22:00Z"),
                                                                  line("d", "Quotidien", "2025-03-05T22:00Z")}));
}

TEST(ICSEvents, AReplacedOccurrenceIsShownOnceHoweverItsIdIsWritten) {
    orvanta::testing::ScopedEnv tz("TZ", "America/New_York");
    // The occurrence id has no zone: it is 10:00 in the series' zone (Paris),
    // not 10:00 on this computer.
    const std::string floating = feed({
        "BEGIN:VEVENT", "UID:s", "SUMMARY:Série", "DTSTART;TZID=Europe/Paris:20250303T100000",
        "RRULE:FREQ=DAILY;COUNT=3", "END:VEVENT",
        "BEGIN:VEVENT", "UID:s", "SUMMARY:Série déplacée", "RECURRENCE-ID:20250304T100000",
        "DTSTART;TZID=Europe/Paris:20250304T160000", "END:VEVENT",
    });
    // Read as New York time, the occurrence id would mean 15:00Z and match nothing, and the
    // original meeting of 4 March at 09:00Z would appear next to its replacement.
    EXPECT_EQ(summary(meetings(floating)), (std::vector<std::string>{line("s", "Série", "2025-03-03T09:00Z"),
                                                                     line("s", "Série déplacée", "2025-03-04T15:00Z"),
                                                                     line("s", "Série", "2025-03-05T09:00Z")}));

    // An event without a rule that has a replacement is replaced, not shown twice.
    const std::string single = feed({
        "BEGIN:VEVENT", "UID:one", "SUMMARY:Prévu", "DTSTART:20250310T090000Z", "END:VEVENT",
        "BEGIN:VEVENT", "UID:one", "SUMMARY:Avancé", "RECURRENCE-ID:20250310T090000Z", "DTSTART:20250310T080000Z",
        "END:VEVENT",
    });
    // The replacement takes the place of the plain event by UID and original start, though no rule
    // makes it a series.
    EXPECT_EQ(summary(meetings(single)), std::vector<std::string>{line("one", "Avancé", "2025-03-10T08:00Z")});
}

TEST(ICSEvents, MalformedPartsOfOneEventSpareTheOthers) {
    // An alarm left open, then a rule with blanks after its values.
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:1", "SUMMARY:Avec alarme", "DTSTART:20250310T090000Z", "BEGIN:VALARM",
        "DESCRIPTION:Rappel", "END:VEVENT",
        "BEGIN:VEVENT", "UID:2", "SUMMARY:Série", "DTSTART:20250311T090000Z", "RRULE:FREQ=DAILY ;COUNT=2 ",
        "END:VEVENT",
        "BEGIN:VEVENT", "UID:3", "SUMMARY:Dernier", "DTSTART:20250320T090000Z", "END:VEVENT",
    });
    // END:VEVENT also closes the alarm left open; otherwise events 2 and 3 would be swallowed by
    // it. The blanks after DAILY and 2 are trimmed, so the series has exactly two occurrences,
    // neither lost nor endless.
    EXPECT_EQ(summary(meetings(text)), (std::vector<std::string>{line("1", "Avec alarme", "2025-03-10T09:00Z"),
                                                                 line("2", "Série", "2025-03-11T09:00Z"),
                                                                 line("2", "Série", "2025-03-12T09:00Z"),
                                                                 line("3", "Dernier", "2025-03-20T09:00Z")}));
    EXPECT_EQ(meetings(text)[0].notes, "");  // the alarm's description is not the event's
}

TEST(ICSEvents, AttendeesAreThePeopleOtherThanTheUser) {
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:a", "SUMMARY:Point", "DTSTART:20250310T090000Z",
        "ORGANIZER;CN=\"Roux, Léa\":MAILTO:Lea.Roux@Nordel.FR",
        "ATTENDEE;CN=Léa R:mailto:lea.roux@nordel.fr",                       // the organizer again
        "ATTENDEE;CN=Moi:mailto:moi@example.com",                           // the user
        "ATTENDEE;CUTYPE=ROOM;CN=Salle 3:mailto:salle3@nordel.fr",
        "ATTENDEE;CUTYPE=resource:mailto:projecteur@nordel.fr",
        "ATTENDEE;CN=Équipe:mailto:abc123@group.calendar.google.com",
        "ATTENDEE;CN=Salle:mailto:c_188@resource.calendar.google.com",
        "ATTENDEE;CN=Pas d'adresse:mailto:inconnu",
        "ATTENDEE;CN=Espace:mailto:un nom@nordel.fr",
        "ATTENDEE: mailto:paul.martin@gmail.com ",
        "ATTENDEE;CN=\"Ana \\, DG\":mailto:ana@nordel.fr",
        "END:VEVENT",
    });
    // The user's address comes with blanks and other capitals than in the feed, so both sides have
    // to be normalised before they are compared.
    const auto list = meetings(text, "2025-01-01T00:00Z", "2026-01-01T00:00Z", {" Moi@Example.com "});
    ASSERT_EQ(list.size(), 1u);
    // The organizer comes first, and a repeated address keeps the name seen first. Rooms and
    // resources, Google group and resource calendars, and addresses with no @ or with a blank are
    // left out. Without a CN, the part before the @ becomes the name. A quoted name may contain a
    // comma, and an escaped one loses its backslash.
    EXPECT_EQ(list[0].attendees, (std::vector<Attendee>{{"Roux, Léa", "lea.roux@nordel.fr"},
                                                        {"paul.martin", "paul.martin@gmail.com"},
                                                        {"Ana , DG", "ana@nordel.fr"}}));
}

TEST(ICSEvents, NotesJoinPlaceConferenceLinksAndDescription) {
    // 1200 characters are 2400 bytes. The expected 1000 characters at the end show that the cut
    // counts characters and can't split one.
    const std::string longText = repeated("é", 1200);
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:1", "SUMMARY:Tous", "DTSTART:20250310T090000Z", "LOCATION:Salle 3\\, Lyon",
        "DESCRIPTION:Ordre du jour\\ntarifs", "X-GOOGLE-CONFERENCE:https://meet.example/abc",
        "END:VEVENT",
        "BEGIN:VEVENT", "UID:2", "SUMMARY:Lieu redit", "DTSTART:20250310T100000Z", "LOCATION:Salle 3",
        "DESCRIPTION:Rendez-vous en Salle 3 : https://visio.example/x", "X-MICROSOFT-SKYPETEAMSMEETINGURL:https://visio.example/x",
        "END:VEVENT",
        // Both conference properties: two links, each usable on its own line.
        "BEGIN:VEVENT", "UID:3", "SUMMARY:Deux liens", "DTSTART:20250310T110000Z",
        "X-GOOGLE-CONFERENCE:https://meet.example/abc", "X-MICROSOFT-SKYPETEAMSMEETINGURL:https://teams.example/xyz",
        "END:VEVENT",
        "BEGIN:VEVENT", "UID:4", "SUMMARY:Long", "DTSTART:20250310T120000Z", "DESCRIPTION:" + longText,
        "END:VEVENT",
    });
    const auto list = meetings(text);
    ASSERT_EQ(list.size(), 4u);
    // Place, links and description follow in this order, each on its own line, with the feed's
    // escaped comma and line break turned back into real ones.
    EXPECT_EQ(list[0].notes, "Lieu : Salle 3, Lyon\nVisio : https://meet.example/abc\nOrdre du jour\ntarifs");
    // Place and link are left out when the description already contains them.
    EXPECT_EQ(list[1].notes, "Rendez-vous en Salle 3 : https://visio.example/x");
    EXPECT_EQ(list[2].notes, "Visio : https://meet.example/abc\nVisio : https://teams.example/xyz");
    EXPECT_EQ(list[3].notes, repeated("é", 1000));
}

TEST(ICSEvents, OccurrencesOfASeriesShareTheirDisplayFields) {
    const std::string text = feed({
        "BEGIN:VEVENT", "UID:w", "SUMMARY:Hebdo", "DTSTART:20250303T090000Z", "RRULE:FREQ=WEEKLY;COUNT=3",
        "ATTENDEE;CN=Léa:mailto:lea@nordel.fr", "DESCRIPTION:Suivi", "END:VEVENT",
    });
    const auto list = meetings(text);
    ASSERT_EQ(list.size(), 3u);
    // Everything but id and start must be repeated on each occurrence, since each one is shown as
    // a meeting of its own.
    for (const auto& m : list) {
        EXPECT_EQ(m.title, "Hebdo");
        EXPECT_EQ(m.notes, "Suivi");
        EXPECT_EQ(m.attendees, (std::vector<Attendee>{{"Léa", "lea@nordel.fr"}}));
    }
    // The UID is the same for the whole series; only the start added to it keeps the ids apart.
    EXPECT_NE(list[0].id, list[1].id);
}

}  // namespace iCSEventsTests

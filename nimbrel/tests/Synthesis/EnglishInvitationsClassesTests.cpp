// Meeting invitations and schedule text as English writers send them, read by
// both English normalisers class by class. The words a listener expects come
// from this file's rules (below); sweeps with fixed seeds where a class has a
// generator, hand rows otherwise; every form read otherwise is listed by
// reason.
//
// The rules:
// - a weekday or a month written short is said whole; a day after its month
//   is its ordinal, a year after it in two halves; a month and a day with a
//   slash before "@" or "at" and a time are a date, month first, and so are
//   two joined by a dash ("3/9–3/13");
// - a clock time is its hour, its minutes ("oh" before one digit, none or
//   "o'clock" on the hour), then "a m" or "p m"; a range is "to" between
//   its ends, the marker once after the second; a zone is spelled; a slash
//   between two zoned times is a pause (or "slash", "or"); "noon" stays;
// - a zone's offset is its sign said ("plus", "minus") and its hours, then
//   its minutes when there are any;
// - a range of weekdays or hours is "to"; weekdays written short and joined
//   by slashes or commas, after an ordinal ("3rd Thu"), after "every" or
//   "other", or before "at" and a time are the weekdays; single letters
//   joined by slashes are only in the week's order, three of them or one of
//   two letters ("M/W/F", "T/Th"; "M/F" and "S/M/L" stay letters); "Sun"
//   and "Wed" after an article are the words;
// - shorthand in capitals may be spelled or said in full ("EOD"); a
//   measure joined by a hyphen to its noun is in the singular ("30-min
//   call"); "1:1" is one on one; "&" between single capitals is "and";
// - numbers to dial or key are said digit by digit, groups after "PIN",
//   "ID" or "passcode" too, "+" plus, "#" pound, "ext." extension.

#include "nimbrel/tests/support/EnglishClasses.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace EnglishInvitationsClassesTests {

using namespace nimbrel::testing::englishClasses;


const char* const kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const char* const kShortWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string capital(std::string word) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// h:mm on the twelve-hour clock, "o'clock" heard or not on the hour.
std::string clock(int h, int m) {
    if (m == 0) return cardinal(h) + "{ o'clock|}";
    return cardinal(h) + (m < 10 ? " oh " : " ") + cardinal(m);
}

std::vector<Case> invitationDates() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261220);
    for (int k = 0; k < 24; ++k) {
        const int w = static_cast<int>(rng() % 7), m = static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 28);
        const int y = 2024 + static_cast<int>(rng() % 4);
        const int h = 1 + static_cast<int>(rng() % 11);
        switch (k % 4) {
            case 0:
                out.push_back({"invitation date", std::string("When: ") + kShortWeekdays[w] + ", " + kShortMonths[m] + " " + std::to_string(d) + " at " +
                                                      std::to_string(h) + "pm",
                               std::string("when ") + kWeekdays[w] + ", " + kMonths[m] + " " + ordinal(d) + " at " + cardinal(h) + " p m"});
                break;
            case 1:
                out.push_back({"invitation date", "The review is on " + capital(kWeekdays[w]) + ", " + capital(kMonths[m]) + " " + std::to_string(d) + ordinalSuffix(d) +
                                                      ", " + std::to_string(y) + ".",
                               std::string("the review is on ") + kWeekdays[w] + ", " + kMonths[m] + " " + ordinal(d) + ", " + year(y) + "."});
                break;
            case 2: {
                // Month first, the day sometimes under 13 and over the month.
                const int mm = 1 + static_cast<int>(rng() % 9), dd = mm + 1 + static_cast<int>(rng() % 3);
                out.push_back({"invitation date", "Sync " + std::to_string(mm) + "/" + std::to_string(dd) + " @ " + std::to_string(h) + "pm.",
                               std::string("sync ") + kMonths[mm - 1] + " " + ordinal(dd) + " at " + cardinal(h) + " p m."});
                break;
            }
            default:
                out.push_back({"invitation date", "Moved to " + std::to_string(m + 1) + "/" + std::to_string(d) + " at " + std::to_string(h) + ":30 am.",
                               std::string("moved to ") + kMonths[m] + " " + ordinal(d) + " at " + cardinal(h) + " thirty a m."});
        }
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Tue, Mar 3 works for me.", "tuesday, march third works for me."},
             {"Tuesday, March 3rd, 2026 at 10am.", "tuesday, march third, twenty twenty six at ten a m."},
             {"3/3 @ 2pm in Room 4.", "march third at two p m in room four."},
             {"Wed, Jan 7, 2026 9:00 AM", "wednesday, january seventh, twenty twenty six nine {o'clock |}a m"},
             {"Thu Feb 12 @ 3pm", "thursday february twelfth at three p m"},
             {"Rescheduled to Fri, Oct 9.", "rescheduled to friday, october ninth."},
             {"Tue 3/10, 2\xE2\x80\x93" "2:30pm works.", "tuesday march tenth, two to two thirty p m works."},
             {"Thu, 3/12 @ 11am", "thursday, march twelfth at eleven a m"},
             {"RSVP by Fri 3/6.", "{r s v p|rsvp} by friday march sixth."},
             {"Back Mon 3/16.", "back monday march sixteenth."},
             {"OOO 3/9\xE2\x80\x93" "3/13.", "{o o o|out of office} march ninth to {march |}thirteenth."},
             {"Until Dec 31, 2026 only.", "until december thirty first, twenty twenty six only."},
         }) {
        out.push_back({"invitation date", written, said});
    }
    return out;
}

std::vector<Case> zonedRanges() {
    std::vector<Case> out;
    const std::pair<const char*, const char*> zones[] = {{"EST", "e s t"}, {"ET", "e t"}, {"PT", "p t"}, {"CET", "c e t"},
                                                         {"GMT", "g m t"}, {"PST", "p s t"}, {"BST", "b s t"}, {"UTC", "u t c"}};
    std::mt19937_64 rng(20261221);
    for (int k = 0; k < 24; ++k) {
        const auto& [zone, zoneSaid] = zones[k % std::size(zones)];
        const int h = 1 + static_cast<int>(rng() % 9), m = 15 * static_cast<int>(rng() % 4);
        const int h2 = h + 1 + static_cast<int>(rng() % 2), m2 = 15 * static_cast<int>(rng() % 4);
        const bool pm = rng() % 2;
        const std::string marker = pm ? "pm" : "am", markerSaid = pm ? "p m" : "a m";
        switch (k % 3) {
            case 0:
                out.push_back({"zoned range", "Time: " + std::to_string(h) + ":" + twoDigits(m) + "\xE2\x80\x93" + std::to_string(h2) + ":" + twoDigits(m2) + " " +
                                                  (pm ? "PM " : "AM ") + zone,
                               "time " + clock(h, m) + " to " + clock(h2, m2) + " " + markerSaid + " " + zoneSaid});
                break;
            case 1:
                out.push_back({"zoned range", "Office hours " + std::to_string(h) + "-" + std::to_string(h2) + ":" + twoDigits(m2 == 0 ? 30 : m2) + marker + " " + zone + ".",
                               "office hours " + cardinal(h) + " to " + clock(h2, m2 == 0 ? 30 : m2) + " " + markerSaid + " " + zoneSaid + "."});
                break;
            default: {
                // One time in two zones, three hours apart.
                const int east = h + 3 > 12 ? h + 3 - 12 : h + 3;
                const bool eastPm = pm != (h + 3 >= 12);
                out.push_back({"zoned range", "Kickoff " + std::to_string(h) + marker + " PT / " + std::to_string(east) + (eastPm ? "pm" : "am") + " ET.",
                               "kickoff " + cardinal(h) + " " + markerSaid + " p t {slash |or |}" + cardinal(east) + (eastPm ? " p m" : " a m") + " e t."});
            }
        }
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It runs 2:00\xE2\x80\x93" "3:30 PM EST.", "it runs two {o'clock |}to three thirty p m e s t."},
             {"Slot: 2-3:30pm ET", "slot two to three thirty p m {e t|eastern time}"},
             {"Join at 10am PT / 1pm ET.", "join at ten a m p t {slash |or |}one p m e t."},
             {"Lunch is noon\xE2\x80\x93" "1 on Fridays.", "lunch is noon to one on fridays."},
             {"Pick 12:00 AM or 12:00 PM.", "pick twelve {o'clock |}a m or twelve {o'clock |}p m."},
             {"The window is 9am\xE2\x80\x93noon ET.", "the window is nine a m to noon {e t|eastern time}."},
             {"We meet 11:30am-12:15pm CET.", "we meet eleven thirty a m to twelve fifteen p m c e t."},
             {"Is it 12:00 AM/PM?", "is it twelve {o'clock |}a m {or |slash |}p m?"},
             {"It is 9\xE2\x80\x93" "10:30am ET (6\xE2\x80\x93" "7:30am PT).", "it is nine to ten thirty a m e t six to seven thirty a m p t."},
             {"Starts 9:00 AM EST (14:00 GMT).", "starts nine {o'clock |}a m e s t fourteen hundred g m t."},
             {"Every weekday 9:30\xE2\x80\x93" "9:45 sharp.", "every weekday nine thirty to nine forty five sharp."},
         }) {
        out.push_back({"zoned range", written, said});
    }
    return out;
}

std::vector<Case> zoneOffsets() {
    std::vector<Case> out;
    const char* const cities[] = {"Chennai", "London", "Paris", "Tokyo", "Denver", "Lagos"};
    for (int offset = -11; offset <= 12; ++offset) {
        if (offset == 0) continue;
        const std::string sign = offset < 0 ? "-" : "+", signSaid = offset < 0 ? "minus" : "plus";
        const int hours = offset < 0 ? -offset : offset;
        const std::string city = cities[static_cast<std::size_t>(hours) % std::size(cities)];
        std::string lower = city;
        lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
        switch ((offset + 12) % 3) {
            case 0:
                out.push_back({"zone offset", "Times are in UTC" + sign + twoDigits(hours) + ":00 here.",
                               "times are in u t c " + signSaid + " {oh |}" + cardinal(hours) + "{ hundred|} here."});
                break;
            case 1:
                out.push_back({"zone offset", "The office is on GMT" + sign + std::to_string(hours) + " now.",
                               "the office is on g m t " + signSaid + " " + cardinal(hours) + " now."});
                break;
            default:
                out.push_back({"zone offset", "(GMT" + sign + twoDigits(hours) + ":30) " + city,
                               "g m t " + signSaid + " " + cardinal(hours) + " thirty " + lower});
        }
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Set it to UTC+01:00 first.", "set it to u t c plus {oh |}one{ hundred|} first."},
             {"We are on GMT-5 now.", "we are on g m t minus five now."},
             {"(GMT+05:30) Chennai, Kolkata", "g m t plus five thirty chennai, kolkata"},
             {"(UTC-08:00) Pacific Time", "u t c minus {oh |}eight{ hundred|} pacific time"},
             {"Time: 10:00-10:30 AM (GMT-05:00) Eastern Time (US & Canada)",
              "time ten {o'clock |}to ten thirty a m g m t minus {oh |}five{ hundred|} eastern time {u s|us} and canada"},
         }) {
        out.push_back({"zone offset", written, said});
    }
    return out;
}

std::vector<Case> recurrences() {
    std::vector<Case> out;
    // Weekdays written short as a range or a list.
    for (int a = 0; a < 5; ++a) {
        for (int b = a + 1; b < 7; ++b) {
            out.push_back({"recurrence", std::string("Open ") + kShortWeekdays[a] + "\xE2\x80\x93" + kShortWeekdays[b] + " 9\xE2\x80\x93" "5.",
                           std::string("open ") + kWeekdays[a] + " to " + kWeekdays[b] + " nine to five."});
        }
    }
    const char* const ordinals[] = {"1st", "2nd", "3rd", "4th"};
    const char* const ordinalsSaid[] = {"first", "second", "third", "fourth"};
    for (int w = 0; w < 5; ++w) {
        out.push_back({"recurrence", std::string("It repeats every other ") + kShortWeekdays[w] + ".",
                       std::string("it repeats every other ") + kWeekdays[w] + "."});
        const int a = w % 2, b = a + 2;
        out.push_back({"recurrence", std::string("We meet the ") + ordinals[a] + " & " + ordinals[b] + " " + kShortWeekdays[w] + " monthly.",
                       std::string("we meet the ") + ordinalsSaid[a] + " and " + ordinalsSaid[b] + " " + kWeekdays[w] + " monthly."});
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Standup is M/W/F at 9.", "standup is monday {and |}wednesday {and |}friday at nine."},
             {"Gym is T/Th at 6pm.", "gym is tuesday {and |}thursday at six p m."},
             {"Mon\xE2\x80\x93" "Fri 9\xE2\x80\x93" "5 only.", "monday to friday nine to five only."},
             {"Office hours Tue/Thu 2-4pm.", "office hours tuesday {and |}thursday two to four p m."},
             {"It runs Mon-Thu, 8-4.", "it runs monday to thursday, eight to four."},
             {"It repeats every other Tue at 10am.", "it repeats every other tuesday at ten a m."},
             {"Weekly on Tue, Thu at 9.", "weekly on tuesday, thursday at nine."},
             {"Standup is M-F at 9:15.", "standup is monday to friday at nine fifteen."},
             // Letters and words that name no day.
             {"Tick M/F on the form.", "tick m {or |slash |}f on the form."},
             {"Sizes S/M/L only.", "sizes s {or |slash |}m {or |slash |}l only."},
             {"The Sun at 6 was low.", "the sun at six was low."},
             {"We saw the Sun, Moon and stars.", "we saw the sun, moon and stars."},
         }) {
        out.push_back({"recurrence", written, said});
    }
    return out;
}

std::vector<Case> shorthand() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261222);
    for (int k = 0; k < 10; ++k) {
        const int n = 5 * (1 + static_cast<int>(rng() % 12));
        out.push_back({"shorthand", "Book a " + std::to_string(n) + "-min call.", "book a " + cardinal(n) + " minute call."});
        out.push_back({"shorthand", "ETA " + std::to_string(n) + " min.", "{e t a|eta} " + cardinal(n) + " minutes."});
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Send notes by EOD.", "send notes by {e o d|end of day}."},
             {"Ship it by EOW please.", "ship it by {e o w|end of week} please."},
             {"Reply by EOD Fri.", "reply by {e o d|end of day} friday."},
             {"T-minus 10 and counting.", "t minus ten and counting."},
             {"Weekly 1:1 with Sam.", "weekly one on one with sam."},
             {"Q&A at 4:15 in the hall.", "q and a at four fifteen in the hall."},
             {"It is a 45-min session.", "it is a forty five minute session."},
             {"ETA 15 min, running late.", "{e t a|eta} fifteen minutes, running late."},
             {"Our 1:1s move to Tue.", "our one on ones move to tuesday."},
             {"T-minus 10 min to launch.", "t minus ten minutes to launch."},
             {"Join 5 min early please.", "join five minutes early please."},
             {"Book a 1-hr sync.", "book a one hour sync."},
             {"A 15-min break at 10:45.", "a fifteen minute break at ten forty five."},
             {"Q1 planning runs 2 hrs.", "q one planning runs two hours."},
             {"Send it by EOD today.", "send it by {e o d|end of day} today."},
         }) {
        out.push_back({"shorthand", written, said});
    }
    return out;
}

std::vector<Case> dialIns() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261223);
    const auto number = [&](int n) {
        std::string s(1, static_cast<char>('2' + rng() % 8));
        while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    for (int k = 0; k < 12; ++k) {
        const std::string a = number(3), b = number(4), c = number(4);
        out.push_back({"dial-in", "Meeting ID: " + a + " " + b + " " + c, "meeting {i d|id} " + digits(a + b + c)});
        const std::string area = number(3), exchange = number(3), line = number(4), pin = number(4), pin2 = number(4);
        out.push_back({"dial-in", "Dial-in: +1 " + area + "-" + exchange + "-" + line + ", PIN " + pin + " " + pin2 + "#",
                       "dial in plus one " + digits(area + exchange + line) + ", {pin|p i n} " + digits(pin + pin2) + " pound"});
        const std::string ext = number(3);
        out.push_back({"dial-in", "Call the desk on ext. " + ext + " first.", "call the desk on extension " + digits(ext) + " first."});
    }
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Dial-in: +1 646-555-0199, PIN 1234 5678#",
              "dial in plus one six four six five five five zero one nine nine, {pin|p i n} one two three four five six seven eight pound"},
             {"Meeting ID: 812 3456 7890", "meeting {i d|id} eight one two three four five six seven eight nine zero"},
             {"Passcode: 493021", "passcode four nine three zero two one"},
             {"Or call ext. 204.", "or call extension two zero four."},
             {"Meeting ID 845 2231 0098, Passcode 7731", "meeting {i d|id} eight four five two two three one zero zero nine eight, passcode seven seven three one"},
             {"Dial +44 20 7946 0958, then PIN 4821#.",
              "dial plus four four two zero seven nine four six zero nine five eight, then {pin|p i n} four eight two one pound."},
             {"Meeting ID: 812 3456 7890 / Passcode: 1234",
              "meeting {i d|id} eight one two three four five six seven eight nine zero {slash |}passcode one two three four"},
             {"Room 4B, 3rd fl.", "room four b, third floor."},
         }) {
        out.push_back({"dial-in", written, said});
    }
    return out;
}

// ---- Disagreements, by reason: none left for either normaliser.

std::map<std::string, Known> knownDisagreements() { return {}; }

// Agreement each class keeps, the same for both normalisers.
const std::map<std::string, std::size_t> kFloors{
    {"invitation date", 36}, {"zoned range", 35}, {"zone offset", 28}, {"recurrence", 42}, {"shorthand", 35}, {"dial-in", 44},
    {"in Orbenne's lexicon", 220}};

TEST(EnglishInvitationsClasses, BothNormalisersReadEachClassAsAListenerExpects) {
    std::vector<Case> all;
    for (auto make : {invitationDates, zonedRanges, zoneOffsets, recurrences, shorthand, dialIns}) {
        for (auto& c : make()) all.push_back(std::move(c));
    }
    expectClasses(all, knownDisagreements(), kFloors);
}

}  // namespace EnglishInvitationsClassesTests

// Everyday English number forms read by both English normalisers, class by
// class: clock times and zones, durations, fractions and the slashes that are
// not fractions, ratios, scores and multipliers, temperatures, decades and
// number plurals, ordinals in running text. The words a listener expects come
// from this file's rules (below); sweeps with fixed seeds where a class has a
// generator, hand rows otherwise; every form read otherwise is listed by reason.
//
// The rules:
// - a clock time is its hour, then its minutes ("oh" before one digit, none
//   on the hour, where "o'clock" is heard too), then "a m" or "p m"; a
//   24-hour time past 12 on the hour is
//   "hundred"; before 13 an hour without a marker may take "o'clock"; a zone
//   is spelled; seconds are said as seconds;
// - a duration in h:mm:ss after a word of time taken says its units;
// - n/d with a word of quantity near it is n and d's ordinal, in the plural
//   past one (a half, a quarter or a fourth); a whole number before it takes
//   "and", a dash between two parts is "to"; a slash between words is "or" (or "slash"), "50/50" a pair, "24/7"
//   twenty four seven, "km/h" per hour, "w/o" without;
// - a:b with one digit after the colon is "a to b", a falling pair after
//   "won" or before "vote" a score, "Nx" N times, a measure joined by a
//   hyphen to its noun is in the singular;
// - degrees are said with their scale, a minus sign is "minus"; a bare F or
//   C after a number (glued or one space apart) is a temperature when the
//   number has a minus sign or a decimal point, or a word of weather, heat,
//   fever or cooking stands within four words before it or just after it
//   ("95F outside"); after a word naming a seat, a flat, a room, a floor, a
//   grade, a class or a size it stays a number and a letter ("Seat 32F",
//   "in class 5C", "on 2F"), as it does with no such word;
// - n/d read alone: a day over 16 or a first number not under the second is
//   a date, month first ("12/25"), a pair of the day ("24/7"), a split of a
//   hundred ("50/50", "80/20"), "9/11", "20/20" as the pair; after "rated",
//   "rate it" or "scored" it is out of d; before "at" or "@" and a time of
//   day a date; before a unit or after a word of quantity, a fraction;
// - a decade is its year with the last word in the plural, "'90s" the
//   nineties, a digit in the plural its word in the plural;
// - an ordinal's suffix makes the number ordinal.

#include "nimbrel/tests/support/EnglishClasses.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace EnglishNumberFormsClassesTests {

using namespace nimbrel::testing::englishClasses;


// The last word in the plural: ninety → nineties, six → sixes, ten → tens.
std::string plural(const std::string& words) {
    // With no space in the words, rfind gives npos: the head is then empty and the whole string is
    // the last word. Otherwise the head keeps its closing space, so "nineteen ninety" splits into
    // "nineteen " and "ninety", and the parts join again without adding one.
    const std::size_t space = words.rfind(' ');
    const std::string head = space == std::string::npos ? "" : words.substr(0, space + 1);
    const std::string last = space == std::string::npos ? words : words.substr(space + 1);
    // back() needs a last word that is not empty, so the caller must pass at least one word and no
    // trailing space. The y goes before "ies" is added: "twenty" gives "twenties", and "nineteen
    // ninety" gives "nineteen nineties".
    if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ies";
    // Among the digits two to nine only "six" comes this way, and a plain s would make "sixs" the
    // expected word in the number plural rows.
    if (last.back() == 'x') return head + last + "es";
    // The same plain ending serves ordinals for fraction(), "third" to "thirds" and "eighth" to
    // "eighths", and round years for decades(), "nineteen hundred" to "nineteen hundreds".
    return head + last + "s";
}

// A time on the twelve-hour clock, with its marker's words; on the hour
// written with its minutes "o'clock" may stand before the marker.
std::string clock12(int h, int m, const std::string& marker, bool minutesWritten = true) {
    // The hour is said as it is given, with no folding from 24 hours, so callers must pass 1 to
    // 12. The sweeps in clockTimes() are bounded to keep to that.
    std::string said = cardinal(h);
    // The space belongs to the minutes, so an hour with none adds nothing. 3 and 5 give "three oh
    // five", 3 and 30 give "three thirty".
    if (m > 0) said += (m < 10 ? " oh " : " ") + cardinal(m);
    // The space stands inside the braces with "o'clock", so the empty choice leaves no double
    // space before the marker: 6 and 0 with "a m" give "six{ o'clock|} a m". A bare "6 am" passes
    // false for minutesWritten and accepts only "six a m".
    if (m == 0 && minutesWritten) said += "{ o'clock|}";
    return said + (marker.empty() ? "" : " " + marker);
}

// A time on the 24-hour clock as written with two digits.
std::string clock24(int h, int m) {
    // This must come before the test for hour zero below, which would otherwise say
    // "{zero|oh|twelve}" with no minutes after it.
    if (h == 0 && m == 0) return "midnight";
    // The minutes carry their own leading space, so the returns below can join them straight to
    // the hour; on the hour the string is empty.
    const std::string minutes = m == 0 ? "" : (m < 10 ? " oh " : " ") + cardinal(m);
    // Minutes are above zero from here on for hour 0, since 00:00 has already returned. 00:30
    // gives "{zero|oh|twelve} thirty".
    if (h == 0) return "{zero|oh|twelve}" + minutes;
    // On the hour, 14 gives only "fourteen hundred", while 9 gives "{oh |}nine
    // {o'clock|hundred|}": below 13 the hour may stand bare, and the written leading zero may be
    // heard or not.
    if (m == 0) return h >= 13 ? cardinal(h) + " hundred" : "{oh |}" + cardinal(h) + " {o'clock|hundred|}";
    // "oh" is optional only where two-digit writing puts a zero first: 07:05 gives "{oh |}seven oh
    // five", 15:30 gives "fifteen thirty".
    return (h < 10 ? "{oh |}" : "") + cardinal(h) + minutes;
}

// n/d: one half, two thirds, three quarters (or fourths), an eighth.
std::string fraction(int n, int d) {
    // Halves and quarters have words of their own; every other denominator is its ordinal. This
    // singular form is also what the article below is chosen from, and for 4 it starts with a
    // brace, which rightly counts as no vowel.
    std::string part = d == 2 ? "half" : d == 4 ? "{quarter|fourth}" : ordinal(d);
    // "halves" is written out because plural() would make "halfs", and the fourths are written out
    // because plural() would add its s after the closing brace.
    if (n > 1) part = d == 2 ? "halves" : d == 4 ? "{quarters|fourths}" : plural(ordinal(d));
    // Only a numerator of one has an article. Testing for e alone is enough for the denominators
    // used here, where "eighth" and "eleventh" are the ones that start with a vowel: 1/8 gives
    // "{one|an} eighth", 1/5 "{one|a} fifth", and 3/8 skips the choice and gives "three eighths".
    return (n == 1 ? (part.front() == 'e' ? "{one|an}" : "{one|a}") : cardinal(n)) + " " + part;
}

// Three sweeps give 48, 48 and 16 rows and the hand rows 36 more, together the 148 that kFloors
// holds for "clock time". Each row is a class label, the written sentence and the expected words
// in lower case, with the readings accepted in braces.
std::vector<Case> clockTimes() {
    std::vector<Case> out;
    // The engine's output for a given seed is fixed by the C++ standard, and the draws are reduced
    // with % rather than a library distribution, whose results may differ between implementations,
    // so the rows are the same on every platform. Adding, removing or moving a draw changes the
    // rows after it.
    std::mt19937_64 rng(20261219);
    // Each spelling stands with its spoken form, and the leading space is part of the spelling, so
    // glued and spaced markers go through the same code below.
    const std::pair<const char*, const char*> markers[] = {{"pm", "p m"}, {" pm", "p m"}, {" PM", "p m"}, {" p.m.", "p m"},
                                                           {"am", "a m"}, {" AM", "a m"}, {" a.m.", "a m"}, {"a.m.", "a m"}};
    // 48 rows over eight markers give each spelling six turns.
    for (int k = 0; k < 48; ++k) {
        // The hour is drawn before the minutes, as declarators in one declaration are initialised
        // in order. Hours run 1 to 12, the range clock12() needs.
        const int h = 1 + static_cast<int>(rng() % 12), m = static_cast<int>(rng() % 60);
        const auto& [marker, said] = markers[k % std::size(markers)];
        // The minutes can be left out only on the hour, since dropping any others would change the
        // time. So "3 pm" appears only when the minutes drawn are zero and k is a multiple of
        // three; in other rows the same hour is "3:00".
        const std::string time = k % 3 == 0 && m == 0 ? std::to_string(h) : std::to_string(h) + ":" + twoDigits(m);
        // The colon in the written time tells clock12() whether "o'clock" may be heard, which
        // keeps the expected words in step with the choice made just above.
        out.push_back({"clock time", "The call is at " + time + marker + " today.",
                       "the call is at " + clock12(h, m, said, time.find(':') != std::string::npos) + " today."});
    }
    // Every hour of the day, minutes sampled, written with two digits.
    for (int h = 0; h < 24; ++h) {
        // Two rows for each of the 24 hours, so both sides of 13 and the hour zero are covered
        // whatever is drawn.
        for (int k = 0; k < 2; ++k) {
            // The first row takes any minute from 0 to 59, the second a quarter hour. A whole hour
            // comes up in one of 60 draws in the first and one of four in the second, which brings
            // "hundred" and "midnight" in more often.
            const int m = k == 0 ? static_cast<int>(rng() % 60) : 15 * static_cast<int>(rng() % 4);
            // The leading zero is written here, "07:05", which is why clock24() accepts an "oh"
            // before the hour.
            out.push_back({"clock time", "The train leaves at " + twoDigits(h) + ":" + twoDigits(m) + " sharp.",
                           "the train leaves at " + clock24(h, m) + " sharp."});
        }
    }
    // From one time to a later one, the marker after the second.
    for (int k = 0; k < 16; ++k) {
        // A start of 10 at most leaves room for the one or two hours added below without passing
        // 12.
        const int h = 1 + static_cast<int>(rng() % 10), m = 15 * static_cast<int>(rng() % 4);
        // The second hour is strictly later, so the range runs forward whatever minutes are drawn:
        // a start of 10:45 can end at 11:00 at the earliest and 12:45 at the latest.
        const int h2 = h + 1 + static_cast<int>(rng() % 2), m2 = 15 * static_cast<int>(rng() % 4);
        // Plain hyphen and longer dash take turns, and both are to be heard as "to". As the marker
        // changes after every two rows, each pairing of dash and marker comes up four times in the
        // 16.
        const std::string dash = k % 2 ? "-" : "\xE2\x80\x93";
        const std::string marker = k % 4 < 2 ? "pm" : " a.m.";
        // The start may lose its ":00", as in "9-10:30pm", under the same test that the next line
        // uses for its words; the two must change together.
        const std::string from = m == 0 && k % 3 == 0 ? std::to_string(h) : std::to_string(h) + ":" + twoDigits(m);
        // Minutes here are 0, 15, 30 or 45, so no "oh" is needed. "9:00" allows "nine {o'clock|}",
        // a bare "9" only "nine". The first time has no marker of its own in either text.
        const std::string fromSaid = cardinal(h) + (m == 0 ? (k % 3 == 0 ? "" : " {o'clock|}") : " " + cardinal(m));
        // The end is always written with its minutes, so the default of clock12() applies and
        // "11:00pm" may be "eleven o'clock p m".
        out.push_back({"clock time", "The slot is " + from + dash + std::to_string(h2) + ":" + twoDigits(m2) + marker + " today.",
                       "the slot is " + fromSaid + " to " + clock12(h2, m2, marker == "pm" ? "p m" : "a m") + " today."});
    }
    // Hand rows hold what the sweeps do not make: noon and midnight by name, 24:00, "0800 hrs", a
    // marker on both ends of a range, a word as one end. Where a literal breaks off after a hex
    // escape, as before "9:30", the break must stay: the escape would otherwise take the digit
    // that follows as part of itself.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Call me at 3pm.", "call me at three p m."},
             {"Meet at 3 p.m. in the lobby.", "meet at three p m in the lobby."},
             {"It starts at 3:30pm.", "it starts at three thirty p m."},
             {"It ends at 3:05 PM.", "it ends at three oh five p m."},
             {"The bus is at 15:30.", "the bus is at fifteen thirty."},
             {"Doors open at 09:00.", "doors open at {oh |}nine {o'clock|hundred|}."},
             {"Lunch is at 12:00 noon.", "lunch is at twelve {o'clock |}noon."},
             {"The shop shuts at 12am.", "the shop shuts at {twelve a m|midnight}."},
             {"The shop opens at 12pm.", "the shop opens at {twelve p m|noon}."},
             {"The job runs at 00:30 nightly.", "the job runs at {zero|oh|twelve} thirty nightly."},
             {"See you at 9 tomorrow.", "see you at nine tomorrow."},
             {"I work 9-5 most days.", "i work nine to five most days."},
             {"The class is 8:00-9:30 on Monday.", "the class is eight {o'clock |}to nine thirty on monday."},
             {"The class is 8:00\xE2\x80\x93" "9:30 a.m. on Monday.", "the class is eight {o'clock |}to nine thirty a m on monday."},
             {"Office hours are 9am-5pm.", "office hours are nine a m to five p m."},
             {"The store opens at 10 AM.", "the store opens at ten a m."},
             {"It is 7:45 now.", "it is seven forty five now."},
             {"Wake me at 6:00 a.m. please.", "wake me at six {o'clock |}a m please."},
             {"Midnight is 24:00 here.", "midnight is twenty four hundred here."},
             {"Report at 0800 hrs sharp.", "report at {oh |}eight hundred hours sharp."},
             {"The desk is open 9:00-17:00 daily.", "the desk is open nine {o'clock |}to seventeen hundred daily."},
             {"It starts at 12:30am tonight.", "it starts at twelve thirty a m tonight."},
             {"We close from noon-2pm today.", "we close from noon to two p m today."},
             {"Shifts run 5 a.m.-7 a.m. daily.", "shifts run five a m to seven a m daily."},
             {"The webinar is 3pm-4pm ET.", "the webinar is three p m to four p m {e t|eastern time}."},
             {"It opens at 3 o'clock.", "it opens at three o'clock."},
             {"Take the 6:15 train.", "take the six fifteen train."},
             {"Hours are 8:00AM-5:00PM daily.", "hours are eight {o'clock |}a m to five {o'clock |}p m daily."},
             {"Lunch is at 12 noon.", "lunch is at twelve noon."},
             {"It closes at 11:59 p.m. EST.", "it closes at eleven fifty nine p m e s t."},
             {"It ends at 3 P.M. today.", "it ends at three p m today."},
             {"Join the 9:30am call.", "join the nine thirty a m call."},
             {"Come between 2:00 and 3:00 p.m. today.", "come between two {o'clock |}and three {o'clock |}p m today."},
             {"The slot is 2-3pm today.", "the slot is two to three p m today."},
             {"Hours are 9:00 a.m.\xE2\x80\x93" "5:00 p.m. daily.", "hours are nine {o'clock |}a m to five {o'clock |}p m daily."},
             {"Hours are 0900-1700 daily.", "hours are {oh |}nine hundred to seventeen hundred daily."},
         }) {
        // The label has to be spelled as the key in kFloors, since it is what ties the row to its
        // class.
        out.push_back({"clock time", written, said});
    }
    return out;
}

// All twelve rows are by hand. A sign after a zone is "plus" or "minus", so the hyphen of "GMT-5"
// is not the "to" of a range, and "+05:30" loses its zero and is "five thirty".
std::vector<Case> zonesAndSeconds() {
    std::vector<Case> out;
    // Seconds on a clock may be named or just follow as a number: 07:05:09 ends in "{and nine
    // seconds|oh nine}". The "oh" goes only with the bare number.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"The call is at 3pm ET.", "the call is at three p m {e t|eastern time}."},
             {"It starts at 10:00 GMT+2 on Friday.", "it starts at ten {o'clock |}g m t plus two on friday."},
             {"Deploy at 14:00 UTC tonight.", "deploy at fourteen hundred u t c tonight."},
             {"Join at 9am PST or at 9am PDT.", "join at nine a m p s t or at nine a m p d t."},
             {"It opens at 8:30 CET daily.", "it opens at eight thirty c e t daily."},
             {"Set it to UTC+05:30 now.", "set it to u t c plus five thirty now."},
             {"The office is on GMT-5 now.", "the office is on g m t minus five now."},
             {"The webinar is at 11 a.m. EST.", "the webinar is at eleven a m e s t."},
             {"We sync at 16:45 BST.", "we sync at sixteen forty five b s t."},
             {"It logged 10:15:30 as the start.", "it logged ten fifteen {and thirty seconds|thirty} as the start."},
             {"The alarm went off at 07:05:09 today.", "the alarm went off at {oh |}seven oh five {and nine seconds|oh nine} today."},
             {"It failed at 23:59:59 on the night.", "it failed at twenty three fifty nine {and fifty nine seconds|fifty nine} on the night."},
         }) {
        out.push_back({"zone and seconds", written, said});
    }
    return out;
}

// Here the numbers are amounts of time and not times of day: "1:30:00" after "runs" is one hour
// and thirty minutes, where "10:15:30" in zonesAndSeconds() is a moment. The 30 swept rows and 32
// by hand make the 62 in kFloors.
std::vector<Case> durations() {
    std::vector<Case> out;
    // Units written short, glued and apart: one is singular, more plural.
    struct Unit {
        // The short form exactly as it goes into the sentence, which may look plural even when the
        // number is one.
        const char* written;
        // The full word in the singular; the sweep adds the s from the number alone.
        const char* word;
        // True writes the unit straight after the number, "5h"; false puts a space between, "5
        // hrs".
        bool glued;
    };
    // "min" and "hr" are listed twice, once glued and once apart, so that both spacings are read.
    // Ten entries over 30 rows give each of them three turns.
    const Unit units[] = {{"h", "hour", true},     {"hr", "hour", false},   {"hrs", "hour", false},  {"min", "minute", true},
                          {"mins", "minute", false}, {"sec", "second", false}, {"secs", "second", false}, {"wks", "week", false},
                          {"min", "minute", false},  {"hr", "hour", true}};
    std::mt19937_64 rng(20261220);
    for (int k = 0; k < 30; ++k) {
        const Unit& u = units[k % std::size(units)];
        // Every seventh row has the number one, which random draws from 2 to 59 would not give.
        // These rows use no draw, and they fall on different units: k = 7 is "1 wks" and k = 14 is
        // "1 mins".
        const int n = k % 7 == 0 ? 1 : 2 + static_cast<int>(rng() % 58);
        // The ending follows the number and not the spelling: "1 wks" is expected as "one week",
        // "5 hr" as "five hours".
        const std::string words = cardinal(n) + " " + u.word + (n == 1 ? "" : "s");
        out.push_back({"duration", "The fix took " + std::to_string(n) + (u.glued ? "" : " ") + u.written + " in all.",
                       "the fix took " + words + " in all."});
    }
    // These rows fix how the surrounding text chooses the units. "1:30 hrs" is hours and minutes
    // but "2:30 min" minutes and seconds; "0:45:10" drops its empty hour; "20-min walk" is
    // singular before its noun though the number is twenty.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"The run took 1h30 in all.", "the run took {one|an} hour {and |}thirty{ minutes|} in all."},
             {"It needs 2h to charge.", "it needs two hours to charge."},
             {"The session is 45min long.", "the session is forty five minutes long."},
             {"The film runs 1:30:00 in total.", "the film runs {one|an} hour {and |}thirty minutes in total."},
             {"The upload took 0:45:10 today.", "the upload took forty five minutes and ten seconds today."},
             {"It took 2 hrs to fix.", "it took two hours to fix."},
             {"Allow 30 mins for it.", "allow thirty minutes for it."},
             {"It lasts 1.5 hours at most.", "it lasts one point five hours at most."},
             {"Shipping takes 3-4 weeks now.", "shipping takes three to four weeks now."},
             {"Support is open 24/7 now.", "support is open twenty four seven now."},
             {"Give 6 months' notice first.", "give six months notice first."},
             {"Expect 2-3 days for it.", "expect two to three days for it."},
             {"The trip took 1 hr 20 min today.", "the trip took one hour {and |}twenty minutes today."},
             {"It needs 5+ years of it.", "it needs five plus years of it."},
             {"The flight is 1.5hrs long.", "the flight is one point five hours long."},
             {"Allow 30-45 min for it.", "allow thirty to forty five minutes for it."},
             {"Bake it 2 1/2 hrs today.", "bake it two and a half hours today."},
             {"The race took 2h 30m in all.", "the race took two hours {and |}thirty minutes in all."},
             {"Wait 30s and retry.", "wait thirty seconds and retry."},
             {"It polls every 10s here.", "it polls every ten seconds here."},
             {"It took 45s to load.", "it took forty five seconds to load."},
             {"Wait 5s and retry.", "wait five seconds and retry."},
             {"It times out after 120s.", "it times out after one hundred twenty seconds."},
             {"The race took 2h15m in all.", "the race took two hours {and |}fifteen minutes in all."},
             {"It is a 20-min walk.", "it is a twenty minute walk."},
             {"Charge it for 48h first.", "charge it for forty eight hours first."},
             {"It lasts 1.5h at most.", "it lasts one point five hours at most."},
             {"The deal is 6mo long.", "the deal is six months long."},
             {"The trip is 1:30 hrs long.", "the trip is {one|an} hour {and |}thirty minutes long."},
             {"It took 3hrs in all.", "it took three hours in all."},
             {"Give it 1h more.", "give it {one|an} hour more."},
             {"The clip is 2:30 min long.", "the clip is two minutes {and |}thirty seconds long."},
         }) {
        out.push_back({"duration", written, said});
    }
    return out;
}

// Four groups make the 194 rows in kFloors: 120 from the sweep of proper fractions, 36 from the
// signs, 9 mixed numbers and 29 by hand.
std::vector<Case> fractions() {
    std::vector<Case> out;
    // Every proper fraction up to sixteenths, with a word of quantity.
    for (int d = 2; d <= 16; ++d) {
        // The numerator stays below the denominator, so fraction() is not asked for "halves" here.
        // Fractions are not reduced: 2/4 is expected as "two {quarters|fourths}" and 6/8 as "six
        // eighths".
        for (int n = 1; n < d; ++n) {
            const std::string written = std::to_string(n) + "/" + std::to_string(d);
            // The parity of the sum alternates the two sentences along each denominator, so both
            // see singular and plural numerators: 1/3 goes to "Add", 2/3 to "About".
            if ((n + d) % 2 == 0) {
                out.push_back({"fraction", "Add " + written + " of the flour.", "add " + fraction(n, d) + " of the flour."});
            } else {
                out.push_back({"fraction", "About " + written + " of the staff agreed.", "about " + fraction(n, d) + " of the staff agreed."});
            }
        }
    }
    // Mixed numbers before a unit, which stays plural.
    // Every fraction sign, alone and after a whole number.
    const std::tuple<const char*, int, int> signs[] = {
        {"\xC2\xBD", 1, 2}, {"\xE2\x85\x93", 1, 3}, {"\xE2\x85\x94", 2, 3}, {"\xC2\xBC", 1, 4}, {"\xC2\xBE", 3, 4},
        {"\xE2\x85\x95", 1, 5}, {"\xE2\x85\x96", 2, 5}, {"\xE2\x85\x97", 3, 5}, {"\xE2\x85\x98", 4, 5},
        {"\xE2\x85\x99", 1, 6}, {"\xE2\x85\x9A", 5, 6}, {"\xE2\x85\x9B", 1, 8}, {"\xE2\x85\x9C", 3, 8},
        {"\xE2\x85\x9D", 5, 8}, {"\xE2\x85\x9E", 7, 8}, {"\xE2\x85\x90", 1, 7}, {"\xE2\x85\x91", 1, 9}, {"\xE2\x85\x92", 1, 10}};
    // The numerator and denominator beside each sign are only for the expected words, which come
    // from the same fraction() as the slashed forms. A wrong pair here would therefore show up as
    // a wrong expectation, not as a build error.
    for (const auto& [sign, n, d] : signs) {
        // The std::string is needed because the literal and the sign are both plain character
        // pointers, which cannot be added to each other.
        out.push_back({"fraction", std::string("Eat ") + sign + " of it now.", "eat " + fraction(n, d) + " of it now."});
        // The sign follows the 3 with no space, yet the whole number must stay apart from it and
        // take "and": "three and {one|a} half miles", with the noun in the plural.
        out.push_back({"fraction", std::string("It is 3") + sign + " miles away.", "it is three and " + fraction(n, d) + " miles away."});
    }
    // Mixed numbers before a unit, which stays plural.
    const std::pair<int, int> parts[] = {{1, 2}, {1, 4}, {3, 4}, {1, 3}, {2, 3}, {1, 8}, {5, 8}};
    for (int w = 1; w <= 9; ++w) {
        // Seven parts serve nine whole numbers by remainder, so w = 1 takes 1/4, w = 3 takes 1/3,
        // w = 7 wraps to 1/2 and w = 9 takes 3/4.
        const auto& [n, d] = parts[static_cast<std::size_t>(w) % std::size(parts)];
        // Only a space parts the whole number from its fraction, so "3 1/3 inches" must come out
        // as "three and {one|a} third inches" and not as two separate numbers. The unit is plural
        // even at 1 1/4.
        out.push_back({"fraction", "The board is " + std::to_string(w) + " " + std::to_string(n) + "/" + std::to_string(d) + " inches wide.",
                       "the board is " + cardinal(w) + " and " + fraction(n, d) + " inches wide."});
    }
    // Beyond the sweeps these cover larger denominators such as 32 and 100, a suffix as in
    // "2/3rds", a minus sign, and ranges such as "1/2-3/4 cup", where the dash is "to". With a
    // hyphen to the noun, "3/4-inch", the part is accepted in the singular or the plural.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Cut it in 1/2 first.", "cut it in {one|a} half first."},
             {"Use 3/4 of a cup.", "use three {quarters|fourths} of a cup."},
             {"Only 2/3 of us came.", "only two thirds of us came."},
             {"Pay 1/10 of the price now.", "pay {one|a} tenth of the price now."},
             {"Drill a 5/8 inch hole.", "drill a five eighths inch hole."},
             {"Bake it for 2 1/2 hours.", "bake it for two and a half hours."},
             {"It is 1 3/4 inches thick.", "it is one and three {quarters|fourths} inches thick."},
             {"Add \xC2\xBD cup of milk.", "add {one|a} half cup of milk."},
             {"Walk \xC2\xBC mile north.", "walk {one|a} {quarter|fourth} mile north."},
             {"Eat \xC2\xBE of it now.", "eat three {quarters|fourths} of it now."},
             {"Only \xE2\x85\x93 of the vote went to him.", "only {one|a} third of the vote went to him."},
             {"It is 2\xC2\xBE miles away.", "it is two and three {quarters|fourths} miles away."},
             {"Take half of 1/4 cup.", "take half of {one|a} {quarter|fourth} cup."},
             {"Fit a 3/4-inch pipe.", "fit a three {quarter|quarters|fourth|fourths} inch pipe."},
             {"Run a 1/4 mile loop.", "run a {one |}{quarter|fourth} mile loop."},
             {"Add 3 1/3 cups of flour.", "add three and {one|a} third cups of flour."},
             {"Cut a 1/32 inch gap.", "cut a {one|a} thirty second inch gap."},
             {"Add \xE2\x85\x94 cup of milk.", "add two thirds cup of milk."},
             {"Add \xE2\x85\x9B tsp of salt.", "add {one|an} eighth teaspoon of salt."},
             {"Add 1\xE2\x85\x93 cups of rice.", "add one and {one|a} third cups of rice."},
             {"Book a 1/2-day session.", "book a {one |}half day session."},
             {"Wait 1/2 hour first.", "wait {one|a} half hour first."},
             {"Only 1/100 of it is lost.", "only {one|a} {one |}hundredth of it is lost."},
             {"Only 3/100 of it is lost.", "only three hundredths of it is lost."},
             {"About 2/3rds of us voted.", "about two thirds of us voted."},
             {"The level fell by -1/2 of a point.", "the level fell by minus {one|a} half of a point."},
             // From one part to another before the unit.
             {"Add 1/2-3/4 cup of milk.", "add {one|a} half to three {quarters|fourths} {cup|cups} of milk."},
             {"Use 1/4\xE2\x80\x93" "1/2 tsp salt.", "use {one|a} {quarter|fourth} to {one|a} half teaspoon salt."},
             {"Trim 1/8-1/4 inch off.", "trim {one|an} eighth to {one|a} {quarter|fourth} inch off."},
         }) {
        out.push_back({"fraction", written, said});
    }
    return out;
}

// The counterpart of fractions(): here the slash must not make an ordinal. What it becomes hangs
// on its neighbours: "per" between units, "or" between words, nothing at all in "50/50" and "A/B",
// "out of" before "stars" or "dentists".
std::vector<Case> otherSlashes() {
    // Rows are returned directly, as nothing is generated. 9/10 and 3/5 also occur in fractions()
    // with other words around them, so a change that settles these pairs by their digits alone
    // breaks one class or the other.
    return {
        {"slash not a fraction", "Bring a pen and/or a pencil.", "bring a pen and {or|slash or} a pencil."},
        {"slash not a fraction", "It is a 50/50 split.", "it is a fifty fifty split."},
        {"slash not a fraction", "After 9/11 travel changed.", "after {nine eleven|september eleventh} travel changed."},
        {"slash not a fraction", "I take coffee w/o sugar.", "i take coffee without sugar."},
        {"slash not a fraction", "The limit is 80 km/h here.", "the limit is eighty kilometers per hour here."},
        {"slash not a fraction", "We are open 24/7.", "we are open twenty four seven."},
        {"slash not a fraction", "Answer yes/no below.", "answer yes {or|slash|} no below."},
        {"slash not a fraction", "Each user/group gets one.", "each user {or|slash|} group gets one."},
        {"slash not a fraction", "It costs $5/month now.", "it costs five dollars {a|per} month now."},
        {"slash not a fraction", "Odds are 60/40 in favour.", "odds are sixty forty in favour."},
        {"slash not a fraction", "Ask him/her first.", "ask him {or|slash|} her first."},
        {"slash not a fraction", "It moves at 3 m/s now.", "it moves at three meters per second now."},
        {"slash not a fraction", "She earns $20/hr there.", "she earns twenty dollars {an|a|per} hour there."},
        {"slash not a fraction", "Give 10 mg/kg daily.", "give ten milligrams per kilogram daily."},
        {"slash not a fraction", "The 2024/25 season starts.", "the twenty twenty four {to |}twenty five season starts."},
        {"slash not a fraction", "Run an A/B test.", "run an a b test."},
        {"slash not a fraction", "The 9/11 attacks shook us.", "the {nine eleven|september eleventh} attacks shook us."},
        {"slash not a fraction", "Mail it c/o the office.", "mail it care of the office."},
        {"slash not a fraction", "It is either/or now.", "it is either {or|slash|} or now."},
        {"slash not a fraction", "Say 9/10 dentists agree.", "say nine {out of|in} ten dentists agree."},
        {"slash not a fraction", "It got 3/5 stars.", "it got three out of five stars."},
    };
}

// Besides ratios and scores this function makes the rows of three more classes, "multiplier",
// "measure before a noun" and "label", so its counts are spread over four keys of kFloors: 44, 21,
// 26 and 13.
std::vector<Case> ratios() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261221);
    // Scores after "won", "beat" or "lost": a falling pair of goals.
    const char* const verbs[] = {"won", "lost", "beat them"};
    // Fifteen rows give each of the three verbs five turns. The larger number comes first after
    // "lost" as well.
    for (int k = 0; k < 15; ++k) {
        // The loser's goals come first in the declaration because the winner's are built on them:
        // b is 0 to 5 and a is one to five more, so a tie or a rising pair cannot occur and the
        // highest score is 10-5.
        const int b = static_cast<int>(rng() % 6), a = b + 1 + static_cast<int>(rng() % 5);
        // "to" may be left out between goals, "three two", unlike in the mixtures below, where a
        // missing "to" would no longer sound like a ratio.
        out.push_back({"ratio and score", std::string("The Hawks ") + verbs[k % 3] + " " + std::to_string(a) + "-" + std::to_string(b) + " on Sunday.",
                       std::string("the hawks ") + verbs[k % 3] + " " + cardinal(a) + " {to |}" + cardinal(b) + " on sunday."});
    }
    // Mixtures: a ratio with one digit after the colon.
    for (int k = 0; k < 12; ++k) {
        // The second part is 1 to 9 and written without a leading zero, so "12:5" cannot be taken
        // for the time 12:05. The first part may pass 12 and go up to 20.
        const int a = 1 + static_cast<int>(rng() % 20), b = 1 + static_cast<int>(rng() % 9);
        out.push_back({"ratio and score", "Mix it " + std::to_string(a) + ":" + std::to_string(b) + " with water.",
                       "mix it " + cardinal(a) + " to " + cardinal(b) + " with water."});
    }
    // Multipliers.
    for (int k = 0; k < 10; ++k) {
        // From 2 to 100, so "times" fits every row; 2 can come up here with "two times" as its
        // only reading, while the hand row "Use 2x the dose" takes "twice" as well.
        const int n = 2 + static_cast<int>(rng() % 99);
        out.push_back({"multiplier", "It is " + std::to_string(n) + "x faster now.", "it is " + cardinal(n) + " times faster now."});
    }
    // A measure joined to its noun by a hyphen, in the singular.
    const char* const nouns[] = {"day", "week", "month", "year", "hour", "minute", "mile", "page", "step", "person"};
    for (int k = 0; k < 20; ++k) {
        // From 2 to 61, so the number alone would call for a plural. That is the point of the row:
        // "30-day plan" must stay "thirty day plan".
        const int n = 2 + static_cast<int>(rng() % 60);
        // Ten nouns over twenty rows give each noun two numbers.
        const std::string noun = nouns[k % std::size(nouns)];
        out.push_back({"measure before a noun", "Start a " + std::to_string(n) + "-" + noun + " plan today.",
                       "start a " + cardinal(n) + " " + noun + " plan today."});
    }
    // Tuples are used here because each row names its own class. Close pairs fix what decides a
    // reading: "4x4" and "2 x 4" are "by" while "2-3x" is "times", and "1:1 meeting" may be "on"
    // where "3:1 with sand" is only "to".
    for (const auto& [kind, written, said] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"ratio and score", "Mix it 3:1 with sand.", "mix it three to one with sand."},
             {"ratio and score", "The screen is 16:9 wide.", "the screen is sixteen {to|by} nine wide."},
             {"ratio and score", "We had a 1:1 meeting.", "we had a one {on|to} one meeting."},
             {"ratio and score", "They won 3-2 last night.", "they won three {to |}two last night."},
             {"ratio and score", "It passed by a 2-1 vote.", "it passed by a two to one vote."},
             {"ratio and score", "The bill passed 52-48 in the Senate.", "the bill passed fifty two {to |}forty eight in the senate."},
             {"ratio and score", "The TV is 4:3 only.", "the {t v|tv} is four to three only."},
             {"ratio and score", "Odds are 5:1 against.", "odds are five to one against."},
             {"ratio and score", "Build a 1:100 scale model.", "build a one to {one |a |}hundred scale model."},
             {"ratio and score", "It is a 1:50 scale map.", "it is a one to fifty scale map."},
             {"ratio and score", "They won 3-0 at home.", "they won three {to |}{nothing|zero|nil|oh} at home."},
             {"ratio and score", "It was a 3-0 win.", "it was a three {to |}{nothing|zero|nil|oh} win."},
             {"ratio and score", "They won 2\xE2\x80\x93" "1 away.", "they won two {to |}one away."},
             {"ratio and score", "They held a 7-3 lead.", "they held a seven to three lead."},
             {"ratio and score", "The odds are 100:1 now.", "the odds are one hundred to one now."},
             {"ratio and score", "It was a 60:40 split.", "it was a sixty {to |}forty split."},
             {"ratio and score", "They beat us 21-14 today.", "they beat us twenty one {to |}fourteen today."},
             {"multiplier", "Double it \xC3\x97" "2 again.", "double it times two again."},
             {"multiplier", "It is 1.5\xC3\x97 faster.", "it is one point five times faster."},
             {"multiplier", "Play it at 1.5x speed.", "play it at one point five times speed."},
             {"multiplier", "It is 100x cheaper.", "it is one hundred times cheaper."},
             {"multiplier", "Drive a 4x4 truck.", "drive a four by four truck."},
             {"multiplier", "It is 2-3x faster.", "it is two to three times faster."},
             {"label", "Shoot it in 8K now.", "shoot it in eight k now."},
             {"label", "Set it to 1440p first.", "set it to fourteen forty p first."},
             {"label", "It runs at 60fps now.", "it runs at sixty {f p s|frames per second} now."},
             {"label", "The panel is 120Hz.", "the panel is one hundred twenty hertz."},
             {"label", "Use the 5GHz band.", "use the five gigahertz band."},
             {"label", "It has a PS5 port.", "it has a p s five port."},
             {"label", "Draw it in 2D first.", "draw it in two d first."},
             {"measure before a noun", "Take the 1st-year course.", "take the first year course."},
             {"measure before a noun", "A 2-hour meeting ran late.", "a two hour meeting ran late."},
             {"multiplier", "Use 2x the dose.", "use {two times|twice} the dose."},
             {"multiplier", "Repeat it x3 daily.", "repeat it times three daily."},
             {"multiplier", "It is 10x faster.", "it is ten times faster."},
             {"multiplier", "Build a 3\xC3\x97" "4 grid.", "build a three by four grid."},
             {"multiplier", "Buy a 2 x 4 board.", "buy a two by four board."},
             {"label", "It plays 4K video.", "it plays four k video."},
             {"label", "Stream it in 1080p tonight.", "stream it in ten eighty p tonight."},
             {"label", "Our 5G network is new.", "our five g network is new."},
             {"label", "Watch it in 3D now.", "watch it in three d now."},
             {"label", "Record in 720p only.", "record in seven twenty p only."},
             {"label", "The 4G signal is weak.", "the four g signal is weak."},
             {"measure before a noun", "Start a 3-day trial.", "start a three day trial."},
             {"measure before a noun", "Book a 30-minute call.", "book a thirty minute call."},
             {"measure before a noun", "Pizzas are 2-for-1 today.", "pizzas are two for one today."},
             {"measure before a noun", "It was a 10-year-old car.", "it was a ten year old car."},
         }) {
        // The class comes from the row, so a misspelled kind would file it under a name that
        // kFloors does not hold.
        out.push_back({kind, written, said});
    }
    return out;
}

// The 24 swept rows and 26 by hand make 50, one more than the 49 in kFloors: "It hit 95F today."
// is the row that knownDisagreements() lists.
std::vector<Case> temperatures() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261222);
    // The sign is taken off before the number is put into words, and one degree either side of
    // zero is singular: -1 gives "minus one degree", 0 gives "zero degrees", -12 "minus twelve
    // degrees".
    const auto degrees = [](int t) { return (t < 0 ? "minus " : "") + cardinal(t < 0 ? -t : t) + (t == 1 || t == -1 ? " degree" : " degrees"); };
    for (int k = 0; k < 24; ++k) {
        // Odd rows run 0 to 110 for Fahrenheit, even rows -30 to 30 for Celsius, so in this sweep
        // only Celsius goes below zero. The test must stay the same as the one that picks the
        // scale on the next line.
        const int t = k % 2 ? static_cast<int>(rng() % 111) : static_cast<int>(rng() % 61) - 30;
        const bool fahrenheit = k % 2;
        // Every third row has a space before the degree sign. Three and two share no factor, so
        // the spaced rows split evenly, four in each scale.
        const bool apart = k % 3 == 0;
        out.push_back({"temperature", "It was " + std::to_string(t) + (apart ? " " : "") + "\xC2\xB0" + (fahrenheit ? "F" : "C") + " at noon.",
                       "it was " + degrees(t) + (fahrenheit ? " fahrenheit" : " celsius") + " at noon."});
    }
    // The sign is broken from the F or C after it because both letters are hex digits and would be
    // read into the escape. Several rows test the plural: "2 degree rise" and "10 degree angle"
    // are singular before a noun. N after the sign is "north", not a scale.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It is 72\xC2\xB0" "F outside.", "it is seventy two degrees fahrenheit outside."},
             {"It fell to -5\xC2\xB0" "C at night.", "it fell to minus five degrees celsius at night."},
             {"Keep it at 20 \xC2\xB0" "C always.", "keep it at twenty degrees celsius always."},
             {"It rose +3\xC2\xB0 today.", "it rose plus three degrees today."},
             {"A fever is 98.6 degrees or more.", "a fever is ninety eight point six degrees or more."},
             {"It hit minus 40 last year.", "it hit minus forty last year."},
             {"Turn it 90\xC2\xB0 to the left.", "turn it ninety degrees to the left."},
             {"It is -1\xC2\xB0" "C now.", "it is minus one degree celsius now."},
             {"Bake at 350\xC2\xB0" "F for an hour.", "bake at three hundred fifty degrees fahrenheit for an hour."},
             {"It hit 95F today.", "it hit ninety five degrees {fahrenheit |}today."},
             {"It is -40\xC2\xB0 there.", "it is minus forty degrees there."},
             {"It fell to \xE2\x88\x92" "5\xC2\xB0" "C today.", "it fell to minus five degrees celsius today."},
             {"Water froze at 0\xC2\xB0" "C today.", "water froze at zero degrees celsius today."},
             {"A fever of 37.5\xC2\xB0" "C is mild.", "a fever of thirty seven point five degrees celsius is mild."},
             {"Keep it at 10-15\xC2\xB0" "C always.", "keep it at ten to fifteen degrees celsius always."},
             {"It is 5 degrees below zero.", "it is five degrees below zero."},
             {"A 2\xC2\xB0" "C rise is a lot.", "a two degree celsius rise is a lot."},
             {"Keep it at 20\xC2\xBA" "C there.", "keep it at twenty degrees celsius there."},
             {"It is 70 degrees F outside.", "it is seventy degrees {f|fahrenheit} outside."},
             {"A high of 85\xC2\xB0 is due.", "a high of eighty five degrees is due."},
             {"The ship is at 45\xC2\xB0" "N now.", "the ship is at forty five degrees north now."},
             {"It fell to -3.5\xC2\xB0" "C today.", "it fell to minus three point five degrees celsius today."},
             {"It is -5 \xC2\xB0" "C today.", "it is minus five degrees celsius today."},
             {"Cut a 10\xC2\xB0 angle.", "cut a ten degree angle."},
             {"Water freezes at 32\xC2\xB0" "F/0\xC2\xB0" "C there.", "water freezes at thirty two degrees fahrenheit {slash |or |}zero degrees celsius there."},
             {"It was 100\xC2\xB0 in the shade.", "it was one hundred degrees in the shade."},
         }) {
        out.push_back({"temperature", written, said});
    }
    return out;
}

// Without a degree sign the letter alone must be settled by its surroundings, so this function
// holds both sides: 47 rows that are temperatures and 10 where the number and letter stay as they
// are.
std::vector<Case> bareLetterTemperatures() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261224);
    // This one works on words and not on a number, because the decimal rows add theirs after the
    // cardinal. "one" and "minus one" are singular, while "one point five" does not match and
    // takes the plural.
    const auto degrees = [](const std::string& number) { return number + (number == "one" || number == "minus one" ? " degree" : " degrees"); };
    struct Frame {
        const char* before;
        const char* after;
    };
    // Each frame brings a word of weather, heat, fever or cooking, before the number or, in
    // "outside", after it. The spaces next to the number belong to the frame, so the sentence is
    // built by plain joining.
    const Frame frames[] = {{"The high today is ", "."},        {"Preheat the oven to ", " first."}, {"The forecast says ", " tomorrow."},
                            {"Set the thermostat to ", " tonight."}, {"Her fever was ", " this morning."}, {"It was ", " outside."},
                            {"The temperature fell to ", " overnight."}, {"Wash it at ", " only."}};
    // Eight frames over 32 rows give each frame four turns.
    for (int k = 0; k < 32; ++k) {
        const Frame& f = frames[k % std::size(frames)];
        // As the number of frames is even, a frame keeps one scale throughout: the first, "The
        // high today is", gets only Fahrenheit and the second, "Preheat the oven to", only
        // Celsius. Adding or removing a single frame would make them alternate.
        const bool fahrenheit = k % 2 == 0;
        // The space before the letter comes in every third row, so over its four turns a frame
        // meets the glued form and the spaced one.
        const bool apart = k % 3 == 1;
        const std::string scale = fahrenheit ? "F" : "C", scaleSaid = fahrenheit ? "fahrenheit" : "celsius";
        // Fahrenheit runs 20 to 109 and Celsius 1 to 40. None is negative, so the frame's own
        // words, and not a minus sign, must lead to the temperature.
        const int t = fahrenheit ? 20 + static_cast<int>(rng() % 90) : 1 + static_cast<int>(rng() % 40);
        std::string before = f.before, after = f.after;
        std::string written = std::to_string(t), said = cardinal(t);
        // The remainder 4 picks the fever frame each time, as the frames also repeat every eight
        // rows.
        if (k % 8 == 4) {  // a decimal, as a fever is read
            // One digit from 1 to 9, so there is no ".0" and the digit after "point" is one
            // cardinal word: 98 and 6 give "98.6" and "ninety eight point six".
            const int tenth = 1 + static_cast<int>(rng() % 9);
            written += "." + std::to_string(tenth);
            said += " point " + cardinal(tenth);
        }
        // The expected words take the frame through comparable() while the written sentence uses
        // it as it stands. The scale must be said in full here, where "It hit 95F today." lets it
        // be left out.
        out.push_back({"temperature, bare letter", before + written + (apart ? " " : "") + scale + after,
                       comparable(before) + " " + degrees(said) + " " + scaleSaid + " " + comparable(after) + "."});
    }
    // A minus sign or a decimal point says it with no word of weather near.
    for (int k = 0; k < 8; ++k) {
        // From 1 to 30, so a zero with a minus sign cannot come up, and a draw of 1 reaches the
        // singular "minus one degree".
        const int t = 1 + static_cast<int>(rng() % 30);
        const bool fahrenheit = k % 2;
        out.push_back({"temperature, bare letter", "Tonight it is -" + std::to_string(t) + (fahrenheit ? "F" : "C") + " in town.",
                       "tonight it is " + degrees("minus " + cardinal(t)) + (fahrenheit ? " fahrenheit" : " celsius") + " in town."});
    }
    // Mostly single weather words, "Highs", "Lows", "warm", "humid", in places the frames do not
    // have; in "95F and humid" the word that decides comes after the number.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It was -5C at dawn.", "it was minus five degrees celsius at dawn."},
             {"Highs near 72 F this week.", "highs near seventy two degrees fahrenheit this week."},
             {"A fever of 38.5C needs rest.", "a fever of thirty eight point five degrees celsius needs rest."},
             {"It is 95F and humid.", "it is ninety five degrees fahrenheit and humid."},
             {"Bake at 180C for an hour.", "bake at one hundred eighty degrees celsius for an hour."},
             {"Lows of -12C are due.", "lows of minus twelve degrees celsius are due."},
             {"It is a warm 25C today.", "it is a warm twenty five degrees celsius today."},
         }) {
        // These share the label of the sweeps above, so all 47 rows count as one class.
        out.push_back({"temperature, bare letter", written, said});
    }
    // A seat, a flat, a floor, a grade or a size.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"She is in class 5C this year.", "she is in class five c this year."},
             {"Meet me on 2F by the lift.", "meet me on two f by the lift."},
             {"My seat is 32F on this flight.", "my seat is thirty two f on this flight."},
             {"He lives in Apt 4C now.", "he lives in {apt|apartment} four c now."},
             {"Take the lift to floor 3F.", "take the lift to floor three f."},
             {"Row 12C is by the door.", "row twelve c is by the door."},
             {"She got a 5C in the exam.", "she got a five c in the exam."},
             {"Grade 7C work is due.", "grade seven c work is due."},
             {"Go to room 10F today.", "go to room ten f today."},
             {"We sat in 21C and 21F.", "we sat in twenty one c and twenty one f."},
         }) {
        // A class of its own, so that a reading that turns seats into temperatures shows here and
        // is not balanced by gains among the temperatures. "5C", "12C" and "32F" are all plausible
        // temperatures, and only the words near them say otherwise.
        out.push_back({"number and a letter", written, said});
    }
    return out;
}

// Few words help here, so the numbers themselves decide more than in fractions(). The 46 rows are
// 16 dates, 7 splits, 6 scores and 17 by hand.
std::vector<Case> slashesAlone() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261225);
    // A month and a day past 16, or a first number not under the second: a date.
    for (int k = 0; k < 16; ++k) {
        const int m = 1 + static_cast<int>(rng() % 12);
        // Odd rows take a day from 17 to 28, which exists in every month. Even rows take a day
        // from 1 up to the month's own number, so 9/4 or 5/5 may come up but not 3/4, which could
        // be a fraction.
        const int d = k % 2 ? 17 + static_cast<int>(rng() % 12) : 1 + static_cast<int>(rng() % static_cast<unsigned>(m));
        // kMonths counts from zero while the month drawn counts from one, hence the step back:
        // 12/25 is index 11 and "december twenty fifth".
        out.push_back({"slash date or pair", "The party is on " + std::to_string(m) + "/" + std::to_string(d) + ".",
                       std::string("the party is on ") + kMonths[m - 1] + " " + ordinal(d) + "."});
    }
    // Splits of a hundred.
    for (const int a : {50, 60, 70, 80, 90, 55, 65}) {
        // The second part is worked out from the first, so the pair always adds up to a hundred:
        // 55 gives "55/45" and "fifty five forty five", with no word for the slash.
        out.push_back({"slash date or pair", "The split was " + std::to_string(a) + "/" + std::to_string(100 - a) + " in the end.",
                       "the split was " + cardinal(a) + " " + cardinal(100 - a) + " in the end."});
    }
    // Scores out of ten.
    for (int n = 5; n <= 10; ++n) {
        // "rate it" must win over the other readings: 5/10 could be a fraction or a day in May and
        // 10/10 a day in October, yet all six are "out of ten".
        out.push_back({"slash date or pair", "I'd rate it " + std::to_string(n) + "/10 overall.", "i'd rate it " + cardinal(n) + " out of ten overall."});
    }
    // The same digits return with different neighbours: 3/4 is a fraction before "cup" and March
    // fourth before "@ noon", and 10/10 after "perfect" is a score. Any rule on the digits alone
    // fails one of them.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Since 9/11 it has changed.", "since {nine eleven|september eleventh} it has changed."},
             {"A 9/11 memorial stands there.", "a {nine eleven|september eleventh} memorial stands there."},
             {"The desk is staffed 24/7.", "the desk is staffed twenty four seven."},
             {"Support runs 24/7 for you.", "support runs twenty four seven for you."},
             {"It was a 50/50 call.", "it was a fifty fifty call."},
             {"Add 3/4 cup of sugar.", "add three {quarters|fourths} cup of sugar."},
             {"Use 1/2 cup of milk.", "use {one|a} half cup of milk."},
             {"Mix in 1/2 tsp salt.", "mix in {one|a} half teaspoon salt."},
             {"The party is on 12/25.", "the party is on december twenty fifth."},
             {"It was a perfect 10/10.", "it was a perfect ten out of ten."},
             {"He has 20/20 vision.", "he has twenty twenty vision."},
             {"Follow the 80/20 rule.", "follow the eighty twenty rule."},
             {"Due 10/31 at noon.", "due october thirty first at noon."},
             {"About 3/4 of us agreed.", "about three {quarters|fourths} of us agreed."},
             {"Lunch moved to 3/4 @ noon.", "lunch moved to march fourth at noon."},
             {"Call me 2/5 at 3 pm.", "call me february fifth at three p m."},
             {"It takes 1/2 at most.", "it takes {one|a} half at most."},
         }) {
        out.push_back({"slash date or pair", written, said});
    }
    return out;
}

// The sweeps give 30 full decades, 16 short ones and 8 digits in the plural, the last under a
// label of their own; 25 hand rows bring "decade" to 71.
std::vector<Case> decades() {
    std::vector<Case> out;
    for (int d = 1800; d <= 2090; d += 10) {
        // Only the last word of the year changes: 1990 gives "nineteen nineties", 1900 "nineteen
        // hundreds" and 2000 "two thousands". Three centuries of ten decades each are covered, up
        // to the 2090s.
        out.push_back({"decade", "In the " + std::to_string(d) + "s, prices rose.", "in the " + plural(year(d)) + ", prices rose."});
    }
    // The short decades start at 20, and each is written with and without its apostrophe and must
    // sound the same. "10s" stands only among the hand rows, as a size.
    for (int d = 20; d <= 90; d += 10) {
        out.push_back({"decade", "Music of the '" + std::to_string(d) + "s is back.", "music of the " + plural(cardinal(d)) + " is back."});
        out.push_back({"decade", "Music of the " + std::to_string(d) + "s is back.", "music of the " + plural(cardinal(d)) + " is back."});
    }
    for (int n = 2; n <= 9; ++n) {
        // In durations() "5s" after "Wait" is five seconds; here "Roll two" must make the same
        // form "fives". The 6 is the digit that needs the "es" ending of plural().
        out.push_back({"number plural", "Roll two " + std::to_string(n) + "s in a row.", "roll two " + plural(cardinal(n)) + " in a row."});
    }
    // These vary what surrounds the decade: either apostrophe, before the number or before the s,
    // "mid-" joined in front, "-style" behind, and a range whose second decade is short. 100s and
    // 1000s are amounts, "hundreds" and "thousands", with no "one" before them.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It was big in the 1990s.", "it was big in the nineteen nineties."},
             {"It was big in the '90s.", "it was big in the nineties."},
             {"It was big in the 80s.", "it was big in the eighties."},
             {"Houses of the 1900s line it.", "houses of the nineteen hundreds line it."},
             {"Prices rose in the 2020s.", "prices rose in the twenty twenties."},
             {"She rolled two 7s.", "she rolled two sevens."},
             {"I wear size 10s now.", "i wear size tens now."},
             {"It dates from the mid-2000s.", "it dates from the mid two thousands."},
             {"It was built in the mid-1990s.", "it was built in the mid nineteen nineties."},
             {"It was the early '60s then.", "it was the early sixties then."},
             {"It was built in the 1960's.", "it was built in the nineteen sixties."},
             {"She is in her 30s now.", "she is in her thirties now."},
             {"We saw 100s of people.", "we saw hundreds of people."},
             {"It has 1000s of users.", "it has thousands of users."},
             {"Fill it with 0s and 1s.", "fill it with {zeros|zeroes} and ones."},
             {"It was the mid-'80s then.", "it was the mid eighties then."},
             {"It was the late 1800s then.", "it was the late eighteen hundreds then."},
             {"Songs of the 70s and 80s played.", "songs of the seventies and eighties played."},
             {"She loves 80s music.", "she loves eighties music."},
             {"It was a 90s band.", "it was a nineties band."},
             {"It was big in the \xE2\x80\x99" "90s.", "it was big in the nineties."},
             {"It was built in the 1990\xE2\x80\x99" "s.", "it was built in the nineteen nineties."},
             {"It was built in the 2000's.", "it was built in the two thousands."},
             {"It grew in the 1960s\xE2\x80\x93" "70s.", "it grew in the nineteen sixties to {the |}seventies."},
             {"It has an 80s-style look.", "it has an eighties style look."},
         }) {
        out.push_back({"decade", written, said});
    }
    return out;
}

// Seventy numbers with a suffix, 24 dates and 20 hand rows make the 114 in kFloors.
std::vector<Case> ordinals() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261223);
    std::vector<int> ns;
    // One to forty in full covers the irregular words and the teens, where 11, 12 and 13 take "th"
    // although 21, 22 and 23 do not.
    for (int n = 1; n <= 40; ++n) ns.push_back(n);
    // The same exception comes back above a hundred: 111, 112 and 113 take "th" while 101, 102,
    // 103 and 121 follow their last digit. The draws that follow fill the list from these 51
    // numbers to 70 and may repeat one.
    for (const int n : {100, 101, 102, 103, 111, 112, 113, 121, 200, 1000, 1001}) ns.push_back(n);
    while (ns.size() < 70) ns.push_back(41 + static_cast<int>(rng() % 960));
    for (const int n : ns) {
        // Suffix and words both come from the same number, so the written and expected forms
        // cannot drift apart.
        out.push_back({"ordinal", "It is on the " + std::to_string(n) + ordinalSuffix(n) + " floor.", "it is on the " + ordinal(n) + " floor."});
    }
    for (int k = 0; k < 24; ++k) {
        // The month is drawn from 0 to 11 and indexes kMonths directly, unlike in slashesAlone().
        // Days stop at 28, so each date exists in every month.
        const int m = static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 28);
        // A copy, because its first letter is changed for the written sentence while the expected
        // words need the month in lower case as the table has it.
        std::string month = kMonths[m];
        // The shift assumes the name starts with a lower-case letter: 'm' becomes 'M' and "may"
        // becomes "May".
        month[0] = static_cast<char>(month[0] - 'a' + 'A');
        // Odd rows put the month first, "May 3rd", and even rows the day, "the 3rd of May". The
        // expected words keep the written order and add no "the" or "of" of their own.
        if (k % 2) {
            out.push_back({"ordinal", "We met on " + month + " " + std::to_string(d) + ordinalSuffix(d) + " at noon.",
                           "we met on " + std::string(kMonths[m]) + " " + ordinal(d) + " at noon."});
        } else {
            out.push_back({"ordinal", "We met on the " + std::to_string(d) + ordinalSuffix(d) + " of " + month + " at noon.",
                           "we met on the " + ordinal(d) + " of " + kMonths[m] + " at noon."});
        }
    }
    // Here the ordinal meets punctuation: a hyphen to the next word, "2nd-largest", a comma inside
    // the number, "1,000th", and a dash that is "to" between two ordinals but silent in
    // "20th-century".
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"We meet on the 3rd.", "we meet on the third."},
             {"It is due March 21st.", "it is due march twenty first."},
             {"It starts the 1st of May.", "it starts the first of may."},
             {"He lives on the 22nd floor.", "he lives on the twenty second floor."},
             {"The 101st run failed.", "the one hundred first run failed."},
             {"It was the 111th try.", "it was the one hundred eleventh try."},
             {"It is the 2nd-largest city.", "it is the second largest city."},
             {"She came 3rd in the race.", "she came third in the race."},
             {"Our 25th year starts now.", "our twenty fifth year starts now."},
             {"It is the 21st century.", "it is the twenty first century."},
             {"We meet on the 4th of July.", "we meet on the fourth of july."},
             {"She was the 1,000th guest.", "she was the {one |}thousandth guest."},
             {"It is the 90th percentile.", "it is the ninetieth percentile."},
             {"Walk down 5th Avenue.", "walk down fifth avenue."},
             {"We came 1st, 2nd and 3rd.", "we came first, second and third."},
             {"It is due on the 31st.", "it is due on the thirty first."},
             {"It is 20th-century art.", "it is twentieth century art."},
             {"Use a 3rd-party app.", "use a third party app."},
             {"It is for 3rd\xE2\x80\x93" "5th grade.", "it is for third to fifth grade."},
             {"We are away the 15th-17th of May.", "we are away the fifteenth to {the |}seventeenth of may."},
         }) {
        out.push_back({"ordinal", written, said});
    }
    return out;
}

// ---- Disagreements, by reason: the same for both normalisers.

std::map<std::string, Known> knownDisagreements() {
    // The key is the written sentence of a row in temperatures(), letter for letter, so rewording
    // that row means rewording the key as well.
    std::map<std::string, Known> known;
    // A capital F or C glued to a number is a seat, a flat or a size as
    // often ("14C", "Apt. 5C"): with no sign, decimal or word of warmth near
    // it, it stays a number and a letter.
    known["It hit 95F today."] = {Why::oursLeft, "a temperature without its degree sign and no word of warmth read as a number and a letter", {}};
    return known;
}

// Agreement each class keeps, the same for both normalisers.
const std::map<std::string, std::size_t> kFloors{
    {"clock time", 148}, {"zone and seconds", 12}, {"duration", 62},      {"fraction", 194},
    {"slash not a fraction", 21}, {"ratio and score", 44}, {"multiplier", 21}, {"measure before a noun", 26},
    {"label", 13},       {"temperature", 49},      {"decade", 71},        {"number plural", 8},
    {"ordinal", 114},    {"temperature, bare letter", 47}, {"number and a letter", 10}, {"slash date or pair", 46},
    {"in Orbenne's lexicon", 887}};

TEST(EnglishNumberFormsClasses, BothNormalisersReadEachClassAsAListenerExpects) {
    // All classes go into one list and one call below, since kFloors is a single table for all of
    // them. The rows come to 887 in total, the number its last entry carries.
    std::vector<Case> all;
    // Each function seeds its own engine, so the order here does not affect the rows, and a new
    // draw in one class leaves the other classes as they were. A new function has to be added to
    // this list for its rows to be read at all.
    for (auto make : {clockTimes, zonesAndSeconds, durations, fractions, otherSlashes, ratios, temperatures, bareLetterTemperatures, slashesAlone, decades,
                      ordinals}) {
        // The vector that make() returns lives until the loop ends, and nothing else uses it, so
        // its rows can be moved out instead of copied.
        for (auto& c : make()) all.push_back(std::move(c));
    }
    // Rows, exceptions and floors have to agree with one another: a row added, dropped or given
    // another label changes the count of its class, and the matching number in kFloors should be
    // looked at in the same change.
    expectClasses(all, knownDisagreements(), kFloors);
}

}  // namespace EnglishNumberFormsClassesTests

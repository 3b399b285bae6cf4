/*
 * Checks how short French and English phrases become due dates, and how text is normalised first.
 * Most tests hand parse a phrase, a reference instant and a calendar, and compare the result with
 * an exact wall-clock time in Paris, or with nullopt when the phrase must not be understood.
 * Unless a row says otherwise the reference is Wednesday 5 March 2025 at 15:30, so every expected
 * day is counted from there. Later tests change the time zone, cross daylight-saving changes and
 * call parse from several threads. The last one compares normalize with a plain ICU version of the
 * same rules.
 */
#include "core/PostCall/DueDateParser.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/Calendar.hpp"

namespace dueDateParserTests {

using namespace std::chrono;
using orvanta::DueDateParser::normalize;
using orvanta::DueDateParser::parse;
using orvanta::platform::Calendar;

namespace {

// A function-local static, because kWednesday is computed through it while the globals are being
// initialised. The first call builds the calendar, whatever the order of initialisation.
const Calendar& paris() {
    static const Calendar calendar = Calendar::inTimeZone("Europe/Paris");
    return calendar;
}

// A wall-clock time in Paris.
system_clock::time_point local(int y, unsigned m, unsigned d, int hour, int minute = 0) {
    // Both results are dereferenced unchecked, so callers must pass a day and an hour that exist.
    return *paris().settingTime(*paris().date(y, static_cast<int>(m), static_cast<int>(d)), hour, minute, 0);
}

// Wednesday 5 March 2025, 15:30 in Paris.
const system_clock::time_point kWednesday = local(2025, 3, 5, 15, 30);

struct Case {
    const char* text;
    std::optional<system_clock::time_point> expected;
};

// The trace adds the phrase to any failure message, and EXPECT lets the remaining rows run after a
// mismatch.
void expectCases(const std::vector<Case>& cases, system_clock::time_point reference) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, reference, paris()), c.expected);
    }
}

}  // namespace

TEST(DueDateParser, Normalize) {
    // Accents go and capitals are lowered, while hyphens, commas and apostrophes become spaces.
    // Runs of spaces then shrink to one and the ends are trimmed.
    EXPECT_EQ(normalize("  Après-demain,  AUJOURD'HUI !  "), "apres demain aujourd hui");
    // The œ has no canonical decomposition into o and e, so it counts as a symbol and becomes a
    // space, which leaves "uvre".
    EXPECT_EQ(normalize("Fin de journée — ça ira ; œuvre"), "fin de journee ca ira uvre");
    // The slash is the one punctuation mark kept, because the 12/03 form of a date depends on it.
    EXPECT_EQ(normalize("Le 1er Août 12/03"), "le 1er aout 12/03");
    EXPECT_EQ(normalize("\xC3\x28 ok"), "ok");  // invalid UTF-8 is dropped like any other symbol
    EXPECT_EQ(normalize("  ?! "), "");
}

TEST(DueDateParser, RelativeDaysAndHourMarkers) {
    // Without an hour marker the time is 09:00, even if that is already past: "aujourd'hui" asked
    // at 15:30 gives 09:00 the same day. "Après-demain" contains "demain" and must win over it,
    // otherwise it would give the 6th. "Tonight" sets the day but is no hour marker, so it stays
    // at 09:00, while "lendemain" gives the same day as the "demain" inside it.
    expectCases(
        {
            {"demain", local(2025, 3, 6, 9)},
            {"Après-demain", local(2025, 3, 7, 9)},
            {"day after tomorrow", local(2025, 3, 7, 9)},
            {"demain après-midi", local(2025, 3, 6, 14)},
            {"demain soir", local(2025, 3, 6, 18)},
            {"tomorrow evening or afternoon", local(2025, 3, 6, 14)},  // afternoon wins
            {"ce soir", local(2025, 3, 5, 18)},
            {"cet après-midi", local(2025, 3, 5, 14)},
            {"tonight", local(2025, 3, 5, 9)},
            {"aujourd'hui", local(2025, 3, 5, 9)},
            {"lendemain", local(2025, 3, 6, 9)},
        },
        kWednesday);
}

TEST(DueDateParser, CountsOfDaysWeeksAndMonths) {
    // Digits and a few number words are understood, but "huit" and the English "a" are not, and
    // they give nothing instead of a guess. Months are calendar months, not blocks of days: ten
    // months from 5 March 2025 is 5 January 2026. A count of zero means today.
    expectCases(
        {
            {"dans 3 jours", local(2025, 3, 8, 9)},
            {"dans une semaine", local(2025, 3, 12, 9)},
            {"in two weeks", local(2025, 3, 19, 9)},
            {"dans 2 mois", local(2025, 5, 5, 9)},
            {"within 2 days", local(2025, 3, 7, 9)},
            {"dans 0 jours", local(2025, 3, 5, 9)},
            {"dans 10 mois", local(2026, 1, 5, 9)},
            {"dans huit jours", std::nullopt},
            {"in a week", std::nullopt},
        },
        kWednesday);
    // A month later from the 31st lands on the shorter month's last day.
    EXPECT_EQ(parse("dans 1 mois", local(2025, 1, 31, 10), paris()), local(2025, 2, 28, 9));
}

TEST(DueDateParser, OverlongCountsGiveNothingAndNeverCrash) {
    // The rows fail at different stages: some numbers cannot be read into 64 bits, others are read
    // but lead too far. 100,000 days from March 2025 end late in 2298, and a 64-bit clock counting
    // nanoseconds stops in 2262.
    expectCases(
        {
            {"dans 99999999999999999999 jours", std::nullopt},  // longer than 64 bits
            {"dans 9999999999999999 semaines", std::nullopt},   // seven times it overflows
            {"dans 9223372036854775807 jours", std::nullopt},
            {"dans 999999 jours", std::nullopt},  // past what a date can hold
            {"dans 100000 jours", std::nullopt},
            {"in 99999 months", std::nullopt},
        },
        kWednesday);
}

TEST(DueDateParser, WeekAndMonthEnds) {
    // Next week means its Monday, the end of a week its Friday, and the end of a month its last
    // day, be it the 31st or the 30th. "Fin de semaine prochaine" matches both week rules, and
    // next week wins: Monday the 10th, not a Friday.
    expectCases(
        {
            {"la semaine prochaine", local(2025, 3, 10, 9)},
            {"next week", local(2025, 3, 10, 9)},
            {"fin de semaine", local(2025, 3, 7, 9)},
            {"fin de semaine prochaine", local(2025, 3, 10, 9)},
            {"d'ici la fin du mois", local(2025, 3, 31, 9)},
            {"end of the month", local(2025, 3, 31, 9)},
            {"fin du mois prochain", local(2025, 4, 30, 9)},
        },
        kWednesday);

    // The edges of the week, which starts on Monday. Asked on a Monday, next week is seven days
    // away; asked on a Sunday, it is the following day.
    const auto monday = local(2025, 3, 3, 8), sunday = local(2025, 3, 9, 20);
    const auto friday = local(2025, 3, 7, 8), saturday = local(2025, 3, 8, 8);
    EXPECT_EQ(parse("next week", monday, paris()), local(2025, 3, 10, 9));
    EXPECT_EQ(parse("semaine prochaine", sunday, paris()), local(2025, 3, 10, 9));
    // A Friday is its own end of week. On Saturday that Friday has passed, so the answer moves on
    // to the 14th.
    EXPECT_EQ(parse("end of week", friday, paris()), local(2025, 3, 7, 9));
    EXPECT_EQ(parse("end of the week", saturday, paris()), local(2025, 3, 14, 9));
    // End of next month across a year and a leap February.
    EXPECT_EQ(parse("fin de mois prochain", local(2024, 1, 31, 12), paris()), local(2024, 2, 29, 9));
    EXPECT_EQ(parse("fin du mois prochain", local(2025, 12, 2, 12), paris()), local(2026, 1, 31, 9));
}

TEST(DueDateParser, DayAndMonth) {
    // A date without a year takes the next occurrence, and today still counts: 5 March stays in
    // 2025 although 09:00 has passed, while 1 and 4 March go to 2026. Slash dates read day first,
    // so 12/03 is 12 March. A third part, as in 12/03/2025, rejects the match, and 24/7 gives
    // nothing although 24 July exists.
    expectCases(
        {
            {"le 15 mars", local(2025, 3, 15, 9)},
            {"15 march", local(2025, 3, 15, 9)},
            {"le 1er mars", local(2026, 3, 1, 9)},
            {"le 5 mars", local(2025, 3, 5, 9)},
            {"avant le 2 août", local(2025, 8, 2, 9)},
            {"31 avril", std::nullopt},
            {"3 mai", local(2025, 5, 3, 9)},
            {"3 may", std::nullopt},
            {"12/03", local(2025, 3, 12, 9)},
            {"04/03", local(2026, 3, 4, 9)},
            {"12/03/2025", std::nullopt},
            {"12/3h", std::nullopt},
            {"support 24/7", std::nullopt},
            {"13/13 vendredi", local(2025, 3, 7, 9)},
            {"29/02", local(2026, 3, 1, 9)},  // 29 February 2026 is carried over to 1 March
            {"31 avril ou 12/03", local(2025, 3, 12, 9)},       // a bad day moves on to the next rule
        },
        kWednesday);
    // In a leap year, asked before the day, 29 February is kept as it is.
    EXPECT_EQ(parse("29/02", local(2024, 2, 1, 12), paris()), local(2024, 2, 29, 9));
}

TEST(DueDateParser, Weekdays) {
    // Unlike a date, a weekday name excludes today: "mercredi" asked on a Wednesday is the 12th, a
    // week later. With two names in the text Monday is tried first, so "friday or monday" gives
    // the 10th although Friday the 7th is both earlier and named first.
    expectCases(
        {
            {"vendredi", local(2025, 3, 7, 9)},
            {"mercredi", local(2025, 3, 12, 9)},
            {"d'ici vendredi", local(2025, 3, 7, 9)},
            {"avant vendredi", local(2025, 3, 7, 9)},
            {"lundi matin", local(2025, 3, 10, 9)},
            {"mardi ou lundi", local(2025, 3, 10, 9)},  // table order, not text order
            {"friday or monday", local(2025, 3, 10, 9)},
            {"sunday afternoon", local(2025, 3, 9, 14)},
            {"vendredis", std::nullopt},  // a whole word only
        },
        kWednesday);
}

TEST(DueDateParser, UnrecognisedTextGivesNothing) {
    // No match means no date at all, not a default such as today. "Fin de journée" shares its
    // first words with the week and month rules and must not trigger them.
    expectCases({{"", std::nullopt}, {"   ", std::nullopt}, {"asap", std::nullopt}, {"fin de journée", std::nullopt}},
                kWednesday);
}

TEST(DueDateParser, DaysAreCountedInTheCalendarsTimeZone) {
    // 23:30 UTC on 5 March is already 6 March in Paris but not in New York.
    const auto lateEvening = sys_days{year{2025} / March / 5} + hours{23} + minutes{30};
    // In Paris it is already 00:30 on the 6th, so tomorrow is the 7th.
    EXPECT_EQ(parse("demain", lateEvening, paris()), local(2025, 3, 7, 9));
    const auto newYork = Calendar::inTimeZone("America/New_York");
    // In New York it is still 18:30 on the 5th, so tomorrow is the 6th. 09:00 there is 14:00 UTC,
    // five hours behind in winter, hence 9 + 5.
    EXPECT_EQ(parse("demain", lateEvening, newYork), sys_days{year{2025} / March / 6} + hours{9 + 5});
}

TEST(DueDateParser, KeepsTheWallClockHourAcrossDaylightSaving) {
    // Paris moves to summer time in the night of 29 to 30 March 2025 and back
    // in the night of 25 to 26 October.
    const auto saturday = local(2025, 3, 29, 15, 30);
    // 09:00 in summer time is 07:00 UTC. Adding 24 hours to 09:00 on the 29th, which is 08:00 UTC,
    // would give 10:00 local instead.
    EXPECT_EQ(parse("demain", saturday, paris()), sys_days{year{2025} / March / 30} + hours{7});
    EXPECT_EQ(parse("dans 2 jours", saturday, paris()), sys_days{year{2025} / March / 31} + hours{7});
    EXPECT_EQ(parse("lundi soir", saturday, paris()), sys_days{year{2025} / March / 31} + hours{16});
    const auto autumn = local(2025, 10, 25, 11);
    // The same in the other direction: after the change Paris is one hour ahead, so 18:00 on the
    // 26th is 17:00 UTC.
    EXPECT_EQ(parse("demain soir", autumn, paris()), sys_days{year{2025} / October / 26} + hours{17});
    EXPECT_EQ(parse("dans une semaine", autumn, paris()), sys_days{year{2025} / November / 1} + hours{8});

    // Where the change skips midnight the base day starts at 01:00 and the
    // result is still at 09:00 local.
    const auto santiago = Calendar::inTimeZone("America/Santiago");
    const auto changeDay = sys_days{year{2024} / September / 8} + hours{18};
    // After the change Santiago is three hours behind UTC, so 09:00 is 12:00 UTC. Adding nine
    // hours to a day that starts at 01:00 would give 10:00 local.
    EXPECT_EQ(parse("aujourd'hui", changeDay, santiago), sys_days{year{2024} / September / 8} + hours{12});
    // Asked from the day before, so the base day is reached by moving a day ahead onto one that
    // has no midnight.
    EXPECT_EQ(parse("demain", changeDay - hours{24}, santiago), sys_days{year{2024} / September / 8} + hours{12});
}

TEST(DueDateParser, RunsOnManyThreadsAtOnce) {
    std::vector<std::jthread> threads;
    // Sized before any thread starts, so the elements do not move and each thread writes only its
    // own slot. No lock is needed.
    std::vector<std::optional<system_clock::time_point>> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // The phrase also names a Friday, which alone would give the 7th. The day and month
            // rule comes first, so every call must return the 15th.
            for (int n = 0; n < 50; ++n) results[i] = parse("le 15 mars vendredi", kWednesday, paris());
        });
    // Destroying a jthread joins it, so this waits for all the writes. Reading the results before
    // it would be a data race.
    threads.clear();
    for (const auto& r : results) EXPECT_EQ(r, local(2025, 3, 15, 9));
}

namespace {

// The normal form computed by ICU on the whole text, as the rules define it.
std::string normalizedByIcu(std::string_view text) {
    // Broken UTF-8 becomes U+FFFD here, which the loop below turns into a space like any other
    // symbol.
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Lowering has to come before the a to z test below, or capitals would turn into spaces. It
    // can also add marks: İ becomes i plus a combining dot, and the dot is dropped later.
    s.toLower(icu::Locale("fr_FR"));
    // ICU functions do nothing when the status passed in is already a failure, so it has to start
    // at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // Canonical decomposition splits é into e and a combining accent but leaves compatibility
    // characters whole, so the ligature ﬁ ends up as a space and not as "fi". The instance belongs
    // to ICU and must not be deleted.
    const icu::UnicodeString decomposed = icu::Normalizer2::getNFDInstance(status)->normalize(s, status);
    std::string out;
    // Moves by whole code points, so a character outside the basic plane is read once and not
    // again from its second half.
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        // Marks are skipped, not replaced by a space; otherwise "après" would come out as "apre
        // s".
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ' ';
        const char mapped = kept ? static_cast<char>(c) : ' ';
        // Drops leading spaces and shortens runs to one, so at most a single space is left to
        // remove at the end.
        if (mapped == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += mapped;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string utf8(char32_t cp) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
    return out;
}

}  // namespace

TEST(DueDateParser, NormalFormMatchesTheWholeTextRules) {
    // Every character of the basic plane, alone and between letters.
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        // Surrogates are not characters and have no valid UTF-8 form of their own.
        if (cp >= 0xD800 && cp < 0xE000) continue;
        // The letters around the character show whether it vanishes, stays or splits the word,
        // which the lone form cannot tell. The third text doubles it around a combining accent, to
        // try marks that follow an arbitrary character.
        for (const std::string& text : {utf8(cp), "x" + utf8(cp) + "Y", "A " + utf8(cp) + "\u0301" + utf8(cp)})
            ASSERT_EQ(normalize(text), normalizedByIcu(text)) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    // Mixed texts, broken UTF-8 included.
    const std::vector<std::string> pieces = {"Après", "-", "DEMAIN", " ", "œuvre", "Ça", "\u00A0", "ﬁn", "ß", "İ",
                                             "Σ", "12/03", "\xC3", "\xE2\x82", "\xF0\x9F\x98\x80", "é", "e\u0301",
                                             "\t", "'", "ǅ", "\x80", "日本", "ΣΑΣ"};
    // A fixed seed and plain remainders give the same 20,000 texts on each run, so a failure can
    // be repeated.
    std::mt19937 rng(11);
    for (int n = 0; n < 20'000; ++n) {
        std::string text;
        // Takes 0 to 11 pieces, so the empty text occurs too. Joining can complete broken pieces:
        // \xC3 followed by \x80 is a valid À and must come out as "a", which neither piece shows
        // alone.
        for (std::size_t k = rng() % 12; k > 0; --k) text += pieces[rng() % pieces.size()];
        ASSERT_EQ(normalize(text), normalizedByIcu(text)) << text;
    }
}

}  // namespace dueDateParserTests

#include "core/PostCall/DueDateParser.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Foundation/Calendar.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::DueDateParser {

namespace {

using TimePoint = std::chrono::system_clock::time_point;
using platform::Calendar;

struct NamedNumber {
    std::string_view name;
    std::int64_t value;
};

constexpr std::array<NamedNumber, 14> kNumberWords{{
    {"un", 1}, {"une", 1}, {"one", 1}, {"deux", 2}, {"two", 2}, {"trois", 3}, {"three", 3},
    {"quatre", 4}, {"four", 4}, {"cinq", 5}, {"five", 5}, {"six", 6}, {"sept", 7}, {"dix", 10},
}};

struct MonthName {
    std::string_view name;
    int month;
};

// The English name of the fifth month is left out on purpose: as an English
// word it is far more often the verb than the month.
constexpr std::array<MonthName, 23> kMonthNames{{
    {"janvier", 1}, {"fevrier", 2}, {"mars", 3}, {"avril", 4}, {"mai", 5}, {"juin", 6},
    {"juillet", 7}, {"aout", 8}, {"septembre", 9}, {"octobre", 10}, {"novembre", 11}, {"decembre", 12},
    {"january", 1}, {"february", 2}, {"march", 3}, {"april", 4}, {"june", 6}, {"july", 7},
    {"august", 8}, {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
}};

struct WeekdayName {
    std::string_view name;
    int weekday;  // 1 Sunday … 7 Saturday
};

// The order decides between two names in one text.
constexpr std::array<WeekdayName, 14> kWeekdayNames{{
    {"lundi", 2}, {"mardi", 3}, {"mercredi", 4}, {"jeudi", 5}, {"vendredi", 6}, {"samedi", 7}, {"dimanche", 1},
    {"monday", 2}, {"tuesday", 3}, {"wednesday", 4}, {"thursday", 5}, {"friday", 6}, {"saturday", 7}, {"sunday", 1},
}};

// February allows 29 whatever the year; the calendar carries the 29th of a
// common year over to 1 March.
constexpr std::array<int, 12> kLongestDay{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool validDay(std::int64_t day, int month) {
    const int longest = (month >= 1 && month <= 12) ? kLongestDay[static_cast<std::size_t>(month - 1)] : 31;
    return day >= 1 && day <= longest;
}

// Decimal digits, else a number word; nothing for anything else, including a
// digit string too long for 64 bits.
std::optional<std::int64_t> number(std::string_view text) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    for (const auto& word : kNumberWords)
        if (word.name == text) return word.value;
    return std::nullopt;
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
        parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

// The capture groups of the first match anywhere in `text`, groups that took
// no part left out; nothing when the pattern is missing or nothing matches.
std::optional<std::vector<std::string>> firstMatch(const icu::RegexPattern* pattern, const std::string& text) {
    if (pattern == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    for (int32_t i = 1; i <= matcher->groupCount(); ++i) {
        if (matcher->start(i, status) < 0 || U_FAILURE(status)) continue;
        std::string group;
        matcher->group(i, status).toUTF8String(group);
        groups.push_back(std::move(group));
    }
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
}

const icu::RegexPattern* inCountUnitPattern() {
    static const auto pattern = compile(
        "(?:dans|in) (\\d+|un|une|deux|trois|quatre|cinq|six|sept|dix|one|two|three|four|five) "
        "(jour|jours|semaine|semaines|mois|day|days|week|weeks|month|months)");
    return pattern.get();
}

const icu::RegexPattern* slashDatePattern() {
    static const auto pattern = compile("(?<![\\d/])(\\d{1,2})/(\\d{1,2})(?![\\d/a-z])");
    return pattern.get();
}

struct CompiledMonth {
    int month;
    std::unique_ptr<icu::RegexPattern> pattern;
};

const std::vector<CompiledMonth>& monthPatterns() {
    static const auto patterns = [] {
        std::vector<CompiledMonth> out;
        for (const auto& m : kMonthNames)
            out.push_back({m.month, compile("\\b(?:le )?(\\d{1,2})(?:er)? " + std::string(m.name) + "\\b")});
        return out;
    }();
    return patterns;
}

struct CompiledWeekday {
    int weekday;
    std::unique_ptr<icu::RegexPattern> pattern;
};

const std::vector<CompiledWeekday>& weekdayPatterns() {
    static const auto patterns = [] {
        std::vector<CompiledWeekday> out;
        for (const auto& w : kWeekdayNames)
            out.push_back({w.weekday, compile("\\b" + std::string(w.name) + "\\b")});
        return out;
    }();
    return patterns;
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases)
        if (text.find(phrase) != std::string::npos) return true;
    return false;
}

int positiveModulo(int value, int divisor) { return ((value % divisor) + divisor) % divisor; }

// The next date with this day and month that is not before the base day:
// this year's, else next year's.
std::optional<TimePoint> nextDayAndMonth(int day, int month, TimePoint base, const Calendar& calendar) {
    const int year = static_cast<int>(calendar.day(base).year());
    for (int candidateYear : {year, year + 1}) {
        const auto candidate = calendar.date(candidateYear, month, day);
        if (candidate && *candidate >= base) return candidate;
    }
    return std::nullopt;
}

// The day named by the text, before its hour is set. The outer optional says
// whether a rule decided; the inner one is that rule's day, which may be
// nothing (a date the calendar cannot represent).
std::optional<std::optional<TimePoint>> ruleDay(const std::string& text, TimePoint base, const Calendar& calendar) {
    const int weekday = calendar.weekday(base);

    if (containsAny(text, {"apres demain", "day after tomorrow"})) return calendar.addingDays(base, 2);
    if (containsAny(text, {"demain", "tomorrow"})) return calendar.addingDays(base, 1);
    if (containsAny(text, {"aujourd", "ce soir", "ce matin", "cet apres midi", "today", "tonight"}))
        return std::optional<TimePoint>(base);

    if (auto groups = firstMatch(inCountUnitPattern(), text); groups && groups->size() == 2) {
        // A count too long to read gives no date rather than a made-up one.
        const auto count = number((*groups)[0]);
        if (!count) return std::optional<TimePoint>();
        const std::string& unit = (*groups)[1];
        if (unit == "mois" || unit == "month" || unit == "months") return calendar.addingMonths(base, *count);
        if (unit.starts_with("semaine") || unit.starts_with("week")) {
            if (*count > std::numeric_limits<std::int64_t>::max() / 7) return std::optional<TimePoint>();
            return calendar.addingDays(base, *count * 7);
        }
        return calendar.addingDays(base, *count);
    }

    if (containsAny(text, {"semaine prochaine", "next week"})) {
        const int ahead = positiveModulo(9 - weekday, 7);
        return calendar.addingDays(base, ahead == 0 ? 7 : ahead);
    }
    if (containsAny(text, {"fin de semaine", "end of week", "end of the week"}))
        return calendar.addingDays(base, positiveModulo(13 - weekday, 7));

    if (containsAny(text, {"fin de mois", "fin du mois", "end of month", "end of the month"})) {
        const auto ymd = calendar.day(base);
        const int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
        auto first = calendar.date(static_cast<int>(ymd.year()), month, 1);
        // "fin du mois prochain" is the end of next month, not of this one.
        if (first && containsAny(text, {"fin du mois prochain", "fin de mois prochain"}))
            first = calendar.addingMonths(*first, 1);
        if (first) {
            const int days = calendar.daysInMonth(*first);
            if (auto last = calendar.addingDays(*first, days - 1)) return std::optional<TimePoint>(last);
        }
    }

    for (const auto& month : monthPatterns()) {
        const auto groups = firstMatch(month.pattern.get(), text);
        if (!groups || groups->size() != 1) continue;
        const auto day = number((*groups)[0]);
        if (!day || *day < 1 || *day > 31 || !validDay(*day, month.month)) continue;
        return nextDayAndMonth(static_cast<int>(*day), month.month, base, calendar);
    }

    {
        std::string copy = text;
        for (auto at = copy.find("24/7"); at != std::string::npos; at = copy.find("24/7", at + 1))
            copy.replace(at, 4, 1, ' ');
        if (auto groups = firstMatch(slashDatePattern(), copy); groups && groups->size() == 2) {
            const auto day = number((*groups)[0]);
            const auto month = number((*groups)[1]);
            if (day && month && *month >= 1 && *month <= 12 && validDay(*day, static_cast<int>(*month)))
                return nextDayAndMonth(static_cast<int>(*day), static_cast<int>(*month), base, calendar);
        }
    }

    for (const auto& named : weekdayPatterns()) {
        if (!firstMatch(named.pattern.get(), text)) continue;
        const int ahead = positiveModulo(named.weekday - weekday + 7, 7);
        return calendar.addingDays(base, ahead == 0 ? 7 : ahead);
    }

    return std::nullopt;
}

}  // namespace

namespace {

// Lower case with the French rules, canonical decomposition, the non-spacing
// marks dropped, every character but a-z, 0-9, "/" and the space made a space,
// runs of spaces made one, none at either end.
std::string normalizeWithIcu(std::string_view text) {
    const std::string lower = platform::text::lowercased(text, "fr_FR");

    // Diacritics: decompose, then drop the non-spacing marks.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed =
        icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
    if (U_SUCCESS(status) && nfd != nullptr) {
        icu::UnicodeString out = nfd->normalize(decomposed, status);
        if (U_SUCCESS(status)) decomposed = out;
    }

    std::string result;
    result.reserve(static_cast<std::size_t>(decomposed.length()));
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ' ';
        const char out = kept ? static_cast<char>(c) : ' ';
        if (out == ' ' && (result.empty() || result.back() == ' ')) continue;
        result.push_back(out);
    }
    if (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

// Latin letters up to the end of Latin Extended-B are what French and
// English text is made of; past them the whole text goes through ICU.
constexpr char32_t kMappedEnd = 0x250;

// What each of those code points becomes on the ICU path, before runs of
// spaces are joined: read between two letters, so that a mark (nothing) and
// a symbol (a space) stay apart. Lower-casing depends on the neighbours only
// for the Greek capital sigma, which is past this range.
const std::array<std::string, kMappedEnd - 0x80>& latinMappings() {
    static const auto table = [] {
        std::array<std::string, kMappedEnd - 0x80> out;
        for (char32_t cp = 0x80; cp < kMappedEnd; ++cp) {
            std::string probe = "a";
            probe += static_cast<char>(0xC0 | (cp >> 6));
            probe += static_cast<char>(0x80 | (cp & 0x3F));
            probe += "a";
            const std::string mapped = normalizeWithIcu(probe);
            out[cp - 0x80] = mapped.substr(1, mapped.size() - 2);
        }
        return out;
    }();
    return table;
}

}  // namespace

std::string normalize(std::string_view text) {
    // The same result as normalizeWithIcu, character by character, for text
    // made of ASCII and two-byte Latin letters only.
    const auto& latin = latinMappings();
    std::string result;
    result.reserve(text.size());
    const auto put = [&](char c) {
        if (c == ' ' && (result.empty() || result.back() == ' ')) return;
        result.push_back(c);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const char c = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ' ';
            put(kept ? c : ' ');
            ++i;
            continue;
        }
        const bool twoBytes = byte >= 0xC2 && byte <= 0xDF && i + 1 < text.size() &&
                              (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
        const char32_t cp = twoBytes ? ((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F) : 0;
        if (!twoBytes || cp >= kMappedEnd) return normalizeWithIcu(text);
        for (char c : latin[cp - 0x80]) put(c);
        i += 2;
    }
    if (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

std::optional<TimePoint> parse(std::string_view text, TimePoint relativeTo, const Calendar& calendar) {
    const std::string normalized = normalize(text);
    if (normalized.empty()) return std::nullopt;

    int hour = 9;
    if (containsAny(normalized, {"apres midi", "afternoon"}))
        hour = 14;
    else if (containsAny(normalized, {"soir", "evening"}))
        hour = 18;

    try {
        const auto base = calendar.startOfDay(relativeTo);
        if (!base) return std::nullopt;
        const auto day = ruleDay(normalized, *base, calendar);
        if (!day || !*day) return std::nullopt;
        return calendar.settingTime(**day, hour, 0, 0);
    } catch (const std::exception&) {
        return std::nullopt;  // a calendar without its data: no date rather than a failure
    }
}

}  // namespace orvanta::DueDateParser

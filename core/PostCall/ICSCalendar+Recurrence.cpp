// Recurrence rules of the ICS reader and their expansion into occurrences.
// Every step is done on day numbers; only the final local date-time of an
// occurrence is placed in its zone.
#include <algorithm>
#include <array>
#include <limits>

#include "core/PostCall/ICSCalendar+Internal.hpp"
#include "core/PostCall/ICSCalendar.hpp"

namespace orvanta {

namespace {

using platform::Calendar;
using Rule = ICSCalendar::Rule;

// parseRule clamps INTERVAL to this, so expand can form 7 * interval with plain arithmetic.
constexpr std::int64_t kMaxInterval = 10000;
constexpr std::int64_t kMaxCount = 1000000;

// The index doubles as the weekday number, Monday 0 to Sunday 6, the same numbering as
// ICSCalendar::weekday. The match is case-sensitive, so callers pass upper-case text.
std::optional<int> weekdayCode(std::string_view code) {
    static constexpr std::array<std::string_view, 7> kCodes{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == code) return static_cast<int>(i);
    return std::nullopt;
}

// Reads a comma-separated list of numbers. A piece that is unreadable, zero or out of range is
// dropped on its own and the rest are kept; a missing key gives an empty list, which the rule
// treats as no restriction.
std::vector<int> ints(const std::map<std::string, std::string, std::less<>>& parts, std::string_view key, int lowest,
                      int highest) {
    std::vector<int> out;
    const auto it = parts.find(key);
    if (it == parts.end()) return out;
    for (std::string_view piece : ics::splitNonEmpty(it->second, ',')) {
        const auto value = ics::readInteger(ics::trimBlanks(piece));
        if (!value || *value == 0 || *value < lowest || *value > highest) continue;
        out.push_back(static_cast<int>(*value));
    }
    return out;
}

bool contains(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// a + b × c, or nothing when it leaves the 64-bit range.
std::optional<std::int64_t> addProduct(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t product = 0;
    std::int64_t sum = 0;
    // The builtins return true on overflow, and the || keeps an overflowed product out of the
    // addition.
    if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &sum)) return std::nullopt;
    return sum;
}

// The days of one period of a rule that match it, in ascending order.
class Candidates {
public:
    // Keeps references to the rule and the start, so both must outlive this object. weekStart is
    // the first day, by the rule's WKST, of the week that holds startDay.
    Candidates(const Rule& rule, const ICSCalendar::LocalDT& start, std::int64_t startDay, std::int64_t weekStart)
        : rule_(rule), start_(start), startDay_(startDay), weekStart_(weekStart),
          startMonthIndex_(static_cast<std::int64_t>(start.y) * 12 + start.m - 1) {
        // A month or weekday listed twice is still one day: repeated values
        // must not yield the same occurrence twice or spend the count early.
        months_ = rule.bymonth;
        std::sort(months_.begin(), months_.end());
        months_.erase(std::unique(months_.begin(), months_.end()), months_.end());
    }

    std::int64_t startMonthIndex() const { return startMonthIndex_; }

    // The first day of period k; nothing past the 64-bit range.
    std::optional<std::int64_t> periodStart(std::int64_t k) const {
        switch (rule_.freq) {
            case ICSCalendar::Freq::daily: return addProduct(startDay_, k, rule_.interval);
            case ICSCalendar::Freq::weekly: {
                const auto weeks = addProduct(0, k, rule_.interval);
                if (!weeks) return std::nullopt;
                // Weekly periods count from the start of the week, not from the series start, so
                // period 0 may begin before the first occurrence.
                return addProduct(weekStart_, *weeks, 7);
            }
            case ICSCalendar::Freq::monthly: {
                const auto index = monthIndex(k);
                if (!index) return std::nullopt;
                // Undoes the month index: 24290 is year 2024 with remainder 2, so March 2024.
                return ICSCalendar::daysFromCivil(ics::floorDiv(*index, 12), static_cast<int>(ics::floorMod(*index, 12)) + 1, 1);
            }
            case ICSCalendar::Freq::yearly: {
                const auto year = addProduct(start_.y, k, rule_.interval);
                if (!year || *year > kLastYear) return std::nullopt;
                return ICSCalendar::daysFromCivil(*year, 1, 1);
            }
        }
        return std::nullopt;
    }

    // Call this only after periodStart(k) gave a value: the same sums are dereferenced here
    // without a check. Days before the series start may be included; expand drops them.
    std::vector<std::int64_t> of(std::int64_t k) const {
        std::vector<std::int64_t> days;
        switch (rule_.freq) {
            case ICSCalendar::Freq::daily: {
                const std::int64_t d = *addProduct(startDay_, k, rule_.interval);
                const ICSCalendar::Civil civil = ICSCalendar::civilFromDays(d);
                // In a daily rule BYDAY, BYMONTH and BYMONTHDAY only filter the period's single
                // day; an ordinal in BYDAY is not looked at.
                const bool weekdayOk =
                    rule_.byday.empty() || std::any_of(rule_.byday.begin(), rule_.byday.end(), [&](const auto& b) {
                        return b.wd == ICSCalendar::weekday(d);
                    });
                const bool monthOk = rule_.bymonth.empty() || contains(rule_.bymonth, civil.m);
                const int dim = ics::daysInMonth(civil.y, civil.m);
                // Negative month days count from the end: -1 in a 30-day month gives 30 + 1 - 1 =
                // 30.
                const bool monthDayOk =
                    rule_.bymonthday.empty() ||
                    std::any_of(rule_.bymonthday.begin(), rule_.bymonthday.end(),
                                [&](int v) { return (v > 0 ? v : dim + 1 + v) == civil.d; });
                if (weekdayOk && monthOk && monthDayOk) days.push_back(d);
                break;
            }
            case ICSCalendar::Freq::weekly: {
                const std::int64_t ws = *periodStart(k);
                std::vector<int> weekdays;
                // A weekday listed twice is taken once, so it can't spend the count twice.
                // Ordinals are ignored here too.
                for (const auto& b : rule_.byday)
                    if (!contains(weekdays, b.wd)) weekdays.push_back(b.wd);
                // Without BYDAY the series repeats on the weekday of its start.
                if (weekdays.empty()) weekdays.push_back(ICSCalendar::weekday(startDay_));
                for (int wd : weekdays) {
                    // Offset from the week's first day: with WKST Sunday (6), Monday (0) gives
                    // floorMod(-6, 7) = 1, the day after the week begins.
                    const std::int64_t d = ws + ics::floorMod(wd - rule_.wkst, 7);
                    // The month is tested for the day itself, because one week can lie in two
                    // months.
                    if (!rule_.bymonth.empty() && !contains(rule_.bymonth, ICSCalendar::civilFromDays(d).m)) continue;
                    days.push_back(d);
                }
                // BYDAY may list weekdays in any order, while bySetPos counts positions and expand
                // stops early on the assumption that days ascend.
                std::sort(days.begin(), days.end());
                break;
            }
            case ICSCalendar::Freq::monthly: {
                const std::int64_t index = *monthIndex(k);
                const int month = static_cast<int>(ics::floorMod(index, 12)) + 1;
                // An excluded month yields no days but still uses up its period, so the interval
                // keeps its rhythm.
                if (!rule_.bymonth.empty() && !contains(rule_.bymonth, month)) break;
                days = monthDays(ics::floorDiv(index, 12), month, start_.d);
                break;
            }
            case ICSCalendar::Freq::yearly: {
                const std::int64_t year = *addProduct(start_.y, k, rule_.interval);
                const std::vector<int> months = months_.empty() ? std::vector<int>{start_.m} : months_;
                // months_ is sorted and monthDays ascends within a month, so appending month after
                // month keeps the year's days in order.
                for (int month : months) {
                    const auto more = monthDays(year, month, start_.d);
                    days.insert(days.end(), more.begin(), more.end());
                }
                break;
            }
        }
        return bySetPos(days);
    }

private:
    static constexpr std::int64_t kLastYear = 1'000'000;  // far past any window; keeps day numbers small

    // Counts months on one line as year * 12 + month - 1, so steps cross year ends without special
    // cases. A start in November 2024 (24298) with interval 3 gives 24301 for k = 1, which is
    // February 2025.
    std::optional<std::int64_t> monthIndex(std::int64_t k) const {
        const auto index = addProduct(startMonthIndex_, k, rule_.interval);
        if (!index || *index > kLastYear * 12) return std::nullopt;
        return index;
    }

    // The matching days of one month, ascending and without repeats. defaultDay is used only when
    // the rule has neither BYDAY nor BYMONTHDAY.
    std::vector<std::int64_t> monthDays(std::int64_t y, int m, std::optional<int> defaultDay) const {
        const int dim = ics::daysInMonth(y, m);
        const std::int64_t first = ICSCalendar::daysFromCivil(y, m, 1);
        std::set<std::int64_t> monthDaySet;
        for (int v : rule_.bymonthday) {
            const int day = v < 0 ? dim + v + 1 : v;
            // A day the month lacks is left out, not moved: 31 gives nothing in April.
            if (day >= 1 && day <= dim) monthDaySet.insert(first + day - 1);
        }
        if (rule_.byday.empty()) {
            if (!rule_.bymonthday.empty()) return {monthDaySet.begin(), monthDaySet.end()};
            // A series started on the 31st likewise skips shorter months.
            if (defaultDay && *defaultDay <= dim) return {first + *defaultDay - 1};
            return {};
        }
        std::set<std::int64_t> chosen;
        for (const auto& [ord, wd] : rule_.byday) {
            std::vector<std::int64_t> matching;
            // Steps to the first such weekday, then by weeks. If the month begins on a Thursday
            // (3) and Monday (0) is wanted, floorMod(-3, 7) = 4 leads to the 5th.
            for (std::int64_t d = first + ics::floorMod(wd - ICSCalendar::weekday(first), 7); d < first + dim; d += 7)
                matching.push_back(d);
            const auto n = static_cast<std::int64_t>(matching.size());
            // Ordinal 0 takes every such weekday, positive ones count from 1, negative ones from
            // the end: with four Fridays, -1 picks index 3, while 5 picks nothing.
            if (ord == 0) {
                chosen.insert(matching.begin(), matching.end());
            } else if (ord > 0 && ord <= n) {
                chosen.insert(matching[static_cast<std::size_t>(ord - 1)]);
            } else if (ord < 0 && n + ord >= 0) {
                chosen.insert(matching[static_cast<std::size_t>(n + ord)]);
            }
        }
        std::vector<std::int64_t> out;
        // With both BYDAY and BYMONTHDAY a day must satisfy both, so FR with 13 leaves only a
        // Friday the 13th.
        for (std::int64_t d : chosen)
            if (rule_.bymonthday.empty() || monthDaySet.contains(d)) out.push_back(d);
        return out;
    }

    // Positions count over the whole period, including days before the series start, since expand
    // removes those later. With five days, 1 is index 0 and -1 is index 4; positions outside the
    // list are ignored. The set restores day order and merges positions that name the same day,
    // such as 1 and -5.
    std::vector<std::int64_t> bySetPos(const std::vector<std::int64_t>& days) const {
        if (rule_.bysetpos.empty()) return days;
        const auto n = static_cast<std::int64_t>(days.size());
        std::set<std::int64_t> picked;
        for (int p : rule_.bysetpos) {
            const std::int64_t index = p > 0 ? p - 1 : n + p;
            if (index >= 0 && index < n) picked.insert(days[static_cast<std::size_t>(index)]);
        }
        return {picked.begin(), picked.end()};
    }

    const Rule& rule_;
    const ICSCalendar::LocalDT& start_;
    std::int64_t startDay_;
    std::int64_t weekStart_;
    std::int64_t startMonthIndex_;
    // Sorted copy of BYMONTH without repeats, used by the yearly case; the other cases only test
    // membership, where order and repeats don't matter.
    std::vector<int> months_;
};

}  // namespace

// Gives nothing only when FREQ is missing or is not one of the four supported values. Faults in
// other parts don't reject the rule: the part takes its default or the bad entry is dropped.
std::optional<ICSCalendar::Rule> ICSCalendar::Engine::parseRule(std::string_view value) {
    // Keys and values are trimmed: a space a calendar left after a value must
    // not turn the series into a single event or drop its count.
    std::map<std::string, std::string, std::less<>> parts;
    for (std::string_view part : ics::splitNonEmpty(value, ';')) {
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) continue;
        // When a key is repeated, the last value wins.
        parts[ics::upper(ics::trimBlanksAndBreaks(part.substr(0, equals)))] =
            std::string(ics::trimBlanksAndBreaks(part.substr(equals + 1)));
    }
    auto part = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = parts.find(key);
        return it == parts.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    Rule rule;
    const std::string freq = ics::upper(part("FREQ").value_or(""));
    if (freq == "DAILY")
        rule.freq = Freq::daily;
    else if (freq == "WEEKLY")
        rule.freq = Freq::weekly;
    else if (freq == "MONTHLY")
        rule.freq = Freq::monthly;
    else if (freq == "YEARLY")
        rule.freq = Freq::yearly;
    else
        return std::nullopt;

    const auto interval = ics::readInteger(part("INTERVAL").value_or(""));
    // The lower bound matters: an interval of 0 would keep every period at the start and make
    // expand divide by zero.
    rule.interval = std::clamp<std::int64_t>(interval.value_or(1), 1, kMaxInterval);
    if (const auto count = ics::readInteger(part("COUNT").value_or("")); count && *count >= 1)
        rule.count = std::min(*count, kMaxCount);
    if (const auto until = part("UNTIL")) rule.until = parseDT(*until);
    // The week starts on Monday unless WKST names another day.
    rule.wkst = weekdayCode(ics::upper(part("WKST").value_or(""))).value_or(0);

    const std::string byday = part("BYDAY").value_or("");
    for (std::string_view piece : ics::splitNonEmpty(byday, ',')) {
        const std::string code = ics::upper(ics::trimBlanks(piece));
        if (code.size() < 2) continue;
        // The last two letters are the weekday and whatever precedes them is the ordinal: -1FR
        // splits into -1 and Friday (4).
        const auto wd = weekdayCode(std::string_view(code).substr(code.size() - 2));
        if (!wd) continue;
        std::string prefix = code.substr(0, code.size() - 2);
        std::erase(prefix, '+');
        const std::int64_t ord = prefix.empty() ? 0 : ics::readInteger(prefix).value_or(0);
        if (ord > 53 || ord < -53) continue;
        rule.byday.push_back(ByDay{static_cast<int>(ord), *wd});
    }
    rule.bymonthday = ints(parts, "BYMONTHDAY", -31, 31);
    rule.bymonth = ints(parts, "BYMONTH", 1, 12);
    rule.bysetpos = ints(parts, "BYSETPOS", -366, 366);
    return rule;
}

// Walks the periods in ascending order and passes on the occurrences that start inside the window.
// The early returns are correct only because periods and the days within them ascend.
void ICSCalendar::Engine::expand(const Rule& rule, const LocalDT& start, const Calendar& tz,
                                 const std::function<void(std::int64_t, Instant)>& emit) const {
    const std::int64_t startDay = daysFromCivil(start.y, start.m, start.d);
    // Local dates can differ from UTC dates, so the day bounds are two days wider than the window
    // on each side. They only save work; the exact test is made on instants below.
    const std::int64_t fromDay = ics::floorDiv(from.time_since_epoch().count(), 86400) - 2;
    const std::int64_t toDay = ics::floorDiv(to.time_since_epoch().count(), 86400) + 2;

    std::optional<Instant> untilInstant;
    std::int64_t untilDay = 0;
    if (rule.until) {
        LocalDT until = *rule.until;
        // An UNTIL given as a date includes that whole day, up to 23:59:59 in the series' zone.
        if (until.isDate) {
            until.h = 23;
            until.mi = 59;
            until.s = 59;
        }
        untilInstant = date(until, until.isUTC ? utc_ : tz);
        if (untilInstant) untilDay = ics::floorDiv(untilInstant->time_since_epoch().count(), 86400);
    }

    // For a Wednesday start (2) and WKST Sunday (6), floorMod(-4, 7) = 3 goes back three days to
    // Sunday.
    const std::int64_t weekStart = startDay - ics::floorMod(weekday(startDay) - rule.wkst, 7);
    const Candidates candidates(rule, start, startDay, weekStart);

    std::int64_t k0 = 0;
    // With a COUNT the walk must begin at period 0, since occurrences before the window use up the
    // count. Otherwise it can jump close to the window.
    if (!rule.count) {
        std::int64_t f = 0;
        std::int64_t length = rule.interval;
        switch (rule.freq) {
            case Freq::daily: f = fromDay - startDay; break;
            case Freq::weekly:
                f = fromDay - weekStart;
                length = 7 * rule.interval;
                break;
            // For monthly rules the distance is in months, to match an interval counted in months;
            // yearly rules use years in the same way.
            case Freq::monthly: {
                const Civil civil = civilFromDays(fromDay);
                f = civil.y * 12 + civil.m - 1 - candidates.startMonthIndex();
                break;
            }
            case Freq::yearly: f = civilFromDays(fromDay).y - start.y; break;
        }
        // One period is taken off as a margin. A daily rule with interval 3 and a window 100 days
        // on gives 100 / 3 - 1 = 32, so the walk begins at day 96. A window before the start gives
        // period 0.
        k0 = std::max<std::int64_t>(f / length - 1, 0);
    }

    std::int64_t counted = 0;
    std::int64_t reported = 0;
    // Limits the periods examined, including those that yield no day, so a rule that matches
    // nothing still ends.
    for (std::int64_t i = 0; i < maxPeriods; ++i) {
        const std::int64_t k = k0 + i;
        const auto periodStart = candidates.periodStart(k);
        if (!periodStart || *periodStart > toDay) return;
        for (std::int64_t x : candidates.of(k)) {
            // Days of the first period before the start are not occurrences and must not be
            // counted: a series starting on Wednesday with MO,WE skips that week's Monday.
            if (x < startDay) continue;
            // Counted before the window and zone checks, so occurrences that are not reported
            // still spend the COUNT.
            ++counted;
            if (rule.count && counted > *rule.count) return;
            if (x > toDay) return;
            // A cheap stop before the zone lookup. untilDay is a UTC day and x a local one, hence
            // the day of slack; the exact comparison follows on the instant.
            if (untilInstant && x > untilDay + 1) return;
            if (x < fromDay) continue;
            const Civil civil = civilFromDays(x);
            Instant instant;
            if (start.isUTC) {
                instant = Instant(std::chrono::seconds(x * 86400 + start.h * 3600 + start.mi * 60 + start.s));
            } else {
                const auto placed = tz.localSeconds(static_cast<int>(civil.y), civil.m, civil.d, start.h, start.mi, start.s);
                // A local time the zone can't place is skipped, though it has already been
                // counted.
                if (!placed) continue;
                instant = *placed;
            }
            // An occurrence exactly at UNTIL is kept, as are those exactly at either window bound.
            if (untilInstant && instant > *untilInstant) return;
            if (instant > to) return;
            if (instant < from) continue;
            // x is the occurrence's date as written in the series' own zone, which may differ from
            // the UTC date of the instant.
            emit(x, instant);
            // Only occurrences handed to emit count towards this limit.
            if (++reported >= maxPerEvent) return;
        }
    }
}

}  // namespace orvanta

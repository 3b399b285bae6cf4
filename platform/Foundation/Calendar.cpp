/*
 * Does Gregorian date arithmetic, field lookup and formatting in one time zone on top of ICU. A
 * Calendar shares a constant zone with its copies; most operations build a fresh ICU calendar from
 * it, load the instant as milliseconds since 1970, then read or change fields. Instants computed
 * that way pass a range check on the way back and carry nothing finer than a millisecond. Local
 * times given field by field can instead be resolved from the zone's offset alone, which also
 * covers dates that a TimePoint cannot hold.
 */
#include "platform/Foundation/Calendar.hpp"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace orvanta::platform {

namespace {

using TimePoint = Calendar::TimePoint;

// Beyond these, a result cannot land inside a TimePoint's range (about 584
// years wide) from a start inside it; checking first keeps ICU away from
// amounts that would overflow its own fields.
constexpr std::int64_t kMaxDaySpan = 250'000;
// 250,000 days are about 684 years and 8,000 months about 666, both wider than that range.
constexpr std::int64_t kMaxMonthSpan = 8'000;

// The last whole millisecond a TimePoint can hold. Its negative serves as the lower limit, as the
// range is symmetric to within one tick.
double maxMillis() {
    static const double limit = static_cast<double>(
        std::chrono::floor<std::chrono::milliseconds>(TimePoint::max().time_since_epoch()).count());
    return limit;
}

// Floors instead of truncating, so moments before 1970 round the same way as later ones: 1.5 ms
// before 1970 becomes -2, not -1.
UDate toUDate(TimePoint date) {
    return static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

std::optional<TimePoint> fromUDate(UDate millis) {
    // The finite test has to be there for NaN, which would pass both comparisons and has no
    // meaningful integer value.
    if (!std::isfinite(millis) || millis > maxMillis() || millis < -maxMillis()) return std::nullopt;
    const std::chrono::milliseconds ms{static_cast<std::int64_t>(std::llround(millis))};
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(ms));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::DateFormat::EStyle icuStyle(Calendar::Style style) {
    switch (style) {
        case Calendar::Style::none: return icu::DateFormat::kNone;
        case Calendar::Style::compact: return icu::DateFormat::kShort;
        case Calendar::Style::medium: return icu::DateFormat::kMedium;
        case Calendar::Style::extended: return icu::DateFormat::kLong;
        case Calendar::Style::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// Abbreviations in common use, each read as the zone where it is most often meant.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kAbbreviations{{
    {"ADT", "America/Halifax"},      {"AKDT", "America/Juneau"},      {"AKST", "America/Juneau"},
    {"ART", "America/Argentina/Buenos_Aires"},                        {"AST", "America/Halifax"},
    {"AEDT", "Australia/Sydney"},    {"AEST", "Australia/Sydney"},    {"BRT", "America/Sao_Paulo"},
    {"BST", "Europe/London"},        {"CAT", "Africa/Maputo"},        {"CDT", "America/Chicago"},
    {"CEST", "Europe/Paris"},        {"CET", "Europe/Paris"},         {"CST", "America/Chicago"},
    {"EAT", "Africa/Nairobi"},       {"EDT", "America/New_York"},     {"EEST", "Europe/Athens"},
    {"EET", "Europe/Athens"},        {"EST", "America/New_York"},     {"GMT", "GMT"},
    {"HKT", "Asia/Hong_Kong"},       {"HST", "Pacific/Honolulu"},     {"ICT", "Asia/Bangkok"},
    {"IST", "Asia/Kolkata"},         {"JST", "Asia/Tokyo"},           {"KST", "Asia/Seoul"},
    {"MDT", "America/Denver"},       {"MSK", "Europe/Moscow"},        {"MST", "America/Denver"},
    {"NZDT", "Pacific/Auckland"},    {"NZST", "Pacific/Auckland"},    {"PDT", "America/Los_Angeles"},
    {"PHT", "Asia/Manila"},          {"PKT", "Asia/Karachi"},         {"PST", "America/Los_Angeles"},
    {"SAST", "Africa/Johannesburg"}, {"SGT", "Asia/Singapore"},       {"TRT", "Europe/Istanbul"},
    {"UTC", "UTC"},                  {"WAT", "Africa/Lagos"},         {"WEST", "Europe/Lisbon"},
    {"WET", "Europe/Lisbon"},        {"WIB", "Asia/Jakarta"},         {"CLT", "America/Santiago"},
}};

}  // namespace

// Shared by all copies of a Calendar and not changed once handed over. The methods dereference
// timeZone without a check, so every factory must fill it first.
struct Calendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;

    // A fresh ICU calendar per operation: ICU calendars carry mutable state
    // and this value may be shared between threads.
    icu::GregorianCalendar make(UErrorCode& status) const {
        icu::GregorianCalendar calendar(*timeZone, icu::Locale::getRoot(), status);
        // Applies when fields are turned into an instant: on a night that jumps from 02:00 to
        // 03:00, a requested 02:30 becomes 03:00.
        calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        // ICU would otherwise pick the last of two equal wall-clock times when the clocks go back.
        calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        return calendar;
    }
};

Calendar::Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

Calendar Calendar::current() {
    auto zone = std::make_shared<Zone>();
    // Looks at the host on each call, whereas ICU's default zone is cached, so a changed system
    // zone is picked up by the next Calendar made here.
    zone->timeZone.reset(icu::TimeZone::detectHostTimeZone());
    if (!zone->timeZone) zone->timeZone.reset(icu::TimeZone::getGMT()->clone());
    return Calendar(std::move(zone));
}

Calendar Calendar::inTimeZone(const std::string& zoneId) {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    // For a name it does not know, ICU returns its "unknown" zone, which behaves like GMT, and not
    // null. Without this comparison a misspelt name would silently work as GMT.
    if (!zone->timeZone || *zone->timeZone == icu::TimeZone::getUnknown())
        throw std::invalid_argument("unknown time zone: " + zoneId);
    return Calendar(std::move(zone));
}

std::optional<Calendar> Calendar::withIdentifier(std::string_view zoneId) {
    const icu::UnicodeString id = fromUtf8(zoneId);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool isSystem = false;
    // Used for its verdict: it fails for unknown names and leaves isSystem false for custom
    // offsets such as "GMT+02:00", which createTimeZone alone would accept. The canonical name is
    // not used; the zone is made from the name as given, so timeZoneId returns that spelling.
    icu::TimeZone::getCanonicalID(id, canonical, isSystem, status);
    if (U_FAILURE(status) || !isSystem) return std::nullopt;
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(id));
    if (!zone->timeZone || *zone->timeZone == icu::TimeZone::getUnknown()) return std::nullopt;
    return Calendar(std::move(zone));
}

// The match is exact and case-sensitive. The result is a full zone with its daylight-saving rules,
// not a fixed offset: "EST" gives America/New_York, which is four hours behind UTC in July, not
// five.
std::optional<Calendar> Calendar::withAbbreviation(std::string_view abbreviation) {
    for (const auto& [name, zoneId] : kAbbreviations)
        if (name == abbreviation) return withIdentifier(zoneId);
    return std::nullopt;
}

Calendar Calendar::fixedOffset(int seconds) {
    const int minutes = seconds / 60;
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char id[16];
    // The sign is written separately so that the division and remainder work on a positive number:
    // 19800 seconds are 330 minutes, giving "GMT+05:30". The name holds whole minutes only, while
    // the zone itself keeps the exact seconds.
    std::snprintf(id, sizeof id, "GMT%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    auto zone = std::make_shared<Zone>();
    zone->timeZone = std::make_unique<icu::SimpleTimeZone>(seconds * 1000, icu::UnicodeString(id));
    return Calendar(std::move(zone));
}

Calendar Calendar::utc() {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::getGMT()->clone());
    return Calendar(std::move(zone));
}

std::optional<std::chrono::sys_seconds> Calendar::localSeconds(int year, int month, int day, int hour, int minute,
                                                               int second) const {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Unlike date(), this refuses a day such as 30 February instead of rolling it over. Second 60
    // is let through for leap seconds and lands on the next minute, so 23:59:60 equals 00:00:00 of
    // the following day.
    if (!ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // Counts the wall-clock reading as if it were UTC; the zone's offset is taken off at the end.
    // For 09:00 in a zone one hour ahead, subtracting 3600 gives 08:00 UTC.
    const std::int64_t wallSeconds =
        static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second;
    const UDate localMillis = static_cast<UDate>(wallSeconds) * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0;
    int32_t dst = 0;
    if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone_->timeZone.get())) {
        // FORMER selects the offset from before a change, both for a skipped and for a repeated
        // time. A skipped 02:30 in Paris is thus read at +1 hour as 01:30 UTC, which shows as
        // 03:30 there, while settingTime gives 03:00.
        basic->getOffsetFromLocal(localMillis, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
    } else {
        // Only a BasicTimeZone lets the caller choose a side of the change; other kinds of zone
        // use ICU's own reading of a local time.
        zone_->timeZone->getOffset(localMillis, true, raw, dst, status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports both parts in milliseconds: the standard offset and the daylight-saving
    // addition.
    const std::int64_t offsetSeconds = (static_cast<std::int64_t>(raw) + dst) / 1000;
    return sys_seconds{seconds{wallSeconds - offsetSeconds}};
}

std::optional<TimePoint> Calendar::localTime(int year, int month, int day, int hour, int minute, int second) const {
    using namespace std::chrono;
    const auto instant = localSeconds(year, month, day, hour, minute, second);
    // Compared in whole seconds before converting, because the conversion to the finer tick could
    // overflow. The lower end floors to a second that starts before the earliest time point, so
    // one second is added to stay inside.
    if (!instant || instant->time_since_epoch() > floor<seconds>(TimePoint::max().time_since_epoch()) ||
        instant->time_since_epoch() < floor<seconds>(TimePoint::min().time_since_epoch()) + seconds{1})
        return std::nullopt;
    return TimePoint(duration_cast<TimePoint::duration>(instant->time_since_epoch()));
}

std::chrono::year_month_day Calendar::day(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    // The extended year is a plain number that needs no era, and ICU counts months from 0, hence
    // the + 1 below.
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status) + 1;
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    // One check at the end is enough, since ICU calls do nothing once the status holds a failure.
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
           std::chrono::day{static_cast<unsigned>(dayOfMonth)};
}

// Reads every field from one calendar set once, so they all describe the same instant.
Calendar::DateTime Calendar::dateTime(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    DateTime out;
    out.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    out.month = calendar.get(UCAL_MONTH, status) + 1;
    out.day = calendar.get(UCAL_DATE, status);
    out.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    out.minute = calendar.get(UCAL_MINUTE, status);
    out.second = calendar.get(UCAL_SECOND, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return out;
}

std::string Calendar::timeZoneId() const {
    icu::UnicodeString id;
    zone_->timeZone->getID(id);
    return toUtf8(id);
}

int Calendar::weekday(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    // ICU already numbers the days from Sunday as 1, so the value is returned unchanged.
    const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return weekday;
}

int Calendar::daysInMonth(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    // The actual maximum depends on the month and year the calendar is set to: 29 for a date in
    // February 2024, 28 a year later.
    const int days = calendar.getActualMaximum(UCAL_DATE, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return days;
}

std::optional<TimePoint> Calendar::startOfDay(TimePoint date) const {
    const auto ymd = day(date);
    // Written with this-> because the parameter named date hides the method. Where midnight is
    // skipped, the zone's next-valid rule gives the first moment that exists.
    return this->date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())));
}

std::optional<TimePoint> Calendar::date(int year, int month, int dayOfMonth) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    // A new ICU calendar starts at the present moment, so without clearing, the current time of
    // day would remain in the result instead of midnight.
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month - 1);
    calendar.set(UCAL_DATE, dayOfMonth);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::optional<TimePoint> Calendar::addingDays(TimePoint date, std::int64_t days) const {
    // Must come before the cast to int32_t below, which relies on the amount being small.
    if (days > kMaxDaySpan || days < -kMaxDaySpan) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    // Adding to the day field keeps the wall-clock time, not the elapsed time: one day on from
    // 09:00 across a spring change is 23 hours later.
    calendar.add(UCAL_DATE, static_cast<int32_t>(days), status);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::optional<TimePoint> Calendar::addingMonths(TimePoint date, std::int64_t months) const {
    if (months > kMaxMonthSpan || months < -kMaxMonthSpan) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    // ICU pins the day to the target month's length, so steps do not add up: 31 January 2025 plus
    // one month is 28 February, and one more gives 28 March, while adding two at once gives 31
    // March. Compute a series from its first date.
    calendar.add(UCAL_MONTH, static_cast<int32_t>(months), status);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::optional<TimePoint> Calendar::settingTime(TimePoint date, int hour, int minute, int second) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // Left in ICU's count from 0, since it goes straight back into the calendar below.
    const int month = calendar.get(UCAL_MONTH, status);
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Drops the old time of day, including its milliseconds, so the result falls exactly on the
    // requested second.
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month);
    calendar.set(UCAL_DATE, dayOfMonth);
    // ICU is lenient by default, so values out of range roll over: hour 24 gives midnight of the
    // next day.
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::string Calendar::format(TimePoint date, std::string_view pattern, std::string_view locale) const {
    UErrorCode status = U_ZERO_ERROR;
    // ICU needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const icu::Locale icuLocale(std::string(locale).c_str());
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icuLocale, status);
    if (U_FAILURE(status)) return {};
    // The formatter takes ownership of the calendar, also when the status reports a failure.
    // Replacing its calendar sets this zone in place of ICU's default one, and keeps Gregorian
    // years in locales that prefer another calendar, such as the Buddhist one for Thailand.
    formatter.adoptCalendar(new icu::GregorianCalendar(*zone_->timeZone, icuLocale, status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.format(toUDate(date), out);
    return toUtf8(out);
}

std::string Calendar::formatStyled(TimePoint date, Style dateStyle, Style timeStyle, std::string_view locale) const {
    const icu::Locale icuLocale(std::string(locale).c_str());
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icuLocale));
    // ICU reports a failure to create the formatter as null here, as this call takes no status.
    if (!formatter) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The same swap as in format(): without it, the text would show ICU's default zone.
    formatter->adoptCalendar(new icu::GregorianCalendar(*zone_->timeZone, icuLocale, status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter->format(toUDate(date), out);
    return toUtf8(out);
}

}  // namespace orvanta::platform

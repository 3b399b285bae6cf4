#include "platform/Foundation/Calendar.hpp"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvanta::platform {

namespace {

using TimePoint = Calendar::TimePoint;

// Beyond these, a result cannot land inside a TimePoint's range (about 584
// years wide) from a start inside it; checking first keeps ICU away from
// amounts that would overflow its own fields.
constexpr std::int64_t kMaxDaySpan = 250'000;
constexpr std::int64_t kMaxMonthSpan = 8'000;

double maxMillis() {
    static const double limit = static_cast<double>(
        std::chrono::floor<std::chrono::milliseconds>(TimePoint::max().time_since_epoch()).count());
    return limit;
}

UDate toUDate(TimePoint date) {
    return static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

std::optional<TimePoint> fromUDate(UDate millis) {
    if (!std::isfinite(millis) || millis > maxMillis() || millis < -maxMillis()) return std::nullopt;
    const std::chrono::milliseconds ms{static_cast<std::int64_t>(std::llround(millis))};
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(ms));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

struct Calendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;

    // A fresh ICU calendar per operation: ICU calendars carry mutable state
    // and this value may be shared between threads.
    icu::GregorianCalendar make(UErrorCode& status) const {
        icu::GregorianCalendar calendar(*timeZone, icu::Locale::getRoot(), status);
        calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        return calendar;
    }
};

Calendar::Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

Calendar Calendar::current() {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::detectHostTimeZone());
    if (!zone->timeZone) zone->timeZone.reset(icu::TimeZone::getGMT()->clone());
    return Calendar(std::move(zone));
}

Calendar Calendar::inTimeZone(const std::string& zoneId) {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    if (!zone->timeZone || *zone->timeZone == icu::TimeZone::getUnknown())
        throw std::invalid_argument("unknown time zone: " + zoneId);
    return Calendar(std::move(zone));
}

std::chrono::year_month_day Calendar::day(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status) + 1;
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
           std::chrono::day{static_cast<unsigned>(dayOfMonth)};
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
    const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return weekday;
}

int Calendar::daysInMonth(TimePoint date) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
    const int days = calendar.getActualMaximum(UCAL_DATE, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return days;
}

std::optional<TimePoint> Calendar::startOfDay(TimePoint date) const {
    const auto ymd = day(date);
    return this->date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())));
}

std::optional<TimePoint> Calendar::date(int year, int month, int dayOfMonth) const {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month - 1);
    calendar.set(UCAL_DATE, dayOfMonth);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::optional<TimePoint> Calendar::addingDays(TimePoint date, std::int64_t days) const {
    if (days > kMaxDaySpan || days < -kMaxDaySpan) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = zone_->make(status);
    calendar.setTime(toUDate(date), status);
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
    const int month = calendar.get(UCAL_MONTH, status);
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month);
    calendar.set(UCAL_DATE, dayOfMonth);
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis);
}

std::string Calendar::format(TimePoint date, std::string_view pattern, std::string_view locale) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(std::string(locale).c_str());
    icu::SimpleDateFormat formatter(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icuLocale, status);
    if (U_FAILURE(status)) return {};
    formatter.adoptCalendar(new icu::GregorianCalendar(*zone_->timeZone, icuLocale, status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.format(toUDate(date), out);
    return toUtf8(out);
}

}  // namespace orvanta::platform

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::platform {

// The Gregorian calendar in one time zone: which local day a moment belongs
// to, and day arithmetic done on local wall-clock time, so that "tomorrow at
// nine" stays at nine across a daylight-saving change. A cheap copyable value.
//
// Results that could fall outside what a system_clock time point holds (about
// the years 1678 to 2261) come back as nothing instead of wrapping.
class Calendar {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // The system's time zone as it is at the time of the call ($TZ, else the host's).
    static Calendar current();
    // An IANA zone such as "Europe/Paris"; throws std::invalid_argument for an unknown zone.
    static Calendar inTimeZone(const std::string& zoneId);
    // A zone of the system's database by its identifier ("Europe/Paris",
    // "UTC"); nothing for an unknown name or a made-up "GMT+hh:mm" form.
    static std::optional<Calendar> withIdentifier(std::string_view zoneId);
    // A zone by a common abbreviation ("CET", "EST", "PST"), upper case; nothing when unknown.
    static std::optional<Calendar> withAbbreviation(std::string_view abbreviation);
    // A zone that is always `seconds` ahead of UTC (behind when negative).
    static Calendar fixedOffset(int seconds);
    static Calendar utc();

    std::chrono::year_month_day day(TimePoint date) const;

    // The local wall-clock reading of `date` (month 1 to 12).
    struct DateTime {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        bool operator==(const DateTime&) const = default;
    };
    DateTime dateTime(TimePoint date) const;
    std::string timeZoneId() const;

    // 1 is Sunday, 2 Monday, and so on to 7, Saturday.
    int weekday(TimePoint date) const;
    // The number of days of the month that holds `date`.
    int daysInMonth(TimePoint date) const;

    // The first moment of the local day holding `date`: midnight, or the first
    // existing time when a daylight-saving change skips midnight.
    std::optional<TimePoint> startOfDay(TimePoint date) const;
    // The start of the local day year/month/day (month 1 to 12). Days past the
    // end of the month roll over: 29 February of a common year is 1 March.
    std::optional<TimePoint> date(int year, int month, int day) const;
    // The same local time `days` calendar days later (earlier when negative).
    std::optional<TimePoint> addingDays(TimePoint date, std::int64_t days) const;
    // The same day of the month `months` later, or the target month's last day
    // when it is shorter; the local time is kept.
    std::optional<TimePoint> addingMonths(TimePoint date, std::int64_t months) const;
    // The local day of `date` at hour:minute:second. A time skipped by a
    // daylight-saving change gives the next existing time; a time that occurs
    // twice gives the first.
    std::optional<TimePoint> settingTime(TimePoint date, int hour, int minute, int second) const;

    // The instant of the local wall-clock time year-month-day hour:minute:second
    // (month 1 to 12, the day valid for the month, hour 0 to 23). A time that a
    // daylight-saving change skips is read with the offset in force before
    // the change (02:30 on a spring-forward night at 02:00 gives 03:30); a
    // time that occurs twice gives the first. Nothing for an invalid date.
    std::optional<TimePoint> localTime(int year, int month, int day, int hour, int minute, int second) const;
    // The same instant in whole seconds, for dates a time point cannot hold
    // (past 2262 or before 1677); nothing only for an invalid date.
    std::optional<std::chrono::sys_seconds> localSeconds(int year, int month, int day, int hour, int minute,
                                                         int second) const;

    // `date` in this calendar's zone, written with an ICU date pattern
    // ("d MMM HH:mm") and the names of `locale` ("fr_FR"). Empty on failure.
    std::string format(TimePoint date, std::string_view pattern, std::string_view locale) const;

    // The locale's own date and time forms ("4 mars 2025" for a medium date in
    // "fr_FR"); `none` leaves that part out. Empty on failure.
    enum class Style { none, compact, medium, extended, full };
    std::string formatStyled(TimePoint date, Style dateStyle, Style timeStyle, std::string_view locale) const;

private:
    struct Zone;
    explicit Calendar(std::shared_ptr<const Zone> zone);
    std::shared_ptr<const Zone> zone_;
};

}  // namespace orvanta::platform

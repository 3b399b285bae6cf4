#include "core/NotificationBudget.hpp"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <mutex>
#include <stdexcept>

#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

struct DayCalendar::Zone {
    std::unique_ptr<icu::TimeZone> timeZone;
};

DayCalendar::DayCalendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

DayCalendar DayCalendar::current() {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::detectHostTimeZone());
    if (!zone->timeZone) zone->timeZone.reset(icu::TimeZone::getGMT()->clone());
    return DayCalendar(std::move(zone));
}

DayCalendar DayCalendar::inTimeZone(const std::string& zoneId) {
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    if (!zone->timeZone || *zone->timeZone == icu::TimeZone::getUnknown())
        throw std::invalid_argument("unknown time zone: " + zoneId);
    return DayCalendar(std::move(zone));
}

std::chrono::year_month_day DayCalendar::day(std::chrono::system_clock::time_point date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*zone_->timeZone, status);
    const auto millis = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch());
    calendar.setTime(millis.count(), status);
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status) + 1;
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) throw std::runtime_error("calendar failure");
    return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
           std::chrono::day{static_cast<unsigned>(dayOfMonth)};
}

std::string DayCalendar::timeZoneId() const {
    icu::UnicodeString id;
    zone_->timeZone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

namespace {
// reserve and release read then write; without this two callers could both
// see room for the last unit and overrun the day's limit.
std::mutex& counterMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

NotificationBudget::NotificationBudget(int limit_, platform::Preferences& defaults_, DayCalendar calendar_)
    : limit(limit_), defaults(&defaults_), calendar(std::move(calendar_)) {}

std::string NotificationBudget::key(std::chrono::system_clock::time_point on) const {
    const auto d = calendar.day(on);
    return "orva.notifications." + std::to_string(static_cast<int>(d.year())) + "-" +
           std::to_string(static_cast<unsigned>(d.month())) + "-" + std::to_string(static_cast<unsigned>(d.day()));
}

int NotificationBudget::used(std::chrono::system_clock::time_point on) const {
    return static_cast<int>(defaults->integer(key(on)).value_or(0));
}

bool NotificationBudget::reserve(std::chrono::system_clock::time_point on) {
    const auto k = key(on);
    std::lock_guard lock(counterMutex());
    const auto count = defaults->integer(k).value_or(0);
    if (count >= limit) return false;
    defaults->setInteger(k, count + 1);
    return true;
}

void NotificationBudget::release(std::chrono::system_clock::time_point on) {
    const auto k = key(on);
    std::lock_guard lock(counterMutex());
    const auto count = defaults->integer(k).value_or(0);
    if (count > 0) defaults->setInteger(k, count - 1);
}

}  // namespace orvanta

/*
 * Keeps one stored count per calendar day and changes it by one unit at a time. reserve and
 * release share a process-wide lock, not one per object, since two budgets may write the same
 * preferences. used reads without that lock, so its answer can be out of date at once and only
 * reserve settles whether there is room.
 */
#include "core/NotificationBudget.hpp"

#include <mutex>

#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace {
// reserve and release read then write; without this two callers could both
// see room for the last unit and overrun the day's limit.
std::mutex& counterMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

NotificationBudget::NotificationBudget(int limit_, platform::Preferences& defaults_, platform::Calendar calendar_)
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
    // With a limit of 3, a stored 2 becomes 3 and answers true; a stored 3 stays and answers
    // false.
    if (count >= limit) return false;
    defaults->setInteger(k, count + 1);
    return true;
}

void NotificationBudget::release(std::chrono::system_clock::time_point on) {
    // Pass the date given to reserve: a date past midnight names another day's counter.
    const auto k = key(on);
    std::lock_guard lock(counterMutex());
    const auto count = defaults->integer(k).value_or(0);
    if (count > 0) defaults->setInteger(k, count - 1);
}

}  // namespace orvanta

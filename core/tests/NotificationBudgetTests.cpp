/*
 * Tests a daily limit on notifications whose counters live in Preferences under a key made from
 * the local date. reserve takes one unit if the day still has one, release gives one back, and
 * used reads the count; the caller passes the time, so the tests need no real clock. Since the
 * count is kept in the store and not in the budget object, several budgets over one store share
 * it, even across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/NotificationBudget.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace notificationBudgetTests {

using namespace std::chrono;
using orvanta::platform::Calendar;
using orvanta::NotificationBudget;
using orvanta::platform::Preferences;

namespace {

// 2027-01-05 at the given UTC hour and minute.
system_clock::time_point utc(int day, int hour, int minute = 0) {
    // The day argument is a day of January 2027: utc(6, 9) is 09:00 UTC on the 6th.
    return sys_days{year{2027} / January / day} + hours{hour} + minutes{minute};
}

// The order of the members matters: prefs takes its path from dir and budget works on prefs, and
// they are destroyed in reverse.
class NotificationBudgetTest : public ::testing::Test {
protected:
    orvanta::testing::TempDir dir;
    Preferences prefs{dir / "preferences.json"};
    NotificationBudget budget{3, prefs, Calendar::inTimeZone("Europe/Paris")};
};

}  // namespace

TEST_F(NotificationBudgetTest, ThreePerDayThenNextDayStartsAgain) {
    EXPECT_EQ(budget.used(utc(5, 9)), 0);
    EXPECT_TRUE(budget.reserve(utc(5, 9)));
    EXPECT_TRUE(budget.reserve(utc(5, 12)));
    EXPECT_TRUE(budget.reserve(utc(5, 15)));
    EXPECT_FALSE(budget.reserve(utc(5, 18)));
    EXPECT_EQ(budget.used(utc(5, 20)), 3);
    EXPECT_TRUE(budget.reserve(utc(6, 9)));
    EXPECT_EQ(budget.used(utc(6, 9)), 1);
}

TEST_F(NotificationBudgetTest, KeyIsTheLocalDateWithoutLeadingZeros) {
    ASSERT_TRUE(budget.reserve(utc(5, 10)));
    EXPECT_EQ(prefs.integer("orva.notifications.2027-1-5"), 1);
    // Counters survive in the file for another reader.
    Preferences reopened(dir / "preferences.json");
    EXPECT_EQ(reopened.integer("orva.notifications.2027-1-5"), 1);
}

TEST_F(NotificationBudgetTest, MidnightOfTheCalendarsTimeZoneSplitsDays) {
    // Paris is UTC+1 in January: 22:59 UTC is still the 5th, 23:00 UTC is the 6th.
    const auto before = utc(5, 22, 59);
    const auto after = utc(5, 23, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.reserve(before));
    EXPECT_FALSE(budget.reserve(before));
    EXPECT_TRUE(budget.reserve(after));
    EXPECT_EQ(prefs.integer("orva.notifications.2027-1-5"), 3);
    EXPECT_EQ(prefs.integer("orva.notifications.2027-1-6"), 1);

    // The same instants fall on one day in UTC.
    NotificationBudget utcBudget{3, prefs, Calendar::inTimeZone("UTC")};
    // In UTC both instants use the key 2027-1-5, where the Paris budget has already counted three,
    // so both calls read the same counter.
    EXPECT_EQ(utcBudget.used(before), utcBudget.used(after));
}

TEST_F(NotificationBudgetTest, ReleaseGivesBackOneUnitNeverBelowZero) {
    budget.release(utc(5, 9));
    EXPECT_EQ(budget.used(utc(5, 9)), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.reserve(utc(5, 9)));
    // A unit is tied to the day and not to the time of its reservation: releasing at 10:00 undoes
    // one made at 09:00, and the count goes from 3 to 2.
    budget.release(utc(5, 10));
    EXPECT_EQ(budget.used(utc(5, 9)), 2);
    EXPECT_TRUE(budget.reserve(utc(5, 11)));
    EXPECT_FALSE(budget.reserve(utc(5, 11)));
}

TEST_F(NotificationBudgetTest, BudgetsSharingAStoreShareTheCount) {
    NotificationBudget other{3, prefs, Calendar::inTimeZone("Europe/Paris")};
    EXPECT_TRUE(budget.reserve(utc(5, 9)));
    EXPECT_TRUE(other.reserve(utc(5, 9)));
    EXPECT_TRUE(budget.reserve(utc(5, 9)));
    EXPECT_FALSE(other.reserve(utc(5, 9)));
}

TEST_F(NotificationBudgetTest, ConcurrentReservationsNeverExceedTheLimit) {
    std::atomic<int> granted{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own budget, so a lock inside one object would not be enough:
            // reading and raising the count must be atomic across the shared store. The eight
            // threads make 32 attempts for three units.
            NotificationBudget mine{3, prefs, Calendar::inTimeZone("Europe/Paris")};
            for (int i = 0; i < 4; ++i)
                if (mine.reserve(utc(5, 9))) ++granted;
        });
    }
    // Destroying a jthread joins it, so all attempts are over before the totals are read.
    threads.clear();
    EXPECT_EQ(granted.load(), 3);
    EXPECT_EQ(budget.used(utc(5, 9)), 3);
}

}  // namespace notificationBudgetTests

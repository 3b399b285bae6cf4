/*
 * Runs the ReminderScheduler functions against a fake notification centre and a preferences file
 * in a temporary folder. install() hands the scheduler the centre and preferences that later calls
 * work with, so the fixture installs them before each test and takes the centre away afterwards.
 * Results are read back in two places: the centre's pending requests and the daily budget kept in
 * the preferences. Meetings and digests take the current time as an argument, while mail notices
 * take none, so their budget is checked against the real clock.
 */
#include "app/Account/ReminderScheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/NotificationBudget.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Notifications/FakeNotificationCenter.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace reminderSchedulerTests {

using namespace std::chrono;
using orvanta::Attendee;
using orvanta::UpcomingMeeting;
namespace notifications = orvanta::platform::notifications;
namespace ReminderScheduler = orvanta::ReminderScheduler;

namespace {

using TimePoint = system_clock::time_point;

// Paris wall-clock time (the tests run in that zone) on a day of March 2025.
TimePoint paris(int day, int hour, int minute = 0) {
    // The optional is dereferenced unchecked, so the time must exist in Paris. The days used here,
    // 10 to 13, come before the change to summer time on 30 March, when the hour from 02:00 to
    // 03:00 is skipped.
    return *orvanta::platform::Calendar::inTimeZone("Europe/Paris").localTime(2025, 3, day, hour, minute, 0);
}

// The title is computed from the start alone, so a second call with the same start gives the same
// title. The reminder test relies on this to work out the title it expects.
UpcomingMeeting meeting(std::string id, TimePoint start, std::vector<Attendee> attendees = {}) {
    return UpcomingMeeting{std::move(id), "Point " + std::to_string(start.time_since_epoch().count() % 97), start,
                           std::move(attendees), ""};
}

class ReminderSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { ReminderScheduler::install(center, preferences); }
    // With a null centre the scheduler does nothing, so no test leaves its centre behind for the
    // next.
    void TearDown() override { ReminderScheduler::install(nullptr, preferences); }

    // Sorted, so that comparisons do not depend on the order in which the centre keeps its
    // requests; expected lists must therefore be written in alphabetical order.
    std::vector<std::string> pendingIds() const {
        std::vector<std::string> ids;
        for (const auto& r : center->pending()) ids.push_back(r.identifier);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Builds a new budget of three a day over the same preferences, and so sees what the scheduler
    // has stored there rather than a state of its own.
    int budgetUsed(TimePoint day) {
        return orvanta::NotificationBudget(3, preferences, orvanta::platform::Calendar::current()).used(day);
    }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are gone. Calendar::current() is given no zone, unlike paris(), and the two must agree
    // on where a day begins.
    orvanta::testing::ScopedEnv tz_{"TZ", "Europe/Paris"};
    orvanta::testing::TempDir dir_;
    orvanta::platform::Preferences preferences{dir_ / "preferences.json"};
    std::shared_ptr<notifications::FakeNotificationCenter> center =
        std::make_shared<notifications::FakeNotificationCenter>();
};

}  // namespace

TEST_F(ReminderSchedulerTest, RegistersTheTwoCategories) {
    ReminderScheduler::registerCategories();
    EXPECT_EQ(center->categories(),
              (std::vector<notifications::Category>{{"ORVA_BRIEF", {{"prepare", "Préparer la fiche", true}}},
                                                    {"ORVA_MAIL", {{"mail", "Ouvrir le brouillon", true}}}}));
}

TEST_F(ReminderSchedulerTest, WithoutACenterNothingHappens) {
    // Replaces the centre SetUp installed. The fixture still holds that one, so the checks below
    // can show that it was left untouched.
    ReminderScheduler::install(nullptr, preferences);
    ReminderScheduler::registerCategories();
    ReminderScheduler::syncMeetings({meeting("a", paris(11, 10))}, paris(10, 9));
    ReminderScheduler::notifyMailReady("Léa", orvanta::platform::Uuid::random());
    EXPECT_TRUE(center->categories().empty());
    EXPECT_EQ(center->authorizationRequests(), 0);
    EXPECT_EQ(budgetUsed(paris(10, 9)), 0);
}

TEST_F(ReminderSchedulerTest, AReminderTenMinutesBeforeEachOfTheNextMeetings) {
    const auto now = paris(10, 9);
    ReminderScheduler::syncMeetings(
        {meeting("m1", paris(11, 10, 5), {{"", "lea@nordel.fr"}, {"Paul", "paul@nordel.fr"}, {"Ana", "ana@x.fr"}}),
         meeting("m2", paris(11, 14)), meeting("m3", paris(11, 15)), meeting("m4", paris(11, 16)),
         meeting("m5", paris(11, 17)), meeting("m6", paris(12, 9)), meeting("m7", paris(12, 10))},
        now);
    // Two a day among the first six: m1 and m2 on the 11th, m6 on the 12th; m7 is seventh.
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"orva.meeting.m1", "orva.meeting.m2", "orva.meeting.m6"}));
    // The identifier is "orva.meeting." followed by the meeting's id, which lets a later sync find
    // the reminder again.
    const auto first = center->pendingRequest("orva.meeting.m1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->content.title, meeting("m1", paris(11, 10, 5)).title);
    // The first attendee has no name and is shown by address, the second by name, and the third is
    // left out.
    EXPECT_EQ(first->content.body, "Dans 10 minutes · lea@nordel.fr, Paul");
    EXPECT_TRUE(first->content.sound);
    EXPECT_EQ(first->content.categoryIdentifier, "ORVA_BRIEF");
    EXPECT_EQ(first->content.userInfo, (std::map<std::string, std::string>{{"meeting", "m1"}}));
    // 10:05 less ten minutes is 09:55, given as calendar fields rather than as a delay.
    EXPECT_EQ(first->trigger, (notifications::Trigger{notifications::CalendarTrigger{2025, 3, 11, 9, 55}}));
    // Without attendees the separator goes too.
    EXPECT_EQ(center->pendingRequest("orva.meeting.m2")->content.body, "Dans 10 minutes");
    EXPECT_TRUE(center->lastAuthorizationOptions()->alert);
    EXPECT_TRUE(center->lastAuthorizationOptions()->sound);
    EXPECT_FALSE(center->lastAuthorizationOptions()->badge);
}

TEST_F(ReminderSchedulerTest, MeetingsTooCloseStillTakeTheirDaysPlace) {
    const auto now = paris(10, 9);
    // Already begun, then in 9 minutes: no reminder, but both count for the day.
    ReminderScheduler::syncMeetings({meeting("begun", paris(10, 8, 55)), meeting("soon", paris(10, 9, 9)),
                                     meeting("later", paris(10, 12))},
                                    now);
    // "begun" and "soon" fill the two places of the 10th, so "later" is third and gets nothing,
    // though its own reminder at 11:50 would still be ahead. The one for "soon" would fall at
    // 08:59, a minute before now.
    EXPECT_TRUE(center->pending().empty());
    ReminderScheduler::syncMeetings({meeting("begun", paris(10, 8, 55)), meeting("later", paris(10, 12)),
                                     meeting("evening", paris(10, 18))},
                                    now);
    // Now "later" is second of the day and gets its reminder, while "evening" is third and gets
    // none.
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"orva.meeting.later"});
}

TEST_F(ReminderSchedulerTest, RemindersFollowTheMeetingList) {
    const auto now = paris(10, 9);
    // Requests with other prefixes stand for what another part of the program has pending; a sync
    // of meetings must leave them alone.
    center->add({"other.app", {}, notifications::IntervalTrigger{60}});
    center->add({"orva.digest.1", {}, notifications::IntervalTrigger{60}});
    ReminderScheduler::syncMeetings({meeting("a", paris(11, 10)), meeting("b", paris(12, 10))}, now);
    // "a" is no longer in the list, so its reminder is withdrawn. "b" keeps its identifier with a
    // new start, so one request remains for it.
    ReminderScheduler::syncMeetings({meeting("b", paris(12, 11))}, now);
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"orva.digest.1", "orva.meeting.b", "other.app"}));
    // A moved meeting gets its reminder moved.
    EXPECT_EQ(center->pendingRequest("orva.meeting.b")->trigger,
              (notifications::Trigger{notifications::CalendarTrigger{2025, 3, 12, 10, 50}}));

    // Refused authorisation adds nothing, but stale reminders still go.
    center->setAuthorizationGranted(false);
    // The list now holds only "c", so the reminder for "b" is stale and goes, while "c" is not
    // added because authorisation is refused.
    ReminderScheduler::syncMeetings({meeting("c", paris(13, 10))}, now);
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"orva.digest.1", "other.app"}));
}

TEST_F(ReminderSchedulerTest, DigestsReplaceThePendingOnesAt0830) {
    center->add({"orva.digest.42", {}, notifications::IntervalTrigger{60}});
    center->add({"orva.action.7", {}, notifications::IntervalTrigger{60}});
    center->add({"orva.meeting.x", {}, notifications::IntervalTrigger{60}});
    // An empty call still clears: pending requests under "orva.digest." and "orva.action." are
    // removed, and meeting reminders stay.
    ReminderScheduler::rescheduleDigest({}, {}, paris(10, 7));
    EXPECT_EQ(pendingIds(), std::vector<std::string>{"orva.meeting.x"});
    EXPECT_EQ(center->authorizationRequests(), 0);  // nothing to add, nothing asked

    // Meetings on two different days, the 10th and the 12th, give one digest for each of those
    // days and none for the 11th.
    const std::vector<UpcomingMeeting> meetings = {meeting("a", paris(10, 14)), meeting("b", paris(12, 9))};
    ReminderScheduler::rescheduleDigest({}, meetings, paris(10, 7));
    // The identifier ends in the seconds since the epoch of the day's local midnight: 1741561200
    // for 10 March in Paris, which is 23:00 UTC on the 9th. Both days give ten digits, so they
    // also sort in order of date.
    const std::string today = "orva.digest." + std::to_string(duration_cast<seconds>(paris(10, 0).time_since_epoch()).count());
    const std::string later = "orva.digest." + std::to_string(duration_cast<seconds>(paris(12, 0).time_since_epoch()).count());
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{today, later, "orva.meeting.x"}));
    const auto digest = center->pendingRequest(today);
    EXPECT_EQ(digest->content.title, "Aujourd'hui : 1 rendez-vous");
    // A digest carries no category and no user info, unlike meeting reminders and mail notices.
    EXPECT_EQ(digest->content.categoryIdentifier, "");
    EXPECT_TRUE(digest->content.userInfo.empty());
    EXPECT_EQ(digest->trigger, (notifications::Trigger{notifications::CalendarTrigger{2025, 3, 10, 8, 30}}));

    // After 08:30 today's digest is left out and takes no budget.
    orvanta::testing::TempDir other;
    // The call at 07:00 already took a unit from the fixture's preferences. A new file starts from
    // zero, so the count below belongs to the 09:00 call alone.
    orvanta::platform::Preferences fresh(other / "p.json");
    ReminderScheduler::install(center, fresh);
    ReminderScheduler::rescheduleDigest({}, meetings, paris(10, 9));
    // Today's digest was still pending from the 07:00 call; this later call withdraws it and does
    // not put it back.
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{later, "orva.meeting.x"}));
    EXPECT_EQ(orvanta::NotificationBudget(3, fresh, orvanta::platform::Calendar::current()).used(paris(10, 9)), 0);
}

TEST_F(ReminderSchedulerTest, RefreshesDoNotSpendTheDaysBudget) {
    const std::vector<UpcomingMeeting> meetings = {meeting("a", paris(10, 14))};
    // Five refreshes, from 07:00 to 07:04, each replace the same digest. The day is charged once,
    // so the count stays at 1 instead of passing the limit of three.
    for (int minute = 0; minute < 5; ++minute) ReminderScheduler::rescheduleDigest({}, meetings, paris(10, 7, minute));
    EXPECT_EQ(budgetUsed(paris(10, 7)), 1);
    EXPECT_EQ(center->pending().size(), 1u);
}

TEST_F(ReminderSchedulerTest, MailNoticesShareTheDaysBudget) {
    // One unit of today already taken (by this morning's digest, say): two notices still go out.
    orvanta::NotificationBudget(3, preferences, orvanta::platform::Calendar::current()).reserve(system_clock::now());
    const auto call = orvanta::platform::Uuid::random();
    ReminderScheduler::notifyMailReady("", call);
    ReminderScheduler::notifyMailReady("Léa Roux", call);
    // One unit reserved and two notices sent make three, so this call finds the day full and adds
    // nothing.
    ReminderScheduler::notifyMailReady("Paul", call);
    const auto mails = center->pending();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_TRUE(mails[0].identifier.starts_with("orva.mail."));
    // "orva.mail." is ten characters long, so the rest must be a UUID. It is drawn for each
    // notice: both carry the same call, yet the second must not replace the first.
    EXPECT_TRUE(orvanta::platform::Uuid::parse(mails[0].identifier.substr(10)).has_value());
    EXPECT_NE(mails[0].identifier, mails[1].identifier);
    // An empty name gives the title without "pour".
    EXPECT_EQ(mails[0].content.title, "Mail de suivi prêt");
    EXPECT_EQ(mails[1].content.title, "Mail de suivi prêt pour Léa Roux");
    EXPECT_EQ(mails[0].content.body, "Le brouillon est rédigé : un clic pour l'ouvrir.");
    EXPECT_EQ(mails[0].content.categoryIdentifier, "ORVA_MAIL");
    EXPECT_EQ(mails[0].content.userInfo, (std::map<std::string, std::string>{{"call", call.toString()}}));
    // The trigger is a delay of five seconds, not a calendar time as for reminders and digests.
    EXPECT_EQ(mails[0].trigger, (notifications::Trigger{notifications::IntervalTrigger{5}}));
}

// The budget cannot be written (a folder where the preferences file goes):
// no digest for today and no mail notice, the later days' digests as usual,
// and nothing escapes to end the program.
TEST_F(ReminderSchedulerTest, ABudgetThatCannotBeWrittenGivesNoNoticeAndEndsNothing) {
    // Creating a child folder makes the preferences path itself a folder that is not empty, so no
    // file can be written or moved into its place.
    std::filesystem::create_directories(preferences.file() / "en travers");
    const std::vector<UpcomingMeeting> meetings = {meeting("a", paris(10, 14)), meeting("b", paris(12, 9))};
    // At 07:00 the digest of the 10th is still ahead and needs a unit of today's budget, which
    // cannot be stored. The digest of the 12th takes nothing from today's budget and so goes
    // through.
    EXPECT_NO_THROW(ReminderScheduler::rescheduleDigest({}, meetings, paris(10, 7)));
    EXPECT_NO_THROW(ReminderScheduler::notifyMailReady("Léa", orvanta::platform::Uuid::random()));
    const std::string later = "orva.digest." + std::to_string(duration_cast<seconds>(paris(12, 0).time_since_epoch()).count());
    EXPECT_EQ(pendingIds(), std::vector<std::string>{later});
}

TEST_F(ReminderSchedulerTest, AMailNoticeKeepsItsUnitWhenRefused) {
    center->setAuthorizationGranted(false);
    ReminderScheduler::notifyMailReady("Léa", orvanta::platform::Uuid::random());
    EXPECT_TRUE(center->pending().empty());
    // The unit is taken even though no notice was added: a refusal does not give it back.
    EXPECT_EQ(budgetUsed(system_clock::now()), 1);
}

}  // namespace reminderSchedulerTests

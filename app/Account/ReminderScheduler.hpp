#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "core/PostCall/Brief.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta::platform {
class Preferences;
namespace notifications {
class NotificationCenter;
}
}  // namespace orvanta::platform

namespace orvanta {

// The program's local notifications: a reminder ten minutes before each of the
// next meetings, a morning digest of the coming days and the notice that a
// follow-up mail is ready. The pending requests of the notification center are
// the only state, besides the daily notification budget in the preferences.
//
// Calls return at once; the work finishes in the center's completion handlers.
// Until the program installs a center at launch (the command-line modes never
// do), every call does nothing.
namespace ReminderScheduler {

inline constexpr std::string_view meetingPrefix = "orva.meeting.";
inline constexpr std::string_view digestPrefix = "orva.digest.";
inline constexpr std::string_view mailPrefix = "orva.mail.";
inline constexpr std::string_view actionPrefix = "orva.action.";
inline constexpr std::string_view briefCategory = "ORVA_BRIEF";
inline constexpr std::string_view mailCategory = "ORVA_MAIL";
inline constexpr std::string_view prepareAction = "prepare";
inline constexpr std::string_view mailAction = "mail";
inline constexpr std::string_view meetingKey = "meeting";  // user information of a reminder
inline constexpr std::string_view callKey = "call";        // user information of a mail notice

// Installs the center to work with and the preferences that hold the daily
// budget; a null center uninstalls.
void install(std::shared_ptr<platform::notifications::NotificationCenter> center, platform::Preferences& budgetStore);
std::shared_ptr<platform::notifications::NotificationCenter> installedCenter();

// The two categories and their buttons ("Préparer la fiche", "Ouvrir le brouillon").
void registerCategories();

// Brings the pending meeting reminders in line with `meetings` (sorted by
// start): the first six get one, at most two a day, ten minutes before start.
void syncMeetings(const std::vector<UpcomingMeeting>& meetings, std::chrono::system_clock::time_point now);

// Replaces the pending digests with one per day for the next seven days, at
// 08:30. Today's digest takes one unit of the day's budget once a day, however
// often it is rescheduled.
void rescheduleDigest(const std::vector<BoardItem>& items, const std::vector<UpcomingMeeting>& meetings,
                      std::chrono::system_clock::time_point now);

// "Mail de suivi prêt pour <contact>" five seconds from now, within the day's budget.
void notifyMailReady(std::string_view contact, const platform::Uuid& callID);

}  // namespace ReminderScheduler

}  // namespace orvanta

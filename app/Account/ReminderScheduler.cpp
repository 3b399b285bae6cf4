/*
 * Schedules desktop notifications for coming meetings, daily digests and finished mail drafts.
 * install must come first, since the other entry points do nothing without a center. syncMeetings
 * and rescheduleDigest read the pending requests and remove outdated ones by identifier prefix,
 * while new requests go through authorized, which waits for the user's consent. Digests for the
 * current day and mail notices draw on one daily budget kept in the installed preferences; meeting
 * reminders do not. Handlers may run after the call has returned, so they hold their own copies
 * and a shared reference to the center.
 */
#include "app/Account/ReminderScheduler.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/DebugLog.hpp"
#include "core/NotificationBudget.hpp"
#include "core/PostCall/Digest.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Notifications/NotificationCenter.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta::ReminderScheduler {

namespace {

namespace notifications = platform::notifications;
using TimePoint = std::chrono::system_clock::time_point;
using Center = notifications::NotificationCenter;

constexpr std::size_t kMeetingsWithReminder = 6;
constexpr int kRemindersPerDay = 2;
constexpr std::chrono::seconds kReminderLead{600};
// One limit for two uses: payForTodaysDigest and notifyMailReady both reserve from it, so a digest
// leaves two units for mail notices that day.
constexpr int kBudgetLimit = 3;
constexpr std::int64_t kDigestDays = 7;
// The day whose digest has already taken its unit of that day's budget.
constexpr const char* kDigestPaidKey = "orva.notifications.digestPaid";

// The mutex guards both fields. The preferences are held by plain pointer, so they must outlive
// the handlers that use them.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Center> center;
    platform::Preferences* budgetStore = nullptr;
};

Installed& installed() {
    // A local static is built on first use, and the language guarantees that this happens once
    // even when several threads arrive together.
    static Installed value;
    return value;
}

platform::Preferences* budgetStore() {
    std::lock_guard lock(installed().mutex);
    return installed().budgetStore;
}

// Serialises the check-and-take of today's digest unit across handler threads.
std::mutex& digestBudgetMutex() {
    static std::mutex mutex;
    return mutex;
}

// Numbers are not padded, as in "2025-3-7". The key serves to recognise the same day, not to sort
// days.
std::string dayKey(const platform::Calendar& calendar, TimePoint day) {
    const auto ymd = calendar.day(day);
    return std::to_string(static_cast<int>(ymd.year())) + "-" + std::to_string(static_cast<unsigned>(ymd.month())) +
           "-" + std::to_string(static_cast<unsigned>(ymd.day()));
}

// Keeps the minute and drops the seconds: a time of 9:50:30 gives a trigger at 9:50. The fields
// are local to the given calendar.
notifications::CalendarTrigger triggerAt(const platform::Calendar& calendar, TimePoint date) {
    const auto local = calendar.dateTime(date);
    return notifications::CalendarTrigger{local.year, local.month, local.day, local.hour, local.minute};
}

bool hasPrefix(const std::string& identifier, std::string_view prefix) { return identifier.starts_with(prefix); }

// Runs `work` with the center once the user allows alerts and sounds.
void authorized(const std::shared_ptr<Center>& center, std::function<void(Center&)> work) {
    center->requestAuthorization({.alert = true, .sound = true, .badge = false},
                                 [center, work = std::move(work)](bool granted) {
                                     if (!granted) return;
                                     try {
                                         work(*center);
                                     } catch (const std::exception& error) {
                                         // On the center's thread: nothing above to catch it.
                                         DebugLog::shared().log("agenda", std::string("notification : ") + error.what());
                                     }
                                 });
}

std::string attendeeLabel(const Attendee& attendee) { return attendee.name.empty() ? attendee.email : attendee.name; }

void scheduleMeeting(const std::shared_ptr<Center>& center, const UpcomingMeeting& meeting, TimePoint now) {
    const TimePoint fireAt = meeting.start - kReminderLead;
    // A meeting that starts in ten minutes or less gets no reminder: for a 10:00 start, 9:50 is
    // already too late.
    if (fireAt <= now) return;
    notifications::Request request;
    // Must be built the same way as in syncMeetings, which would otherwise take this request for a
    // stale one and remove it.
    request.identifier = std::string(meetingPrefix) + meeting.id;
    request.content.title = meeting.title;
    // The text states the lead time in words, so it has to change together with kReminderLead.
    request.content.body = "Dans 10 minutes";
    if (!meeting.attendees.empty()) {
        // Names two attendees at most, to keep the body short; each is shown by e-mail when the
        // name is empty.
        request.content.body += " · " + attendeeLabel(meeting.attendees[0]);
        if (meeting.attendees.size() > 1) request.content.body += ", " + attendeeLabel(meeting.attendees[1]);
    }
    request.content.categoryIdentifier = std::string(briefCategory);
    request.content.userInfo = {{std::string(meetingKey), meeting.id}};
    request.trigger = triggerAt(platform::Calendar::current(), fireAt);
    authorized(center, [request = std::move(request)](Center& c) { c.add(request); });
}

// Today's digest pays one unit of today's budget the first time it is
// scheduled that day; later reschedules of the same day reuse it. A budget
// that cannot be written (a full disk) gives no digest, as for the mail notices.
bool payForTodaysDigest(platform::Preferences& store, const platform::Calendar& calendar, TimePoint day) {
    // Held across the comparison, the reservation and the write. Otherwise two handlers could both
    // find the day unpaid and take two units.
    std::lock_guard lock(digestBudgetMutex());
    const std::string key = dayKey(calendar, day);
    if (store.string(kDigestPaidKey) == key) return true;
    try {
        NotificationBudget budget(kBudgetLimit, store, calendar);
        if (!budget.reserve(day)) return false;
        // Recorded after the reservation has succeeded, so a day refused for lack of budget is not
        // marked as paid.
        store.setString(kDigestPaidKey, key);
    } catch (const std::exception& error) {
        DebugLog::shared().log("agenda", std::string("budget des notifications non enregistré : ") + error.what());
        return false;
    }
    return true;
}

void addDigests(Center& center, platform::Preferences* store, const std::vector<DailyDigest::Message>& messages,
                TimePoint now) {
    const platform::Calendar calendar = platform::Calendar::current();
    const auto today = calendar.day(now);
    for (const DailyDigest::Message& message : messages) {
        const auto fireAt = DailyDigest::fireDate(message.day, 8, 30, calendar);
        // Tested before the budget: a reschedule at 9:00 skips today's 8:30 digest without taking
        // a unit for it.
        if (!fireAt || *fireAt <= now) continue;
        // Digests for later days are scheduled without payment at this point. Without a store
        // today's digest is left out, as its unit cannot be recorded.
        if (calendar.day(message.day) == today &&
            (store == nullptr || !payForTodaysDigest(*store, calendar, message.day)))
            continue;
        notifications::Request request;
        // Derived from the day alone, so rescheduling the same day gives the same identifier.
        request.identifier =
            std::string(digestPrefix) +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(message.day.time_since_epoch()).count());
        request.content.title = message.title;
        request.content.body = message.body;
        request.trigger = triggerAt(calendar, *fireAt);
        center.add(std::move(request));
    }
}

}  // namespace

// Keeps the address of `store`, not a copy; the caller has to keep the preferences in existence.
void install(std::shared_ptr<Center> center, platform::Preferences& store) {
    std::lock_guard lock(installed().mutex);
    installed().center = std::move(center);
    installed().budgetStore = &store;
}

std::shared_ptr<Center> installedCenter() {
    std::lock_guard lock(installed().mutex);
    // Returns a shared reference, so the center stays in existence for the caller even if another
    // is installed meanwhile.
    return installed().center;
}

void registerCategories() {
    const auto center = installedCenter();
    if (!center) return;
    center->setCategories({
        {std::string(briefCategory), {{std::string(prepareAction), "Préparer la fiche", true}}},
        {std::string(mailCategory), {{std::string(mailAction), "Ouvrir le brouillon", true}}},
    });
}

void syncMeetings(const std::vector<UpcomingMeeting>& meetings, TimePoint now) {
    const auto center = installedCenter();
    if (!center) return;
    // Takes the first six in the order given, so the list should come sorted by start for the
    // nearest meetings to be chosen.
    const std::vector<UpcomingMeeting> taken(meetings.begin(),
                                             meetings.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(meetings.size(), kMeetingsWithReminder)));
    std::set<std::string> wanted;
    for (const UpcomingMeeting& meeting : taken) wanted.insert(std::string(meetingPrefix) + meeting.id);

    // The answer may come before or after the reminders below are added. Either order works,
    // because the new identifiers are in `wanted` and are therefore not stale.
    center->getPendingRequests([center, wanted](std::vector<notifications::Request> pending) {
        std::vector<std::string> stale;
        for (const auto& request : pending)
            if (hasPrefix(request.identifier, meetingPrefix) && !wanted.contains(request.identifier))
                stale.push_back(request.identifier);
        if (!stale.empty()) center->removePendingRequests(stale);
    });

    const platform::Calendar calendar = platform::Calendar::current();
    std::map<std::string, int> perDay;
    for (const UpcomingMeeting& meeting : taken) {
        // Counted by the day the meeting starts. Of three meetings on one day, the third gets no
        // reminder here.
        int& count = perDay[dayKey(calendar, meeting.start)];
        if (count >= kRemindersPerDay) continue;
        ++count;  // a reminder already past still takes its day's place
        scheduleMeeting(center, meeting, now);
    }
}

void rescheduleDigest(const std::vector<BoardItem>& items, const std::vector<UpcomingMeeting>& meetings,
                      TimePoint now) {
    const auto center = installedCenter();
    if (!center) return;
    // Composed now from the caller's lists and then moved into the handler, which may run after
    // those lists are gone.
    auto messages = DailyDigest::messages(items, meetings, now, kDigestDays, platform::Calendar::current());
    platform::Preferences* store = budgetStore();
    // New digests are added only after the old ones are gone: they reuse the
    // same identifiers, and a removal coming late would take them away.
    center->getPendingRequests([center, store, now, messages = std::move(messages)](
                                   std::vector<notifications::Request> pending) {
        std::vector<std::string> old;
        for (const auto& request : pending)
            if (hasPrefix(request.identifier, digestPrefix) || hasPrefix(request.identifier, actionPrefix))
                old.push_back(request.identifier);
        if (!old.empty()) center->removePendingRequests(old);
        // Checked after the removal, so an empty result still clears the digests scheduled
        // earlier.
        if (messages.empty()) return;
        authorized(center, [store, now, messages](Center& c) { addDigests(c, store, messages, now); });
    });
}

void notifyMailReady(std::string_view contact, const platform::Uuid& callID) {
    const auto center = installedCenter();
    platform::Preferences* store = budgetStore();
    if (!center || store == nullptr) return;
    try {
        NotificationBudget budget(kBudgetLimit, *store, platform::Calendar::current());
        // A used-up budget drops the notice without a message. The reservation counts against the
        // current day, the same budget today's digest pays into.
        if (!budget.reserve(std::chrono::system_clock::now())) return;
    } catch (const std::exception& error) {
        DebugLog::shared().log("agenda", std::string("budget des notifications illisible : ") + error.what());
        return;
    }

    notifications::Request request;
    // A random identifier gives each notice its own entry, so a second finished draft does not
    // share one with the first.
    request.identifier = std::string(mailPrefix) + platform::Uuid::random().toString();
    request.content.title = contact.empty() ? std::string("Mail de suivi prêt")
                                            : "Mail de suivi prêt pour " + std::string(contact);
    request.content.body = "Le brouillon est rédigé : un clic pour l'ouvrir.";
    request.content.categoryIdentifier = std::string(mailCategory);
    // Carries the call's id along with the notification, so whatever handles the click can tell
    // which draft is meant.
    request.content.userInfo = {{std::string(callKey), callID.toString()}};
    request.trigger = notifications::IntervalTrigger{5};
    authorized(center, [request = std::move(request)](Center& c) { c.add(request); });
}

}  // namespace orvanta::ReminderScheduler

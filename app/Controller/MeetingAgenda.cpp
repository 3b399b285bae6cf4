/*
 * Keeps the dashboard's meetings, reminders and briefs up to date from two calendar sources.
 * refresh merges what both caches hold, publishes it, and starts a background read for a source
 * whose cache has grown old; a read that succeeds stores its result on the main thread and calls
 * refresh again. Each background job carries a weak token and drops its result once that token has
 * expired. The caches and flags change on the main thread only, so they need no lock. Briefs take
 * the same path: prepared on the main thread, written in the background, then stored and shown
 * back on the main thread.
 */
#include "app/Controller/MeetingAgenda.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/Account/CalendarProvider.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/CallLifecycle.hpp"
#include "app/Controller/ControllerKeychain.hpp"
#include "app/Controller/ControllerPorts.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardState.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/EventStore/EventStore.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace meetingAgendaDetail {

// Collects the pieces of a streamed answer. The mutex lets the pieces be appended on a different
// thread from the one that reads the whole text.
struct StreamBuffer {
    std::mutex l;
    std::string s;
};

}  // namespace meetingAgendaDetail

using meetingAgendaDetail::StreamBuffer;
using Clock = std::chrono::system_clock;

// The runtime, keychain, calls, dashboard and read clock are held by reference, so they must
// outlive this object. The calendar provider is built from eventStore_, not from the parameter,
// which has already been moved from by then.
MeetingAgenda::MeetingAgenda(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store,
                             ControllerKeychain& keychain, CallStore& calls, std::shared_ptr<CostTracker> cost,
                             DashboardState& dashboard, std::function<Overlay&()> overlay,
                             std::shared_ptr<platform::events::EventStore> events, const platform::Clock& readClock,
                             FeedFetcher fetchFeed, Hooks hooks)
    : runtime_(runtime),
      store_(std::move(store)),
      keychain_(keychain),
      calls_(calls),
      cost_(std::move(cost)),
      dashboard_(dashboard),
      overlay_(std::move(overlay)),
      eventStore_(std::move(events)),
      calendar_(std::make_unique<CalendarProvider>(eventStore_)),
      readClock_(readClock),
      fetchFeed_(std::move(fetchFeed)),
      hooks_(std::move(hooks)) {}

// Defined here because the header only declares CalendarProvider, and destroying the unique_ptr
// needs the complete type.
MeetingAgenda::~MeetingAgenda() = default;

// The attempt counts go with the briefs, so a meeting that had used up its automatic tries can get
// a brief again.
void MeetingAgenda::forgetBriefs() {
    briefs_.clear();
    briefAttempts_.clear();
}

// Shows what the caches hold now and does not wait for the reads it starts. Those reads call it
// again when they finish, so each pass must give the same result for the same caches.
void MeetingAgenda::refresh() {
    keychain_.mayHaveChanged();
    const auto feed = keychain_.calendarFeed();
    // A removed feed takes its meetings away in this same pass, without waiting for the next read.
    if (!feed) icsMeetings_.clear();
    const bool full = eventStore_->authorizationStatus() == platform::events::AuthorizationStatus::fullAccess;
    dashboard_.calendarOK = feed.has_value() || full;
    const SettingsData settings = store_->snapshot();
    const auto now = Clock::now();
    if (settings.briefEnabled && (full || feed)) {
        if (feed) refreshICSIfNeeded(false);
        refreshEventKitIfNeeded();
        std::vector<UpcomingMeeting> merged;
        // Without full access the cached desktop meetings stay out of the list, even though the
        // cache itself is kept. A meeting stays listed until ten minutes after its start.
        if (full)
            for (const auto& m : eventKitCache_)
                if (m.start >= now - std::chrono::seconds(600)) merged.push_back(m);
        for (const auto& m : icsMeetings_) {
            if (m.start < now - std::chrono::seconds(600)) continue;
            // An entry found in both sources has the same title and a start less than a minute
            // apart: 10:00:00 and 10:00:59 are one meeting, 10:00:00 and 10:01:00 are two. The
            // desktop's copy wins because it was added first.
            const bool duplicate = std::any_of(merged.begin(), merged.end(), [&](const UpcomingMeeting& other) {
                return other.title == m.title &&
                       std::chrono::abs(other.start - m.start) < std::chrono::seconds(60);
            });
            if (!duplicate) merged.push_back(m);
        }
        // The stable sort keeps meetings with equal starts in the order they were merged, so an
        // unchanged agenda compares equal below. The search for the next meeting also relies on
        // this order.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start < b.start; });
        // Reminders and tasks are redone only when the merged list differs from the last one, as
        // refresh runs far more often than the agenda changes.
        if (merged != knownMeetings_) {
            knownMeetings_ = merged;
            ReminderScheduler::syncMeetings(merged, now);
            hooks_.refreshTasks();
        }
        dashboard_.allMeetings = merged;
        const auto calendar = platform::Calendar::current();
        const auto today = calendar.startOfDay(now).value_or(now);
        // The agenda covers today and tomorrow, with the end excluded: on a Monday it stops at
        // Wednesday 00:00. If the calendar can't work out that day, 48 hours from now serves
        // instead.
        const auto dayAfterTomorrow = calendar.addingDays(today, 2).value_or(now + std::chrono::hours(48));
        dashboard_.agenda.clear();
        for (const auto& m : merged)
            if (m.start >= today && m.start < dayAfterTomorrow) dashboard_.agenda.push_back(m);
        // Takes the first meeting that starts within 12 hours (43200 s). At 20:00, one at 07:30
        // the next day qualifies and one at 08:30 does not. A meeting that began less than ten
        // minutes ago can still be the next one.
        dashboard_.nextMeeting.reset();
        for (const auto& m : merged)
            if (m.start < now + std::chrono::seconds(43200)) {
                dashboard_.nextMeeting = m;
                break;
            }
        if (dashboard_.nextMeeting) {
            const UpcomingMeeting next = *dashboard_.nextMeeting;
            if (auto cached = briefs_.find(next.id); cached != briefs_.end()) {
                // A stored brief fills an empty place or renews the one for this same meeting; it
                // never replaces a brief shown for another meeting.
                if (dashboard_.briefMeeting == next || !dashboard_.brief) {
                    dashboard_.brief = cached->second;
                    dashboard_.briefMeeting = next;
                }
            } else if (settings.briefAuto && !next.attendees.empty() && !cost_->capReached() &&
                       briefAttempts_[next.id] < 2 && next.start > now - std::chrono::seconds(600) &&
                       next.start < now + std::chrono::seconds(900)) {
                // Reached only from 15 minutes before the start to 10 minutes after it: for a
                // 10:00 meeting, between 09:45 and 10:10. The limit of two attempts keeps a brief
                // that fails from being requested, and paid for, at every refresh.
                generateBrief(next, true);
            }
        }
    } else {
        // The lists are emptied only when no source is connected. The reminders below are
        // withdrawn in either case, including when briefs are merely switched off.
        if (!dashboard_.calendarOK) {
            dashboard_.nextMeeting.reset();
            dashboard_.agenda.clear();
            dashboard_.allMeetings.clear();
        }
        // The test on the known list makes this happen once, not at every refresh while there is
        // nothing to show.
        if (!knownMeetings_.empty()) {
            knownMeetings_.clear();
            ReminderScheduler::syncMeetings({}, now);
            hooks_.refreshTasks();
        }
    }
    hooks_.publish();
}

void MeetingAgenda::refreshEventKitIfNeeded() {
    if (eventStore_->authorizationStatus() != platform::events::AuthorizationStatus::fullAccess) return;
    // One read at a time, and none within 120 seconds of the last. The fetch time starts at the
    // epoch, so the first call is due at once.
    if (eventKitFetching_ || readClock_.now() - eventKitFetchedAt_ <= std::chrono::seconds(120)) return;
    eventKitFetching_ = true;
    std::weak_ptr<int> alive = runtime_.alive();
    CalendarProvider* calendar = calendar_.get();
    runtime_.background([this, alive, calendar] {
        const auto started = std::chrono::steady_clock::now();
        auto meetings = calendar->upcoming(168, Clock::now());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // Only slow reads are logged, those over 200 ms.
        if (ms > 200) {
            char text[96];
            std::snprintf(text, sizeof text, "lecture de l'agenda : %.0f ms (hors thread principal)", ms);
            DebugLog::shared().log("agenda", text);
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, meetings = std::move(meetings)] {
            eventKitCache_ = meetings;
            // The time is set before refresh is called: refresh comes back to
            // refreshEventKitIfNeeded, which would otherwise start another read straight away, and
            // so on without end.
            eventKitFetchedAt_ = readClock_.now();
            eventKitFetching_ = false;
            refresh();
        });
    });
}

// force skips only the 15-minute age check; a read already under way is not doubled.
void MeetingAgenda::refreshICSIfNeeded(bool force) {
    const auto feed = keychain_.calendarFeed();
    if (!feed) {
        icsMeetings_.clear();
        return;
    }
    if (!force && readClock_.now() - icsFetchedAt_ <= std::chrono::seconds(900)) return;
    if (icsFetching_) return;
    icsFetching_ = true;
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.background([this, alive, url = *feed, fetch = fetchFeed_] {
        // Stays empty when the fetch or the parsing throws, which tells a failed read from a feed
        // that has no meetings.
        std::optional<std::vector<UpcomingMeeting>> meetings;
        try {
            const auto now = Clock::now();
            meetings = ICSCalendar::meetings(fetch(url), now - std::chrono::seconds(600),
                                             now + std::chrono::hours(24 * 7), now, {});
        } catch (const std::exception&) {
            DebugLog::shared().log("agenda", "lecture du flux iCal impossible");
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, meetings] {
            icsFetching_ = false;
            if (!meetings) {
                // Dates the failed read 780 seconds back, so the next try is due after 900 - 780 =
                // 120 seconds instead of 15 minutes. The meetings from the last good read stay in
                // place.
                icsFetchedAt_ = readClock_.now() - std::chrono::seconds(780);
                return;
            }
            icsMeetings_ = *meetings;
            icsFetchedAt_ = readClock_.now();
            refresh();
        });
    });
}

// Tries the address before keeping it: only a feed that could be fetched and parsed is stored. An
// invalid address is answered at once, before this returns; the other answers reach `done` later
// on the main thread.
void MeetingAgenda::saveCalendarFeed(const std::string& address, std::function<void(const std::string&)> done) {
    const auto feed = ICSCalendar::normalizedFeedURL(address);
    if (!feed) {
        if (done) done("✗ Cette adresse n'est pas valide (elle doit commencer par https:// ou webcal://).");
        return;
    }
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.background([this, alive, url = *feed, done, fetch = fetchFeed_] {
        std::string line;
        try {
            const std::string text = fetch(url);
            const auto now = Clock::now();
            // The parsed meetings serve only for the count in the message; the cache is filled by
            // the forced read at the end.
            const auto count = ICSCalendar::meetings(text, now, now + std::chrono::hours(24 * 7), now, {}).size();
            line = count == 0 ? std::string("✓ Agenda lu : aucun rendez-vous dans les 7 prochains jours.")
                              : "✓ Agenda lu : " + std::to_string(count) + " rendez-vous dans les 7 prochains jours.";
        } catch (const std::exception& error) {
            // The exception's own text is shown to the user, and the address is not stored.
            line = std::string("✗ ") + error.what();
            if (!alive.lock()) return;
            runtime_.onMain([done, line] {
                if (done) done(line);
            });
            return;
        }
        if (!alive.lock()) return;
        // Stored on the keychain's thread, after its earlier writes.
        runtime_.onKeychain([this, alive, url, done, line] {
            keychain_.storeSecret(url, Keychain::calendarICSAccount);
            if (!alive.lock()) return;
            runtime_.onMain([this, url, done, line] {
                // The keychain is told of the new feed first, because refreshICSIfNeeded asks it
                // for the address to read.
                keychain_.feedStored(url);
                icsFetchedAt_ = {};
                refreshICSIfNeeded(true);
                if (done) done(line);
            });
        });
    });
}

// The request runs in the background so that waiting for the user's answer does not block the main
// thread. An exception counts as a refusal, since granted stays false.
void MeetingAgenda::connectCalendar() {
    std::weak_ptr<int> alive = runtime_.alive();
    CalendarProvider* calendar = calendar_.get();
    runtime_.background([this, alive, calendar] {
        bool granted = false;
        try {
            granted = calendar->requestAccess();
        } catch (const std::exception&) {
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, granted] {
            if (granted) {
                refresh();
                return;
            }
            hooks_.report("Accès à l'agenda refusé : j'ouvre le bon réglage, cochez Orva dans Calendriers.");
            hooks_.showPreferences("agenda");
        });
    });
}

std::string MeetingAgenda::calendarStatusText() const {
    switch (eventStore_->authorizationStatus()) {
    case platform::events::AuthorizationStatus::fullAccess:
        return "✓ " + std::string(PlatformWords::calendar) + " connecté";
    case platform::events::AuthorizationStatus::denied:
    case platform::events::AuthorizationStatus::restricted:
        return "Accès refusé : cliquez sur « Autoriser l'accès » pour réessayer";
    default: return std::string(PlatformWords::calendar) + " non connecté";
    }
}

// Does nothing if a brief for this meeting is already being written. Automatic requests fail
// silently; those made by the user report why.
void MeetingAgenda::generateBrief(const UpcomingMeeting& meeting, bool automatic) {
    if (briefsInFlight_.count(meeting.id)) return;
    const SettingsData settings = store_->snapshot();
    auto backend = hooks_.backend(settings);
    if (!backend) {
        if (!automatic) hooks_.report("Aucune clé API : impossible de préparer le rendez-vous");
        return;
    }
    // Marked only once a backend exists, so a missing key neither uses up an automatic attempt nor
    // leaves the meeting blocked.
    briefsInFlight_.insert(meeting.id);
    if (automatic) ++briefAttempts_[meeting.id];
    dashboard_.briefBusy = true;
    dashboard_.briefMeeting = meeting;
    const auto related = BriefService::relatedCalls(meeting, calls_.list(500), 4);
    const std::string model = CallLifecycle::modelChoice(settings);
    // What the user typed for a brief goes only into one they asked for, not into automatic ones.
    const std::string userContext = automatic ? std::string() : dashboard_.briefUserContext;
    const LLMRequest request = BriefService::buildRequest(meeting, related, settings.extraContext, userContext,
                                                          settings.userProfilePromptBlock(), model);
    // Published before the work starts, so the busy state shows while the answer is being written.
    hooks_.publish();
    auto cost = cost_;
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.background([this, alive, backend, request, model, cost, related, meeting, automatic] {
        std::optional<MeetingBrief> brief;
        std::string error;
        try {
            auto buffer = std::make_shared<StreamBuffer>();
            const LLMUsage usage = backend->stream(request, [buffer](std::string_view piece) {
                std::lock_guard lock(buffer->l);
                buffer->s.append(piece);
            });
            // Recorded before the parsing, so an answer that can't be read still counts towards
            // the cost cap.
            cost->record(*backend, model, usage);
            std::string text;
            {
                std::lock_guard lock(buffer->l);
                text = std::string(platform::text::trimmedWhitespace(buffer->s));
            }
            brief = BriefService::parse(text, related);
            if (!brief) error = "La fiche n'a pas pu être lue : réessayez.";
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, brief, error, meeting, automatic] {
            // Cleared on success and failure alike; otherwise this meeting could not get another
            // brief.
            briefsInFlight_.erase(meeting.id);
            dashboard_.briefBusy = false;
            if (!brief) {
                if (!automatic && !error.empty()) hooks_.report(error);
                hooks_.publish();
                return;
            }
            briefs_[meeting.id] = *brief;
            dashboard_.brief = *brief;
            dashboard_.briefMeeting = meeting;
            if (automatic)
                overlay_().showBanner("Fiche prête : " + meeting.title + " (" +
                                         BriefService::relativeLabel(meeting.start, Clock::now()) + ")",
                                     8);
            hooks_.publish();
        });
    });
}

}  // namespace orvanta

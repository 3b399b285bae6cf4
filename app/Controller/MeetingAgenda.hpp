/*
 * Declares the owner of the meeting list and its briefs, which writes what it finds into a shared
 * DashboardState and reaches the rest of the program through hooks. refresh is the centre: the
 * private refresh methods feed it and generateBrief is started from it or by the user. The fetch
 * times and flags below pace the background reads.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/PostCall/Brief.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

// Declarations are enough here because these types are used only through references, pointers and
// function signatures.
class CalendarProvider;
class CallStore;
class ControllerKeychain;
class ControllerRuntime;
class CostTracker;
class LLMBackend;
class Overlay;
class SettingsStore;
struct DashboardState;

namespace platform {
class Clock;
namespace events {
class EventStore;
}
}  // namespace platform

// The meetings: merged from the desktop's calendars and the ICS feed, each
// read in the background and paced by the read clock, their reminders, and
// the briefs prepared before them. Main thread.
class MeetingAgenda {
public:
    // The hooks are called without a test for empty, so each must be set. `backend` may return
    // null, which means no brief can be written.
    struct Hooks {
        std::function<void(const std::string&)> report;
        std::function<void()> publish;
        std::function<void()> refreshTasks;
        std::function<void(const std::string& tab)> showPreferences;
        std::function<std::shared_ptr<LLMBackend>(const SettingsData&)> backend;
    };
    using FeedFetcher = std::function<std::string(const std::string& url)>;

    // fetchFeed runs on a background thread and reports failure by throwing a std::exception.
    MeetingAgenda(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, ControllerKeychain& keychain,
                  CallStore& calls, std::shared_ptr<CostTracker> cost, DashboardState& dashboard,
                  std::function<Overlay&()> overlay, std::shared_ptr<platform::events::EventStore> events,
                  const platform::Clock& readClock, FeedFetcher fetchFeed, Hooks hooks);
    ~MeetingAgenda();
    MeetingAgenda(const MeetingAgenda&) = delete;
    MeetingAgenda& operator=(const MeetingAgenda&) = delete;

    void refresh();
    void generateBrief(const UpcomingMeeting& meeting, bool automatic);
    void saveCalendarFeed(const std::string& address, std::function<void(const std::string&)> done);
    void connectCalendar();
    std::string calendarStatusText() const;
    const std::vector<UpcomingMeeting>& known() const noexcept { return knownMeetings_; }
    // Erasure: the briefs made so far are forgotten.
    void forgetBriefs();

private:
    void refreshEventKitIfNeeded();
    void refreshICSIfNeeded(bool force);

    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    ControllerKeychain& keychain_;
    CallStore& calls_;
    std::shared_ptr<CostTracker> cost_;
    DashboardState& dashboard_;
    std::function<Overlay&()> overlay_;
    std::shared_ptr<platform::events::EventStore> eventStore_;
    // Built from eventStore_, so it must stay declared after it.
    std::unique_ptr<CalendarProvider> calendar_;
    const platform::Clock& readClock_;
    FeedFetcher fetchFeed_;
    Hooks hooks_;

    std::map<std::string, MeetingBrief> briefs_;
    // Automatic attempts only, by meeting id; refresh stops at two.
    std::map<std::string, int> briefAttempts_;
    std::set<std::string> briefsInFlight_;
    std::vector<UpcomingMeeting> icsMeetings_;
    // Kept as read; refresh leaves out past meetings when merging.
    std::vector<UpcomingMeeting> eventKitCache_;
    std::chrono::system_clock::time_point eventKitFetchedAt_{};
    bool eventKitFetching_ = false;
    // The last merged list, compared with the new one to see whether reminders must be redone.
    std::vector<UpcomingMeeting> knownMeetings_;
    std::chrono::system_clock::time_point icsFetchedAt_{};
    bool icsFetching_ = false;
};

}  // namespace orvanta

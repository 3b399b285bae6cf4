/*
 * Sets the dashboard state's starting values and folds live events into its two bounded lists.
 * Both constructors end in readInitialValues, which draws on preferences and environment
 * variables. Each apply copies the current list, lets the matching static merge edit the copy and
 * publishes it with one set, so listeners never see a half-edited list. observe ties one callback
 * to the fields it names.
 */
#include "app/UI/Dashboard/DashboardModel.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace {

// allCases returns a span over this array, which owns nothing; the array lives as long as the
// program, so the span stays valid. A new tab needs an entry here as well as a case in toRaw.
constexpr std::array<HomeTab, 5> kHomeTabs{HomeTab::today, HomeTab::calls, HomeTab::write, HomeTab::mails,
                                           HomeTab::train};
constexpr std::array<CalendarViewScope, 2> kScopes{CalendarViewScope::week, CalendarViewScope::month};

std::optional<std::string> processEnvironment(std::string_view name) {
    // getenv needs a null-terminated name, which a string_view does not promise, hence the copy.
    // The value is copied as well, since a later change of the environment may invalidate the
    // pointer. A variable set to nothing gives an empty string, not nullopt.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string_view toRaw(HomeTab tab) noexcept {
    switch (tab) {
        case HomeTab::today: return "today";
        case HomeTab::calls: return "calls";
        case HomeTab::write: return "write";
        case HomeTab::mails: return "mails";
        case HomeTab::train: return "train";
    }
    return "today";
}

template <>
std::optional<HomeTab> fromRaw<HomeTab>(std::string_view raw) {
    return detail::findByRaw<HomeTab>(raw);
}

template <>
std::span<const HomeTab> allCases<HomeTab>() {
    return kHomeTabs;
}

std::string_view toRaw(CalendarViewScope scope) noexcept {
    return scope == CalendarViewScope::week ? "Semaine" : "Mois";
}

template <>
std::optional<CalendarViewScope> fromRaw<CalendarViewScope>(std::string_view raw) {
    return detail::findByRaw<CalendarViewScope>(raw);
}

template <>
std::span<const CalendarViewScope> allCases<CalendarViewScope>() {
    return kScopes;
}

DashboardModel::DashboardModel() : DashboardModel(platform::Preferences::standard(), processEnvironment) {}

DashboardModel::DashboardModel(const platform::Preferences& preferences, Environment env) {
    // Calling an empty std::function would throw, so the process environment stands in for it.
    readInitialValues(preferences, env ? env : Environment(processEnvironment));
}

void DashboardModel::readInitialValues(const platform::Preferences& preferences, const Environment& env) {
    HomeTab firstTab = HomeTab::today;
    // With ORVA_UI_TAB=mails the window starts on Mails; an unset variable or a value fromRaw does
    // not accept keeps today.
    if (auto raw = env("ORVA_UI_TAB"))
        if (auto parsed = fromRaw<HomeTab>(*raw)) firstTab = *parsed;
    tab.set(firstTab);

    gettingStartedHidden.set(preferences.boolean("orva.gettingStartedHidden").value_or(false));

    // A run against a test keychain skips the welcome card, but only a
    // developer build honours that variable.
    bool seen = preferences.boolean("orva.welcomeSeen").value_or(false);
    // Even an empty variable counts here. Only the field for this run changes; the stored
    // preference is not written.
    if (!seen && TestHooks::enabled() && env("ORVA_KEYCHAIN_SERVICE").has_value()) seen = true;
    welcomeSeen.set(seen);
}

bool DashboardModel::accountOK() const noexcept {
    return accountReady.get() || keyStatus.get() == KeyStatus::saved || backendIsOllama.get();
}

void DashboardModel::merge(std::vector<TranscriptLine>& next, const TranscriptSegment& segment) {
    if (segment.text.empty()) {
        std::erase_if(next, [&](const TranscriptLine& line) { return line.id == segment.id; });
        return;
    }
    auto found = std::find_if(next.begin(), next.end(), [&](const TranscriptLine& line) { return line.id == segment.id; });
    if (found != next.end()) {
        // The line keeps its place in the list and the speaker it was created with.
        found->text = segment.text;
        found->isFinal = segment.isFinal;
        found->untranscribed = segment.untranscribed;
    } else {
        next.push_back(TranscriptLine{segment.id, segment.speaker, segment.text, segment.isFinal, segment.untranscribed});
        // With 61 lines, end minus 60 is the second one, so just the first goes. A longer list
        // handed in by a caller is cut back to 60 in the same step.
        if (next.size() > maxLines) next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(maxLines));
    }
}

bool DashboardModel::merge(std::vector<Suggestion>& next, const SuggestionEvent& event) {
    if (const auto* retract = std::get_if<SuggestionRetract>(&event)) {
        std::erase_if(next, [&](const Suggestion& s) { return s.id == retract->id; });
        return false;
    }
    const auto& update = std::get<SuggestionUpdate>(event).suggestion;
    auto found = std::find_if(next.begin(), next.end(), [&](const Suggestion& s) { return s.id == update.id; });
    if (found != next.end()) {
        *found = update;
    } else {
        next.insert(next.begin(), update);
        // New suggestions enter at the front, so resize cuts from the back: a 13th entry pushes
        // out the last.
        if (next.size() > maxSuggestions) next.resize(maxSuggestions);
    }
    return true;
}

void DashboardModel::apply(const TranscriptSegment& segment) {
    auto next = lines.get();
    merge(next, segment);
    lines.set(std::move(next));
}

void DashboardModel::apply(const SuggestionEvent& event) {
    auto next = suggestions.get();
    // This is announced before the list is set, so a listener to testPending still reads the old
    // suggestions. A retract leaves the flag as it was.
    if (merge(next, event)) testPending.set(false);
    suggestions.set(std::move(next));
}

std::vector<platform::Connection> DashboardModel::observe(std::function<void()> onChange) const {
    std::vector<platform::Connection> connections;
    // The fold connects the fields one by one, each connection holding its own copy of onChange. A
    // field left out of the list below changes without calling it, so a new field must be added
    // there.
    auto add = [&](const auto&... fields) {
        (connections.push_back(fields.changed.connect([onChange](const auto&) { onChange(); })), ...);
    };
    add(engineState, engineName, listening, pendingStart, inCall, callLabel, keyStatus, backendIsOllama, micOK,
        screenOK, accessHelp, lines, suggestions, issue, goodNews, costText, levelMe, levelOther, testPending, displayLabel,
        updateAvailable, updateReady, updateIsLocal, updateDismissed, updateMandatory, blockingUpdateAvailable,
        updateVersion, updateDownloadURL, updateNotes, engineNote, engineModel, notes, contextFolder, lastCall, summaryBusy,
        history, historyIndexing, crmStatus, hubspotReady, tasks, library, dictationMode, dictationHotkey, accessibilityOK,
        practiceRequest, tab, nextMeeting, brief, briefMeeting, briefBusy, calendarOK, searchResults, webhookReady,
        pipedriveReady, pendingMails, clients, agenda, allMeetings, activeModes, briefUserContext,
        isRecordingBriefContext, previewMailRecord, glossaryText, userName, userRole, userBio, mailClientLabel,
        gettingStartedHidden, dictatedOnce, mailChosen, professionConseil, advisoryBusy, relanceBusy, relanceDrafts,
        selectedClientID, callsByClient, welcomeSeen, listenHotkey, weekLine, replyDraft, replyBusy, replyReceived,
        accountReady, signInProblem);
    return connections;
}

}  // namespace orvanta

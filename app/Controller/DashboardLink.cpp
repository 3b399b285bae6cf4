/*
 * Builds the table of callbacks that the dashboard's controls call. A callback typically changes
 * the settings store, a library or `state_`, then calls a hook so that the rest of the controller
 * acts or the window is refreshed. Callbacks that need nothing from `state_` hand their arguments
 * straight to a hook. Those that use `this` or a hook first test the runtime's `alive()` token,
 * because the window can still hold them after the controller has gone. Records and meetings taken
 * from `state_` or a list are copied before a hook gets them, as the hook may change their source.
 */
#include "app/Controller/DashboardLink.hpp"

#include <algorithm>
#include <chrono>

#include "app/Account/AccountManager.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/ControllerPorts.hpp"
#include "app/Dictation/DictationPort.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/DebugLog.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"

namespace orvanta {

namespace dashboardLinkDetail {

// Without the spaces and line breaks around it.
std::string trimmedField(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    // A text of blanks alone gives an empty string. Otherwise the search from the end is sure to
    // find a character: " a b\n" has begin 1 and last 3, so 3 characters are kept, "a b".
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(blanks) - begin + 1));
}

// Without the spaces around it (line breaks kept).
std::string trimmedSpaces(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// The pointer goes into the caller's vector and holds only until that vector changes; null when no
// meeting has this id.
const UpcomingMeeting* findMeeting(const std::vector<UpcomingMeeting>& meetings, const std::string& id) {
    const auto found = std::find_if(meetings.begin(), meetings.end(), [&](const UpcomingMeeting& m) { return m.id == id; });
    return found == meetings.end() ? nullptr : &*found;
}

}  // namespace dashboardLinkDetail

// The runtime, call store, library and account are held by reference and must outlive this object,
// while the settings store and desktop are shared.
DashboardLink::DashboardLink(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, CallStore& calls,
                             LibraryStore& library, AccountManager& account, std::shared_ptr<Desktop> desktop,
                             Hooks hooks)
    : runtime_(runtime),
      store_(std::move(store)),
      calls_(calls),
      library_(library),
      account_(account),
      desktop_(std::move(desktop)),
      hooks_(std::move(hooks)) {}

const DashboardActions& DashboardLink::actions() {
    using dashboardLinkDetail::findMeeting;
    using dashboardLinkDetail::trimmedField;
    using dashboardLinkDetail::trimmedSpaces;
    // Later calls return the same table. The hooks copied into it are those set when it was first
    // built.
    if (actions_) return *actions_;
    // The window may outlive the controller: each member does nothing once
    // the controller is gone.
    std::weak_ptr<int> alive = runtime_.alive();
    auto inline_ = [alive](auto body) {
        // The token is tested at each call, not when the callback is made. The generic arguments
        // let one wrapper serve callbacks of different signatures, and the body gets them by const
        // reference.
        return [alive, body](const auto&... args) {
            if (alive.lock()) body(args...);
        };
    };
    const Hooks& h = hooks_;
    DashboardActions a;
    a.today.toggleListening = inline_(h.toggleListening);
    // Written without `inline_` because the caller waits for an answer: with the controller gone,
    // `done` still gets `invalid` instead of never being called.
    a.setup.saveKey = [alive, save = h.saveKey](const std::string& key,
                                                 const std::function<void(DashboardActions::KeySave)>& done) {
        if (alive.lock())
            save(key, done);
        else if (done)
            done(DashboardActions::KeySave::invalid);
    };
    a.setup.saveWorkspace = inline_([this](const std::string& text) {
        // Trimmed before it is stored, so a pasted line break doesn't become part of the ID.
        const std::string workspace = trimmedField(text);
        store_->update([&](SettingsData& s) { s.anthropicWorkspaceID = workspace; });
        state_.issue.reset();
        hooks_.publish();
    });
    a.setup.importEnvKey = inline_([this] { hooks_.importEnvKey(false); });
    // The desktop has no microphone or screen prompts: asking checks again
    // and says what is missing, so a press without a sound server shows why.
    a.setup.requestMic = inline_(h.resetScreenPermission);
    a.setup.requestScreen = inline_(h.resetScreenPermission);
    a.setup.resetScreenPermission = inline_(h.resetScreenPermission);
    a.setup.relaunch = inline_(h.relaunch);
    a.window.ask = inline_(h.askTest);
    a.window.openSettings = inline_([this] { hooks_.showPreferences(std::nullopt); });
    // Holds the desktop itself and not `this`, so it needs no token. An empty path means there is
    // no log file to open.
    a.window.openLog = [desktop = desktop_] {
        const auto& file = DebugLog::shared().fileURL();
        if (!file.empty()) desktop->openFile(file);
    };
    a.window.update = inline_(h.menuUpdate);
    a.today.clearTranscript = inline_([this] {
        state_.lines.clear();
        hooks_.publish();
    });
    a.setup.chooseContextFolder = inline_(h.chooseContextFolder);
    a.setup.signIn = inline_([this] { account_.startSignIn(); });
    a.train.openPractice = inline_([this] {
        hooks_.showDashboard();
        // A counter and not a flag: a second press changes the value again (say 1 to 2), so the
        // link to the window's model sees a difference and passes it on. A flag already true would
        // look unchanged.
        ++state_.practiceRequest;
        hooks_.publish();
    });
    a.calls.selectCall = inline_([this](const Uuid& id) {
        state_.lastCall = calls_.load(id);
        // The CRM status belongs to the call shown before, so it goes when another is selected.
        state_.crmStatus.clear();
        hooks_.publish();
    });
    a.calls.deleteCall = inline_([this](const Uuid& id) {
        // Comes before the deletion, so that what still waits to be written of this call is
        // dropped first. This hook is optional.
        if (hooks_.forgetUnsavedCall) hooks_.forgetUnsavedCall(id);
        calls_.deleteCall(id);
        // The open call is closed only if it is the one deleted; another stays on screen.
        if (state_.lastCall && state_.lastCall->id == id) state_.lastCall.reset();
        hooks_.refreshHistory();
    });
    a.calls.setContactEmail = inline_([this](const std::string& address) {
        if (!state_.lastCall) return;
        // The address is set on a copy that goes to `persist`; `state_.lastCall` itself isn't
        // changed here.
        CallRecord record = *state_.lastCall;
        record.contactEmail = trimmedField(address);
        hooks_.persist(record);
    });
    a.calls.sendHubSpot = inline_([this] { hooks_.sendToCrm(Crm::hubspot); });
    a.calls.sendWebhook = inline_([this] { hooks_.sendToCrm(Crm::webhook); });
    a.calls.sendPipedrive = inline_([this] { hooks_.sendToCrm(Crm::pipedrive); });
    a.calls.retrySummary = inline_([this] {
        // The copy stays valid even if the hook replaces `lastCall` while it runs. The note prefix
        // is empty on a retry.
        if (state_.lastCall) hooks_.generateSummary(CallRecord(*state_.lastCall), "");
    });
    a.mails.saveToLibrary = inline_(h.saveToLibrary);
    // A refused write leaves the list as the store has it.
    a.mails.addToLibrary = inline_([this](const std::string& question, const std::string& answer) {
        try {
            library_.add(question, answer);
        } catch (const LibraryError&) {
        }
        // Read back from the store after success and refusal alike, so the window shows what is
        // really kept.
        state_.library = library_.list();
        hooks_.publish();
    });
    a.mails.deleteFromLibrary = inline_([this](const Uuid& id) {
        try {
            library_.remove(id);
        } catch (const LibraryError&) {
        }
        state_.library = library_.list();
        hooks_.publish();
    });
    a.write.setDictationMode = inline_([this](DictationMode mode) {
        store_->update([mode](SettingsData& s) { s.dictationMode = mode; });
    });
    // The dashboard's voice buttons go to the dictation controller, when there is one.
    auto toDictation = [inline_, this](void (DictationPort::*method)()) {
        // Takes a pointer to the port's method, so the four voice buttons share one body. The port
        // is asked for at each press, as it may be absent; the state is refreshed even then.
        return inline_([this, method] {
            if (DictationPort* port = hooks_.dictation()) (port->*method)();
            hooks_.refreshState();
        });
    };
    a.today.startVoiceNote = toDictation(&DictationPort::startNote);
    a.today.finishVoiceNote = toDictation(&DictationPort::finishNote);
    a.today.toggleVoiceBriefContext = toDictation(&DictationPort::toggleBriefContext);
    a.window.toggleVoiceProfileBio = toDictation(&DictationPort::toggleProfileBio);
    a.write.requestAccessibility = inline_(h.askAccessibility);
    a.today.prepareBrief = inline_([this] {
        // The meeting whose brief is open comes first, and the next one stands in when there is
        // none. With neither, the press does nothing.
        const auto& meeting = state_.briefMeeting ? state_.briefMeeting : state_.nextMeeting;
        if (meeting) hooks_.prepareBrief(UpcomingMeeting(*meeting));
    });
    a.today.prepareManual = inline_([this](const std::string& name, const std::string& email) {
        // A name of spaces alone counts as empty, and the email then takes its place in the title.
        // With " Ana " the title is "Rendez-vous avec Ana"; with neither name nor email no meeting
        // is made.
        const std::string who = trimmedSpaces(name);
        const std::string shown = who.empty() ? email : who;
        if (shown.empty()) return;
        UpcomingMeeting meeting;
        // A random part keeps two meetings typed with the same name apart, since meetings are
        // looked up by id.
        meeting.id = "manuel-" + Uuid::random().toString();
        meeting.title = "Rendez-vous avec " + shown;
        // No time is asked for, so the meeting is set 600 seconds, ten minutes, from now.
        meeting.start = std::chrono::system_clock::now() + std::chrono::seconds(600);
        meeting.attendees.push_back(Attendee{who, trimmedSpaces(email)});
        hooks_.prepareBrief(meeting);
    });
    a.setup.connectCalendar = inline_(h.connectCalendar);
    a.today.dismissBrief = inline_([this] {
        state_.brief.reset();
        // Cleared with the brief: otherwise `prepareBrief` would keep choosing the dismissed
        // meeting over the next one.
        state_.briefMeeting.reset();
        hooks_.publish();
    });
    a.calls.toggleTask = inline_([this](const Uuid& id, int index) { hooks_.toggleTask(id, index); });
    a.mails.openMail = inline_([this] {
        if (state_.lastCall) hooks_.openFollowUp(Uuid(state_.lastCall->id));
    });
    a.calls.searchHistory = inline_(h.searchHistory);
    a.calls.askCalls = inline_(h.askCalls);
    a.window.askAnything = inline_(h.askAnything);
    a.window.copyText = [desktop = desktop_](const std::string& text) { desktop->copySensitive(text); };
    a.today.prepareMeeting = inline_([this](const std::string& id) {
        // The first list that has the id wins: the known meetings, then all meetings, then the
        // agenda. An id found in none of them changes nothing, not even the tab.
        const UpcomingMeeting* found = findMeeting(hooks_.knownMeetings(), id);
        if (!found) found = findMeeting(state_.allMeetings, id);
        if (!found) found = findMeeting(state_.agenda, id);
        if (!found) return;
        // `found` points into one of those lists, which the hook may refill, so it gets a copy.
        hooks_.prepareBrief(UpcomingMeeting(*found));
        state_.tab = HomeTab::today;
        hooks_.publish();
    });
    a.calls.generateAdvisory = inline_(h.generateAdvisory);
    a.calls.exportAdvisory = inline_(h.exportAdvisory);
    a.calls.draftRelance = inline_(h.draftRelance);
    a.mails.openDraftMail = [alive, open = h.openDraftMail](const std::string& to, const std::string& subject,
                                                           const std::string& body) {
        // False once the controller is gone, without calling the hook; otherwise the hook's own
        // result.
        return alive.lock() && open(to, subject, body);
    };
    a.setup.openCalendarSettings = inline_([this] { hooks_.showPreferences(std::string("agenda")); });
    a.mails.draftReply = inline_(h.draftReply);
    a.today.tryExample = inline_(h.tryExample);
    a.calls.openFollowUp = inline_(h.openFollowUp);
    a.mails.openReplyMail = inline_(h.openReplyMail);
    // Reads the setting at each call, so the text follows a changed hotkey. Without the controller
    // the store can't be reached through `this`, and the default text is returned.
    a.mails.replyHotkey = [this, alive] {
        if (!alive.lock()) return DashboardActions::defaultReplyHotkey();
        return ui::HotKeyFormat::describe(store_->data().hotkeyReply);
    };
    a.today.toggleCallMode = inline_([this](CallMode mode) {
        store_->update([mode](SettingsData& s) { s.toggleCallMode(mode); });
        // Read back after the update, because the modes in effect are worked out by the settings
        // and needn't be just the one pressed. The overlay is told before the window is refreshed.
        state_.activeModes = store_->data().effectiveCallModes();
        hooks_.applyOverlaySettings();
        hooks_.publish();
    });
    a.today.triggerInstantHelp = inline_([this, alive](const std::optional<std::string>& instruction) {
        state_.issue.reset();
        // Shown as pending before the help starts: the hook is posted to the main queue, so this
        // callback returns first. The token is tested again when the posted closure runs, as the
        // controller may end in between. `DashboardState::apply` lowers the flag when a suggestion
        // event is merged.
        state_.testPending = true;
        hooks_.publish();
        runtime_.onMain([this, alive, instruction] {
            if (alive.lock()) hooks_.triggerInstantHelp(instruction);
        });
    });
    a.window.recallLastNotification = inline_(h.recallLastNotification);
    a.mails.markMailHandled = inline_(h.markMailHandled);
    a.write.updateGlossary = inline_([this](const std::string& glossary) {
        store_->update([&](SettingsData& s) { s.dictationGlossary = glossary; });
        // The state gets the same text as the store; otherwise the next push would put the old
        // glossary back into the window's model.
        state_.glossaryText = glossary;
        hooks_.publish();
    });
    a.window.saveProfile = inline_([this](const std::string& name, const std::string& role, const std::string& bio) {
        store_->update([&](SettingsData& s) { s.userName = name; });
        store_->update([&](SettingsData& s) { s.userRole = role; });
        store_->update([&](SettingsData& s) { s.userBio = bio; });
        // The state repeats what was just stored, so `publish` shows the new profile without
        // reading the settings again.
        state_.userName = name;
        state_.userRole = role;
        state_.userBio = bio;
        hooks_.publish();
    });
    a.write.testPaste = inline_(h.testPaste);
    a.write.diagnose = inline_(h.diagnoseDictation);
    // Stored only when complete. The reference returned stays valid as long as this object lives,
    // since the table is never rebuilt.
    actions_ = std::move(a);
    return *actions_;
}

}  // namespace orvanta

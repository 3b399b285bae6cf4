/*
 * Merges transcript and suggestion events into the dashboard's state and keeps that state in step
 * with the model its window shows. `state_.changed` starts `push`, which copies the fields that
 * differ from state to model. In the other direction, the few fields the window edits are written
 * back to the state as they change. `pushing_` keeps the two directions apart, so a value just
 * pushed isn't taken for an edit by the window.
 */
#include "app/Controller/DashboardState.hpp"

namespace orvanta {

void DashboardState::apply(const TranscriptSegment& segment) { DashboardModel::merge(lines, segment); }

void DashboardState::apply(const SuggestionEvent& event) {
    // An event that merges nothing leaves the test pending, so the window goes on waiting for an
    // answer.
    if (DashboardModel::merge(suggestions, event)) testPending = false;
}

namespace {

template <class T>
void copyInto(ui::Published<T>& field, const T& value) {
    // Sets the field only when the value differs, so a push after one small change leaves the
    // other fields alone and their listeners aren't called for nothing. Each type copied here
    // needs a comparison.
    if (field.get() != value) field.set(value);
}

}  // namespace

// State and model are held by reference and must outlive the link. `dictation` may be null, and
// its part of the push is then skipped.
DashboardModelLink::DashboardModelLink(DashboardState& state, DashboardModel& model, DictationObservable* dictation)
    : state_(state), model_(model), dictation_(dictation) {
    connections_.push_back(state_.changed.connect([this] { push(); }));
    // The fields the window writes itself come back into the state.
    auto back = [this](auto& field, auto DashboardState::*member) {
        connections_.push_back(field.changed.connect([this, member](const auto& value) {
            // While a push runs, the change came from the state and is ignored. Otherwise the
            // value goes straight into the state's member, without raising `state_.changed`: the
            // model already has it. Without this way back, the next push would overwrite what the
            // user did with the state's older value.
            if (!pushing_) state_.*member = value;
        }));
    };
    back(model_.tab, &DashboardState::tab);
    back(model_.suggestions, &DashboardState::suggestions);
    back(model_.previewMailRecord, &DashboardState::previewMailRecord);
    back(model_.selectedClientID, &DashboardState::selectedClientID);
    back(model_.briefUserContext, &DashboardState::briefUserContext);
    back(model_.glossaryText, &DashboardState::glossaryText);
    back(model_.replyReceived, &DashboardState::replyReceived);
    // The window's first tab may come from the environment (ORVA_UI_TAB).
    state_.tab = model_.tab.get();
    // Fills the model at once instead of at the first change. The tab had to be taken from the
    // model before this, or the push would replace it with the state's own.
    push();
}

DashboardModelLink::~DashboardModelLink() = default;

void DashboardModelLink::push() {
    // A listener of a model field may raise `state_.changed` during a push, and this ends that
    // nested call. A state field it changes that is still to be copied goes out in this push; one
    // already copied waits for the next. For example, `engineState` changed while `tab` is being
    // set stays old in the model until then.
    if (pushing_) return;
    pushing_ = true;
    const DashboardState& s = state_;
    DashboardModel& m = model_;
    copyInto(m.engineState, s.engineState);
    copyInto(m.engineName, s.engineName);
    copyInto(m.engineNote, s.engineNote);
    copyInto(m.engineModel, s.engineModel);
    copyInto(m.listening, s.listening);
    copyInto(m.pendingStart, s.pendingStart);
    copyInto(m.inCall, s.inCall);
    copyInto(m.callLabel, s.callLabel);
    copyInto(m.displayLabel, s.displayLabel);
    copyInto(m.keyStatus, s.keyStatus);
    copyInto(m.backendIsOllama, s.backendIsOllama);
    copyInto(m.micOK, s.micOK);
    copyInto(m.screenOK, s.screenOK);
    copyInto(m.accessHelp, s.accessHelp);
    copyInto(m.accessibilityOK, s.accessibilityOK);
    copyInto(m.hubspotReady, s.hubspotReady);
    copyInto(m.webhookReady, s.webhookReady);
    copyInto(m.pipedriveReady, s.pipedriveReady);
    copyInto(m.calendarOK, s.calendarOK);
    copyInto(m.accountReady, s.accountReady);
    copyInto(m.signInProblem, s.signInProblem);
    copyInto(m.lines, s.lines);
    // Written from both sides: events merge into the state, and the window's own edits have come
    // back through `changed`, so a push finds those equal and leaves them.
    copyInto(m.suggestions, s.suggestions);
    copyInto(m.issue, s.issue);
    copyInto(m.goodNews, s.goodNews);
    copyInto(m.testPending, s.testPending);
    copyInto(m.levelMe, s.levelMe);
    copyInto(m.levelOther, s.levelOther);
    copyInto(m.costText, s.costText);
    copyInto(m.contextFolder, s.contextFolder);
    copyInto(m.mailClientLabel, s.mailClientLabel);
    copyInto(m.listenHotkey, s.listenHotkey);
    copyInto(m.dictationHotkey, s.dictationHotkey);
    copyInto(m.glossaryText, s.glossaryText);
    copyInto(m.dictationMode, s.dictationMode);
    copyInto(m.isRecordingBriefContext, s.isRecordingBriefContext);
    copyInto(m.activeModes, s.activeModes);
    copyInto(m.mailChosen, s.mailChosen);
    copyInto(m.professionConseil, s.professionConseil);
    copyInto(m.userName, s.userName);
    copyInto(m.userRole, s.userRole);
    copyInto(m.userBio, s.userBio);
    copyInto(m.notes, s.notes);
    // Compared like any other value, which is why each request has to raise the number to be
    // noticed.
    copyInto(m.practiceRequest, s.practiceRequest);
    copyInto(m.tab, s.tab);
    copyInto(m.lastCall, s.lastCall);
    copyInto(m.crmStatus, s.crmStatus);
    copyInto(m.history, s.history);
    copyInto(m.historyIndexing, s.historyIndexing);
    copyInto(m.pendingMails, s.pendingMails);
    copyInto(m.clients, s.clients);
    copyInto(m.selectedClientID, s.selectedClientID);
    copyInto(m.tasks, s.tasks);
    copyInto(m.weekLine, s.weekLine);
    copyInto(m.library, s.library);
    copyInto(m.searchResults, s.searchResults);
    copyInto(m.previewMailRecord, s.previewMailRecord);
    copyInto(m.nextMeeting, s.nextMeeting);
    copyInto(m.briefMeeting, s.briefMeeting);
    copyInto(m.brief, s.brief);
    copyInto(m.agenda, s.agenda);
    copyInto(m.allMeetings, s.allMeetings);
    copyInto(m.briefUserContext, s.briefUserContext);
    copyInto(m.summaryBusy, s.summaryBusy);
    copyInto(m.briefBusy, s.briefBusy);
    copyInto(m.advisoryBusy, s.advisoryBusy);
    copyInto(m.relanceBusy, s.relanceBusy);
    copyInto(m.replyBusy, s.replyBusy);
    copyInto(m.relanceDrafts, s.relanceDrafts);
    copyInto(m.replyDraft, s.replyDraft);
    copyInto(m.replyReceived, s.replyReceived);
    copyInto(m.updateAvailable, s.updateAvailable);
    copyInto(m.updateReady, s.updateReady);
    copyInto(m.updateIsLocal, s.updateIsLocal);
    copyInto(m.updateMandatory, s.updateMandatory);
    copyInto(m.blockingUpdateAvailable, s.blockingUpdateAvailable);
    copyInto(m.updateVersion, s.updateVersion);
    copyInto(m.updateDownloadURL, s.updateDownloadURL);
    copyInto(m.updateNotes, s.updateNotes);
    // Dictation is a single field with a target of its own, outside the model, and is copied whole
    // when any part of it differs.
    if (dictation_ != nullptr) copyInto(*dictation_, s.dictation);
    pushing_ = false;
}

}  // namespace orvanta

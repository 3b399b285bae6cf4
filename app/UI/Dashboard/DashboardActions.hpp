#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/UI/HotKeyFormat.hpp"
#include "core/Settings/CallMode.hpp"
#include "core/Settings/DictationMode.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta {

// The one channel through which the dashboard window asks the controller to
// act: a record of closures the controller builds once and the window copies
// freely. Each closure is called on the main thread and returns at once; the
// effect shows later through the dashboard model. Every field starts as a
// closure that does nothing (what each one does once the controller is gone),
// so a record that is only partly filled is safe to call.
//
// The closures are grouped by the part of the window that mostly calls them;
// a tab may still call another group's closure (the clipboard, a call's tasks).
struct DashboardActions {
    using Text = const std::string&;
    using Id = const platform::Uuid&;

    // The readable reply hot key when the controller is gone: the default one.
    static std::string defaultReplyHotkey() { return ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyReply); }

    // What became of a key given to `saveKey`.
    enum class KeySave { saved, invalid, refused };

    // The toolbar, the update banner and screen, the question box, the help
    // menu and the profile sheet.
    struct Window {
        std::function<void(Text question)> ask = [](Text) {};
        std::function<void()> openSettings = [] {};
        std::function<void()> openLog = [] {};
        std::function<void()> update = [] {};
        std::function<void(Text question)> askAnything = [](Text) {};
        std::function<void()> recallLastNotification = [] {};
        // Puts the text on the clipboard, marked so clipboard managers skip it.
        std::function<void(Text text)> copyText = [](Text) {};
        std::function<void(Text name, Text role, Text bio)> saveProfile = [](Text, Text, Text) {};
        std::function<void()> toggleVoiceProfileBio = [] {};
    };

    // The Today tab's cards that get the program ready: the connection and
    // its key, the permissions, the calendar.
    struct Setup {
        // The keychain may wait for its password dialog: `done` gets the outcome
        // later, on the main thread (at once for a key without the vendor's form).
        std::function<void(Text key, std::function<void(KeySave)> done)> saveKey =
            [](Text, const std::function<void(KeySave)>& done) {
                if (done) done(KeySave::invalid);
            };
        std::function<void(Text identifier)> saveWorkspace = [](Text) {};
        std::function<void()> importEnvKey = [] {};
        std::function<void()> requestMic = [] {};
        std::function<void()> requestScreen = [] {};
        std::function<void()> resetScreenPermission = [] {};
        std::function<void()> relaunch = [] {};
        std::function<void()> signIn = [] {};
        std::function<void()> chooseContextFolder = [] {};
        std::function<void()> connectCalendar = [] {};
        std::function<void()> openCalendarSettings = [] {};
    };

    // The Today tab: listening, the live card and its brief, the call modes,
    // the spoken report.
    struct Today {
        std::function<void()> toggleListening = [] {};
        std::function<void()> clearTranscript = [] {};
        std::function<void()> prepareBrief = [] {};
        std::function<void(Text name, Text email)> prepareManual = [](Text, Text) {};
        std::function<void()> dismissBrief = [] {};
        std::function<void(Text meeting)> prepareMeeting = [](Text) {};
        std::function<void()> startVoiceNote = [] {};
        std::function<void()> finishVoiceNote = [] {};
        std::function<void(CallMode mode)> toggleCallMode = [](CallMode) {};
        // Nothing means a general rebound on the conversation.
        std::function<void(const std::optional<std::string>& instruction)> triggerInstantHelp =
            [](const std::optional<std::string>&) {};
        std::function<void()> toggleVoiceBriefContext = [] {};
        std::function<void()> tryExample = [] {};
    };

    // The Calls tab: clients, history, the post-call panel.
    struct Calls {
        std::function<void(Id call)> selectCall = [](Id) {};
        std::function<void(Id call)> deleteCall = [](Id) {};
        std::function<void(Text address)> setContactEmail = [](Text) {};
        std::function<void()> sendHubSpot = [] {};
        std::function<void()> sendWebhook = [] {};
        std::function<void()> sendPipedrive = [] {};
        std::function<void()> retrySummary = [] {};
        std::function<void(Id call, int index)> toggleTask = [](Id, int) {};
        std::function<void(Text query)> searchHistory = [](Text) {};
        std::function<void(Text question)> askCalls = [](Text) {};
        std::function<void(Id call)> generateAdvisory = [](Id) {};
        std::function<void(Id call)> exportAdvisory = [](Id) {};
        std::function<void(Text client, Text instruction)> draftRelance = [](Text, Text) {};
        std::function<void(Id call)> openFollowUp = [](Id) {};
    };

    // The Write tab: the dictation card and the dictation glossary.
    struct Write {
        std::function<void(DictationMode mode)> setDictationMode = [](DictationMode) {};
        std::function<void()> requestAccessibility = [] {};
        std::function<void()> testPaste = [] {};
        std::function<void()> diagnose = [] {};
        std::function<void(Text glossary)> updateGlossary = [](Text) {};
    };

    // The Mails tab: follow-up mails, replies, the answer library.
    struct Mails {
        std::function<void(Text text)> saveToLibrary = [](Text) {};
        std::function<void(Text question, Text answer)> addToLibrary = [](Text, Text) {};
        std::function<void(Id item)> deleteFromLibrary = [](Id) {};
        std::function<void()> openMail = [] {};
        // Opens a new message in the chosen mail client, every part of the link
        // percent-encoded on its own. True when the mail client was asked to open
        // it; false when no link could be built or the opening failed (the
        // controller has then reported why), so the caller keeps the draft.
        std::function<bool(Text to, Text subject, Text body)> openDraftMail = [](Text, Text, Text) { return false; };
        std::function<void(Text received, Text instruction)> draftReply = [](Text, Text) {};
        std::function<void(Text sender, Text body)> openReplyMail = [](Text, Text) {};
        std::function<std::string()> replyHotkey = [] { return defaultReplyHotkey(); };
        std::function<void(Id call)> markMailHandled = [](Id) {};
    };

    // The Train tab.
    struct Train {
        std::function<void()> openPractice = [] {};
    };

    Window window;
    Setup setup;
    Today today;
    Calls calls;
    Write write;
    Mails mails;
    Train train;
};

}  // namespace orvanta

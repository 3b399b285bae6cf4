/*
 * Drives a started controller through fake key devices and checks what the shortcuts, the held
 * dictation key and the dashboard's voice buttons cause. A key event enters at the fake grabber or
 * listener, goes through the manual main queue to the controller, and shows up in the fake
 * dictation's call list, the recording overlay and windows, or the controller's own state. Queued
 * work waits until a test runs the queue, and delayed work until it moves the clock, so the checks
 * come after a press, a change or a settle.
 */
#include <gtest/gtest.h>

#include "app/UI/HotKeyFormat.hpp"
#include "app/tests/ControllerTestSupport.hpp"

namespace orvanta::controllerShortcutTests {

using namespace orvanta::controllerTestSupport;

namespace {

// The dictation controller as the shortcuts see it: it records the key's events.
class FakeDictation final : public DictationPort {
public:
    void pressed() override { calls.emplace_back("pressed"); }
    void released() override { calls.emplace_back("released"); }
    void interrupted() override { calls.emplace_back("interrupted"); }
    void startNote() override { calls.emplace_back("note"); }
    void finishNote() override { calls.emplace_back("finish"); }
    void toggleBriefContext() override { calls.emplace_back("brief"); }
    void toggleProfileBio() override { calls.emplace_back("bio"); }
    // Records nothing, so a history refresh cannot disturb the tests that compare the whole list
    // of calls.
    void refreshHistory(const std::string&) override {}

    std::vector<std::string> calls;
};

// A harness with both key devices and, unless told otherwise, a dictation service, already
// launched when the constructor returns.
struct WithKeys : Harness {
    std::shared_ptr<FakeDictation> dictation;

    // With false the service handed to the controller is null and so is `dictation`, which such a
    // test must not dereference.
    explicit WithKeys(bool withDictation = true)
        : WithKeys(withDictation ? std::make_shared<FakeDictation>() : nullptr) {}
    // The base is built first, so `options` copies the pointer before the member takes it over by
    // move.
    explicit WithKeys(std::shared_ptr<FakeDictation> fake)
        : Harness(options(fake)), dictation(std::move(fake)) {
        // Written before the launch, so start-up already finds dictation on with the right Option
        // key as its trigger and no debounce has to pass.
        controller->store().update([](SettingsData& s) {
            s.dictationEnabled = true;
            s.dictationTrigger = DictationTrigger::rightOption;
        });
        controller->applicationDidFinishLaunching();
        settle();
    }

    // Static because it runs while the base class is still being built. Every engine kind gets the
    // same ready engine, and `adjust` puts the fake in place before the controller is constructed.
    static HarnessOptions options(std::shared_ptr<FakeDictation> fake) {
        auto engine = std::make_shared<QuietEngine>();
        return {.engine = [engine](SpeechEngineKind) { return engine; },
                .hotkeys = true,
                .holdMonitor = true,
                .adjust = [fake](AppControllerServices& s) { s.dictation = fake; }};
    }

    // Compares the key code and the modifiers together, under the grabber's own mutex: the same
    // key with other modifiers does not count.
    bool grabbed(const HotKeySpec& spec) {
        std::lock_guard lock(grabber->mutex);
        for (const auto& g : grabber->grabs)
            if (g.code == spec.keyCode && g.modifiers == spec.modifiers) return true;
        return false;
    }
    std::size_t grabCount() {
        std::lock_guard lock(grabber->mutex);
        return grabber->grabs.size();
    }
    // The last argument tells a release from a press. Both events are sent before the queue runs,
    // so the controller gets them in order within one call. Background work is not awaited here; a
    // test that depends on it settles afterwards.
    void press(const HotKeySpec& spec) {
        grabber->send(spec.keyCode, spec.modifiers, false);
        grabber->send(spec.keyCode, spec.modifiers, true);
        queue.runPending();
    }
    // The store changes at once, but the shortcuts follow only after a delay on the manual clock.
    // Without the advance a test would still see the old grabs.
    void change(const std::function<void(SettingsData&)>& edit) {
        controller->store().update(edit);
        advance(0.3);  // past the settings debounce
    }
};

}  // namespace

TEST(ControllerShortcuts, EveryShortcutOfTheSettingsIsTakenAndDoesItsAction) {
    WithKeys h;
    // A copy, not a reference: the old panic shortcut is needed below, after the store has
    // changed.
    const SettingsData settings = h.controller->store().data();
    // The count complements the loop below: the loop shows that each expected shortcut is taken,
    // the count that no further one is.
    EXPECT_EQ(h.grabCount(), 10u) << "the held dictation shortcut and nine others";
    for (const HotKeySpec& spec :
         {settings.hotkeyDictation, settings.hotkeyToggleListening, settings.hotkeyReply, settings.hotkeyToggleOverlay,
          settings.hotkeyMoveOverlay, settings.hotkeyCycleDisplayMode, settings.hotkeyPreferences, settings.hotkeyPanic,
          settings.hotkeyRecallLastNotification, settings.hotkeyScreenAnalysis})
        EXPECT_TRUE(h.grabbed(spec)) << ui::HotKeyFormat::describe(spec);

    h.press(settings.hotkeyToggleListening);
    EXPECT_TRUE(h.controller->listening());
    h.press(settings.hotkeyToggleListening);
    EXPECT_FALSE(h.controller->listening());
    // Lets the work left by stopping finish before the overlay is examined.
    h.settle();

    h.press(settings.hotkeyToggleOverlay);
    EXPECT_FALSE(h.overlay->visible);
    h.press(settings.hotkeyMoveOverlay);
    EXPECT_EQ(h.overlay->moves, 1);
    // Measured just before the press, so windows opened earlier do not matter.
    const auto shownBefore = h.windows.preferences.size();
    h.press(settings.hotkeyPreferences);
    EXPECT_EQ(h.windows.preferences.size(), shownBefore + 1);
    h.press(settings.hotkeyDictation);
    EXPECT_EQ(h.dictation->calls, (std::vector<std::string>{"pressed", "released"}));

    // A changed shortcut replaces the old one once the settings settle.
    const HotKeySpec moved{settings.hotkeyPanic.keyCode, settings.hotkeyPanic.modifiers ^ HotKeySpec::shift};
    // The exclusive or flips shift, adding it when absent and dropping it when present, so the new
    // shortcut differs from the old whatever the default is.
    h.change([&](SettingsData& s) { s.hotkeyPanic = moved; });
    EXPECT_TRUE(h.grabbed(moved));
    EXPECT_FALSE(h.grabbed(settings.hotkeyPanic));
    // Still ten: the old grab was given back, not kept beside the new one.
    EXPECT_EQ(h.grabCount(), 10u);
}

TEST(ControllerShortcuts, TheHoldKeyIsWatchedOnlyWhenDictationAndATrustedDesktopAskForIt) {
    WithKeys h;
    EXPECT_TRUE(h.holdMonitor->running());
    EXPECT_EQ(h.controller->dashboard().dictationHotkey, "Alt droite");

    const std::string combo = ui::HotKeyFormat::describe(h.controller->store().data().hotkeyDictation);
    // `comboTaken` says whether the dictation combination stays grabbed once the hold key is no
    // longer watched.
    struct Case {
        std::string name;
        std::function<void(SettingsData&)> edit;
        bool trusted;
        bool comboTaken;
    };
    // Turning dictation off is the one case that also gives the combination back, though the
    // dashboard goes on naming it.
    const std::vector<Case> cases = {
        {"combination only", [](SettingsData& s) { s.dictationTrigger = DictationTrigger::comboOnly; }, true, true},
        {"dictation off", [](SettingsData& s) { s.dictationEnabled = false; }, true, false},
        {"no X display", [](SettingsData&) {}, false, true},
    };
    for (const auto& c : cases) {
        // A new harness for each case starts with the monitor running, so finding it stopped is
        // the effect of that case's change.
        WithKeys k;
        k.desktop->trusted = c.trusted;
        k.change(c.edit);
        // Flipping the fake desktop's field notifies nobody, so the registration is asked for
        // again by hand; the settings edit alone would not cover the last case.
        k.controller->registerHotkeys();
        EXPECT_FALSE(k.holdMonitor->running()) << c.name;
        EXPECT_EQ(k.controller->dashboard().dictationHotkey, combo) << c.name;
        EXPECT_EQ(k.grabbed(k.controller->store().data().hotkeyDictation), c.comboTaken) << c.name;
    }

    // Fn never reaches an X desktop: the combination stands in for it.
    h.change([](SettingsData& s) { s.dictationTrigger = DictationTrigger::fn; });
    EXPECT_FALSE(h.holdMonitor->running());
    EXPECT_EQ(h.controller->dashboard().dictationHotkey, combo);

    // Without a dictation controller nothing dictation-related is taken.
    WithKeys none(false);
    EXPECT_FALSE(none.holdMonitor->running());
    // The ten of a full set less the dictation combination.
    EXPECT_EQ(none.grabCount(), 9u);
}

// How long a hold must last and when another key cancels are the dictation
// controller's rules (tested with it); the controller passes each event on,
// and the dashboard's voice buttons too.
TEST(ControllerShortcuts, TheHoldKeyAndTheVoiceButtonsReachTheDictationController) {
    WithKeys h;
    // The listener exists only once the monitor has created it; the assertion stops the test
    // before a null pointer is used.
    ASSERT_NE(h.listener, nullptr);
    h.listener->key(61, true, true);  // right Option down
    // Settling after each event delivers it before the next one is sent, so the recorded order is
    // the order of the keys.
    h.settle();
    h.listener->key(8, true);  // a letter typed with the key held
    h.settle();
    h.listener->key(61, false, true);
    h.settle();
    EXPECT_EQ(h.dictation->calls, (std::vector<std::string>{"pressed", "interrupted", "released"}));

    // Emptied so that the next comparison sees the buttons' calls alone.
    h.dictation->calls.clear();
    const DashboardActions& actions = h.controller->dashboardActions();
    actions.today.startVoiceNote();
    actions.today.finishVoiceNote();
    actions.today.toggleVoiceBriefContext();
    actions.window.toggleVoiceProfileBio();
    EXPECT_EQ(h.dictation->calls, (std::vector<std::string>{"note", "finish", "brief", "bio"}));
}

TEST(ControllerShortcuts, PanicCycleAndRecallActions) {
    WithKeys h;
    // Called directly, without a key event. The listening it starts counts as asked for by the
    // user, not as automatic.
    h.controller->handlePanicShortcut();
    EXPECT_TRUE(h.controller->listening());
    EXPECT_FALSE(h.controller->listeningIsAuto());
    EXPECT_TRUE(h.overlay->hasBanner("💡 Rebond oral…"));
    h.controller->stopListening();
    h.settle();

    // Gives the cycle a known start: automatic goes to on-screen, then to second screen.
    h.change([](SettingsData& s) { s.displayMode = DisplayMode::automatic; });
    h.controller->cycleDisplayMode();
    EXPECT_EQ(h.controller->store().data().displayMode, DisplayMode::onScreen);
    h.controller->cycleDisplayMode();
    EXPECT_EQ(h.controller->store().data().displayMode, DisplayMode::secondScreen);
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(h.overlay->banners.back().first.rfind("Mode : ", 0), 0u);

    Suggestion dismissed{Uuid::random(), SuggestionKind::answer, "Réponse", std::chrono::system_clock::now(), "m", true};
    h.overlay->dismissed = {dismissed};
    const auto before = h.controller->dashboard().suggestions.size();
    // Recalled twice with the same item: the dashboard gains one suggestion, at the front, while
    // the overlay is asked both times to show it for 12 seconds.
    h.controller->recallLastNotification();
    h.controller->recallLastNotification();
    EXPECT_EQ(h.controller->dashboard().suggestions.size(), before + 1) << "no duplicate";
    EXPECT_EQ(h.controller->dashboard().suggestions.front().id, dismissed.id);
    EXPECT_EQ(h.overlay->recalls, (std::vector<double>{12, 12}));
}

TEST(ControllerShortcuts, TheReplyShortcutReadsTheSelectionOrSaysWhatToDo) {
    struct Case {
        std::optional<std::string> selection;
        bool trusted;
        std::string issue;  // empty: a reply was drafted
    };
    // Long enough to pass for a mail; the ten characters of "trop court" are refused with the same
    // message as no selection at all.
    const std::string mail = "Bonjour, pouvez-vous m'envoyer le devis signé avant vendredi ? Merci, Paul";
    const std::vector<Case> cases = {
        {mail, true, ""},
        {std::nullopt, true, "Sélectionnez d'abord le texte du mail, puis rappuyez sur le raccourci."},
        {std::string("trop court"), true, "Sélectionnez d'abord le texte du mail, puis rappuyez sur le raccourci."},
        {mail, false,
         "Cochez Orva dans Accessibilité : je reviens ici dès que c'est fait. Sinon, collez le mail dans l'onglet "
         "Écrire."},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<QuietEngine>();
        Harness h({.engine = [engine](SpeechEngineKind) { return engine; },
                   .adjust = [&c](AppControllerServices& s) {
                       // The selection is copied into the closure, which therefore does not depend
                       // on the loop's case.
                       s.copySelection = [selection = c.selection] { return selection; };
                   }});
        h.useLocalModel();
        h.chat.reply = "Bonjour Paul, le devis part aujourd'hui.";
        h.controller->applicationDidFinishLaunching();
        h.settle();
        // Set after the launch, so start-up runs with access granted and only the reply meets the
        // refusal.
        h.desktop->trusted = c.trusted;
        h.controller->replyFromSelection();
        h.settle();
        if (c.issue.empty()) {
            EXPECT_EQ(h.controller->dashboard().replyDraft, "Bonjour Paul, le devis part aujourd'hui.");
            // The draft is also copied, exactly once.
            EXPECT_EQ(h.desktop->copied, std::vector<std::string>{"Bonjour Paul, le devis part aujourd'hui."});
        } else {
            EXPECT_EQ(h.controller->dashboard().issue, std::optional<std::string>(c.issue));
            // A refused selection sends no request to the model.
            EXPECT_TRUE(h.chat.bodies().empty());
        }
    }
}

TEST(ControllerShortcuts, TheStatusLineSaysWhenThisDesktopHasNoShortcuts) {
    const auto lineOf = [](bool available) {
        Harness h({.adjust = [available](AppControllerServices& s) {
            // The harness fills in the queue before it runs `adjust`, so the pointer can be used
            // here.
            auto& queue = *s.queue;
            s.hotkeys = std::make_shared<ui::HotKeyManager>(
                queue, available ? std::make_unique<platform::keyboard::FakeKeyGrabber>() : nullptr,
                [](std::string_view, std::string_view) {},
                platform::keyboard::Availability{available, available ? "" : "Wayland"});
        }});
        // Returned as a value, because the harness and its controller end with this call.
        return h.controller->statusLine();
    };
    EXPECT_EQ(lineOf(true).find("raccourcis clavier indisponibles"), std::string::npos);
    EXPECT_NE(lineOf(false).find("raccourcis clavier indisponibles"), std::string::npos);
}

}  // namespace orvanta::controllerShortcutTests

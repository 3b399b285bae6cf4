#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardActions.hpp"
#include "app/UI/Dashboard/DashboardModel.hpp"
#include "app/UI/Dashboard/DashboardViewState.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::dashboardModelTests {
namespace {

using platform::Uuid;

// A model over an empty preference file and a fixed environment.
struct ModelFixture {
    testing::TempDir dir;
    platform::Preferences preferences{dir / "preferences.json"};
    std::map<std::string, std::string> env;

    DashboardModel::Environment environment() const {
        return [vars = env](std::string_view name) -> std::optional<std::string> {
            auto found = vars.find(std::string(name));
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
    }
};

TranscriptSegment segment(const Uuid& id, std::string text, bool isFinal, Speaker speaker = Speaker::me) {
    TranscriptSegment s;
    s.id = id;
    s.speaker = speaker;
    s.text = std::move(text);
    s.isFinal = isFinal;
    return s;
}

SuggestionEvent update(const Uuid& id, std::string text, bool complete = false) {
    Suggestion s;
    s.id = id;
    s.text = std::move(text);
    s.isComplete = complete;
    return SuggestionUpdate{s};
}

std::vector<Uuid> lineIds(const DashboardModel& model) {
    std::vector<Uuid> ids;
    for (const auto& line : model.lines.get()) ids.push_back(line.id);
    return ids;
}

std::vector<Uuid> suggestionIds(const DashboardModel& model) {
    std::vector<Uuid> ids;
    for (const auto& s : model.suggestions.get()) ids.push_back(s.id);
    return ids;
}

TEST(DashboardModel, StartsFromTheDocumentedValues) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    EXPECT_TRUE(std::holds_alternative<EngineIdle>(model.engineState.get()));
    EXPECT_EQ(model.engineName.get(), "Parakeet");
    EXPECT_EQ(model.levelMe.get(), -90.0F);
    EXPECT_EQ(model.levelOther.get(), -90.0F);
    EXPECT_EQ(model.updateVersion.get(), "1.0.0");
    EXPECT_FALSE(model.updateDownloadURL.get().empty());
    EXPECT_EQ(model.dictationMode.get(), DictationMode::clean);
    EXPECT_EQ(model.dictationHotkey.get(), "Ctrl+Alt+V");
    EXPECT_EQ(model.listenHotkey.get(), "Ctrl+Alt+S");
    EXPECT_EQ(model.mailClientLabel.get(), "Messagerie");
    EXPECT_EQ(model.activeModes.get(), std::vector<CallMode>{CallMode::sales});
    EXPECT_TRUE(model.callsByClient.get());
    EXPECT_EQ(model.tab.get(), HomeTab::today);
    EXPECT_FALSE(model.issue.get().has_value());
    EXPECT_FALSE(model.lastCall.get().has_value());
    EXPECT_FALSE(model.weekLine.get().has_value());
    EXPECT_TRUE(model.relanceDrafts.get().empty());
    EXPECT_EQ(model.keyStatus.get(), KeyStatus::checking) << "nothing is known of the key before the keychain answers";
    // An ordinary update must not lock the user out: only a check that flags
    // its update as mandatory makes it blocking.
    EXPECT_FALSE(model.updateMandatory.get());
    EXPECT_FALSE(model.welcomeSeen.get());
    EXPECT_FALSE(model.gettingStartedHidden.get());
}

TEST(DashboardModel, FirstTabComesFromTheEnvironmentByExactRawValue) {
    const struct {
        std::optional<std::string> value;
        HomeTab expected;
    } cases[] = {
        {std::nullopt, HomeTab::today}, {"train", HomeTab::train}, {"calls", HomeTab::calls},
        {"mails", HomeTab::mails},      {"write", HomeTab::write}, {"Train", HomeTab::today},
        {"", HomeTab::today},           {" today", HomeTab::today},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        if (c.value) f.env["ORVA_UI_TAB"] = *c.value;
        DashboardModel model(f.preferences, f.environment());
        EXPECT_EQ(model.tab.get(), c.expected) << c.value.value_or("<unset>");
    }
}

TEST(DashboardModel, OnboardingFlagsComeFromThePreferencesAndTheTestKeychain) {
    {
        ModelFixture f;
        f.preferences.setBool("orva.welcomeSeen", true);
        f.preferences.setBool("orva.gettingStartedHidden", true);
        DashboardModel model(f.preferences, f.environment());
        EXPECT_TRUE(model.welcomeSeen.get());
        EXPECT_TRUE(model.gettingStartedHidden.get());
    }
    {
        // A test keychain (even named by an empty value) skips the welcome
        // card, but only where test hooks are honoured.
        ModelFixture f;
        f.env["ORVA_KEYCHAIN_SERVICE"] = "";
        DashboardModel model(f.preferences, f.environment());
        EXPECT_EQ(model.welcomeSeen.get(), TestHooks::enabled());
        EXPECT_FALSE(model.gettingStartedHidden.get());
    }
}

TEST(DashboardModel, AccountIsUsableWithAStoredKeyALocalServerOrASignIn) {
    const struct {
        KeyStatus key;
        bool ollama;
        bool signedIn;
        bool expected;
    } cases[] = {
        {KeyStatus::missing, false, false, false},     {KeyStatus::envAvailable, false, false, false},
        {KeyStatus::saved, false, false, true},        {KeyStatus::missing, true, false, true},
        {KeyStatus::envAvailable, true, false, true},  {KeyStatus::missing, false, true, true},
        {KeyStatus::checking, false, false, false},    {KeyStatus::checking, true, false, true},
    };
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    for (const auto& c : cases) {
        model.keyStatus.set(c.key);
        model.backendIsOllama.set(c.ollama);
        model.accountReady.set(c.signedIn);
        EXPECT_EQ(model.accountOK(), c.expected);
    }
}

TEST(DashboardModel, SegmentsOfOneUtteranceShareALineThatKeepsItsPlaceAndSpeaker) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    const Uuid a = Uuid::random(), b = Uuid::random();
    model.apply(segment(a, "bonjour", false, Speaker::me));
    model.apply(segment(b, "oui", false, Speaker::other));
    model.apply(segment(a, "bonjour à tous", true, Speaker::other));  // speaker of a later segment is ignored
    ASSERT_EQ(model.lines.get().size(), 2U);
    EXPECT_EQ(model.lines.get()[0], (TranscriptLine{a, Speaker::me, "bonjour à tous", true}));
    EXPECT_EQ(model.lines.get()[1], (TranscriptLine{b, Speaker::other, "oui", false}));

    // An empty text withdraws the utterance; an unknown id changes nothing
    // but is still announced.
    int announced = 0;
    auto c = model.lines.changed.connect([&](const auto&) { ++announced; });
    model.apply(segment(Uuid::random(), "", false));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(model.lines.get().size(), 2U);
    model.apply(segment(a, "", true));
    EXPECT_EQ(lineIds(model), std::vector<Uuid>{b});
}

TEST(DashboardModel, TranscriptKeepsTheSixtyMostRecentUtterances) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    std::vector<Uuid> ids;
    for (int i = 0; i < 61; ++i) {
        ids.push_back(Uuid::random());
        model.apply(segment(ids.back(), "ligne " + std::to_string(i), true));
    }
    EXPECT_EQ(lineIds(model), std::vector<Uuid>(ids.begin() + 1, ids.end()));
    // A late final segment of an utterance that left the window comes back as the newest line.
    model.apply(segment(ids[0], "revenue", true));
    ASSERT_EQ(model.lines.get().size(), 60U);
    EXPECT_EQ(model.lines.get().back().id, ids[0]);
    EXPECT_EQ(model.lines.get().front().id, ids[2]);
}

TEST(DashboardModel, SuggestionUpdatesReplaceInPlaceOrGoInFrontAndClearThePendingFlag) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    model.apply(update(a, "A"));
    model.apply(update(b, "B"));
    model.apply(update(c, "C"));
    EXPECT_EQ(suggestionIds(model), (std::vector<Uuid>{c, b, a}));

    model.testPending.set(true);
    model.apply(update(a, "A complet", true));  // an older one keeps its place
    EXPECT_FALSE(model.testPending.get());
    EXPECT_EQ(suggestionIds(model), (std::vector<Uuid>{c, b, a}));
    EXPECT_EQ(model.suggestions.get()[2].text, "A complet");
    EXPECT_TRUE(model.suggestions.get()[2].isComplete);

    // A retract of an unknown id changes nothing, not even the pending flag.
    model.testPending.set(true);
    model.apply(SuggestionEvent{SuggestionRetract{Uuid::random()}});
    EXPECT_TRUE(model.testPending.get());
    EXPECT_EQ(model.suggestions.get().size(), 3U);
    model.apply(SuggestionEvent{SuggestionRetract{b}});
    EXPECT_EQ(suggestionIds(model), (std::vector<Uuid>{c, a}));
    EXPECT_TRUE(model.testPending.get());
}

TEST(DashboardModel, TwelveSuggestionsAtMostAndUpdatesNeverDropOne) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    std::vector<Uuid> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(Uuid::random());
        model.apply(update(ids.back(), "s"));
    }
    for (const auto& id : ids) model.apply(update(id, "plus long"));
    EXPECT_EQ(model.suggestions.get().size(), 12U);
    const Uuid newest = Uuid::random();
    model.apply(update(newest, "treizième"));
    ASSERT_EQ(model.suggestions.get().size(), 12U);
    EXPECT_EQ(model.suggestions.get().front().id, newest);
    EXPECT_EQ(model.suggestions.get().back().id, ids[1]);  // the oldest (ids[0]) went
}

TEST(DashboardModel, ObserveReportsEveryAssignmentUntilTheConnectionsGo) {
    ModelFixture f;
    DashboardModel model(f.preferences, f.environment());
    int calls = 0;
    {
        auto connections = model.observe([&] { ++calls; });
        model.tab.set(HomeTab::mails);
        model.listening.set(false);  // equal value: still announced
        model.accountReady.set(true);
        model.apply(update(Uuid::random(), "x"));  // testPending and suggestions
        EXPECT_EQ(calls, 5);
    }
    model.tab.set(HomeTab::today);
    EXPECT_EQ(calls, 5);
}

TEST(DashboardModel, RawValuesOfTheSharedEnumerations) {
    for (HomeTab tab : allCases<HomeTab>()) EXPECT_EQ(fromRaw<HomeTab>(toRaw(tab)), tab);
    EXPECT_EQ(allCases<HomeTab>().size(), 5U);
    EXPECT_EQ(toRaw(CalendarViewScope::week), "Semaine");
    EXPECT_EQ(toRaw(CalendarViewScope::month), "Mois");
    EXPECT_EQ(fromRaw<CalendarViewScope>("Mois"), CalendarViewScope::month);
    EXPECT_FALSE(fromRaw<CalendarViewScope>("mois").has_value());
}

TEST(DashboardActions, AnUnfilledRecordIsInertAndAnswersWithItsFallbacks) {
    DashboardActions actions;
    std::optional<DashboardActions::KeySave> outcome;
    actions.setup.saveKey("sk-ant-x", [&](DashboardActions::KeySave o) { outcome = o; });
    EXPECT_EQ(outcome, DashboardActions::KeySave::invalid);
    EXPECT_FALSE(actions.mails.openDraftMail("a@b.fr", "Objet", "Corps"));
    EXPECT_EQ(actions.mails.replyHotkey(), "Ctrl+Alt+R");
    actions.today.toggleListening();
    actions.today.triggerInstantHelp(std::nullopt);
    actions.calls.toggleTask(Uuid::random(), 2);
    DashboardActions copy = actions;  // copied freely by every view
    copy.window.saveProfile("", "", "");
}

TEST(DashboardViewState, ANewWindowStartsOnTheWeekOfNowWithNothingOpen) {
    const auto now = std::chrono::system_clock::now();
    DashboardViewState state(now);
    EXPECT_EQ(state.calendarScope.get(), CalendarViewScope::week);
    EXPECT_EQ(state.selectedCalendarDate.get(), now);
    EXPECT_EQ(state.calendarPageOffset.get(), 0);
    EXPECT_FALSE(state.showFeatures.get() || state.showShortcuts.get() || state.showProfile.get() ||
                 state.showManualBrief.get() || state.showTranscript.get() || state.askReady.get());
    EXPECT_TRUE(state.question.get().empty());
    EXPECT_TRUE(state.previewBody.get().empty());
}

}  // namespace
}  // namespace orvanta::dashboardModelTests

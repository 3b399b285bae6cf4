/*
 * Opens a real dashboard window over an in-memory model, drives it with clicks and key presses,
 * and checks the widgets, the model and the actions that result. Each test first fills the model,
 * then calls open(), and after a later change calls settle() so that the widgets catch up before
 * they are looked up by object name. The actions handed to the window do no work: they append a
 * short string to one shared list, which is how a test sees what was asked for and in what order.
 * Texts are compared in French, as the window shows them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/tests/DashboardTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/tests/OtherDesktopWords.hpp"

namespace orvanta::dashboardViewTests {
namespace {

using namespace std::chrono_literals;

// A window over a fixed clock (Tuesday 10 March 2026, 15:00 in Paris) whose
// actions are recorded.
struct DashboardViewTest : ::testing::Test {
    // Declared first because the initializer of now calls f.at(), and because the view, declared
    // further down, is then destroyed before the model it was built on.
    testing::DashboardFixture f;
    DictationObservable dictation;
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    // The window reads this through a lambda at each call, so it has no other source of time here
    // and dates such as tomorrow or overdue come out the same on any day.
    std::chrono::system_clock::time_point now = f.at(2026, 3, 10, 15);
    std::unique_ptr<DashboardView> view;
    // What the openDraftMail action returns; false plays a mail client that does not open.
    bool mailOpens = true;
    // The examples' delay does not run out during a test unless a test shortens it.
    std::chrono::milliseconds askReadyDelay = std::chrono::hours(1);

    void SetUp() override {
        // Qt needs its application object before the first widget is created, so this comes ahead
        // of anything that could call open().
        testing::uiApplication();
        // The defaults describe a user who is past every introduction, with a key and a ready
        // engine. A test about one of those stages sets its field back before open().
        f.model.welcomeSeen = true;
        f.model.gettingStartedHidden = true;  // tests that need the checklist show it
        f.model.keyStatus = KeyStatus::saved;
        f.model.engineState = EngineReady{};
    }

    // Each action leaves one string made of a prefix and its arguments, such as "ask:budget", so a
    // comparison of the whole list also proves that nothing else was called. The lambdas capture
    // this, hence the fixture must outlive the view.
    DashboardActions recordingActions() {
        DashboardActions a;
        a.window.askAnything = [this](const std::string& q) { calls.push_back("ask:" + q); };
        a.today.toggleListening = [this] { calls.push_back("toggleListening"); };
        a.window.recallLastNotification = [this] { calls.push_back("recall"); };
        a.window.openSettings = [this] { calls.push_back("settings"); };
        a.window.copyText = [this](const std::string& t) { calls.push_back("copy:" + t); };
        a.mails.saveToLibrary = [this](const std::string& t) { calls.push_back("save:" + t); };
        // The call's id is dropped and only the task's index is recorded, so tests give their
        // tasks distinct indexes to tell them apart.
        a.calls.toggleTask = [this](const platform::Uuid&, int index) { calls.push_back("toggleTask:" + std::to_string(index)); };
        a.calls.draftRelance = [this](const std::string& c, const std::string& t) { calls.push_back("relance:" + c + ":" + t); };
        a.setup.openCalendarSettings = [this] { calls.push_back("calendarSettings"); };
        a.today.prepareMeeting = [this](const std::string& id) { calls.push_back("prepare:" + id); };
        a.setup.resetScreenPermission = [this] { calls.push_back("checkAccess"); };
        a.setup.relaunch = [this] { calls.push_back("relaunch"); };
        a.today.prepareManual = [this](const std::string& n, const std::string& e) { calls.push_back("manual:" + n + "|" + e); };
        // A missing prompt is written as a dash, which keeps it distinct from an empty one.
        a.today.triggerInstantHelp = [this](const std::optional<std::string>& p) { calls.push_back("help:" + p.value_or("-")); };
        a.today.toggleCallMode = [this](CallMode m) { calls.push_back("mode:" + std::string(toRaw(m))); };
        a.window.update = [this] { calls.push_back("update"); };
        a.mails.markMailHandled = [this](const platform::Uuid&) { calls.push_back("handled"); };
        // The attempt is recorded before the result is returned, so a mail client that fails still
        // leaves its "open:" entry.
        a.mails.openDraftMail = [this](const std::string& to, const std::string& subject, const std::string& body) {
            calls.push_back("open:" + to + "|" + subject + "|" + body);
            return mailOpens;
        };
        // A fixed chord that the shortcuts sheet is expected to repeat in its list.
        a.mails.replyHotkey = [] { return std::string("Ctrl+Alt+R"); };
        a.calls.selectCall = [this](const platform::Uuid&) { calls.push_back("select"); };
        a.setup.requestScreen = [this] { calls.push_back("screen"); };
        a.window.toggleVoiceProfileBio = [this] { calls.push_back("profileDictation"); };
        a.today.startVoiceNote = [this] { calls.push_back("startVoiceNote"); };
        a.today.finishVoiceNote = [this] { calls.push_back("finishVoiceNote"); };
        a.window.saveProfile = [this](const std::string& n, const std::string& r, const std::string& b) {
            calls.push_back("saveProfile:" + n + "|" + r + "|" + b);
        };
        return a;
    }

    // Builds the window from the current fixture values and shows it. The delay is copied here, so
    // a test that wants another askReadyDelay must set it earlier. A second call puts a fresh
    // window, with fresh view state, in place of the first.
    DashboardView& open() {
        DashboardView::Environment env;
        env.now = [this] { return now; };
        env.calendar = f.calendar;
        env.openUrl = [this](const std::string& url) { opened.push_back(url); };
        env.preferences = &f.preferences;
        env.askReadyDelay = askReadyDelay;
        view = std::make_unique<DashboardView>(f.model, dictation, recordingActions(), env);
        // Tall enough to lay out long tabs; tests about narrow or short windows resize afterwards.
        view->widget()->resize(900, 1400);
        view->widget()->show();
        settle();
        return *view;
    }

    // Runs pending rebuilds and the queued showing of the widgets they made.
    void settle() {
        // Events already queued are delivered first, then the rebuild is forced, and the further
        // rounds handle what the rebuild itself queued. The view must exist, so open() comes
        // before any settle(). Widget pointers taken earlier may be stale afterwards if their part
        // of the window was rebuilt.
        QCoreApplication::processEvents();
        view->refreshNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Finds widgets by object name at any depth, keeping only those not hidden within the window.
    // Visibility is judged relative to the window, so a widget inside a hidden parent is left out
    // even if it was never hidden itself.
    template <class T = QWidget>
    std::vector<T*> all(const char* name) const {
        std::vector<T*> found;
        for (auto* w : view->widget()->findChildren<T*>(QString::fromUtf8(name)))
            if (w->isVisibleTo(view->widget())) found.push_back(w);
        return found;
    }
    // Returns the widget only when exactly one visible match exists. Null therefore stands for
    // none as well as for several, and a test to which the number matters counts with all()
    // instead.
    template <class T = QWidget>
    T* one(const char* name) const {
        const auto found = all<T>(name);
        return found.size() == 1 ? found.front() : nullptr;
    }
    void click(const char* name) {
        auto* button = one<QAbstractButton>(name);
        // The assertion leaves this helper, not the calling test, which goes on after the failure;
        // the name is printed to tell which click it was.
        ASSERT_NE(button, nullptr) << name;
        // This activates the button directly, without mouse coordinates, so the button need not be
        // scrolled into view. A disabled button does nothing.
        button->click();
        settle();
    }
    std::vector<std::string> labelTexts(const char* name) const {
        std::vector<std::string> texts;
        for (auto* label : all<QLabel>(name)) texts.push_back(label->text().toStdString());
        return texts;
    }
    // Compares the whole text of each visible label, whatever its object name; part of a longer
    // label does not match.
    bool showsText(const std::string& text) const {
        for (auto* label : view->widget()->findChildren<QLabel*>())
            if (label->isVisibleTo(view->widget()) && label->text().toStdString() == text) return true;
        return false;
    }
};

// The blocking page takes the place of the toolbar, yet the window keeps handling its tab shortcut
// and keeps the chosen tab for later.
TEST_F(DashboardViewTest, BlockingScreenReplacesTheWindowAndShortcutsStillWork) {
    f.model.blockingUpdateAvailable = true;
    open();
    EXPECT_NE(one("blockingPage"), nullptr);
    EXPECT_EQ(one("toolbar"), nullptr);
    EXPECT_TRUE(showsText("Une nouvelle version de Orva est requise"));
    EXPECT_TRUE(showsText("Télécharger sur orvanta.app"));
    click("blockingUpdateButton");
    // Exactly one entry: opening the blocking page by itself asks for nothing.
    EXPECT_EQ(calls, std::vector<std::string>{"update"});
    // Command-2 changes the tab unseen; the Calls tab shows once the block ends.
    QTest::keyClick(view->widget(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f.model.tab.get(), HomeTab::calls);
    // Lifting the block in the model is enough; the same window then builds the toolbar and the
    // tab that was picked behind it.
    f.model.blockingUpdateAvailable = false;
    settle();
    EXPECT_NE(one("toolbar"), nullptr);
    EXPECT_NE(one("callsPicker"), nullptr);
}

// Installing does not remove the banner, since the postpone button is still found and clicked
// after it. Postponing only sets updateDismissed, which is why the list of calls still holds a
// single update at the end.
TEST_F(DashboardViewTest, UpdateBannerShowsUntilPostponed) {
    f.model.updateAvailable = true;
    open();
    EXPECT_EQ(one("blockingPage"), nullptr);
    ASSERT_NE(one("updateBanner"), nullptr);
    EXPECT_EQ(one<QLabel>("updateBannerDetail")->text().toStdString(), "Téléchargement puis installation.");
    click("updateNow");
    click("updateLater");
    EXPECT_TRUE(f.model.updateDismissed.get());
    EXPECT_EQ(one("updateBanner"), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"update"});
}

TEST_F(DashboardViewTest, IssueBannerLeadsEveryTabButTodayWhichPlacesItItself) {
    f.model.issue = std::string("Micro indisponible");
    open();
    for (HomeTab tab : {HomeTab::today, HomeTab::calls, HomeTab::write, HomeTab::mails, HomeTab::train}) {
        f.model.tab = tab;
        settle();
        // Counted with all() so that a tab showing the banner twice, once from the window and once
        // from its own page, would fail here.
        EXPECT_EQ(all("issueBanner").size(), 1u) << toRaw(tab);
        EXPECT_EQ(one<QLabel>("issueText")->text().toStdString(), "Micro indisponible");
    }
    f.model.issue = std::string();  // an empty text still shows the box
    settle();
    EXPECT_NE(one("issueBanner"), nullptr);
    // Only an absent value removes the box, which sets this field apart from others in the model
    // where an empty text already hides the widget.
    f.model.issue = std::nullopt;
    settle();
    EXPECT_EQ(one("issueBanner"), nullptr);
}

// A problem that went away reads as good news, in every tab, beside any warning.
TEST_F(DashboardViewTest, GoodNewsShowsInEveryTabAsGoodNewsNotAsAWarning) {
    f.model.goodNews = std::string("Enregistrement rétabli");
    open();
    for (HomeTab tab : {HomeTab::today, HomeTab::calls, HomeTab::write, HomeTab::mails, HomeTab::train}) {
        f.model.tab = tab;
        settle();
        EXPECT_EQ(all("goodNewsBanner").size(), 1u) << toRaw(tab);
        EXPECT_EQ(one("issueBanner"), nullptr) << toRaw(tab);
        EXPECT_EQ(one<QLabel>("goodNewsText")->text().toStdString(), "Enregistrement rétabli");
    }
    // The loop ended on the training tab, so the two banners are checked side by side there.
    // Clearing the good news afterwards must not depend on the warning being gone.
    f.model.issue = std::string("Micro indisponible");
    settle();
    EXPECT_NE(one("issueBanner"), nullptr);
    EXPECT_NE(one("goodNewsBanner"), nullptr);
    f.model.goodNews = std::nullopt;
    settle();
    EXPECT_EQ(one("goodNewsBanner"), nullptr);
}

TEST_F(DashboardViewTest, TabsShortcutsBadgesAndPracticeRequests) {
    // Twelve waiting mails give the "12" expected further down as a badge text, while the training
    // tab must carry no badge.
    f.model.pendingMails = std::vector<CallRecord>(12, testing::callRecord(now, 60));
    open();
    // The strip holds the five tabs in order, the Simulateur last.
    std::vector<std::string> strip;
    // The toolbar also holds buttons that are not tabs; the prefix of the object name separates
    // them. Tooltips are read because they carry the full names of the tabs.
    for (auto* button : view->widget()->findChild<QWidget*>("toolbar")->findChildren<QAbstractButton*>())
        if (button->objectName().startsWith("tab-")) strip.push_back(button->toolTip().toStdString());
    EXPECT_EQ(strip, (std::vector<std::string>{"Aujourd'hui", "Clients & Appels", "Dictée & Vocabulaire",
                                               "Mails & Réponses", "Simulateur"}));
    // Each button draws its pictogram: no tab is left with an empty glyph.
    for (auto* button : view->widget()->findChild<QWidget*>("toolbar")->findChildren<QAbstractButton*>())
        for (auto* label : button->findChildren<QLabel*>())
            EXPECT_FALSE(label->text().isEmpty()) << button->objectName().toStdString();
    // At its narrowest the window still shows every tab whole.
    view->widget()->resize(0, 800);
    settle();
    EXPECT_GE(view->widget()->width(), 680);
    for (auto* button : view->widget()->findChild<QWidget*>("toolbar")->findChildren<QAbstractButton*>()) {
        if (!button->objectName().startsWith("tab-")) continue;
        // A button narrower than its size hint would have its content squeezed, so the hint is the
        // lower bound.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
    }
    view->widget()->resize(900, 1400);
    settle();
    auto* train = one<QAbstractButton>("tab-train");
    ASSERT_NE(train, nullptr);
    EXPECT_EQ(train->accessibleName().toStdString(), "Simulateur");
    EXPECT_TRUE(train->findChildren<QWidget*>("tabBadge").empty());
    ASSERT_NE(one<QAbstractButton>("tab-today"), nullptr);
    EXPECT_TRUE(one<QAbstractButton>("tab-today")->isChecked());
    EXPECT_TRUE(showsText("12"));
    // The order jumps about so that each press has to move to its own tab rather than to the next
    // one. It ends on today, which the check after the loop relies on.
    const std::pair<Qt::Key, HomeTab> keys[] = {{Qt::Key_3, HomeTab::write}, {Qt::Key_5, HomeTab::train},
                                                {Qt::Key_4, HomeTab::mails}, {Qt::Key_2, HomeTab::calls},
                                                {Qt::Key_1, HomeTab::today}};
    for (const auto& [key, tab] : keys) {
        QTest::keyClick(view->widget(), key, Qt::ControlModifier);
        EXPECT_EQ(f.model.tab.get(), tab);
    }
    // Six has no tab, so the tab reached by the last press of the loop must stay.
    QTest::keyClick(view->widget(), Qt::Key_6, Qt::ControlModifier);
    EXPECT_EQ(f.model.tab.get(), HomeTab::today);
    click("tab-train");
    EXPECT_EQ(f.model.tab.get(), HomeTab::train);
    EXPECT_TRUE(one<QAbstractButton>("tab-train")->isChecked());
    EXPECT_NE(one("trainBack"), nullptr);
    click("tab-mails");
    EXPECT_EQ(f.model.tab.get(), HomeTab::mails);
    EXPECT_FALSE(one<QAbstractButton>("tab-train")->isChecked());

    // Any change of the practice request opens the Train tab, a decrease too.
    f.model.practiceRequest = 3;
    settle();
    settle();
    EXPECT_EQ(f.model.tab.get(), HomeTab::train);
    // Compares every tab's checked state with the one expected name, so a second tab left checked
    // fails as well as the right one left unchecked.
    for (const char* name : {"tab-today", "tab-calls", "tab-write", "tab-mails", "tab-train"})
        EXPECT_EQ(one<QAbstractButton>(name)->isChecked(), std::string(name) == "tab-train") << name;
    click("trainBack");
    EXPECT_EQ(f.model.tab.get(), HomeTab::today);
    f.model.practiceRequest = 1;
    settle();
    settle();
    EXPECT_EQ(f.model.tab.get(), HomeTab::train);
}

// Covers the toolbar's right to read and to act: the tooltips follow the model, the buttons reach
// their actions, and the help menu leads to its destinations.
TEST_F(DashboardViewTest, ToolbarButtonsStatusAndHelpMenu) {
    f.model.engineNote = "CPU";
    f.model.userName = "Léa";
    f.model.userRole = "Commerciale";
    f.model.userBio = "Dix ans de terrain";
    open();
    // The engine note is appended to the status text after a separator, so the tooltip is made of
    // the state, the mode and then "CPU".
    EXPECT_EQ(one("statusIndicator")->toolTip().toStdString(), "Prêt · mode rapide · CPU");
    EXPECT_NE(one("statusDot"), nullptr);
    EXPECT_EQ(one("profileButton")->toolTip().toStdString(), "Profil : Léa");
    // A leftover draft is planted in the view state to prove that opening the profile copies the
    // model's name over it, rather than showing what was typed before.
    view->state().profileName = "brouillon";
    click("profileButton");
    EXPECT_EQ(view->state().profileName.get(), "Léa");
    EXPECT_EQ(view->state().profileBio.get(), "Dix ans de terrain");
    EXPECT_TRUE(view->state().showProfile.get());
    click("recallButton");
    click("settingsButton");
    // Opening the profile only changed view state, so it left no entry before these two.
    EXPECT_EQ(calls, (std::vector<std::string>{"recall", "settings"}));

    auto* menu = view->widget()->findChild<QMenu*>("helpMenu");
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> entries;
    // Separators are actions too and are skipped for the comparison, but the positions used below
    // index the menu's full action list. A separator placed before an entry picked by number would
    // shift it.
    for (auto* action : menu->actions())
        if (!action->isSeparator()) entries.push_back(action->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Ce que Orva sait faire", "Simulateur d'entraînement…",
                                                 "Raccourcis clavier", "Contacter le support"}));
    menu->actions().back()->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:support@orvanta.app"});
    menu->actions()[1]->trigger();
    EXPECT_EQ(f.model.tab.get(), HomeTab::train);

    f.model.engineState = EngineDownloading{0.5};
    // An empty name counts as no name: the tooltip falls back to the general wording instead of
    // ending after the colon.
    f.model.userName = std::string();
    settle();
    EXPECT_NE(one("statusSpinner"), nullptr);
    EXPECT_EQ(one("profileButton")->toolTip().toStdString(), "Mon profil (prénom, rôle et bio)");
}

TEST_F(DashboardViewTest, QuestionIsTrimmedSentAndSwitchesOnlyFromOtherTabs) {
    open();
    // This one pointer is used through all the tab changes below, so the field has to survive
    // them; a toolbar that recreated it would lose the text and the focus of someone typing.
    auto* field = one<QLineEdit>("askField");
    ASSERT_NE(field, nullptr);
    EXPECT_NE(one("askKeyCap"), nullptr);
    struct Case {
        HomeTab from;
        HomeTab after;
    };
    // Each case is a starting tab and the tab expected after sending. Writing and training switch
    // to today, while the calls tab keeps its place, as does today itself.
    for (const auto& c : {Case{HomeTab::write, HomeTab::today}, Case{HomeTab::calls, HomeTab::calls},
                          Case{HomeTab::train, HomeTab::today}, Case{HomeTab::today, HomeTab::today}}) {
        f.model.tab = c.from;
        settle();
        // The list must be emptied on each round because the comparison expects the question to be
        // its only entry.
        calls.clear();
        field->setFocus();
        // Two spaces on either side must be gone from the recorded question, which reads
        // "ask:budget".
        QTest::keyClicks(field, "  budget  ");
        settle();
        EXPECT_NE(one("askSend"), nullptr);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_EQ(calls, std::vector<std::string>{"ask:budget"});
        EXPECT_EQ(f.model.tab.get(), c.after);
        // Both the state and the widget are checked, since clearing one without the other would
        // bring the old question back or leave it on screen.
        EXPECT_TRUE(view->state().question.get().empty());
        EXPECT_TRUE(field->text().isEmpty());
    }
    // Spaces alone: no send button, Return keeps them.
    calls.clear();
    QTest::keyClicks(field, "   ");
    settle();
    EXPECT_EQ(one("askSend"), nullptr);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(view->state().question.get(), "   ");
}

// Three conditions have to hold together: the field is focused, the delay has passed and no
// question is typed. The steps below turn them on one at a time.
TEST_F(DashboardViewTest, ExamplesShowOnlyWhenFocusedReadyAndEmpty) {
    f.model.nextMeeting = testing::meeting("m1", "Revue", now + 2h);
    // Long enough for the window to open and settle first on a loaded machine.
    askReadyDelay = std::chrono::milliseconds(3000);
    open();
    EXPECT_EQ(one("examplesRow"), nullptr);
    // Focus is set in the view state instead of on the widget, so the result does not hang on the
    // desktop activating the window.
    view->state().askFocused = true;
    settle();
    EXPECT_EQ(one("examplesRow"), nullptr);  // not ready yet
    // Polls while running the event loop, which the timer needs in order to fire. The limit is ten
    // times the delay, and a passing run stops as soon as the state turns ready.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->state().askReady.get(); }, 30000));
    view->state().askFocused = true;  // whatever the focus did in the meantime
    settle();
    const auto examples = all<QAbstractButton>("askExample");
    ASSERT_EQ(examples.size(), 3u);
    // The first example fits the meeting put in the model at the start.
    EXPECT_EQ(examples.front()->text().toStdString(), "Prépare mon prochain rendez-vous");
    examples.front()->click();
    settle();
    // Clicking an example sends its text at once and leaves the question empty, so there is
    // nothing to confirm with Return.
    EXPECT_EQ(calls, std::vector<std::string>{"ask:Prépare mon prochain rendez-vous"});
    EXPECT_TRUE(view->state().question.get().empty());
}

// Follows the today tab through its stages on one window: the welcome card, then the card for
// connecting, then the normal page, then a call. Each stage is reached by changing the model, so
// the slots must come and go without reopening.
TEST_F(DashboardViewTest, TodaySlotsFollowOnboardingAndListening) {
    f.model.welcomeSeen = false;
    open();
    EXPECT_NE(one("welcomeCard"), nullptr);
    EXPECT_NE(one("welcomeBadge"), nullptr);
    // The bar for choosing a call mode waits until the introduction is over.
    EXPECT_EQ(one("callModesBar"), nullptr);
    click("welcomeStart");
    EXPECT_TRUE(f.model.welcomeSeen.get());
    // The click sets the model and also writes the preference, so the card stays away at the next
    // start.
    EXPECT_EQ(f.preferences.boolean("orva.welcomeSeen"), std::optional<bool>(true));
    EXPECT_EQ(one("welcomeCard"), nullptr);

    f.model.keyStatus = KeyStatus::missing;
    settle();
    EXPECT_NE(one("connectCard"), nullptr);
    // The key is still missing here, so the account alone has to clear the card.
    f.model.accountReady = true;  // a signed-in account is enough
    settle();
    EXPECT_EQ(one("connectCard"), nullptr);
    EXPECT_NE(one("callModesBar"), nullptr);
    EXPECT_NE(one("nowCard-empty"), nullptr);
    EXPECT_NE(one("calendarCard"), nullptr);

    f.model.tasks = std::vector<BoardItem>{testing::boardItem(platform::Uuid::random(), 0, "Rappeler", std::nullopt)};
    f.model.suggestions = std::vector<Suggestion>{testing::suggestion(SuggestionKind::answer, "Proposez un essai", true)};
    settle();
    EXPECT_NE(one("suggestionsPanel"), nullptr);
    EXPECT_NE(one("tasksSection"), nullptr);
    // The suggestions panel gives way to the listening card, and the calendar goes too.
    f.model.listening = true;
    settle();
    EXPECT_NE(one("nowCard-listening"), nullptr);
    EXPECT_EQ(one("suggestionsPanel"), nullptr);
    EXPECT_EQ(one("calendarCard"), nullptr);
    EXPECT_NE(one("tasksSection"), nullptr);  // tasks stay during a call

    // A recording being transcribed keeps its row visible, but there is nothing left to finish, so
    // the button that ends it must be absent.
    dictation = DictationStatus{DictationStatus::State::processing, false, false, false};
    settle();
    EXPECT_NE(one("noteRecordingRow"), nullptr);
    EXPECT_EQ(one("finishVoiceNote"), nullptr);
}

// The button ends a recording only when the state is recording and the first flag is set. Any
// other combination in the table starts a new note.
TEST_F(DashboardViewTest, TheReportButtonEndsTheReportItStartedAndStartsOneOtherwise) {
    open();
    using Phase = DictationStatus::State;
    // The second flag stands for another use of the microphone; the profile sheet's test sets the
    // same one while a background is dictated.
    const std::pair<DictationStatus, const char*> cases[] = {
        {{Phase::idle, false, false, false}, "startVoiceNote"},
        {{Phase::recording, true, false, false}, "finishVoiceNote"},
        // Another recording, or a report already being transcribed, is not ended by it.
        {{Phase::recording, false, false, false}, "startVoiceNote"},
        {{Phase::recording, false, true, false}, "startVoiceNote"},
        {{Phase::processing, true, false, false}, "startVoiceNote"},
    };
    for (const auto& [status, expected] : cases) {
        dictation = status;
        settle();
        // Emptied before each click so that one expected entry proves a single action, with no
        // finish followed by a start.
        calls.clear();
        click("voiceReport");
        EXPECT_EQ(calls, std::vector<std::string>{expected}) << expected << " " << static_cast<int>(status.state);
    }
}

TEST_F(DashboardViewTest, ListeningCardShowsTheThreeNewestSuggestionsAndTheTranscript) {
    f.model.listening = true;
    f.model.activeModes = std::vector<CallMode>{CallMode::sales, CallMode::general};
    open();
    // The modes appear in upper case in the order of the list, joined by a plus sign.
    EXPECT_EQ(one<QLabel>("listeningCaption")->text().toStdString(), "À L'ÉCOUTE · VENTE + GÉNÉRAL");
    EXPECT_NE(one<QLabel>("waitingText")->text().toStdString().find("Les réponses apparaîtront"), std::string::npos);
    // The same label changes its text: with a request pending it says that the model is thinking,
    // not that answers will appear.
    f.model.testPending = true;
    settle();
    EXPECT_EQ(one<QLabel>("waitingText")->text().toStdString(), "Le modèle réfléchit…");

    // Quick actions of two modes, labels taken once.
    std::vector<std::string> quick;
    for (auto* button : all<QAbstractButton>("quickAction")) quick.push_back(button->toolTip().toStdString());
    // Sales and general together give six buttons once a label offered by both has been taken a
    // single time.
    EXPECT_EQ(quick.size(), 6u);
    click("instantHelp");
    // The help button sends no prompt of its own, which the recorder writes as a dash.
    EXPECT_EQ(calls.back(), "help:-");

    std::vector<Suggestion> five;
    // Number 0 is an answer still being written, number 1 is a recall, and numbers 2 to 4 are
    // finished answers. The first three are the ones the card shows.
    for (int i = 0; i < 5; ++i)
        five.push_back(testing::suggestion(i == 1 ? SuggestionKind::recall : SuggestionKind::answer,
                                           "Idée " + std::to_string(i), i != 0));
    f.model.suggestions = five;
    settle();
    // One large suggestion and two small ones make three out of five; the front of the list counts
    // as the newest.
    EXPECT_EQ(all("suggestionPrimary").size(), 1u);
    EXPECT_EQ(all("suggestion").size(), 2u);
    // Of the three on show only number 2 can be saved: number 0 is not complete and number 1 is
    // not an answer.
    EXPECT_EQ(all("saveSuggestion").size(), 1u);  // streaming answer: none; recall: none
    // The first copy button belongs to the large suggestion, and an unfinished text can already be
    // copied.
    all<QAbstractButton>("copySuggestion").front()->click();
    EXPECT_EQ(calls.back(), "copy:Idée 0");

    EXPECT_EQ(one("transcript"), nullptr);
    // Twenty lines against the eight shown: the transcript keeps the last ones, so it begins at 20
    // - 8 = 12 and ends at 19.
    std::vector<TranscriptLine> lines(20);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i].id = platform::Uuid::random();
        lines[i].text = "ligne " + std::to_string(i);
        lines[i].isFinal = true;
    }
    f.model.lines = lines;
    click("transcriptToggle");
    const auto texts = labelTexts("transcriptLine");
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts.front(), "ligne 12");
    EXPECT_EQ(texts.back(), "ligne 19");

    // After the call the panel lists all five and can be cleared.
    f.model.listening = false;
    settle();
    // One large and four small now add up to all five, where the card during the call stopped at
    // three.
    EXPECT_EQ(all("suggestionPrimary").size(), 1u);
    EXPECT_EQ(all("suggestion").size(), 4u);
    click("panelClear");
    // Clearing empties the list in the model itself, and the panel disappears because nothing is
    // left to show.
    EXPECT_TRUE(f.model.suggestions.get().empty());
    EXPECT_EQ(one("suggestionsPanel"), nullptr);
}

// The notice stands in for a line that the folded transcript hides. It is shown only while that
// line would be among those the unfolded transcript displays, so the message never appears twice
// nor outlives the line.
TEST_F(DashboardViewTest, APassageNotTranscribedIsSaidEvenWithTheTranscriptFolded) {
    f.model.listening = true;
    open();
    const auto line = [](const char* text, bool untranscribed) {
        TranscriptLine out;
        out.id = platform::Uuid::random();
        out.text = text;
        out.isFinal = true;
        out.untranscribed = untranscribed;
        return out;
    };
    std::vector<TranscriptLine> lines{line("bonjour", false)};
    // The model takes a copy, so adding to the local list later changes nothing until it is
    // assigned again.
    f.model.lines = lines;
    settle();
    EXPECT_EQ(one("untranscribedNotice"), nullptr);

    lines.push_back(line("[Passage non transcrit : langue non prise en charge]", true));
    f.model.lines = lines;
    settle();
    auto* notice = one<QLabel>("untranscribedNotice");
    ASSERT_NE(notice, nullptr) << "the folded transcript hides the passage";
    EXPECT_NE(notice->text().toStdString().find("pas été transcrit"), std::string::npos);

    // Unfolded, the transcript's own line says it.
    click("transcriptToggle");
    EXPECT_EQ(one("untranscribedNotice"), nullptr);
    EXPECT_EQ(labelTexts("transcriptLine").back(), "[Passage non transcrit : langue non prise en charge]");
    click("transcriptToggle");
    EXPECT_NE(one("untranscribedNotice"), nullptr);

    // Once the line has scrolled out of what the transcript shows, so has the notice.
    for (int i = 0; i < 8; ++i) lines.push_back(line("suite", false));
    f.model.lines = lines;
    settle();
    EXPECT_EQ(one("untranscribedNotice"), nullptr);
}

// The button is enabled if the engine is ready, if a start is already pending, or if a call is
// running.
TEST_F(DashboardViewTest, CallButtonFollowsEngineAndListening) {
    struct Case {
        EngineLoadState engine;
        bool pending, listening, enabled;
    };
    open();
    // The last case matters most: an engine that failed during a call must not take away the
    // button that ends the call. The second lets a user withdraw or keep a start that waits for
    // the engine.
    for (const auto& c : {Case{EngineIdle{}, false, false, false}, Case{EngineIdle{}, true, false, true},
                          Case{EngineReady{}, false, false, true}, Case{EngineFailed{"x"}, false, true, true}}) {
        f.model.engineState = c.engine;
        f.model.pendingStart = c.pending;
        f.model.listening = c.listening;
        settle();
        // Checked on each round since the settle may have rebuilt the card and its button.
        ASSERT_NE(one<QAbstractButton>("startStop"), nullptr);
        EXPECT_EQ(one<QAbstractButton>("startStop")->isEnabled(), c.enabled);
    }
}

TEST_F(DashboardViewTest, AfterCallAndEmptyCards) {
    // Four points are given and only the first three fit the summary line. The duration of 150
    // seconds is 2.5 minutes and is shown as 3.
    auto record = testing::callRecord(now - 1h, 150, {"Budget validé", "Essai d'un mois", "Relance lundi", "Autre"});
    f.model.lastCall = record;
    open();
    ASSERT_NE(one("nowCard-afterCall"), nullptr);
    EXPECT_EQ(one<QLabel>("afterCallCaption")->text().toStdString(), "APPEL TERMINÉ · 3 MIN");
    EXPECT_EQ(one<QLabel>("summaryLine")->text().toStdString(), "Budget validé  ·  Essai d'un mois  ·  Relance lundi");
    EXPECT_EQ(one("previewMail"), nullptr);  // no follow-up mail
    EXPECT_NE(one("copyNotes"), nullptr);
    // The model holds its own copy of the record, so the changed one is assigned again. With no
    // summary and an error text, the card offers to try again.
    record.summary.reset();
    record.summaryError = "Le service n'a pas répondu.";
    f.model.lastCall = record;
    settle();
    EXPECT_NE(one("retrySummary"), nullptr);

    f.model.lastCall = std::nullopt;
    settle();
    ASSERT_NE(one("nowCard-empty"), nullptr);
    EXPECT_NE(one("tryExample"), nullptr);
    click("manualToggle");
    auto* prepare = one<QAbstractButton>("manualPrepare");
    ASSERT_NE(prepare, nullptr);
    // With both fields empty there is nothing to prepare.
    EXPECT_FALSE(prepare->isEnabled());
    // One space is enough to enable the button, and it does so on the key press, before any
    // settle.
    QTest::keyClicks(one<QLineEdit>("manualEmail"), " ");
    EXPECT_TRUE(prepare->isEnabled());  // spaces count as filled
    QTest::keyClicks(one<QLineEdit>("manualName"), "Entretien");
    prepare->click();
    settle();
    // The single space reaches the action as typed: the name comes before the bar and the
    // untrimmed address after it.
    EXPECT_EQ(calls.back(), "manual:Entretien| ");
    EXPECT_EQ(one("manualForm"), nullptr);
}

TEST_F(DashboardViewTest, CalendarPagesSelectsAndListsTheDay) {
    // Of three attendees the row names two. The first is given by name, the second has no name and
    // is given by address, and the third is left out.
    f.model.allMeetings = std::vector<UpcomingMeeting>{testing::meeting("r1", "Revue trimestrielle", now + 2h,
                                                                        {{"Léa Roux", ""}, {"", "marc@x.fr"}, {"Zoé", ""}})};
    const auto call = platform::Uuid::random();
    // Due on the Thursday of the week on show, so its marker and its row can be checked without
    // paging.
    f.model.tasks = std::vector<BoardItem>{testing::boardItem(call, 4, "Envoyer le devis", f.at(2026, 3, 12, 9), "Nordel")};
    open();
    EXPECT_EQ(one<QLabel>("calendarTitle")->text().toStdString(), "AGENDA & ÉCHÉANCES · MARS 2026");
    EXPECT_EQ(one<QLabel>("selectedDayTitle")->text().toStdString(), "Aujourd'hui · Mardi 10 Mars");
    // The way back to today is offered only once the user has moved away from it, by choosing
    // another day or another page.
    EXPECT_EQ(one("calendarToday"), nullptr);
    EXPECT_NE(one("calendarConnect"), nullptr);
    ASSERT_EQ(all("agendaRow").size(), 1u);
    EXPECT_TRUE(showsText("Léa Roux, marc@x.fr"));
    click("agendaPrepare");
    EXPECT_EQ(calls.back(), "prepare:r1");

    // The cell of Thursday carries a due marker; selecting it lists the item.
    std::vector<QAbstractButton*> cells;
    for (const char* name : {"dayCell", "dayCellToday", "dayCellSelected"})
        for (auto* cell : all<QAbstractButton>(name)) cells.push_back(cell);
    EXPECT_EQ(cells.size(), 7u);
    QAbstractButton* thursday = nullptr;
    for (auto* cell : cells)
        if (cell->property("taskMarker").toBool()) thursday = cell;
    ASSERT_NE(thursday, nullptr);
    thursday->click();
    settle();
    EXPECT_EQ(one<QLabel>("selectedDayTitle")->text().toStdString(), "Jeudi 12 Mars");
    ASSERT_EQ(all("dueRow").size(), 1u);
    click("dueDone");
    // The row's button passes on the task's own index, 4, not its position in the list.
    EXPECT_EQ(calls.back(), "toggleTask:4");
    EXPECT_NE(one("calendarToday"), nullptr);

    // Paging keeps the selected day; the month chip resets the page.
    click("calendarNext");
    EXPECT_EQ(view->state().calendarPageOffset.get(), 1);
    // The chosen Thursday is not in the following week, so no cell is highlighted although the
    // list below still belongs to that day.
    EXPECT_EQ(all("dayCellSelected").size(), 0u);
    EXPECT_EQ(one<QLabel>("selectedDayTitle")->text().toStdString(), "Jeudi 12 Mars");
    // Scope and page are set together in the view state, as a change of scope goes back to the
    // first page.
    view->state().calendarScope = CalendarViewScope::month;
    view->state().calendarPageOffset = 0;
    settle();
    // The month scope shows 28 day numbers, whatever the length of the month; March has 31 days.
    EXPECT_EQ(all("dayNumber").size(), 28u);
    click("calendarToday");
    EXPECT_EQ(view->state().calendarPageOffset.get(), 0);
    // The button resets the selected day as well as the page, which is why the title changes
    // although the page was already 0.
    EXPECT_EQ(one<QLabel>("selectedDayTitle")->text().toStdString(), "Aujourd'hui · Mardi 10 Mars");
    f.model.allMeetings = std::vector<UpcomingMeeting>{};
    settle();
    EXPECT_NE(one("calendarEmpty"), nullptr);
}

// The follow-up button needs two things of a task: a date that has passed and a call that belongs
// to a known client. The items below have both, one or neither.
TEST_F(DashboardViewTest, TasksCollapseExpandAndRelance) {
    const auto clientCall = testing::callRecord(now - 72h, 60);
    ClientCard client;
    client.id = "e:lea@x.fr";
    client.calls = {clientCall};
    f.model.clients = std::vector<ClientCard>{client};
    std::vector<BoardItem> items;
    // The first task is overdue and belongs to the client, so it alone gets the button. The second
    // has the client but is due tomorrow, the third is overdue but its random call id matches no
    // client, and the last three have no date.
    items.push_back(testing::boardItem(clientCall.id, 0, "Relancer Léa", f.at(2026, 3, 9), "Léa Roux"));
    items.push_back(testing::boardItem(clientCall.id, 1, "Devis demain", f.at(2026, 3, 11)));
    items.push_back(testing::boardItem(platform::Uuid::random(), 2, "Retard sans client", f.at(2026, 3, 1)));
    for (int i = 3; i < 6; ++i) items.push_back(testing::boardItem(platform::Uuid::random(), i, "T" + std::to_string(i), std::nullopt));
    f.model.tasks = items;
    open();
    EXPECT_TRUE(showsText("ENGAGEMENTS & TÂCHES À FAIRE · 6"));
    // Six tasks exist and five are listed until the section is expanded; the title counts all six.
    EXPECT_EQ(all("taskRow").size(), 5u);
    EXPECT_EQ(all("taskRelance").size(), 1u);
    // The tasks of 1 and 9 March are late on the 10th. The one due on the 11th reads as tomorrow.
    EXPECT_EQ(all("dueChipOverdue").size(), 2u);
    EXPECT_TRUE(showsText("Demain"));
    click("sectionTrailing");
    EXPECT_EQ(all("taskRow").size(), 6u);
    // The expanded list keeps the order of the model, so the second row is the task with index 1.
    all<QAbstractButton>("taskToggle")[1]->click();
    EXPECT_EQ(calls.back(), "toggleTask:1");
    click("taskRelance");
    EXPECT_EQ(calls.back(), "relance:e:lea@x.fr:Relancer Léa");
    // Besides calling the action, the click moves the user to that client, which takes all three
    // of these fields.
    EXPECT_EQ(f.model.selectedClientID.get(), std::optional<std::string>("e:lea@x.fr"));
    EXPECT_TRUE(f.model.callsByClient.get());
    EXPECT_EQ(f.model.tab.get(), HomeTab::calls);
}

TEST_F(DashboardViewTest, MeetingCardHeaderContextAndBriefColumns) {
    f.model.nextMeeting = testing::meeting("evt-1", "Démo Nordel", now + 25min, {{"Léa Roux", ""}});
    open();
    ASSERT_NE(one("nowCard-meeting"), nullptr);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning and leaves the rest of the caption free.
    EXPECT_EQ(one<QLabel>("meetingCaption")->text().toStdString().rfind("DANS 25 MIN · ", 0), 0u);
    MeetingBrief brief;
    brief.headline = "Rassurer sur le prix";
    brief.status = {"a"};
    f.model.brief = brief;
    // The brief belongs to a meeting other than the next one, with its own id, and the caption
    // then announces a preparation instead of a countdown.
    f.model.briefMeeting = testing::meeting("manuel-1", "Entretien", now);
    settle();
    EXPECT_EQ(one<QLabel>("meetingCaption")->text().toStdString(), "PRÉPARATION DE RENDEZ-VOUS");
    EXPECT_EQ(labelTexts("briefColumnTitle"),
              (std::vector<std::string>{"CONTEXTE CLÉ", "À RELANCER / TENIR", "QUESTIONS À POSER"}));
    auto* context = one<QLineEdit>("briefContext");
    ASSERT_NE(context, nullptr);
    QTest::keyClicks(context, "Objectif : essai");
    // Read before the settle: the typed context goes into the model with each key, not on the next
    // rebuild.
    EXPECT_EQ(f.model.briefUserContext.get(), "Objectif : essai");
    settle();
    // As soon as the context holds text, the first column gets another title, while it was the
    // general one with an empty context.
    EXPECT_EQ(labelTexts("briefColumnTitle").front(), "POINTS CLÉS À METTRE EN AVANT");
}

TEST_F(DashboardViewTest, MailPreviewCopiesOpensAndKeepsTheDraftWhenTheMailClientFails) {
    auto record = testing::callRecord(now - 1h, 90, {"Point"});
    record.contactEmail = "alice@acme.fr";
    // The summary exists only because a point was passed to the builder; without it this would
    // write through an empty optional.
    record.summary->followUp = FollowUpEmail{"Suite à notre échange", "Bonjour Alice,"};
    f.model.mailClientLabel = "Thunderbird";
    open();
    f.model.previewMailRecord = record;
    settle();
    // The sheet is looked up without regard to visibility, so being on screen is asserted
    // separately. Its children are then searched from the sheet and not from the window.
    auto* sheet = view->widget()->findChild<QWidget*>("mailPreviewSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    auto* subject = sheet->findChild<QLineEdit*>("mailSubject");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("mailRecipient")->text().toStdString(), "alice@acme.fr");
    EXPECT_EQ(subject->text().toStdString(), "Suite à notre échange");
    EXPECT_EQ(sheet->findChild<QAbstractButton*>("mailOpen")->text().toStdString(), "Ouvrir dans Thunderbird…");

    sheet->findChild<QAbstractButton*>("mailCopyAll")->click();
    settle();
    // The copy starts with a subject line and a blank line, followed by the body.
    EXPECT_EQ(calls.back(), "copy:Objet : Suite à notre échange\n\nBonjour Alice,");
    EXPECT_TRUE(sheet->findChild<QWidget*>("mailCopyBanner")->isVisible());
    subject->clear();
    QTest::keyClicks(subject, " ");  // spaces are a subject
    sheet->findChild<QAbstractButton*>("mailCopyAll")->click();
    EXPECT_EQ(calls.back(), "copy:Objet :  \n\nBonjour Alice,");
    // Typing a letter and erasing it empties the field by key presses, as a user would; clear()
    // alone changes the text from code. A truly empty subject drops the whole subject line and its
    // blank line from the copy.
    subject->clear();
    QTest::keyClicks(subject, "x");
    QTest::keyClick(subject, Qt::Key_Backspace);
    sheet->findChild<QAbstractButton*>("mailCopyAll")->click();
    EXPECT_EQ(calls.back(), "copy:Bonjour Alice,");
    QTest::keyClicks(subject, "Devis");

    // A mail client that does not open leaves the mail pending and the edits in place.
    mailOpens = false;
    calls.clear();
    sheet->findChild<QAbstractButton*>("mailOpen")->click();
    settle();
    // The edited subject is what gets sent, and there is no "handled" entry after the failure.
    EXPECT_EQ(calls, std::vector<std::string>{"open:alice@acme.fr|Devis|Bonjour Alice,"});
    EXPECT_TRUE(f.model.previewMailRecord.get().has_value());
    ASSERT_NE(view->widget()->findChild<QWidget*>("mailPreviewSheet"), nullptr);
    // The same field pointer is read again, so the sheet must have stayed as it was; building it
    // anew from the record would bring back the first subject.
    EXPECT_EQ(subject->text().toStdString(), "Devis");
    mailOpens = true;
    sheet->findChild<QAbstractButton*>("mailOpen")->click();
    settle();
    // Marking comes after the mail client has accepted, and closing the sheet goes with it.
    EXPECT_EQ(calls.back(), "handled");
    EXPECT_FALSE(f.model.previewMailRecord.get().has_value());

    // Escape closes without marking; reopening refills the fields and hides the banner.
    f.model.previewMailRecord = record;
    settle();
    // Looked up again because the sheet was closed in between. The record still has its original
    // subject: the edits lived in the sheet and were never written to it.
    sheet = view->widget()->findChild<QWidget*>("mailPreviewSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("mailSubject")->text().toStdString(), "Suite à notre échange");
    EXPECT_FALSE(sheet->findChild<QWidget*>("mailCopyBanner")->isVisible());
    calls.clear();
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(f.model.previewMailRecord.get().has_value());

    // A record without a follow-up mail: its title and an empty body.
    auto bare = testing::callRecord(now, 60);
    f.model.previewMailRecord = bare;
    settle();
    sheet = view->widget()->findChild<QWidget*>("mailPreviewSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("mailSubject")->text().toStdString(), bare.title());
    EXPECT_TRUE(sheet->findChild<QPlainTextEdit*>("mailBody")->toPlainText().isEmpty());
}

TEST_F(DashboardViewTest, PendingMailsRecentCallsAndFooter) {
    // One record has a contact and a follow-up mail, the other has no summary at all, so both ways
    // of naming a row are covered.
    auto withMail = testing::callRecord(now - 2h, 45, {"Point"}, {"Alice"});
    withMail.summary->followUp = FollowUpEmail{"Proposition", "Bonjour"};
    auto bare = testing::callRecord(now - 3h, 150);
    f.model.pendingMails = std::vector<CallRecord>{withMail, bare};
    // Ten calls are more than the section lists; the first is the one with a mail, and its shorter
    // duration makes it recognisable.
    std::vector<CallRecord> history(10, bare);
    history[0] = withMail;
    f.model.history = history;
    f.model.weekLine = std::string("4 appels · 52 min");
    f.model.costText = "0,12 €";
    open();
    EXPECT_TRUE(showsText("MAILS DE SUIVI PRÊTS · 2"));
    const auto titles = labelTexts("pendingMailTitle");
    ASSERT_EQ(titles.size(), 2u);
    // A known contact names the row; without one the record's own title is used.
    EXPECT_EQ(titles[0], "Mail de suivi pour Alice");
    EXPECT_EQ(titles[1], bare.title());
    const auto details = labelTexts("pendingMailDetail");
    // The detail starts with the mail's subject, and falls back to the title in the same way when
    // there is no mail.
    EXPECT_EQ(details[0].rfind("Proposition · ", 0), 0u);
    EXPECT_EQ(details[1].rfind(bare.title() + " · ", 0), 0u);
    all<QAbstractButton>("pendingMailDone")[1]->click();
    // The recorder does not alter the model, so both rows are still present for the next click.
    EXPECT_EQ(calls.back(), "handled");
    all<QAbstractButton>("pendingMailSee")[0]->click();
    settle();
    ASSERT_TRUE(f.model.previewMailRecord.get().has_value());
    EXPECT_EQ(f.model.previewMailRecord.get()->id, withMail.id);
    // The sheet is closed through the model before the page beneath it is examined.
    f.model.previewMailRecord = std::nullopt;
    settle();

    const auto metas = labelTexts("recentMeta");
    ASSERT_EQ(metas.size(), 3u);
    // 45 seconds appears as 1 minute and 150 seconds as 3, so a short call is never listed as 0
    // minutes here.
    EXPECT_NE(metas[0].find(" · 1 min"), std::string::npos);
    EXPECT_NE(metas[1].find(" · 3 min"), std::string::npos);
    EXPECT_EQ(one<QLabel>("weekLine")->text().toStdString(), "Cette semaine : 4 appels · 52 min");
    EXPECT_NE(one("costText"), nullptr);
    all<QAbstractButton>("recentCall")[0]->click();
    settle();
    EXPECT_EQ(calls.back(), "select");
    EXPECT_EQ(f.model.tab.get(), HomeTab::calls);
    // The call was picked from a list of calls, so the calls tab opens in that form and not
    // grouped by client.
    EXPECT_FALSE(f.model.callsByClient.get());

    f.model.tab = HomeTab::today;
    // During a call the mails, the recent calls and the weekly line make room, but the running
    // cost stays in view.
    f.model.listening = true;
    settle();
    EXPECT_EQ(one("pendingMailsSection"), nullptr);
    EXPECT_EQ(one("recentsSection"), nullptr);
    EXPECT_EQ(one("weekLine"), nullptr);
    EXPECT_NE(one("costText"), nullptr);
}

TEST_F(DashboardViewTest, GettingStartedReplacesTheEmptyCardUntilHidden) {
    f.model.gettingStartedHidden = false;
    f.model.micOK = true;
    open();
    ASSERT_NE(one("gettingStartedCard"), nullptr);
    // The microphone alone does not complete the permissions step, since the screen is still to be
    // allowed, so none of the four steps counts.
    EXPECT_EQ(one<QLabel>("gettingStartedCaption")->text().toStdString(), "PRISE EN MAIN · 0 SUR 4");
    EXPECT_NE(one("callModesBar"), nullptr);
    // The checklist takes the place of the empty card; a card with something to say returns beside
    // it below.
    EXPECT_EQ(one("nowCard-empty"), nullptr);
    EXPECT_EQ(one("permissionsPanel"), nullptr);
    // The step unfolds the panel inside the card instead of leaving the tab.
    click("step-permissions");
    ASSERT_NE(one("permissionsPanel"), nullptr);
    EXPECT_EQ(one("requestMic"), nullptr);  // already allowed
    click("requestScreen");
    click("step-dictation");
    EXPECT_EQ(f.model.tab.get(), HomeTab::write);
    f.model.tab = HomeTab::today;
    // With the last call done, the card stays but the live card comes back.
    f.model.lastCall = testing::callRecord(now - 1h, 60, {"Point"});
    settle();
    // A recorded last call completes one step by itself.
    EXPECT_EQ(one<QLabel>("gettingStartedCaption")->text().toStdString(), "PRISE EN MAIN · 1 SUR 4");
    EXPECT_NE(one("nowCard-afterCall"), nullptr);
    click("gettingStartedHide");
    EXPECT_TRUE(f.model.gettingStartedHidden.get());
    // Hiding is stored as well as applied, so the checklist does not return at the next start.
    EXPECT_EQ(f.preferences.boolean("orva.gettingStartedHidden"), std::optional<bool>(true));
    EXPECT_EQ(one("gettingStartedCard"), nullptr);
}

// The choice cannot be written (a folder where the preferences file goes):
// the card goes for this run and the click ends nothing.
TEST_F(DashboardViewTest, ACardPutAwayWhoseChoiceCannotBeWrittenGoesForThisRun) {
    f.model.welcomeSeen = false;
    open();
    // Making a directory beneath the preferences path turns that path itself into a directory, and
    // a file can no longer be written there. It is done after opening so that only the click meets
    // the obstacle.
    std::filesystem::create_directories(f.preferences.file() / "en travers");
    EXPECT_NO_THROW(click("welcomeStart"));
    EXPECT_TRUE(f.model.welcomeSeen.get());
    EXPECT_EQ(one("welcomeCard"), nullptr);
    // This tests whether a value is stored, not what it is: an optional holding false would fail
    // here.
    EXPECT_FALSE(f.preferences.boolean("orva.welcomeSeen"));
}

// The screen row's two buttons reach their actions, and what a check found
// shows in the panel and follows the model.
TEST_F(DashboardViewTest, PermissionsPanelShowsWhatTheCheckFound) {
    f.model.gettingStartedHidden = false;
    f.model.micOK = false;
    open();
    click("step-permissions");
    ASSERT_NE(one("permissionsPanel"), nullptr);
    EXPECT_EQ(one("accessHelp"), nullptr) << "nothing checked yet, nothing said";
    click("resetScreenPermission");
    click("relaunch");
    // Both clicks are recorded in order, and the first button is wired to the access check.
    EXPECT_EQ(calls, (std::vector<std::string>{"checkAccess", "relaunch"}));
    // Two findings separated by a line break; the label must show the text unchanged.
    const std::string found = "Affichage : aucun affichage graphique.\nSon : aucun serveur de son ne répond.";
    f.model.accessHelp = found;
    settle();
    ASSERT_NE(one<QLabel>("accessHelp"), nullptr);
    EXPECT_EQ(one<QLabel>("accessHelp")->text().toStdString(), found);
    // An empty text counts as nothing found and removes the label.
    f.model.accessHelp = std::string();
    settle();
    EXPECT_EQ(one("accessHelp"), nullptr);
}

// The widgets of a layout and its nested layouts, top to bottom as laid out.
static std::vector<QWidget*> widgetsInLayoutOrder(QLayout* layout) {
    // Walks the items by index and enters a nested layout where it stands, so the result is the
    // reading order. It does not enter a widget's own layout: such a widget is one entry. Spacers
    // are neither widget nor layout and are skipped.
    std::vector<QWidget*> found;
    // A widget without a layout gives an empty list, so the caller needs no check of its own.
    if (layout == nullptr) return found;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            found.push_back(widget);
        } else if (QLayout* inner = item->layout()) {
            const auto nested = widgetsInLayoutOrder(inner);
            found.insert(found.end(), nested.begin(), nested.end());
        }
    }
    return found;
}

// "Un souci ?" is there whichever start-up check failed: on X11 the screen
// reads and it is the sound server that is missing.
TEST_F(DashboardViewTest, TroubleButtonShowsWheneverACheckFails) {
    struct Case {
        bool soundOK;
        bool screenOK;
    };
    f.model.gettingStartedHidden = false;
    // The three ways in which at least one check can fail; with both passing there would be no
    // trouble to report.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        f.model.micOK = c.soundOK;
        f.model.screenOK = c.screenOK;
        calls.clear();
        // A new window for each case starts with the panel folded, so the click on the step opens
        // it every time instead of closing what the previous round opened.
        open();
        click("step-permissions");
        ASSERT_NE(one("permissionsPanel"), nullptr) << c.soundOK << c.screenOK;
        click("resetScreenPermission");
        EXPECT_EQ(calls, std::vector<std::string>{"checkAccess"}) << c.soundOK << c.screenOK;
        // Each row offers its button only if its own check failed.
        EXPECT_EQ(one("requestMic") != nullptr, !c.soundOK);
        EXPECT_EQ(one("relaunch") != nullptr, !c.screenOK);
        // It sits under the row that failed, never under a row marked good.
        const std::vector<QWidget*> order = widgetsInLayoutOrder(one("permissionsPanel")->layout());
        // Gives the position in layout order. A widget missing from the layout gets the list's
        // length and so sorts after everything.
        const auto at = [&](QWidget* widget) { return std::find(order.begin(), order.end(), widget) - order.begin(); };
        QWidget* screenTitle = nullptr;
        // The screen row's title has to be found by its exact text, and it serves as the border
        // between the sound row above and the screen row below.
        for (QWidget* widget : order)
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() == "Lecture de l'écran")
                screenTitle = widget;
        ASSERT_NE(screenTitle, nullptr);
        const bool troubleAboveScreenRow = at(one("resetScreenPermission")) < at(screenTitle);
        // A failed sound check puts the button above that title, even when the screen failed too.
        // With only the screen failing it comes below.
        EXPECT_EQ(troubleAboveScreenRow, !c.soundOK) << c.soundOK << c.screenOK;
    }
}

// The other side is heard through the sound server, not through the screen:
// the panel says so where it says what each check is for.
TEST_F(DashboardViewTest, PermissionsPanelSaysTheOtherSideIsHeardThroughTheSoundServer) {
    f.model.gettingStartedHidden = false;
    f.model.micOK = false;
    f.model.screenOK = false;
    open();
    click("step-permissions");
    QWidget* panel = one("permissionsPanel");
    ASSERT_NE(panel, nullptr);
    int heard = 0;
    // All labels of the panel are read, hidden ones included, and those about the other speakers
    // are picked by one word.
    for (auto* label : panel->findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        if (text.find("interlocuteurs") == std::string::npos) continue;
        ++heard;
        EXPECT_NE(text.find("PipeWire ou PulseAudio"), std::string::npos) << text;
        EXPECT_EQ(text.find("écran"), std::string::npos) << text;
    }
    // Without this count the loop would pass even if no label mentioned the subject.
    EXPECT_EQ(heard, 1) << "one line says how the other side is heard";
    EXPECT_FALSE(showsText("Enregistrement de l'écran")) << "nothing on Linux records the screen to hear a call";
}

TEST_F(DashboardViewTest, ProfileSheetEditsDictatesAndSaves) {
    f.model.userName = "Léa";
    f.model.userBio = "Dix ans de terrain";
    open();
    click("profileButton");
    auto* sheet = view->widget()->findChild<QWidget*>("profileSheet");
    ASSERT_NE(sheet, nullptr);
    auto* name = sheet->findChild<QLineEdit*>("profileName");
    EXPECT_EQ(name->text().toStdString(), "Léa");
    // The typed text lands at the end of the existing name, giving "Léa Roux".
    QTest::keyClicks(name, " Roux");
    // A dictated background arrives through the model; an emptied one does not erase the editor.
    dictation = DictationStatus{DictationStatus::State::recording, false, true, false};
    settle();
    ASSERT_NE(sheet->findChild<QAbstractButton*>("profileDictateStop"), nullptr);
    sheet->findChild<QAbstractButton*>("profileDictateStop")->click();
    EXPECT_EQ(calls.back(), "profileDictation");
    // No settle separates the two assignments, so the editor has to take the first text at the
    // moment it is assigned. Had it waited, it would have seen only the empty one.
    f.model.userBio = std::string("Dix ans de terrain\nEx-consultante");
    f.model.userBio = std::string();
    settle();
    EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("profileBio")->toPlainText().toStdString(), "Dix ans de terrain\nEx-consultante");
    sheet->findChild<QAbstractButton*>("profileSave")->click();
    settle();
    // The role was never filled in, which leaves nothing between the two bars.
    EXPECT_EQ(calls.back(), "saveProfile:Léa Roux||Dix ans de terrain\nEx-consultante");
    EXPECT_FALSE(view->state().showProfile.get());
    EXPECT_EQ(view->widget()->findChild<QWidget*>("profileSheet"), nullptr);
}

// The window names this desktop's keys: in its buttons, tips, checklist and
// the question box's key cap.
TEST_F(DashboardViewTest, TheWindowNamesThisDesktopsKeys) {
    // The checklist is turned on because its texts name keys too and would otherwise not be read.
    f.model.gettingStartedHidden = false;
    open();
    std::vector<std::string> texts;
    // Texts are collected whether visible or not, so those of folded or hidden parts are covered
    // as well.
    for (auto* label : view->widget()->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    for (auto* widget : view->widget()->findChildren<QWidget*>()) {
        texts.push_back(widget->toolTip().toStdString());
        texts.push_back(widget->accessibleName().toStdString());  // what painted widgets (key caps) show
    }
    // Guards against a window that was not built: an empty collection would let the loop below
    // pass without checking anything.
    ASSERT_GT(texts.size(), 50u);
    for (const auto& text : texts) EXPECT_TRUE(testing::otherDesktopWords(text).empty()) << text;
    auto* cap = view->widget()->findChild<QWidget*>("askKeyCap");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->accessibleName().toStdString(), "Ctrl+K");
}

TEST_F(DashboardViewTest, ShortcutsSheetListsTheChordsAndCloses) {
    f.model.listenHotkey = "Ctrl+Alt+L";
    open();
    auto* menu = view->widget()->findChild<QMenu*>("helpMenu");
    // The third entry of the help menu opens the sheet.
    menu->actions()[2]->trigger();
    settle();
    auto* sheet = view->widget()->findChild<QWidget*>("shortcutsSheet");
    ASSERT_NE(sheet, nullptr);
    std::vector<std::string> chords;
    for (auto* cap : sheet->findChildren<QWidget*>("shortcutChord")) chords.push_back(cap->property("chord").toString().toStdString());
    // The first chord comes from the model and the sixth from the replyHotkey action, so changing
    // either has to show here. The rest are the values in force when nothing was set.
    EXPECT_EQ(chords, (std::vector<std::string>{"Ctrl+Alt+L", "Ctrl+Alt+Entrée", "Ctrl+Alt+C", "Ctrl+Alt+N",
                                                "Ctrl+Alt+V", "Ctrl+Alt+R", "Ctrl+K", "Ctrl+1 à 4"}));
    sheet->findChild<QAbstractButton*>("shortcutsClose")->click();
    settle();
    EXPECT_FALSE(view->state().showShortcuts.get());
    // Closing removes the sheet from the window altogether and does not merely hide it.
    EXPECT_EQ(view->widget()->findChild<QWidget*>("shortcutsSheet"), nullptr);
}

// Measures each text and key cap against the room it was given, because cut text raises no error
// and would otherwise be noticed only by eye.
TEST_F(DashboardViewTest, ShortcutsSheetShowsEveryLineAndTheNoteWhole) {
    // Long chords, as a renamed key would give.
    f.model.listenHotkey = "Ctrl+Alt+Maj+Espace";
    f.model.dictationHotkey = "Ctrl+Alt+Maj+Entrée";
    open();
    view->state().showShortcuts = true;
    settle();
    auto* sheet = view->widget()->findChild<QWidget*>("shortcutsSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->width(), 500);
    EXPECT_GE(sheet->height(), 350);
    // The area left inside a margin of 24 pixels on each side; everything must fit within it.
    const QRect inside = sheet->rect().adjusted(24, 24, -24, -24);
    // Positions are relative to each widget's own parent, so they are converted to the sheet's
    // coordinates before being compared.
    const auto placed = [sheet](const QWidget* w) { return QRect(w->mapTo(sheet, QPoint(0, 0)), w->size()); };
    int labels = 0;
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(sheet) || label->text().isEmpty()) continue;
        ++labels;
        const std::string text = label->text().toStdString();
        EXPECT_TRUE(inside.contains(placed(label))) << text << " lies outside the sheet";
        // A wrapped label needs more height the narrower it is, so its need is worked out for the
        // width it really has. A single line only needs its size hint.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << text << " is cut";
        // Width is checked for single lines alone, since a wrapped label may be narrower than its
        // hint and still show everything.
        if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << text << " is cut";
        }
    }
    // One title, eight descriptions and one note make ten, which also proves that the loop found
    // its labels.
    EXPECT_GE(labels, 10) << "the title, eight descriptions and the note";
    const auto caps = sheet->findChildren<QWidget*>("shortcutChord");
    ASSERT_EQ(caps.size(), 8u);
    for (auto* cap : caps) {
        EXPECT_TRUE(inside.contains(placed(cap))) << cap->property("chord").toString().toStdString();
        EXPECT_GE(cap->height(), cap->sizeHint().height()) << cap->property("chord").toString().toStdString();
        EXPECT_GE(cap->width(), cap->sizeHint().width()) << cap->property("chord").toString().toStdString();
    }
}

TEST_F(DashboardViewTest, QuestionFieldShowsItsWholePlaceholderBesideTheKeyCapAndTheTabsStayWhole) {
    // Several copies of one task, due at the current moment, fill the model before the toolbar is
    // measured.
    f.model.tasks = std::vector<BoardItem>(12, testing::boardItem(platform::Uuid::random(), 0, "Relancer", now));
    open();
    EXPECT_GE(view->widget()->minimumWidth(), 680);
    // The smallest window the user can make, and a wide one.
    for (const int width : {view->widget()->minimumWidth(), 900}) {
        // The layout is settled after each resize, as the widths read below would otherwise belong
        // to the previous size.
        view->widget()->resize(width, 600);
        settle();
        for (const char* name : {"tab-today", "tab-calls", "tab-write", "tab-mails"}) {
            auto* tab = one(name);
            ASSERT_NE(tab, nullptr) << name;
            EXPECT_GE(tab->width(), tab->sizeHint().width()) << name << " is squeezed at " << width;
            for (auto* label : tab->findChildren<QLabel*>())
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString() << " cut at " << width;
        }
        auto* field = one<QLineEdit>("askField");
        auto* cap = one("askKeyCap");
        ASSERT_NE(field, nullptr);
        ASSERT_NE(cap, nullptr);
        // The field's own margin is 2 on each side of the text.
        const double placeholder = QFontMetricsF(field->font()).horizontalAdvance(field->placeholderText());
        EXPECT_GE(field->width(), placeholder + 4) << "\"" << field->placeholderText().toStdString() << "\" cut at " << width;
        EXPECT_GE(cap->width(), cap->sizeHint().width()) << width;
        // Nothing of the toolbar goes past the window's edge for it.
        auto* toolbar = view->widget()->findChild<QWidget*>("toolbar");
        auto* status = one("statusIndicator");
        ASSERT_NE(status, nullptr);
        // The status indicator's right edge, converted to the toolbar's coordinates, must not pass
        // the toolbar's width.
        EXPECT_LE(status->mapTo(toolbar, QPoint(status->width(), 0)).x(), toolbar->width()) << width;
        const QPoint fieldRight = field->mapTo(toolbar, QPoint(field->width(), 0));
        EXPECT_LE(fieldRight.x(), cap->mapTo(toolbar, QPoint(0, 0)).x()) << "the cap beside the field, not over it";
    }
}

// Changing tab resets the scroll position, but rebuilding the tab on show does not. Both halves
// need content taller than the window, hence the long lists and the low height.
TEST_F(DashboardViewTest, EachTabStartsAtItsTop) {
    f.model.pendingMails = std::vector<CallRecord>(12, testing::callRecord(now, 60, {"Budget validé"}, {"Alice"}));
    f.model.history = f.model.pendingMails.get();
    f.model.callsByClient = false;  // the Calls tab lists the calls
    f.model.tasks = std::vector<BoardItem>(12, testing::boardItem(platform::Uuid::random(), 0, "Relancer", now));
    open();
    view->widget()->resize(900, 460);
    settle();
    // One scroll bar is kept for the whole test, so the scroll area has to be shared by the tabs
    // and survive their rebuilds.
    auto* bar = view->widget()->findChild<QScrollArea*>("contentScroll")->verticalScrollBar();
    // Scrolls to the bottom and reports whether there was anything to scroll. Content that fits
    // gives a maximum of 0 and thus false, which keeps the position checks from passing for want
    // of scrolling.
    const auto scrolledDown = [&] {
        settle();
        if (bar->maximum() == 0) return false;
        bar->setValue(bar->maximum());
        return bar->value() > 0;
    };
    ASSERT_TRUE(scrolledDown()) << "the Today tab must be taller than the window";
    // The test starts on today, so each round is a real change of tab and the last one returns to
    // the first.
    for (HomeTab tab : {HomeTab::mails, HomeTab::calls, HomeTab::today}) {
        f.model.tab = tab;
        settle();
        EXPECT_EQ(bar->value(), 0) << toRaw(tab) << " opens where the previous tab was scrolled to";
        // Leaves this tab at its bottom, so that the next round starts from a position that has to
        // be reset.
        ASSERT_TRUE(scrolledDown()) << toRaw(tab) << " must be taller than the window";
    }
    // Rebuilds of the same tab (new data) keep the place.
    const int kept = bar->value();
    // Again twelve mails, so the data changes and forces a rebuild while the number of rows stays
    // the same.
    f.model.pendingMails = std::vector<CallRecord>(12, testing::callRecord(now, 90));
    settle();
    EXPECT_EQ(bar->value(), kept);
}

// A sign-in started from the connect card that cannot go on says why on that
// card, with the ways to use the assistant without an account.
TEST_F(DashboardViewTest, AFailedSignInShowsOnTheConnectCardWithTheOtherWays) {
    // A missing key brings up the card, which at first shows no problem because none has been
    // reported.
    f.model.keyStatus = KeyStatus::missing;
    open();
    ASSERT_NE(one("connectCard"), nullptr);
    EXPECT_EQ(one("signInProblem"), nullptr);

    const std::string why = "✗ Le site de connexion ne répond pas : impossible de se connecter au serveur.";
    f.model.signInProblem = why;
    settle();
    auto* problem = one<QLabel>("signInProblem");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->text().toStdString(), why);
    auto* other = one<QLabel>("signInOtherWays");
    ASSERT_NE(other, nullptr);
    // Each alternative is searched for on its own, so the sentence around them may be reworded
    // without failing, but none of the three may go missing.
    for (const char* way : {"clé API", "serveur LLM local", "Réglages → IA (expert)"})
        EXPECT_NE(other->text().toStdString().find(way), std::string::npos) << way;

    // An empty text removes the message while the card itself can stay.
    f.model.signInProblem = std::string();
    settle();
    EXPECT_EQ(one("signInProblem"), nullptr) << "a new attempt starts clean";
}

}  // namespace
}  // namespace orvanta::dashboardViewTests

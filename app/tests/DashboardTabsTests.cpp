/*
 * Drives the dashboard's Calls, Write, Train and Mails tabs as a user would: real widgets are
 * found by object name, clicked and typed into. A test fills the model, calls open to build a view
 * over it, and calls settle after each later model change so that the widgets catch up. Results
 * are read in three places: the widgets on screen, the model fields that the view writes itself,
 * and a log in which the callbacks handed to the view note their arguments. Most callbacks only
 * log, so the model changes after a click only where the view or a test changes it. Widget
 * pointers should be looked up again after a settle or a new open, since a rebuild may replace
 * them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/UI/Theme.hpp"
#include "app/tests/DashboardTestSupport.hpp"
#include "app/tests/PracticeTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/Exporter.hpp"

namespace orvanta::dashboardTabsTests {
namespace {

using namespace std::chrono_literals;

// The Calls, Write and Mails tabs over a fixed clock (Tuesday 10 March 2026,
// 15:00 in Paris), every action recorded with its arguments.
struct TabPanelsTest : ::testing::Test {
    testing::DashboardFixture f;
    DictationObservable dictation;
    // One entry per recorded callback, in call order: a prefix, then the arguments joined by "|"
    // or "#". Tests compare the whole list to prove both the order and that nothing else was
    // called, and clear it between steps.
    std::vector<std::string> log;
    // The view reads this through env.now on every call, so the relative dates the tests expect
    // ("hier", "il y a 5 jours") do not depend on the day of the run.
    std::chrono::system_clock::time_point now = f.at(2026, 3, 10, 15);
    // Members are destroyed in reverse order, so the view goes before the model and the dictation
    // object it was built over. Keep it declared after them.
    std::unique_ptr<DashboardView> view;
    // Kept between calls to open, which overwrites only four of its fields. A test can therefore
    // set another one, such as dictationCard or practice, and open again to have it used.
    DashboardView::Environment env;
    // The answer openDraftMail gives to the view; false plays a mail program that could not be
    // opened.
    bool mailOpens = true;
    // What the controller answers to a history search.
    std::function<std::vector<SearchHit>(const std::string&)> hitsFor = [](const std::string&) {
        return std::vector<SearchHit>{};
    };

    // The application object has to exist before any widget is made. The model is then put past
    // its first-run stage, with a saved key and a ready engine, so each test has only its own
    // state to set.
    void SetUp() override {
        testing::uiApplication();
        f.model.welcomeSeen = true;
        f.model.gettingStartedHidden = true;
        f.model.keyStatus = KeyStatus::saved;
        f.model.engineState = EngineReady{};
    }

    // Builds the callbacks handed to the view. Each holds its own copy of note, which points back
    // to this fixture, so none may be called once the fixture is gone. Three do more than log:
    // openDraftMail returns a result, searchHistory fills the model, and replyHotkey returns a
    // fixed text and logs nothing.
    DashboardActions actions() {
        DashboardActions a;
        const auto note = [this](std::string entry) { log.push_back(std::move(entry)); };
        a.window.copyText = [note](const std::string& t) { note("copy:" + t); };
        a.calls.toggleTask = [note](const platform::Uuid& id, int index) { note("toggle:" + id.toString() + "#" + std::to_string(index)); };
        a.calls.draftRelance = [note](const std::string& c, const std::string& t) { note("relance:" + c + "|" + t); };
        a.today.prepareManual = [note](const std::string& n, const std::string& e) { note("manual:" + n + "|" + e); };
        a.mails.openDraftMail = [this, note](const std::string& to, const std::string& s, const std::string& b) {
            note("openMail:" + to + "|" + s + "|" + b);
            return mailOpens;
        };
        a.calls.selectCall = [note](const platform::Uuid& id) { note("select:" + id.toString()); };
        a.calls.deleteCall = [note](const platform::Uuid& id) { note("delete:" + id.toString()); };
        a.calls.retrySummary = [note] { note("retry"); };
        // Logs the text as it was typed but searches with the trimmed one. A query of two spaces
        // is logged with its spaces, empties the results and never reaches hitsFor. Results are in
        // the model before the callback returns, so no test has to wait for them.
        a.calls.searchHistory = [this, note](const std::string& q) {
            note("search:" + q);
            const auto trimmed = QString::fromStdString(q).trimmed().toStdString();
            f.model.searchResults = trimmed.empty() ? std::vector<SearchHit>{} : hitsFor(trimmed);
        };
        a.calls.setContactEmail = [note](const std::string& e) { note("email:" + e); };
        a.calls.sendHubSpot = [note] { note("hubspot"); };
        a.calls.sendPipedrive = [note] { note("pipedrive"); };
        a.calls.sendWebhook = [note] { note("webhook"); };
        // The identifier is dropped here and in exportAdvisory, so the log proves that the action
        // ran but not for which call.
        a.calls.generateAdvisory = [note](const platform::Uuid&) { note("generateAdvisory"); };
        a.calls.exportAdvisory = [note](const platform::Uuid&) { note("exportAdvisory"); };
        a.write.updateGlossary = [note](const std::string& t) { note("glossary:" + t); };
        a.mails.markMailHandled = [note](const platform::Uuid& id) { note("handled:" + id.toString()); };
        a.mails.draftReply = [note](const std::string& r, const std::string& i) { note("draftReply:" + r + "|" + i); };
        a.mails.openReplyMail = [note](const std::string& d, const std::string& r) { note("openReply:" + d + "|" + r); };
        a.mails.replyHotkey = [] { return std::string("Ctrl+Alt+M"); };
        a.mails.addToLibrary = [note](const std::string& q, const std::string& an) { note("libAdd:" + q + "|" + an); };
        a.mails.deleteFromLibrary = [note](const platform::Uuid& id) { note("libDelete:" + id.toString()); };
        return a;
    }

    // Builds a fresh view over the same model, so model state carries over while widgets from an
    // earlier view become invalid. The tab and the environment are set first because the view
    // receives them on construction. The new view is complete before the assignment destroys the
    // old one, so both exist for a moment.
    DashboardView& open(HomeTab tab) {
        f.model.tab = tab;
        env.now = [this] { return now; };
        env.calendar = f.calendar;
        env.preferences = &f.preferences;
        // An hour is far longer than a test runs, so nothing that waits for this delay comes due
        // in the middle of one.
        env.askReadyDelay = std::chrono::hours(1);
        view = std::make_unique<DashboardView>(f.model, dictation, actions(), env);
        view->widget()->resize(900, 1600);
        view->widget()->show();
        settle();
        return *view;
    }

    // Brings the widgets in line with the model: pending events first, then a forced refresh, then
    // several more rounds, so that work queued by one round is handled in the next. It needs a
    // view, so open has to come first.
    void settle() {
        QCoreApplication::processEvents();
        view->refreshNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Finds widgets by object name and drops those hidden inside the view, which stay in the
    // widget tree and would otherwise be counted. isVisibleTo looks only at the chain up to the
    // root widget, so the result does not depend on the window really being on a screen. Some
    // tests index into the result and so rely on the order findChildren gives.
    template <class T = QWidget>
    std::vector<T*> all(const QString& name) const {
        std::vector<T*> found;
        for (auto* w : view->widget()->findChildren<T*>(name))
            if (w->isVisibleTo(view->widget())) found.push_back(w);
        return found;
    }
    // Null when nothing matches and also when several do, so a widget left twice by a rebuild
    // fails a test just as a missing one does. Check the result before using it wherever either
    // could happen.
    template <class T = QWidget>
    T* one(const QString& name) const {
        const auto found = all<T>(name);
        return found.size() == 1 ? found.front() : nullptr;
    }
    // True for several matches as well, so this can hold while one returns null for the same name.
    bool has(const QString& name) const { return !all(name).empty(); }
    // The assertion leaves only this helper when the button is missing or doubled: the failure is
    // recorded and the calling test goes on. Qt ignores click on a disabled button, so in that
    // case nothing is logged. The settle at the end means the next lookup sees the rebuilt
    // widgets.
    void click(const QString& name) {
        auto* button = one<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        settle();
    }
    std::string textOf(const QString& name) const {
        auto* label = one<QLabel>(name);
        return label ? label->text().toStdString() : "<none>";
    }
    // A badge is a container whose text sits in a label inside it, so the first label among its
    // children is read and not the named widget itself.
    std::string badgeText(const QString& name) const {
        auto* badge = one(name);
        auto* label = badge ? badge->findChild<QLabel*>() : nullptr;
        return label ? label->text().toStdString() : "<none>";
    }
    // Compares the whole text of each label, whatever its object name. A false result rules out
    // only a label with exactly this text, not one that contains it.
    bool showsText(const std::string& text) const {
        for (auto* label : view->widget()->findChildren<QLabel*>())
            if (label->isVisibleTo(view->widget()) && label->text().toStdString() == text) return true;
        return false;
    }
    // The same search as showsText, but it returns the first matching label so that its colour can
    // be checked. Null when there is none.
    QLabel* labelWith(const std::string& text) const {
        for (auto* label : view->widget()->findChildren<QLabel*>())
            if (label->isVisibleTo(view->widget()) && label->text().toStdString() == text) return label;
        return nullptr;
    }
    // Reads the colour from the widget's palette, the role Qt uses for label text. The widget is
    // dereferenced unchecked, so it must not be null.
    static QColor colourOf(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
    // Which panels of the Calls tab are on screen, top to bottom.
    std::vector<std::string> callsPanels() const {
        // Entries come out in the order of the name list below, whatever the layout, so expected
        // values have to list panels in that same order.
        std::vector<std::string> order;
        for (const char* name : {"clientBook", "clientCard", "historyPanel", "postCallPanel"})
            if (has(name)) order.emplace_back(name);
        return order;
    }
    // Types into a field and lets the event loop run, without forcing a
    // rebuild: what the view shows then is what typing alone does.
    void type(QLineEdit* field, const QString& text) {
        // Typing adds to what the field already holds. Tests clear the field first when they want
        // new text, and skip that when they mean to extend it.
        field->setFocus();
        QTest::keyClicks(field, text);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Makes a ten-minute call on the given day of March 2026 at 10:00, with a summary of one
    // point. An empty contact leaves the contact names as callRecord made them, while an empty
    // headline, company or e-mail overwrites the field. The third argument to callRecord matters:
    // the summary is dereferenced right after.
    CallRecord summarised(int day, std::string headline, std::string contact = {}, std::string company = {},
                          std::string email = {}) {
        auto record = testing::callRecord(f.at(2026, 3, day, 10), 600, {"Budget validé"});
        record.summary->headline = std::move(headline);
        if (!contact.empty()) record.summary->contactNames = {contact};
        record.summary->company = std::move(company);
        record.contactEmail = std::move(email);
        return record;
    }
};

TEST_F(TabPanelsTest, CallsHostPlacesThePanelsForEachState) {
    struct Case {
        bool byClient;
        bool lastCall;
        bool busy;
        std::vector<std::string> panels;
    };
    // The client view wins over everything else: in the last row a call and a running summary are
    // both present, yet only the book shows. Otherwise the history is there in each row, and the
    // post-call panel joins it as soon as there is either a last call or a summary being written.
    const std::vector<Case> cases{
        {false, false, false, {"historyPanel"}},
        {false, true, false, {"historyPanel", "postCallPanel"}},
        {false, false, true, {"historyPanel", "postCallPanel"}},
        {true, true, true, {"clientBook"}},
    };
    const auto record = summarised(9, "Revue trimestrielle");
    for (const auto& c : cases) {
        f.model.callsByClient = c.byClient;
        f.model.lastCall = c.lastCall ? std::optional(record) : std::nullopt;
        f.model.summaryBusy = c.busy;
        open(HomeTab::calls);
        EXPECT_EQ(callsPanels(), c.panels) << c.byClient << c.lastCall << c.busy;
    }
    // Suggestions sit between the header and the main view.
    f.model.suggestions = std::vector<Suggestion>{testing::suggestion(SuggestionKind::answer, "Proposez un essai", true)};
    // The model is still as the last row of the table left it, in client mode, so the main view
    // under the suggestions is the client book.
    settle();
    ASSERT_NE(one("suggestionsPanel"), nullptr);
    ASSERT_NE(one("clientBook"), nullptr);
    // Positions are converted to the root widget's coordinates, because a plain y is relative to
    // each widget's own parent and could not be compared.
    const auto top = [this](const char* name) { return one(name)->mapTo(view->widget(), QPoint(0, 0)).y(); };
    EXPECT_LT(top("callsPicker"), top("suggestionsPanel"));
    EXPECT_LT(top("suggestionsPanel"), top("clientBook"));
    f.model.suggestions = std::vector<Suggestion>{};

    // The picker switches modes through the model.
    f.model.callsByClient = true;
    // With no last call and no running summary, the history is the only panel left to expect once
    // the mode has changed.
    f.model.lastCall = std::nullopt;
    f.model.summaryBusy = false;
    open(HomeTab::calls);
    auto* picker = one("callsPicker");
    ASSERT_NE(picker, nullptr);
    // A chip may carry its label as text or only as its accessible name, so both are tried. The
    // settle waits until after the loop, since a rebuild inside it could delete chips not yet
    // visited.
    for (auto* chip : picker->findChildren<QAbstractButton*>())
        if (chip->text() == "Tous les appels" || chip->accessibleName() == "Tous les appels") chip->click();
    settle();
    EXPECT_FALSE(f.model.callsByClient.get());
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"historyPanel"});
}

// The view does not build the cards: the test derives them from the history with ClientBook::cards
// and stores them in the model, as two separate steps. The zero case comes first because it has
// its own long text and takes the singular, "0 client".
TEST_F(TabPanelsTest, ClientBookCountsFiltersAndOpensACard) {
    f.model.callsByClient = true;
    open(HomeTab::calls);
    EXPECT_EQ(textOf("clientCount"), "0 client");
    EXPECT_EQ(textOf("clientsEmpty"), "Vos clients apparaîtront ici après votre premier appel. Chaque appel enrichit leur fiche "
                                      ": engagements, décisions, objections, prochaine étape.");

    auto hotel = summarised(9, "Visite", "Hélène Dürr", "Hôtel Léman", "helene@leman-hotels.ch");
    auto second = summarised(2, "Premier contact", "Hélène Dürr", "Hôtel Léman", "helene@leman-hotels.ch");
    auto nordel = summarised(5, "Démo", "", "Nordel", "achats@nordel.fr");
    // Three calls make two cards, as the two with Hélène Dürr share name, company and address. The
    // list is newest first: the 9th, the 5th, the 2nd.
    f.model.history = std::vector<CallRecord>{hotel, nordel, second};
    f.model.clients = ClientBook::cards(f.model.history.get(), now);
    settle();
    EXPECT_EQ(textOf("clientCount"), "2 clients");
    // The rows and the search loop below are checked against these cards, so the model's client
    // list is not assigned again in this test.
    const auto& cards = f.model.clients.get();
    ASSERT_EQ(cards.size(), 2U);
    // Open commitments first, then the most recent contact; no name: the
    // company is the title and the subtitle holds only the e-mail.
    const auto rowOf = [&](const ClientCard& card) {
        return one<QAbstractButton>(QString::fromStdString("client:" + card.id));
    };
    ASSERT_NE(rowOf(cards[0]), nullptr);
    ASSERT_NE(rowOf(cards[1]), nullptr);
    EXPECT_EQ(rowOf(cards[0])->text(), "Hélène Dürr");
    // The clock stands on the 10th, so the latest call, on the 9th, is "hier", and Nordel's on the
    // 5th is five days ago. The count covers both calls of the first client.
    EXPECT_EQ(rowOf(cards[0])->accessibleDescription(), "Hôtel Léman · helene@leman-hotels.ch · 2 appels · hier");
    EXPECT_EQ(rowOf(cards[1])->text(), "Nordel");
    EXPECT_EQ(rowOf(cards[1])->accessibleDescription(), "achats@nordel.fr · 1 appel · il y a 5 jours");
    rowOf(cards[1])->click();
    settle();
    // The view writes the selection to the model itself; no callback is involved. The card then
    // takes the place of the list, so the test clears the selection to get the search field back.
    EXPECT_EQ(f.model.selectedClientID.get(), cards[1].id);
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"clientCard"});
    f.model.selectedClientID = std::nullopt;
    settle();

    // Accents, case and the punctuation of an address are ignored; only the rows follow the field.
    struct Case {
        const char* query;
        std::size_t rows;
    };
    // "leman hotels" can match only the address, leman-hotels.ch, with its hyphen read as a space:
    // the company is "Hôtel Léman", in the other order. "  ,. " has nothing left to search for
    // once punctuation is ignored, so it filters nothing and both rows stay.
    for (const auto& c : std::vector<Case>{{"HELENE", 1}, {"leman hotels", 1}, {"  ,. ", 2}, {"zzz", 0}}) {
        auto* field = one<QLineEdit>("clientSearch");
        ASSERT_NE(field, nullptr);
        field->clear();
        type(field, QString::fromUtf8(c.query));
        // The filter hides rows without touching the model's list, which is why the count label
        // checked below still says two clients when no row is left.
        EXPECT_EQ(f.model.clients.get().size() - 0, 2U);
        std::size_t rows = 0;
        for (const auto& card : cards) rows += has(QString::fromStdString("client:" + card.id)) ? 1 : 0;
        EXPECT_EQ(rows, c.rows) << c.query;
        EXPECT_EQ(textOf("clientCount"), "2 clients");
    }
    // The field still holds "zzz" from the last turn, so the empty list now gives the no-match
    // text and not the first-use one seen at the start.
    EXPECT_EQ(textOf("clientsEmpty"), "Aucun résultat.");
    // The query is kept in the view's state under the name the history search uses too: both tabs'
    // fields share one text.
    EXPECT_EQ(view->state().historyQuery.get(), "zzz");
}

TEST_F(TabPanelsTest, ClientCardActsThroughTheActionsAndFollowsTheModel) {
    auto record = summarised(9, "Visite", "", "Nordel", "");
    record.duration = 20;
    // Three due dates around the clock of the 10th at 15:00. The 9th is past, so it is overdue;
    // the 10th at 18:00 is later the same day, so it is due today; the last has no date and gets
    // no label.
    record.summary->actionItems = {{"", "Envoyer le devis", std::nullopt, f.at(2026, 3, 9), false},
                                   {"", "Relire le contrat", std::nullopt, f.at(2026, 3, 10, 18), false},
                                   {"", "Appeler le juriste", std::nullopt, std::nullopt, false}};
    record.summary->nextStep = "Démo le 12";
    record.summary->decisions = {"Pilote en avril"};
    f.model.history = std::vector<CallRecord>{record};
    f.model.clients = ClientBook::cards(f.model.history.get(), now);
    // A copy, so its id and its commitments stay usable after later changes to the model.
    const auto card = f.model.clients.get().front();
    ASSERT_EQ(card.openActions.size(), 3U);
    f.model.callsByClient = true;
    f.model.selectedClientID = card.id;
    open(HomeTab::calls);
    ASSERT_EQ(callsPanels(), std::vector<std::string>{"clientCard"});
    EXPECT_EQ(textOf("clientTitle"), "Nordel");
    EXPECT_EQ(textOf("commitmentsHeader"), "ENGAGEMENTS EN COURS · 3");
    EXPECT_TRUE(showsText("Démo le 12"));
    EXPECT_TRUE(showsText("• Pilote en avril"));
    // The record has no objections, and a section without content drops its heading as well.
    EXPECT_FALSE(showsText("OBJECTIONS RENCONTRÉES"));
    // Overdue in the danger colour, due today in the muted one, no label without a date.
    ASSERT_NE(labelWith("En retard"), nullptr);
    EXPECT_EQ(colourOf(labelWith("En retard")), ui::Theme::danger.color());
    ASSERT_NE(labelWith("Aujourd'hui"), nullptr);
    EXPECT_EQ(colourOf(labelWith("Aujourd'hui")), ui::Theme::muted.color());
    // A 20-second call counts as one minute here.
    ASSERT_EQ(all<QLabel>("clientCallMeta").size(), 1U);
    EXPECT_TRUE(all<QLabel>("clientCallMeta").front()->text().endsWith(" · 1 min"));

    click("draftRelance");
    click("prepareNext");  // no name: the company stands for it
    // Preparing the next call moves to the Today tab by itself, so the test has to return to Calls
    // before it can reach the commitment button.
    EXPECT_EQ(f.model.tab.get(), HomeTab::today);
    f.model.tab = HomeTab::calls;
    settle();
    click(QString::fromStdString("commitment:" + card.openActions[0].id()));
    // The toggle names the call and the position of the item in that call's own list: "Envoyer le
    // devis" is the first action item, hence #0. The contact part of the relance and manual
    // entries is empty where nothing was given.
    EXPECT_EQ(log, (std::vector<std::string>{"relance:" + card.id + "|", "manual:Nordel|",
                                             "toggle:" + record.id.toString() + "#0"}));

    // A draft being written anywhere replaces the button; a stored one shows with its buttons.
    f.model.relanceBusy = true;
    // Drafts are stored by card id, so this one belongs to the client on screen, while relanceBusy
    // is a single flag for all of them.
    f.model.relanceDrafts = std::map<std::string, std::string>{{card.id, "Bonjour, suite à notre échange…"}};
    settle();
    EXPECT_TRUE(has("relanceBusy"));
    EXPECT_FALSE(has("draftRelance"));
    log.clear();
    click("relanceCopy");
    mailOpens = false;
    click("relanceOpen");
    // The recipient and the subject both arrive empty; only the body is filled.
    EXPECT_EQ(log, (std::vector<std::string>{"copy:Bonjour, suite à notre échange…", "openMail:||Bonjour, suite à notre échange…"}));
    EXPECT_TRUE(has("relanceDraft"));  // a failed opening leaves the draft to copy
    // A stored but empty draft counts as no draft, and its block disappears.
    f.model.relanceDrafts = std::map<std::string, std::string>{{card.id, ""}};
    settle();
    EXPECT_FALSE(has("relanceDraft"));

    // Opening a call leaves for the full history; coming back shows the same card.
    log.clear();
    click(QString::fromStdString("clientCall:" + record.id.toString()));
    EXPECT_EQ(log, std::vector<std::string>{"select:" + record.id.toString()});
    // selectCall only logs here, so the model still has no last call and the history shows without
    // the post-call panel.
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"historyPanel"});
    // Leaving for the history did not clear the selected client, which is why switching the mode
    // back is enough to find the card again.
    f.model.callsByClient = true;
    settle();
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"clientCard"});
    click("clientBack");
    EXPECT_FALSE(f.model.selectedClientID.get());
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"clientBook"});
    // A selection that matches no card shows the list and stays set.
    f.model.selectedClientID = std::string("e:gone@example.com");
    settle();
    EXPECT_EQ(callsPanels(), std::vector<std::string>{"clientBook"});
    EXPECT_TRUE(f.model.selectedClientID.get());
}

TEST_F(TabPanelsTest, HistoryListsSearchesAndAlwaysShowsHitsOfItsOwnText) {
    std::vector<CallRecord> history;
    // Forty-five calls, one hour apart, newest first. The first lasts 20 seconds so that the
    // rounding of short durations can be checked.
    for (int i = 0; i < 45; ++i) {
        auto record = testing::callRecord(f.at(2026, 3, 9) - std::chrono::hours(i), i == 0 ? 20 : 600);
        history.push_back(record);
    }
    f.model.history = history;
    // The last call marks which history row is checked, here the second one.
    f.model.lastCall = history[1];
    // Answers only the exact query "tarif", with one call far down the list and one near the top.
    // The lambda refers to the local history, so it must not run after this test's body ends.
    hitsFor = [&history](const std::string& q) {
        std::vector<SearchHit> hits;
        if (q == "tarif") {
            for (int i : {40, 3}) {
                SearchHit hit;
                hit.record = history[static_cast<std::size_t>(i)];
                hits.push_back(hit);
            }
        }
        return hits;
    };
    f.model.callsByClient = false;
    open(HomeTab::calls);
    const auto rowName = [](const CallRecord& r) { return QString::fromStdString("historyRow:" + r.id.toString()); };
    EXPECT_EQ(textOf("historyCount"), "45 appels");
    EXPECT_FALSE(has("historyIndexing"));
    // While the index is built, a line tells how far it is; it goes once complete.
    f.model.historyIndexing = HistoryIndexing{20, 45};
    settle();
    EXPECT_EQ(textOf("historyIndexing"), "Indexation de l'historique : 20 appels sur 45…");
    f.model.historyIndexing = HistoryIndexing{45, 45};
    settle();
    EXPECT_FALSE(has("historyIndexing"));
    // Without a search, only the 30 most recent calls have rows, indexes 0 to 29, while the count
    // label gives all 45.
    EXPECT_TRUE(has(rowName(history[29])));
    EXPECT_FALSE(has(rowName(history[30])));
    ASSERT_NE(one<QAbstractButton>(rowName(history[1])), nullptr);
    EXPECT_TRUE(one<QAbstractButton>(rowName(history[1]))->isChecked());
    EXPECT_FALSE(one<QAbstractButton>(rowName(history[2]))->isChecked());
    auto* first = one<QAbstractButton>(rowName(history[0]));
    ASSERT_NE(first, nullptr);
    // The last label of the row holds the details. Here 20 seconds is cut down to 0 whole minutes,
    // unlike on the client card, which shows at least one.
    EXPECT_TRUE(first->findChildren<QLabel*>().back()->text().endsWith(" · 0 min"));

    // Each edit searches; the field keeps the focus while the rows change.
    log.clear();
    auto* field = one<QLineEdit>("historySearch");
    type(field, "tarif");
    // Only the last entry is compared, since the letters typed before it may have logged searches
    // of their own.
    EXPECT_EQ(log.back(), "search:tarif");
    // Where the platform does not activate the test window, no widget has the focus at all, so
    // that case is accepted too.
    EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == nullptr);
    // The same pointer proves that the field itself was kept while the rows around it were
    // replaced; a new field would lose the cursor in the middle of a word.
    EXPECT_EQ(one<QLineEdit>("historySearch"), field);
    // Call 40 lies beyond the 30 recent rows, so it can appear only as a hit. Call 0 is recent but
    // no hit, so its absence shows that the hits replace the list and are not added to it.
    EXPECT_TRUE(has(rowName(history[40])));
    EXPECT_TRUE(has(rowName(history[3])));
    EXPECT_FALSE(has(rowName(history[0])));
    click(rowName(history[40]));
    EXPECT_EQ(log.back(), "select:" + history[40].id.toString());

    // Hits found while the index is built say they are partial, and are
    // sought again once it is complete.
    EXPECT_FALSE(has("historySearchPartial"));
    f.model.historyIndexing = HistoryIndexing{20, 45};
    settle();
    // The field still holds "tarif", so one more letter makes the query "tarifs", for which
    // hitsFor finds nothing. The partial notice shows even without a hit.
    type(one<QLineEdit>("historySearch"), "s");
    EXPECT_EQ(log.back(), "search:tarifs");
    EXPECT_EQ(textOf("historySearchPartial"), "Résultats partiels : l'historique est encore en cours d'indexation.");
    log.clear();
    f.model.historyIndexing = HistoryIndexing{45, 45};
    settle();
    // Exactly one search follows the step from partial to complete. Publishing the same complete
    // state again, just below, must not start another.
    EXPECT_EQ(log, std::vector<std::string>{"search:tarifs"});
    EXPECT_FALSE(has("historySearchPartial"));
    log.clear();
    f.model.historyIndexing = HistoryIndexing{45, 45};
    settle();
    EXPECT_TRUE(log.empty());

    // Text typed in the client book is searched as soon as the history shows again.
    f.model.callsByClient = true;
    settle();
    auto* bookField = one<QLineEdit>("clientSearch");
    // Both fields edit the same query, so the earlier text has to be cleared before typing a new
    // one.
    bookField->clear();
    type(bookField, "zz");
    f.model.callsByClient = false;
    settle();
    EXPECT_EQ(one<QLineEdit>("historySearch")->text(), "zz");
    EXPECT_EQ(log.back(), "search:zz");
    EXPECT_EQ(textOf("historyEmpty"), "Aucun résultat.");
    // This row came from the earlier hits. It has to go, or results of the old query would be
    // shown under the new one.
    EXPECT_FALSE(has(rowName(history[40])));

    // A blank text shows the recent history; an empty one the first-use text.
    f.model.history = std::vector<CallRecord>{};
    // The query is written straight to the view's state, as no typing is needed. Two spaces still
    // count as text when the empty message is chosen, although the search callback trims them to
    // nothing.
    view->state().historyQuery = std::string("  ");
    settle();
    EXPECT_EQ(textOf("historyEmpty"), "Aucun résultat.");
    EXPECT_EQ(textOf("historyCount"), "0 appel");
    view->state().historyQuery = std::string();
    settle();
    EXPECT_EQ(textOf("historyEmpty"), "Vos appels apparaîtront ici, avec leur compte rendu et leurs actions.");
}

TEST_F(TabPanelsTest, PostCallPanelBodiesAndCopies) {
    f.model.callsByClient = false;
    // A summary is being written and no call is stored yet, so the panel shows its progress
    // without a title.
    f.model.summaryBusy = true;
    open(HomeTab::calls);
    EXPECT_TRUE(has("summaryBusy"));
    EXPECT_TRUE(showsText("Résumé en cours…"));
    EXPECT_FALSE(has("postCallTitle"));

    auto record = summarised(9, "Revue trimestrielle");
    record.summary->summary = {"Budget validé", "Pilote en avril"};
    // The fields are owner, text, due text, due date and done. The first item gives "Envoyer le
    // devis — Moi (vendredi)". In the second the owner is empty and its dash is left out, but the
    // due text is present though empty, so the brackets stay: "Relancer ()".
    record.summary->actionItems = {{"Moi", "Envoyer le devis", std::string("vendredi"), std::nullopt, true},
                                   {"", "Relancer", std::string(), std::nullopt, false}};
    record.summary->followUp = FollowUpEmail{"Suite", "Bonjour"};
    f.model.summaryBusy = false;
    f.model.lastCall = record;
    settle();
    EXPECT_EQ(textOf("postCallTitle"), "Revue trimestrielle");
    EXPECT_TRUE(showsText("• Pilote en avril"));
    std::vector<std::string> items;
    for (auto* label : all<QLabel>("actionText")) items.push_back(label->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Envoyer le devis — Moi (vendredi)", "Relancer ()"}));
    // The first item is done and therefore struck through; the second is open.
    EXPECT_TRUE(all<QLabel>("actionText")[0]->font().strikeOut());
    EXPECT_FALSE(all<QLabel>("actionText")[1]->font().strikeOut());
    EXPECT_FALSE(showsText("PROCHAINE ÉTAPE"));
    click("actionItem:1");
    click("copyMail");
    click("copyNotes");
    click("previewMail");
    // Three of the four clicks are logged. The preview goes through the model, by setting
    // previewMailRecord, and is checked separately below. The notes are compared with what
    // CallExporter returns, so a change of its format does not break this test.
    EXPECT_EQ(log, (std::vector<std::string>{"toggle:" + record.id.toString() + "#1", "copy:Objet : Suite\n\nBonjour",
                                             "copy:" + CallExporter::markdown(record)}));
    ASSERT_TRUE(f.model.previewMailRecord.get());
    EXPECT_EQ(f.model.previewMailRecord.get()->id, record.id);
    f.model.previewMailRecord = std::nullopt;

    // An empty mail body leaves only the notes.
    record.summary->followUp = FollowUpEmail{"Suite", ""};
    // The model holds its own copy, so an edit to the local record reaches the view only when the
    // record is assigned again.
    f.model.lastCall = record;
    settle();
    EXPECT_FALSE(has("previewMail"));
    EXPECT_FALSE(has("copyMail"));
    EXPECT_TRUE(has("copyNotes"));

    // Failure body: error, retry and the transcript.
    auto failed = testing::callRecord(f.at(2026, 3, 8), 60);
    failed.summaryError = "Le résumé n'a pas pu être écrit.";
    // Copying the transcript puts one line per utterance, with the speaker as "Moi" or
    // "Interlocuteur", and no line break after the last.
    failed.lines = {{Speaker::me, "Bonjour", 0}, {Speaker::other, "Salut", 1}};
    f.model.lastCall = failed;
    settle();
    EXPECT_EQ(colourOf(one("summaryError")), ui::Theme::amber.color());
    log.clear();
    click("retrySummary");
    click("copyTranscript");
    click("deleteCall");
    EXPECT_EQ(log, (std::vector<std::string>{"retry", "copy:Moi : Bonjour\nInterlocuteur : Salut",
                                             "delete:" + failed.id.toString()}));
    // Neither summary nor error: the title row only.
    f.model.lastCall = testing::callRecord(f.at(2026, 3, 7), 60);
    // A call made without summary points has no summary, and no error was set either.
    settle();
    EXPECT_TRUE(has("postCallTitle"));
    EXPECT_FALSE(has("copyNotes"));
    EXPECT_FALSE(has("retrySummary"));
}

TEST_F(TabPanelsTest, CrmRowButtonsStatusAndTheContactField) {
    auto record = summarised(9, "Revue", "Léa", "Nordel", "lea@nordel.fr");
    f.model.callsByClient = false;
    f.model.lastCall = record;
    f.model.crmStatus = std::string("✗ Jeton refusé");
    open(HomeTab::calls);
    // With no service ready, the help text stands in for both the send buttons and the address
    // field.
    EXPECT_TRUE(has("crmHelp"));
    EXPECT_FALSE(has("crmEmail"));
    // The failed status, marked ✗, is amber; the ✓ status further down gets the ok colour.
    EXPECT_EQ(colourOf(one("crmStatus")), ui::Theme::amber.color());

    struct Case {
        bool hubspot, pipedrive, webhook;
        std::vector<std::string> buttons;
    };
    // One button for each ready service, in a fixed order. No row has all three off, so the help
    // text must stay hidden throughout.
    const std::vector<Case> cases{
        {false, true, false, {"sendPipedrive"}},
        {true, true, true, {"sendHubSpot", "sendPipedrive", "sendWebhook"}},
        {false, false, true, {"sendWebhook"}},
    };
    for (const auto& c : cases) {
        f.model.hubspotReady = c.hubspot;
        f.model.pipedriveReady = c.pipedrive;
        f.model.webhookReady = c.webhook;
        settle();
        std::vector<std::string> buttons;
        for (const char* name : {"sendHubSpot", "sendPipedrive", "sendWebhook"})
            if (has(name)) buttons.emplace_back(name);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_FALSE(has("crmHelp"));
    }
    ASSERT_NE(one<QLineEdit>("crmEmail"), nullptr);
    EXPECT_EQ(one<QLineEdit>("crmEmail")->text(), "lea@nordel.fr");

    // The field is stored before each push, Return pressed or not.
    auto* field = one<QLineEdit>("crmEmail");
    field->clear();
    type(field, " marc@nordel.fr ");
    log.clear();
    click("sendWebhook");
    // The address comes before the push, so that the push can use what was just typed. Its spaces
    // are passed on as they are: the view does not trim.
    EXPECT_EQ(log, (std::vector<std::string>{"email: marc@nordel.fr ", "webhook"}));
    log.clear();
    QTest::keyClick(one<QLineEdit>("crmEmail"), Qt::Key_Return);
    // Return stores the address and pushes nothing.
    EXPECT_EQ(log, std::vector<std::string>{"email: marc@nordel.fr "});

    // A republished record keeps the edit; another call resets it to its own address.
    record.sentToCRM = now;
    f.model.lastCall = record;
    f.model.crmStatus = std::string("✓ Envoyé au webhook");
    settle();
    EXPECT_EQ(one<QLineEdit>("crmEmail")->text(), " marc@nordel.fr ");
    EXPECT_TRUE(has("crmSent"));
    EXPECT_EQ(colourOf(one("crmStatus")), ui::Theme::ok.color());
    // A new record is a different call, so the typed text is dropped for that call's own address,
    // and the sent mark goes as this record was never sent.
    f.model.lastCall = summarised(8, "Autre", "", "", "autre@client.fr");
    settle();
    EXPECT_EQ(one<QLineEdit>("crmEmail")->text(), "autre@client.fr");
    EXPECT_FALSE(has("crmSent"));
}

TEST_F(TabPanelsTest, AdvisorySectionStates) {
    auto record = summarised(9, "Entretien patrimonial");
    f.model.callsByClient = false;
    f.model.lastCall = record;
    open(HomeTab::calls);
    // A summarised call alone is not enough: the section depends on professionConseil, which is
    // switched on only after this check.
    EXPECT_FALSE(has("advisorySection"));

    struct Case {
        bool busy;
        std::optional<std::string> note;
        bool button, spinner, explanation, exportButtons;
    };
    // Whether a note is stored and whether one is being written are separate questions. An
    // existing note keeps its export and regenerate buttons even while a new one is written. An
    // empty string is still a stored note, so the last row offers no first-time button, unlike an
    // empty relance draft, which counts as none.
    const std::vector<Case> cases{
        {false, std::nullopt, true, false, true, false},
        {true, std::nullopt, false, true, false, false},
        {false, std::string("## Objet\nBilan\n## Risques\nNon abordé pendant l'entretien."), false, false, false, true},
        {true, std::string("intro seulement"), false, true, false, true},
        {false, std::string(), false, false, false, true},
    };
    f.model.professionConseil = true;
    for (const auto& c : cases) {
        record.advisoryReport = c.note;
        f.model.lastCall = record;
        f.model.advisoryBusy = c.busy;
        settle();
        EXPECT_TRUE(has("advisorySection"));
        EXPECT_EQ(has("generateAdvisory"), c.button);
        EXPECT_EQ(has("advisoryBusy"), c.spinner);
        EXPECT_EQ(has("advisoryExplanation"), c.explanation);
        EXPECT_EQ(has("exportAdvisory"), c.exportButtons);
        EXPECT_EQ(has("regenerateAdvisory"), c.exportButtons);
    }
    // The text is split at its "## " headings. What stands before the first one is not shown, so
    // the three pieces give two bodies. The second, which only says that the topic was not
    // covered, is set in amber.
    record.advisoryReport = std::string("avant\n## Objet\nBilan\n## Risques\nNon abordé pendant l'entretien.");
    f.model.lastCall = record;
    f.model.advisoryBusy = false;
    settle();
    const auto bodies = all<QLabel>("advisoryBody");
    ASSERT_EQ(bodies.size(), 2U);
    EXPECT_EQ(colourOf(bodies[0]), ui::Theme::ink.color());
    EXPECT_EQ(colourOf(bodies[1]), ui::Theme::amber.color());
    EXPECT_FALSE(showsText("avant"));
    log.clear();
    click("exportAdvisory");
    click("regenerateAdvisory");
    click("copyAdvisory");
    // The size is asserted first, since indexing a shorter log would be undefined.
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[0], "exportAdvisory");
    // Regenerating uses the same callback as generating for the first time.
    EXPECT_EQ(log[1], "generateAdvisory");
    EXPECT_EQ(log[2], "copy:" + AdvisoryReport::document(record, *record.advisoryReport));
}

TEST_F(TabPanelsTest, GlossaryCardAddsRemovesPacksAndEditsRawText) {
    open(HomeTab::write);
    // The user's own glossary is empty, yet twelve terms are active: the badge also counts terms
    // that do not come from this text. Adding one pair below makes it 13.
    EXPECT_EQ(badgeText("glossaryCount"), "12 termes actifs");
    EXPECT_TRUE(has("glossaryEmpty"));
    auto* add = one<QAbstractButton>("glossaryAdd");
    ASSERT_NE(add, nullptr);
    // The button needs both fields, so it stays disabled after the heard form alone, and Return in
    // that field adds nothing either.
    EXPECT_FALSE(add->isEnabled());
    type(one<QLineEdit>("glossaryHeard"), "black sholes");
    EXPECT_FALSE(one<QAbstractButton>("glossaryAdd")->isEnabled());
    QTest::keyClick(one<QLineEdit>("glossaryHeard"), Qt::Key_Return);
    settle();
    EXPECT_TRUE(log.empty());
    type(one<QLineEdit>("glossaryWritten"), "Black-Scholes");
    EXPECT_TRUE(one<QAbstractButton>("glossaryAdd")->isEnabled());
    click("glossaryAdd");
    // The view writes the new line to the model as "heard = written" and passes the whole
    // resulting text to the callback, not just the addition.
    EXPECT_EQ(f.model.glossaryText.get(), "black sholes = Black-Scholes");
    EXPECT_EQ(log, std::vector<std::string>{"glossary:black sholes = Black-Scholes"});
    EXPECT_EQ(one<QLineEdit>("glossaryWritten")->text(), "");
    EXPECT_EQ(one<QLineEdit>("glossaryHeard")->text(), "");
    EXPECT_EQ(textOf("glossaryFeedback"), "✓ « Black-Scholes » ajouté à votre vocabulaire");
    EXPECT_EQ(badgeText("glossaryCount"), "13 termes actifs");

    // Removing a chip takes the lines of that pair only; the user's notes stay.
    f.model.glossaryText = std::string("# mes clients\nBlack sholes = black-scholes\nKafka\nà compléter =\nblack sholes = Black-Scholes");
    settle();
    // Five lines give three chips: the two Black-Scholes lines and Kafka. The note and the
    // unfinished line "à compléter =" give none. Kafka is a single term without a heard form, so
    // only two chips show one.
    ASSERT_EQ(all("chipRemove").size(), 3U);
    EXPECT_EQ(all<QLabel>("chipHeard").size(), 2U);
    log.clear();
    all<QAbstractButton>("chipRemove")[0]->click();
    settle();
    // One click removed both Black-Scholes lines, because pairs are compared without regard to
    // case. The lines that are not chips stay in place.
    EXPECT_EQ(f.model.glossaryText.get(), "# mes clients\nKafka\nà compléter =");
    EXPECT_EQ(log.back(), "glossary:# mes clients\nKafka\nà compléter =");
    EXPECT_EQ(textOf("glossaryFeedback"), "✓ « Black-Scholes » ajouté à votre vocabulaire");  // removal keeps the feedback

    // A pack's button has the pack's name as its object name. The second click finds all the terms
    // present already and adds nothing.
    click("Vente & CRM");
    EXPECT_EQ(textOf("glossaryFeedback"), "✓ Pack Vente & CRM ajouté (9 termes)");
    click("Vente & CRM");
    EXPECT_EQ(textOf("glossaryFeedback"), "✓ Le pack Vente & CRM est déjà dans votre vocabulaire");
    // Kafka and the nine terms of the pack; had the second click added anything, the number would
    // be higher.
    EXPECT_EQ(all("chipRemove").size(), 10U);

    // The raw text is saved at every edit, as typed.
    EXPECT_FALSE(has("glossaryRaw"));
    click("glossaryRawToggle");
    auto* raw = one<QPlainTextEdit>("glossaryRaw");
    ASSERT_NE(raw, nullptr);
    raw->setFocus();
    // The cursor goes to the end and Return opens a new line, so the typed pair is added after the
    // existing text and not inside it.
    raw->moveCursor(QTextCursor::End);
    QTest::keyClick(raw, Qt::Key_Return);
    QTest::keyClicks(raw, "postgres = PostgreSQL ");
    // Checked before any settle: typing alone must leave the editor in place, or the cursor would
    // be lost.
    EXPECT_EQ(one<QPlainTextEdit>("glossaryRaw"), raw);
    // The trailing space must survive, since trimming at each edit would remove it while the user
    // is still typing the next word.
    EXPECT_TRUE(f.model.glossaryText.get().ends_with("\npostgres = PostgreSQL "));
    EXPECT_EQ(log.back(), "glossary:" + f.model.glossaryText.get());
    // The focus leaves the editor before the rebuild is forced; after that the new pair has to
    // appear as a chip.
    raw->clearFocus();
    settle();
    EXPECT_EQ(labelWith("postgres") != nullptr, true);  // the new chip shows its heard form
    click("glossaryRawToggle");
    EXPECT_FALSE(has("glossaryRaw"));
}

TEST_F(TabPanelsTest, WriteAndTrainHostsFillTheirSlots) {
    open(HomeTab::write);
    EXPECT_TRUE(has("glossaryCard"));
    // The slot is filled by a function in the environment, which gets the model and returns a
    // widget. A new view is opened because the environment is handed over on construction.
    env.dictationCard = [](const DashboardModel& model, const DashboardActions&) {
        auto* card = new QLabel(QString::fromStdString("dictée " + model.dictationHotkey.get()));
        card->setObjectName("dictationCard");
        return static_cast<QWidget*>(card);
    };
    open(HomeTab::write);
    EXPECT_EQ(textOf("dictationCard"), "dictée Ctrl+Alt+V");

    open(HomeTab::train);
    EXPECT_TRUE(has("trainBack"));
    // With no practice source in the environment, the tab shows its back button and no card.
    EXPECT_FALSE(has("practice.card"));
    testing::PracticeHarness practice;
    env.practice = [&practice] { return practice.model.get(); };
    open(HomeTab::train);
    EXPECT_TRUE(has("practice.card"));
    f.model.issue = std::string("x");  // any rebuild keeps the card
    settle();
    // Counting the cards catches a rebuild that would add a second one beside the first.
    EXPECT_EQ(all("practice.card").size(), 1U);
    click("trainBack");
    EXPECT_EQ(f.model.tab.get(), HomeTab::today);
    // Away from the tab the card still follows its model safely.
    practice.model->level = 0.5F;
    // The practice object is a local and dies at the end of this body, before the fixture's
    // members do. Without this reset the view would outlive the model its card follows.
    view.reset();
}

TEST_F(TabPanelsTest, PendingMailsRowsButtonsAndFallback) {
    open(HomeTab::mails);
    EXPECT_TRUE(has("mailsEmpty"));
    EXPECT_FALSE(has("pendingCount"));

    const auto mail = [&](int day, std::string subject, std::string body) {
        auto record = summarised(day, "Appel " + std::to_string(day), "Léa Roux", "", "lea@nordel.fr");
        record.summary->followUp = FollowUpEmail{std::move(subject), std::move(body)};
        return record;
    };
    const auto a = mail(9, "Suite", "Bonjour");
    // No subject, which changes two things: the row has no subject label, so two rows show only
    // one, and copying gives the body alone without the "Objet :" line.
    const auto b = mail(8, "", "Corps seul");
    f.model.pendingMails = std::vector<CallRecord>{a, b};
    settle();
    EXPECT_EQ(badgeText("pendingCount"), "2 à traiter");
    EXPECT_EQ(all("mailRowHandled").size(), 2U);
    EXPECT_EQ(all<QLabel>("mailRowSubject").size(), 1U);
    EXPECT_TRUE(showsText("Pour Léa Roux"));
    EXPECT_TRUE(showsText("<lea@nordel.fr>"));
    auto* second = one(QString::fromStdString("mailRow:" + b.id.toString()));
    ASSERT_NE(second, nullptr);
    // These names occur in each row, so click would find several buttons and fail. The search is
    // limited to the second row, and nothing is settled until the last click so that the row is
    // not rebuilt meanwhile.
    for (auto* button : second->findChildren<QAbstractButton*>("mailRowCopy")) button->click();
    for (auto* button : second->findChildren<QAbstractButton*>("mailRowHandled")) button->click();
    for (auto* button : second->findChildren<QAbstractButton*>("mailRowPreview")) button->click();
    settle();
    // The preview is missing from the log because it goes through the model, as in the post-call
    // panel.
    EXPECT_EQ(log, (std::vector<std::string>{"copy:Corps seul", "handled:" + b.id.toString()}));
    ASSERT_TRUE(f.model.previewMailRecord.get());
    EXPECT_EQ(f.model.previewMailRecord.get()->id, b.id);
    f.model.previewMailRecord = std::nullopt;

    // Nothing pending: the recent calls with a mail, without the handled button or badge.
    f.model.pendingMails = std::vector<CallRecord>{};
    // Five calls give three rows. The one on the 7th has a body of blanks only and is left out,
    // which leaves four, and the list stops at three.
    f.model.history = std::vector<CallRecord>{a, mail(7, "S", " \n "), b, mail(6, "S", "x"), mail(5, "S", "y")};
    settle();
    EXPECT_FALSE(has("pendingCount"));
    EXPECT_FALSE(has("mailRowHandled"));
    EXPECT_EQ(all("mailRowPreview").size(), 3U);
}

TEST_F(TabPanelsTest, ReplyCardEnablingDraftAndOpen) {
    // This label is placed in the text of the button that opens the reply, checked further down.
    f.model.mailClientLabel = std::string("Gmail (navigateur)");
    open(HomeTab::mails);
    EXPECT_TRUE(has("replyPlaceholder"));
    ASSERT_NE(one<QAbstractButton>("draftReply"), nullptr);
    EXPECT_FALSE(one<QAbstractButton>("draftReply")->isEnabled());
    auto* editor = one<QPlainTextEdit>("replyReceived");
    editor->setFocus();
    QTest::keyClicks(editor, " ");
    // One space is enough to hide the placeholder but not to enable the button, which needs text
    // other than blanks.
    EXPECT_FALSE(has("replyPlaceholder"));
    EXPECT_FALSE(one<QAbstractButton>("draftReply")->isEnabled());
    QTest::keyClicks(editor, "Bonjour");
    EXPECT_EQ(one<QPlainTextEdit>("replyReceived"), editor);  // typing never rebuilds the card
    EXPECT_TRUE(one<QAbstractButton>("draftReply")->isEnabled());
    // The model already has the text with its leading space, though no settle has run: each
    // keystroke is stored directly.
    EXPECT_EQ(f.model.replyReceived.get(), " Bonjour");
    type(one<QLineEdit>("replyInstruction"), "oui ");
    QTest::keyClick(one<QLineEdit>("replyInstruction"), Qt::Key_Return);
    // Return in the instruction field does not start a draft; only the button does.
    EXPECT_TRUE(log.empty());
    click("draftReply");
    // Both texts are passed untrimmed, the leading space of the message and the trailing one of
    // the instruction included.
    EXPECT_EQ(log, std::vector<std::string>{"draftReply: Bonjour|oui "});

    f.model.replyBusy = true;
    settle();
    // While a reply is being written the button is gone, so a second request cannot be started
    // from it.
    EXPECT_FALSE(has("draftReply"));
    EXPECT_FALSE(has("replyDraftBlock"));
    f.model.replyBusy = false;
    f.model.replyDraft = std::string("Avec plaisir.");
    settle();
    ASSERT_TRUE(has("replyDraftBlock"));
    EXPECT_EQ(one<QAbstractButton>("replyOpen")->text(), "Ouvrir dans Gmail (navigateur)…");
    ASSERT_EQ(all("replyKeyCap").size(), 1U);
    log.clear();
    click("replyCopy");
    click("replyOpen");
    // Opening passes the draft first and the received message second, again with its leading
    // space.
    EXPECT_EQ(log, (std::vector<std::string>{"copy:Avec plaisir.", "openReply:Avec plaisir.| Bonjour"}));
}

TEST_F(TabPanelsTest, LibraryPanelRowsCopyDeleteAndAdd) {
    std::vector<AnswerItem> items;
    // Thirteen entries, one more than the panel lists, and the first has no question.
    for (int i = 0; i < 13; ++i)
        items.push_back({platform::Uuid::random(), i == 0 ? "" : "Question " + std::to_string(i), "Réponse " + std::to_string(i), now});
    f.model.library = items;
    open(HomeTab::mails);
    ASSERT_NE(one("libraryCount"), nullptr);
    EXPECT_EQ(one("libraryCount")->findChild<QLabel*>()->text(), "13");
    // Twelve of the thirteen are listed, while the badge gives the full number. The entry without
    // a question is among those listed, so 12 - 1 = 11 question labels remain.
    EXPECT_EQ(all("libraryAnswer").size(), 12U);
    EXPECT_EQ(all("libraryQuestion").size(), 11U);  // the first entry has no question
    EXPECT_TRUE(showsText("« Question 1 »"));
    auto* first = one(QString::fromStdString("libraryRow:" + items[1].id.toString()));
    ASSERT_NE(first, nullptr);
    first->findChild<QAbstractButton*>("libraryCopy")->click();
    // There is no settle between the two clicks, so the row found above is still the one being
    // used.
    first->findChild<QAbstractButton*>("libraryDelete")->click();
    EXPECT_EQ(log, (std::vector<std::string>{"copy:Réponse 1", "libDelete:" + items[1].id.toString()}));

    log.clear();
    auto* add = one<QAbstractButton>("libraryAdd");
    EXPECT_FALSE(add->isEnabled());
    type(one<QLineEdit>("libAnswer"), "  ");
    EXPECT_FALSE(one<QAbstractButton>("libraryAdd")->isEnabled());
    // The field still holds the two spaces, so the answer becomes "  On s'adapte". It is passed on
    // as typed, with an empty question, which is allowed.
    type(one<QLineEdit>("libAnswer"), "On s'adapte");
    QTest::keyClick(one<QLineEdit>("libAnswer"), Qt::Key_Return);
    EXPECT_TRUE(log.empty());
    click("libraryAdd");
    EXPECT_EQ(log, std::vector<std::string>{"libAdd:|  On s'adapte"});
    // The callback only logs, so it is the view itself that clears the field after adding, and
    // this disables the button again.
    EXPECT_EQ(one<QLineEdit>("libAnswer")->text(), "");
    EXPECT_FALSE(one<QAbstractButton>("libraryAdd")->isEnabled());
}

}  // namespace
}  // namespace orvanta::dashboardTabsTests

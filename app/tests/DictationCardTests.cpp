/*
 * Checks the dictation card in two ways: its static text helpers are called directly, and a built
 * card is clicked and typed into as a user would. CardHarness puts the card over a real controller
 * and store, with a hand-driven clock and queue and a microphone that gives no sound. What the
 * card asks for lands in the harness's vectors, while history changes go through the controller,
 * so a test acts on a widget and then reads a vector, the controller's entries or a label. Widgets
 * may be replaced after an action, so lookups go through helpers that flush pending events first.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Dictation/DictationCard.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/UI/Dashboard/DashboardActions.hpp"
#include "app/tests/DashboardTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta::dictationCardTests {

TEST(DictationCardText, PillTitleLabelsAndTiles) {
    // No dictation gives an empty text, even with 12 words passed in.
    EXPECT_EQ(DictationCard::todayPill(0, 12), "");
    EXPECT_EQ(DictationCard::todayPill(1, 1), "1 dictée · 1 mots");
    EXPECT_EQ(DictationCard::todayPill(3, 40), "3 dictées · 40 mots");
    EXPECT_EQ(DictationCard::historyTitle(0), "Historique des dictées (0)");

    std::vector<DictationMode> order;
    for (const auto& spec : DictationCard::modeSpecs()) order.push_back(spec.mode);
    // The order of the tiles is checked as well as their set, so moving or adding a mode means
    // updating this list.
    EXPECT_EQ(order, (std::vector<DictationMode>{DictationMode::clean, DictationMode::raw, DictationMode::email,
                                                 DictationMode::crm}));
    EXPECT_EQ(DictationCard::modeSpecs()[0].example, "« euh on se voit jeudi » → « On se voit jeudi. »");
    EXPECT_EQ(DictationCard::modeLabel(DictationMode::clean), "Corrigé");
    EXPECT_EQ(DictationCard::modeLabel(DictationMode::raw), "Tel quel");

    testing::DashboardFixture f;
    DictationEntry entry;
    entry.date = f.at(2026, 3, 4, 9, 15);
    entry.mode = DictationMode::clean;
    const std::string meta = DictationCard::metaLine(entry, f.calendar);
    // Without an application name the line ends at the mode; once appName is set below, the name
    // follows it.
    EXPECT_TRUE(meta.ends_with(" · Corrigé")) << meta;
    EXPECT_NE(meta.find("09:15"), std::string::npos) << meta;
    entry.appName = "gedit";
    EXPECT_TRUE(DictationCard::metaLine(entry, f.calendar).ends_with(" · Corrigé · gedit"));
}

// Never delivers a sample: these tests write entries straight to the store instead of recording.
class QuietCardMicrophone final : public DictationMicrophone {
public:
    void start() override {}
    void stop() override {}
};

struct CardHarness {
    CardHarness() {
        // Qt refuses to construct a widget before the application object exists, so this comes
        // ahead of the card.
        testing::uiApplication();
        DictationServices services;
        services.queue = &queue;
        services.clock = &clock;
        // Jobs run on the calling thread before the call returns, so no test here waits for a
        // worker.
        services.runner = [](std::function<void()> job) { job(); };
        services.historyFolder = f.dir / "Dictations";
        services.log = [](std::string_view) {};
        services.microphone = [] { return std::make_unique<QuietCardMicrophone>(); };
        services.calendar = [] { return platform::Calendar::inTimeZone("Europe/Paris"); };
        controller = std::make_unique<DictationController>(std::move(services));
        actions.write.setDictationMode = [this](DictationMode mode) { modes.push_back(mode); };
        actions.write.testPaste = [this] { calls.push_back("test"); };
        actions.write.requestAccessibility = [this] { calls.push_back("repair"); };
        actions.write.diagnose = [this] { calls.push_back("diagnose"); };
        actions.window.copyText = [this](const std::string& value) { copies.push_back(value); };
        card = std::make_unique<DictationCard>(*controller, f.model, actions);
        testing::settle(*card->widget());
    }
    // Writes to the store behind the controller's back: its entries stay as they were until
    // refreshHistory() is called. A larger minutesAgo makes an older entry, which sorts later.
    void save(const std::string& text, int minutesAgo, const std::string& app = "") {
        DictationEntry entry;
        entry.id = platform::Uuid::random();
        entry.date = clock.now() - std::chrono::minutes(minutesAgo);
        entry.text = text;
        entry.raw = text;
        entry.appName = app;
        controller->store().save(entry);
    }
    // Deferred deletes are sent explicitly because processEvents() alone can leave widgets passed
    // to deleteLater() alive, and a lookup would then find one that has been replaced.
    void flush() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    template <class T>
    T* find(const QString& name) {
        flush();
        return card->widget()->findChild<T*>(name);
    }
    // Gives the first button with this exact title, or null when there is none; tests use the null
    // to prove that a button is gone.
    QAbstractButton* button(const QString& title) {
        flush();
        for (auto* b : card->widget()->findChildren<QAbstractButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    std::vector<QAbstractButton*> named(const QString& name) {
        flush();
        std::vector<QAbstractButton*> out;
        for (auto* b : card->widget()->findChildren<QAbstractButton*>(name)) out.push_back(b);
        return out;
    }

    // Members are destroyed in reverse order: the card goes before the controller it refers to,
    // and both go before the queue, the clock and the fixture. Keep the clock above the queue,
    // which is built from it.
    testing::DashboardFixture f;
    platform::ManualClock clock{std::chrono::system_clock::now()};
    platform::ManualMainQueue queue{clock};
    DashboardActions actions;
    std::vector<DictationMode> modes;
    std::vector<std::string> calls, copies;
    std::unique_ptr<DictationController> controller;
    std::unique_ptr<DictationCard> card;
};

TEST(DictationCard, TilesAndPasteStatusCallTheirActions) {
    CardHarness h;
    // The object name differs from the label shown: "tile-Propre" is the clean mode, labelled
    // "Corrigé".
    auto* clean = h.find<QAbstractButton>("tile-Propre");
    ASSERT_NE(clean, nullptr);
    QTest::mouseClick(clean, Qt::LeftButton);  // already selected: still asked
    QTest::mouseClick(h.find<QAbstractButton>("tile-E-mail"), Qt::LeftButton);
    EXPECT_EQ(h.modes, (std::vector<DictationMode>{DictationMode::clean, DictationMode::email}));

    // Not trusted: the amber box with its two buttons only.
    EXPECT_EQ(h.button("Tester le collage"), nullptr);
    ASSERT_NE(h.button("Réparer l'autorisation"), nullptr);
    h.button("Réparer l'autorisation")->click();
    h.button("Diagnostic")->click();
    // Setting the model field is enough; the next lookup pumps events before it searches.
    h.f.model.accessibilityOK = true;
    EXPECT_EQ(h.button("Réparer l'autorisation"), nullptr);
    EXPECT_EQ(h.button("Diagnostic"), nullptr);
    ASSERT_NE(h.button("Tester le collage"), nullptr);
    h.button("Tester le collage")->click();
    EXPECT_EQ(h.calls, (std::vector<std::string>{"repair", "diagnose", "test"}));

    // No dictation today: no pill, no history.
    EXPECT_EQ(h.find<QWidget>("todayPill"), nullptr);
    EXPECT_EQ(h.find<QAbstractButton>("historyToggle"), nullptr);
}

TEST(DictationCard, HistorySearchCopyAndDelete) {
    CardHarness h;
    h.save("Rappeler le client demain", 1, "Mail");
    h.save("Bonjour à tous", 2);
    h.controller->refreshHistory("");
    auto* pill = h.find<QWidget>("todayPill");
    ASSERT_NE(pill, nullptr);
    // Four words in the first entry and three in the second make 7.
    EXPECT_EQ(pill->findChild<QLabel*>()->text().toStdString(), "2 dictées · 7 mots");

    auto* toggle = h.find<QAbstractButton>("historyToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(h.find<QLabel>("historyTitle")->text().toStdString(), "Historique des dictées (2)");
    // A null name matches any object name, so this is the card's first line edit. The pointer is
    // used until the end of the test, so the card must keep this widget through its history
    // reloads.
    auto* field = h.find<QLineEdit>(QString());
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isVisibleTo(h.card->widget()));
    EXPECT_TRUE(h.named("Copier").empty());
    toggle->click();
    EXPECT_TRUE(field->isVisibleTo(h.card->widget()));
    ASSERT_EQ(h.named("Copier").size(), 2u);

    // Copy gives the newest entry's whole text.
    h.named("Copier").front()->click();
    EXPECT_EQ(h.copies, std::vector<std::string>{"Rappeler le client demain"});

    // A search that finds nothing keeps the section and its field.
    QTest::keyClicks(field, "zzz");
    EXPECT_TRUE(h.controller->entries.get().empty());
    EXPECT_EQ(h.find<QLabel>("historyTitle")->text().toStdString(), "Historique des dictées (0)");
    EXPECT_TRUE(field->isVisibleTo(h.card->widget()));
    field->clear();
    QTest::keyClicks(field, "mail");
    // "mail" is not in either text; it matches the application name "Mail", whatever the case.
    ASSERT_EQ(h.controller->entries.get().size(), 1u);

    // Deleting reloads the newest entries unfiltered; the field keeps its text.
    h.named("Supprimer").front()->click();
    // The deleted row was the one match for "mail", so what remains in the store is the other
    // entry.
    EXPECT_EQ(h.controller->store().list(10).size(), 1u);
    ASSERT_EQ(h.controller->entries.get().size(), 1u);
    EXPECT_EQ(h.controller->entries.get().front().text, "Bonjour à tous");
    EXPECT_EQ(field->text().toStdString(), "mail");

    h.named("Supprimer").front()->click();
    // With the history empty and the field emptied by the user, the section goes.
    field->clear();
    // One typed letter makes an active search, which keeps the section although nothing is stored;
    // the backspace ends that search and the section goes with it.
    QTest::keyClicks(field, "x");
    EXPECT_NE(h.find<QAbstractButton>("historyToggle"), nullptr);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(h.find<QAbstractButton>("historyToggle"), nullptr);
}

}  // namespace orvanta::dictationCardTests

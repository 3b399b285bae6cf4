#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/tests/DashboardTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/tests/OtherDesktopWords.hpp"

namespace orvanta::dashboardFeaturesTests {
namespace {

// A dashboard whose two actions the tour can call are recorded.
struct FeaturesSheetTest : ::testing::Test {
    testing::DashboardFixture f;
    DictationObservable dictation;
    std::vector<std::string> calls;
    std::unique_ptr<DashboardView> view;

    void SetUp() override {
        testing::uiApplication();
        f.model.welcomeSeen = true;
        f.model.gettingStartedHidden = true;
        f.model.keyStatus = KeyStatus::saved;
        DashboardActions actions;
        // Each action notes the tab and the sheet's flag as it found them.
        actions.today.tryExample = [this] { calls.push_back("tryExample@" + where()); };
        actions.today.startVoiceNote = [this] { calls.push_back("startVoiceNote@" + where()); };
        DashboardView::Environment env;
        env.calendar = f.calendar;
        env.preferences = &f.preferences;
        env.askReadyDelay = std::chrono::hours(1);
        view = std::make_unique<DashboardView>(f.model, dictation, actions, env);
        view->widget()->resize(900, 900);
        view->widget()->show();
        settle();
    }

    std::string where() const {
        return std::string(toRaw(f.model.tab.get())) + (view->state().showFeatures.get() ? "+open" : "");
    }
    void settle() {
        QCoreApplication::processEvents();
        view->refreshNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QDialog* sheet() const {
        auto* found = view->widget()->findChild<QDialog*>("featuresSheet");
        return found && found->isVisible() ? found : nullptr;
    }
    void openSheet() {
        view->state().showFeatures = true;
        settle();
    }
    std::vector<QAbstractButton*> rowButtons() const {
        std::vector<QAbstractButton*> buttons;
        for (auto* b : sheet()->findChildren<QAbstractButton*>("featureButton")) buttons.push_back(b);
        return buttons;
    }
};

TEST_F(FeaturesSheetTest, HelpMenuOpensSevenRowsWhoseDetailsWrapAndFermerOrEscapeClose) {
    // The help menu's first entry opens the tour.
    auto menus = view->widget()->findChildren<QMenu*>();
    QAction* entry = nullptr;
    for (auto* menu : menus)
        for (auto* action : menu->actions())
            if (action->text() == QStringLiteral("Ce que Orva sait faire")) entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    settle();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->size(), QSize(560, 560));

    std::vector<std::string> labels;
    for (auto* b : rowButtons()) labels.push_back(b->text().toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Lancer l'appel d'exemple", "Aller à l'agenda", "Ouvrir mes clients",
                                                "Configurer la dictée", "Ouvrir Mails & Réponses",
                                                "Dicter un compte rendu", "Ouvrir le simulateur"}));
    // Long texts wrap instead of being cut, the reply chord included verbatim.
    bool sawChord = false;
    for (auto* label : sheet()->findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        if (text.size() > 60) {
            EXPECT_TRUE(label->wordWrap()) << text;
        }
        if (text.find("répondez avec Ctrl+Alt+R.") != std::string::npos) sawChord = true;
        EXPECT_TRUE(testing::otherDesktopWords(text).empty()) << text;
    }
    EXPECT_TRUE(sawChord);

    auto* close = sheet()->findChild<QAbstractButton*>("featuresClose");
    ASSERT_NE(close, nullptr);
    close->click();
    settle();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(view->state().showFeatures.get());

    openSheet();
    ASSERT_NE(sheet(), nullptr);
    QTest::keyClick(sheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(view->state().showFeatures.get());
    EXPECT_TRUE(calls.empty());
}

TEST_F(FeaturesSheetTest, EveryRowClosesTheSheetThenTakesItsOwnStep) {
    struct Case {
        std::size_t row;
        HomeTab tab;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, HomeTab::mails, {"tryExample@mails"}},  // the action, not the sheet, decides the tab
        {1, HomeTab::today, {}},
        {2, HomeTab::calls, {}},
        {3, HomeTab::write, {}},
        {4, HomeTab::mails, {}},
        {5, HomeTab::today, {"startVoiceNote@today"}},
        {6, HomeTab::train, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        calls.clear();
        f.model.tab = HomeTab::mails;
        f.model.callsByClient = false;
        settle();
        openSheet();
        ASSERT_NE(sheet(), nullptr);
        auto buttons = rowButtons();
        ASSERT_EQ(buttons.size(), 7u);
        buttons[c.row]->click();
        settle();
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_FALSE(view->state().showFeatures.get());
        EXPECT_EQ(f.model.tab.get(), c.tab);
        EXPECT_EQ(calls, c.calls);
        // Only the clients row turns the by-client presentation on.
        EXPECT_EQ(f.model.callsByClient.get(), c.row == 2);
    }
}

}  // namespace
}  // namespace orvanta::dashboardFeaturesTests

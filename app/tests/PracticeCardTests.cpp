/*
 * Drives the practice card with simulated clicks and keystrokes, then checks both what its widget
 * tree shows and what the shared model holds. A typical test queues scripted replies in `answers`,
 * starts a role-play by clicking, calls settle() so the pending reply arrives, and reads the
 * phase, the bubbles and the visible labels. Replies are queued before the click that uses them.
 * Static helpers of the card, such as blurb and visibleBubbles, are also checked directly, without
 * going through widgets.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/UI/PracticeCard.hpp"
#include "app/UI/PracticeModel.hpp"
#include "app/tests/PracticeTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/Practice.hpp"

namespace practiceCardTests {

namespace ui = orvanta::ui;
using Phase = ui::PracticeModel::Phase;

// Fixture that puts a fresh card on the harness's model for each test. The model, `answers`,
// `requests`, settle() and bubbleTexts() are inherited from the harness.
class PracticeCardTest : public ::testing::Test, public orvanta::testing::PracticeHarness {
protected:
    PracticeCardTest() {
        // Qt needs an application object before any widget is constructed, which is why the card
        // is created in the body and not in an initializer list.
        orvanta::testing::uiApplication();
        // Turned off before the card is built, so its voice switch starts unchecked and the tests
        // answer by typing.
        model->voiceOn = false;
        card = std::make_unique<ui::PracticeCard>(*model);
        orvanta::testing::settle(*card->widget());
    }

    // Searches the whole subtree by object name and gives null when no child has both that name
    // and type W.
    template <class W = QWidget>
    W* find(const char* name) const {
        return card->widget()->findChild<W*>(QString::fromUtf8(name));
    }
    // Shown on screen, as far as the card's own tree goes.
    bool shown(const char* name) const {
        // isVisibleTo judges visibility as if the card itself were shown, so no window has to be
        // open. A widget that doesn't exist counts as hidden, so a negative check also passes for
        // a name that was never created.
        auto* w = find(name);
        return w != nullptr && w->isVisibleTo(card->widget());
    }
    // Gathers QLabel texts only, leaving out labels that are hidden, so stale text in a hidden
    // section can't satisfy showsText.
    std::vector<QString> labels() const {
        std::vector<QString> out;
        for (auto* label : card->widget()->findChildren<QLabel*>())
            if (label->isVisibleTo(card->widget())) out.push_back(label->text());
        return out;
    }
    // Compares whole label texts; a fragment of a longer label doesn't match.
    bool showsText(const QString& text) const {
        for (const auto& t : labels())
            if (t == text) return true;
        return false;
    }
    // The ASSERT macros return from this helper only: after a failed click the calling test is
    // marked failed but keeps running.
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisibleTo(card->widget())) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Starts a typed role-play and answers `n` times.
    void answer(int n) {
        // Needs a role-play that is already waiting for an answer. Numbering restarts with each
        // call, so answer(1) called twice sends "Reponse 1" both times. settle() lets the next
        // reply arrive before the following answer is typed.
        for (int i = 0; i < n; ++i) {
            auto* field = find<QLineEdit>("practice.answerField");
            QTest::keyClicks(field, QString("Reponse %1").arg(i + 1));
            QTest::keyClick(field, Qt::Key_Return);
            settle();
        }
    }

    // Members are destroyed in reverse order and before the base classes, so the card goes away
    // while the theme and the harness's model still exist.
    orvanta::testing::LightTheme light;
    std::unique_ptr<ui::PracticeCard> card;
};

TEST_F(PracticeCardTest, FirstDisplayShowsTheIntroductionAndTheScenarios) {
    EXPECT_TRUE(showsText("Entraînement"));
    EXPECT_TRUE(showsText(QString::fromStdString(ui::PracticeCard::subtitle(Phase::idle))));
    // Iterates over the scenario table itself, so a newly added scenario must also have a row and
    // a title here.
    for (const auto& scenario : orvanta::PracticeScenario::all()) {
        EXPECT_TRUE(shown(("practice.scenario." + scenario.id).c_str())) << scenario.id;
        EXPECT_TRUE(showsText(QString::fromStdString(scenario.title))) << scenario.id;
    }
    EXPECT_TRUE(shown("practice.scenario.custom"));
    EXPECT_TRUE(showsText("Mon propre prospect"));
    for (const char* hidden : {"practice.customField", "practice.stop", "practice.replay", "practice.answerField",
                               "practice.feedback", "practice.error", "practice.bubble"})
        EXPECT_FALSE(shown(hidden)) << hidden;
}

TEST_F(PracticeCardTest, BlurbsComeFromTheTableOrFromTheBrief) {
    struct Case {
        std::string id, brief, line;
    };
    // Known ids take their line from the table, even with an empty brief. Otherwise the first
    // sentence of the brief is used, without "Tu es " and "Tu travailles dans ", wherever they
    // stand in it: the fourth case loses both and keeps "la banque et pressé." A full stop ends
    // the sentence only when a space follows, so "Prix.Trop élevé" stays whole.
    const std::vector<Case> cases = {
        {"price", "ignored", "Dirigeant de PME au budget serré : il veut des preuves de retour sur investissement."},
        {"security", "", "Secteur réglementé : questions précises sur les données et le RGPD."},
        {"other", "Tu es DAF. Tu travailles dans l'industrie.", "DAF."},
        {"other", "Tu travailles dans la banque et Tu es pressé. Il pleut. Fin", "la banque et pressé."},
        {"other", "Acheteur sans point final", "Acheteur sans point final"},
        {"other", "Prix.Trop élevé", "Prix.Trop élevé"},
    };
    for (const auto& c : cases) {
        orvanta::PracticeScenario scenario{c.id, "Titre", c.brief};
        EXPECT_EQ(ui::PracticeCard::blurb(scenario), c.line) << c.brief;
    }
}

TEST_F(PracticeCardTest, TheOwnProspectRowShowsAnEditorThatNeedsADescription) {
    click("practice.scenario.custom");
    EXPECT_EQ(model->scenarioID.get(), "custom");
    EXPECT_EQ(model->phase.get(), Phase::idle) << "choosing one's own prospect starts nothing";
    ASSERT_TRUE(shown("practice.customField"));
    auto* start = find<QAbstractButton>("practice.start");
    EXPECT_FALSE(start->isEnabled());
    auto* field = find<QLineEdit>("practice.customField");
    QTest::keyClicks(field, "   ");
    EXPECT_EQ(model->customBrief.get(), "   ");
    EXPECT_FALSE(start->isEnabled());
    // Without clearing, the new keys would be appended to the three spaces.
    field->clear();
    QTest::keyClicks(field, "DAF d'une PME");
    EXPECT_EQ(model->customBrief.get(), "DAF d'une PME");
    EXPECT_TRUE(start->isEnabled());

    answers = {"Bonjour, je suis DAF."};
    click("practice.start");
    settle();
    EXPECT_EQ(bubbleTexts(), std::vector<std::string>{"P: Bonjour, je suis DAF."});
    // Joins the user message and the system blocks, so the check holds whichever of them carries
    // the description.
    std::string sent = requests.at(0).user;
    for (const auto& block : requests.at(0).systemBlocks) sent += block;
    EXPECT_NE(sent.find("DAF d'une PME"), std::string::npos);
    EXPECT_FALSE(shown("practice.scenario.price"));
    EXPECT_FALSE(shown("practice.customField"));

    // Only spaces and tabs count as blank: a newline is a description.
    EXPECT_FALSE(ui::PracticeCard::canStartCustom(""));
    EXPECT_FALSE(ui::PracticeCard::canStartCustom(" \t "));
    EXPECT_TRUE(ui::PracticeCard::canStartCustom("\n"));
}

TEST_F(PracticeCardTest, AScenarioRowStartsItAndTheCardFollowsThePhases) {
    answers = {"C'est trop cher."};
    click("practice.scenario.team");
    EXPECT_EQ(model->scenarioID.get(), "team");
    // Checked before settle(), while the reply is still pending; afterwards the phase has already
    // moved on to listening.
    EXPECT_EQ(model->phase.get(), Phase::thinking);
    EXPECT_TRUE(showsText("Un instant…"));
    EXPECT_TRUE(shown("practice.stop"));
    EXPECT_FALSE(shown("practice.scenario.team"));
    settle();
    ASSERT_EQ(model->phase.get(), Phase::listening);
    EXPECT_TRUE(showsText("À vous : parlez, je détecte la fin de votre phrase."));
    EXPECT_TRUE(shown("practice.answerField"));
    EXPECT_FALSE(shown("practice.finish"));

    click("practice.stop");
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_FALSE(shown("practice.stop"));
    EXPECT_FALSE(shown("practice.replay"));
    EXPECT_TRUE(shown("practice.scenario.team"));
    EXPECT_TRUE(shown("practice.bubble")) << "the last role-play's bubbles stay";
}

TEST_F(PracticeCardTest, SubtitlesPerPhase) {
    // Idle and feedback must share one text, compared with each other so that rewording it doesn't
    // break the test.
    const std::string intro = ui::PracticeCard::subtitle(Phase::idle);
    EXPECT_EQ(ui::PracticeCard::subtitle(Phase::feedback), intro);
    EXPECT_EQ(ui::PracticeCard::subtitle(Phase::prospectSpeaking), "Le prospect parle…");
    EXPECT_EQ(ui::PracticeCard::subtitle(Phase::thinking), "Un instant…");
}

TEST_F(PracticeCardTest, TypedAnswersFinishButtonFeedbackAndReplay) {
    // Consumed in order: the opening line, the replies to the two answers, and finally the coach's
    // feedback requested by the finish button.
    answers = {"Bonjour.", "Pourquoi ?", "Et alors ?", "Points forts : l'écoute."};
    click("practice.scenario.price");
    settle();
    // Two separate calls instead of answer(2), so the finish button can be checked after one
    // answer and again after two.
    answer(1);
    EXPECT_EQ(find<QLineEdit>("practice.answerField")->text(), "") << "the field follows the cleared input";
    EXPECT_FALSE(shown("practice.finish")) << "one answer";
    answer(1);
    ASSERT_TRUE(shown("practice.finish")) << "two answers";
    EXPECT_EQ(bubbleTexts(), (std::vector<std::string>{"P: Bonjour.", "V: Reponse 1", "P: Pourquoi ?",
                                                       "V: Reponse 1", "P: Et alors ?"}));

    click("practice.finish");
    settle();
    EXPECT_EQ(model->phase.get(), Phase::feedback);
    ASSERT_TRUE(shown("practice.feedback"));
    EXPECT_TRUE(showsText("RETOUR DU COACH"));
    EXPECT_TRUE(showsText("Points forts : l'écoute."));
    EXPECT_TRUE(shown("practice.replay"));
    EXPECT_TRUE(shown("practice.scenario.price"));
    EXPECT_FALSE(shown("practice.answerField"));

    // Replay starts the same scenario afresh: only the new opening line remains in the bubbles.
    answers = {"Rebonjour."};
    click("practice.replay");
    settle();
    EXPECT_EQ(model->scenarioID.get(), "price");
    EXPECT_EQ(bubbleTexts(), std::vector<std::string>{"P: Rebonjour."});
    EXPECT_FALSE(shown("practice.feedback"));
    EXPECT_FALSE(shown("practice.replay"));
}

TEST_F(PracticeCardTest, OnlyTheLastSixBubblesOldestFirst) {
    std::vector<ui::PracticeModel::Bubble> all;
    // Seven turns, "tour 0" to "tour 6", are one more than the limit, so exactly the oldest must
    // drop out.
    for (int i = 0; i < 7; ++i)
        all.push_back({orvanta::platform::Uuid::random(),
                       {i % 2 == 0 ? orvanta::PracticeTurn::Role::prospect : orvanta::PracticeTurn::Role::seller,
                        "tour " + std::to_string(i)}});
    const auto visible = ui::PracticeCard::visibleBubbles(all);
    ASSERT_EQ(visible.size(), 6u);
    EXPECT_EQ(visible.front().turn.text, "tour 1");
    EXPECT_EQ(visible.back().turn.text, "tour 6");
    EXPECT_EQ(ui::PracticeCard::visibleBubbles({all.begin(), all.begin() + 2}).size(), 2u);

    model->bubbles = all;
    QCoreApplication::processEvents();
    EXPECT_EQ(card->widget()->findChildren<QWidget*>("practice.bubble").size(), 6);
    EXPECT_FALSE(showsText("tour 0"));
    EXPECT_TRUE(showsText("tour 6"));
    EXPECT_TRUE(showsText("VOUS"));
    EXPECT_TRUE(showsText("PROSPECT"));
    // The seller's bubble sits on the right, the prospect's on the left.
    orvanta::testing::settle(*card->widget());
    const auto rows = card->widget()->findChildren<QWidget*>("practice.bubble");
    for (auto* row : rows) {
        // Restricting the search to direct children finds the row's panel and not a widget nested
        // inside it.
        auto* panel = row->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(panel, nullptr);
        // Relies on the speaker's name being the first label found in the row, ahead of the
        // bubble's text.
        const bool seller = row->findChild<QLabel*>()->text() == "VOUS";
        // QRect::right() is left + width - 1, so a panel flush with the right edge of a 400-pixel
        // row reports 399.
        if (seller)
            EXPECT_EQ(panel->geometry().right(), row->width() - 1);
        else
            EXPECT_EQ(panel->geometry().left(), 0);
        // Even a long text must leave at least 50 pixels of the row free, which keeps the two
        // sides distinguishable.
        EXPECT_GE(row->width() - panel->width(), 50);
    }
}

TEST_F(PracticeCardTest, VoiceSwitchErrorAndMicrophoneCircle) {
    struct Level {
        float level;
        double opacity;
    };
    // The three points lie on 0.15 + 0.5 × level: a level of 0.5 gives 0.15 + 0.25 = 0.4.
    for (const auto& c : std::vector<Level>{{0, 0.15}, {0.5f, 0.4}, {1, 0.65}})
        EXPECT_DOUBLE_EQ(ui::PracticeCard::micCircleOpacity(c.level), c.opacity) << c.level;

    answers = {"Bonjour."};
    click("practice.scenario.rushed");
    settle();
    auto* voiceSwitch = find<QAbstractButton>("practice.voiceSwitch");
    ASSERT_TRUE(voiceSwitch->isVisibleTo(card->widget()));
    EXPECT_FALSE(voiceSwitch->isChecked());
    QTest::mouseClick(voiceSwitch, Qt::LeftButton);
    EXPECT_TRUE(model->voiceOn.get());
    // Tests the opposite direction from the click: a change in the model must reach the switch at
    // once, as no events are processed in between.
    model->voiceOn = false;
    EXPECT_FALSE(voiceSwitch->isChecked());

    model->error = std::optional<std::string>("Aucun micro disponible");
    EXPECT_TRUE(shown("practice.error"));
    EXPECT_TRUE(showsText("Aucun micro disponible"));
    model->error = std::nullopt;
    EXPECT_FALSE(shown("practice.error"));
}

}  // namespace practiceCardTests

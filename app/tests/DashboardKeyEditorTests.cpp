#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/tests/DashboardTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"

namespace orvanta::dashboardKeyEditorTests {
namespace {

// The connect card of a user without account or key, in expert mode unless
// a test says otherwise; the key actions are recorded.
struct KeyEditorTest : ::testing::Test {
    testing::DashboardFixture f;
    DictationObservable dictation;
    std::vector<std::string> calls;
    std::optional<std::string> clipboard;
    bool keyAccepted = true;
    // Set: the keychain holds its answer here until the test gives it.
    bool holdAnswer = false;
    std::function<void(DashboardActions::KeySave)> heldAnswer;
    std::unique_ptr<DashboardView> view;

    void SetUp() override {
        testing::uiApplication();
        f.model.welcomeSeen = true;
        f.model.keyStatus = KeyStatus::missing;  // the keychain has answered: no key
        f.preferences.setBool("orva.expert", true);
    }

    void open() {
        DashboardActions actions;
        actions.setup.saveKey = [this](const std::string& key, std::function<void(DashboardActions::KeySave)> done) {
            calls.push_back("saveKey:" + key);
            if (holdAnswer)
                heldAnswer = std::move(done);
            else
                done(keyAccepted ? DashboardActions::KeySave::saved : DashboardActions::KeySave::invalid);
        };
        actions.setup.saveWorkspace = [this](const std::string& id) { calls.push_back("saveWorkspace:" + id); };
        actions.setup.importEnvKey = [this] { calls.push_back("importEnvKey"); };
        DashboardView::Environment env;
        env.calendar = f.calendar;
        env.preferences = &f.preferences;
        env.askReadyDelay = std::chrono::hours(1);
        env.clipboardText = [this] { return clipboard; };
        view = std::make_unique<DashboardView>(f.model, dictation, actions, env);
        view->widget()->resize(900, 900);
        view->widget()->show();
        settle();
    }
    void settle() {
        QCoreApplication::processEvents();
        view->refreshNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        auto* found = view->widget()->findChild<T*>(QString::fromUtf8(name));
        return found && found->isVisibleTo(view->widget()) ? found : nullptr;
    }
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    std::string keyText() const { return find<QLineEdit>("keyField")->text().toStdString(); }
    std::string message() const {
        auto* label = find<QLabel>("keyMessage");
        return label ? label->text().toStdString() : std::string();
    }
};

TEST_F(KeyEditorTest, OnlyExpertsSeeItAndOnlyWhileNoAccountIsUsable) {
    // Before the keychain answers nothing asks for a key: it may hold one.
    f.model.keyStatus = KeyStatus::checking;
    open();
    EXPECT_NE(find("checkingCard"), nullptr);
    EXPECT_EQ(find("connectCard"), nullptr);
    EXPECT_EQ(find("keyEditor"), nullptr);
    view.reset();

    f.model.keyStatus = KeyStatus::missing;
    f.preferences.setBool("orva.expert", false);
    open();
    EXPECT_EQ(find("checkingCard"), nullptr);
    EXPECT_NE(find("connectCard"), nullptr);
    EXPECT_EQ(find("keyEditor"), nullptr);

    f.preferences.setBool("orva.expert", true);
    f.model.keyStatus = KeyStatus::missing;  // any change rebuilds the card
    settle();
    ASSERT_NE(find("keyEditor"), nullptr);
    auto* field = find<QLineEdit>("keyField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText().toStdString(), "sk-ant-…");
    EXPECT_EQ(find("keyImport"), nullptr);

    f.model.keyStatus = KeyStatus::envAvailable;
    settle();
    click("keyImport");
    EXPECT_EQ(calls, std::vector<std::string>{"importEnvKey"});

    // A saved key makes the account usable: the card and its editor go.
    f.model.keyStatus = KeyStatus::saved;
    settle();
    EXPECT_EQ(find("connectCard"), nullptr);
    EXPECT_EQ(find("keyEditor"), nullptr);
}

TEST_F(KeyEditorTest, PastingTrimsAndSavingReportsTheOutcome) {
    open();
    EXPECT_FALSE(find<QAbstractButton>("keySave")->isEnabled());

    // Nothing on the clipboard changes nothing; a padded key arrives bare.
    clipboard = std::nullopt;
    click("keyPaste");
    EXPECT_EQ(keyText(), "");
    clipboard = std::string("  sk-ant-api03-abcdef \n");
    click("keyPaste");
    EXPECT_EQ(keyText(), "sk-ant-api03-abcdef");
    EXPECT_TRUE(find<QAbstractButton>("keySave")->isEnabled());

    // A refused key stays to be corrected, with the refusal line.
    keyAccepted = false;
    click("keySave");
    EXPECT_EQ(calls.back(), "saveKey:sk-ant-api03-abcdef");
    EXPECT_EQ(message().rfind("Clé invalide", 0), 0u) << message();
    EXPECT_NE(message().find("(une clé valide commence par sk-ant-)"), std::string::npos);
    EXPECT_EQ(keyText(), "sk-ant-api03-abcdef");

    // Typed with a trailing space, the key goes as typed; accepted, the field empties.
    keyAccepted = true;
    auto* field = find<QLineEdit>("keyField");
    field->clear();
    QTest::keyClicks(field, "sk-ant-typed ");
    EXPECT_TRUE(find<QAbstractButton>("keySave")->isEnabled());
    click("keySave");
    EXPECT_EQ(calls.back(), "saveKey:sk-ant-typed ");
    EXPECT_EQ(message(), "✓ Clé enregistrée.");
    EXPECT_EQ(keyText(), "");
    EXPECT_FALSE(find<QAbstractButton>("keySave")->isEnabled());
}

// The keychain may wait for its password dialog: the editor says the key is
// being saved, takes no second click, then shows what the keychain answered.
TEST_F(KeyEditorTest, SavingShowsThePendingStateUntilTheKeychainAnswers) {
    using KeySave = DashboardActions::KeySave;
    struct Case {
        KeySave answer;
        const char* message;
        const char* fieldAfter;
    };
    const std::vector<Case> cases = {
        {KeySave::saved, "✓ Clé enregistrée.", ""},
        {KeySave::refused, "✗ Le trousseau a refusé l'enregistrement.", "sk-ant-api03-abcdef"},
        {KeySave::invalid, "Clé invalide (une clé valide commence par sk-ant-).", "sk-ant-api03-abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        holdAnswer = true;
        heldAnswer = nullptr;
        calls.clear();
        view.reset();
        f.model.keyStatus = KeyStatus::missing;
        open();
        clipboard = std::string("sk-ant-api03-abcdef");
        click("keyPaste");
        click("keySave");
        ASSERT_TRUE(heldAnswer);
        EXPECT_EQ(message(), "Enregistrement…");
        EXPECT_FALSE(find<QAbstractButton>("keySave")->isEnabled()) << "one save at a time";
        click("keySave");
        EXPECT_EQ(calls.size(), 1u);

        heldAnswer(c.answer);
        settle();
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(keyText(), c.fieldAfter);
        EXPECT_EQ(find<QAbstractButton>("keySave")->isEnabled(), std::string(c.fieldAfter) != "");
    }
    // An answer that comes after the view is gone touches nothing.
    click("keyPaste");
    click("keySave");
    ASSERT_TRUE(heldAnswer);
    view.reset();
    heldAnswer(KeySave::saved);
}

TEST_F(KeyEditorTest, WorkspaceRowUnfoldsAndTakesOnlyAnIdentifierAsTyped) {
    open();
    keyAccepted = false;
    find<QLineEdit>("keyField")->setText("x");
    QTest::keyClicks(find<QLineEdit>("keyField"), "y");
    click("keySave");
    const std::string refusal = message();
    ASSERT_FALSE(refusal.empty());

    EXPECT_EQ(find("workspaceField"), nullptr);
    click("workspaceDisclosure");
    auto* field = find<QLineEdit>("workspaceField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText().toStdString(), "ID de workspace vudova_…");
    EXPECT_EQ(message(), refusal);  // unfolding says nothing

    struct Case {
        const char* typed;
        bool enabled;
    };
    for (const Case& c : {Case{" vudova_123", false}, Case{"Vudova_123", false}, Case{"vudova_", true},
                          Case{"vudova_123", true}}) {
        auto* input = find<QLineEdit>("workspaceField");
        input->clear();
        QTest::keyClicks(input, c.typed);
        EXPECT_EQ(find<QAbstractButton>("workspaceSave")->isEnabled(), c.enabled) << c.typed;
    }
    click("workspaceSave");
    EXPECT_EQ(calls.back(), "saveWorkspace:vudova_123");
    EXPECT_EQ(message(), "✓ ID de workspace enregistré.");
    EXPECT_EQ(find<QLineEdit>("workspaceField")->text().toStdString(), "");

    click("workspaceDisclosure");
    EXPECT_EQ(find("workspaceField"), nullptr);
}

}  // namespace
}  // namespace orvanta::dashboardKeyEditorTests

// Drives the controls of every settings page the way a user does (clicks,
// keys) and checks what reaches the settings store, the keychain and the
// controller's actions.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/UI/Settings/QtKeyPressMonitor.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Settings/SettingsWindow.hpp"
#include "app/tests/SettingsTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "app/UI/Settings/ConnectionsTab.hpp"
#include "core/Keychain.hpp"
#include "core/tests/OtherDesktopWords.hpp"

namespace orvanta::settingsPagesTests {
namespace {

using Field = std::function<bool(const SettingsData&)>;

class SettingsPagesTest : public ::testing::Test {
protected:
    SettingsPagesTest() {
        testing::uiApplication();
        f.prefs.setBool(SettingsView::expertKey, true);
    }

    ui::SettingsWindow& open(std::optional<std::string> tab = std::nullopt) {
        window = std::make_unique<ui::SettingsWindow>(f.store, f.account(), f.actions(), std::move(tab),
                                                      f.environment());
        window->show();
        settle();
        return *window;
    }

    // Shows a tab as the user would, by clicking it.
    QWidget* show(const std::string& id) {
        if (!window) open();
        QWidget* page = window->page(id);
        EXPECT_NE(page, nullptr) << id;
        const int index = window->tabs()->indexOf(page);
        QTabBar* bar = window->tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        settle();
        return page;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            f.main.runPending();
            QCoreApplication::processEvents();
        }
    }

    // Pumps the main queue and Qt's events (where the page redraws and new
    // rows get shown) until `done` holds: a background step may take long
    // on a loaded machine.
    bool waitForPage(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    template <class W>
    W* find(QWidget* page, const std::string& name) {
        W* widget = page->findChild<W*>(QString::fromStdString(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void click(QWidget* page, const std::string& name) {
        auto* button = find<QAbstractButton>(page, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(page) && button->isEnabled()) << name << " cannot be clicked";
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Picks an entry of a menu picker with the keyboard.
    void choose(QWidget* page, const std::string& name, int index) {
        auto* combo = find<QComboBox>(page, name);
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
        settle();
        EXPECT_EQ(combo->currentIndex(), index) << name;
    }

    void chip(QWidget* page, const std::string& strip, const std::string& title) {
        auto* row = find<QWidget>(page, strip);
        ASSERT_NE(row, nullptr);
        for (auto* c : row->findChildren<QAbstractButton*>())
            if (c->text().toStdString() == title) {
                QTest::mouseClick(c, Qt::LeftButton);
                settle();
                return;
            }
        ADD_FAILURE() << "no chip " << title;
    }

    void type(QWidget* page, const std::string& name, const std::string& text) {
        QWidget* edit = find<QWidget>(page, name);
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QString::fromStdString(text));
        settle();
    }

    // Answers the confirmation dialog on screen with the button titled `button`.
    void answer(QWidget* page, const std::string& button) {
        settle();
        auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text().toStdString() == button) {
                QTest::mouseClick(b, Qt::LeftButton);
                settle();
                return;
            }
        ADD_FAILURE() << "no button " << button;
    }

    std::string label(QWidget* page, const std::string& name) {
        auto* l = find<QLabel>(page, name);
        return l ? l->text().toStdString() : std::string();
    }

    testing::SettingsFixture f;
    std::unique_ptr<ui::SettingsWindow> window;
};

std::vector<std::string> tabTitles(const ui::SettingsWindow& w) {
    std::vector<std::string> titles;
    for (int i = 0; i < w.tabs()->count(); ++i) titles.push_back(w.tabs()->tabText(i).toStdString());
    return titles;
}

TEST_F(SettingsPagesTest, WindowOpensOnTheAskedTabAndFiveTapsSwitchExpertMode) {
    f.prefs.setBool(SettingsView::expertKey, false);
    f.variables["ORVA_UI_PREFS"] = "dictation";
    open();
    EXPECT_EQ(window->windowTitle().toStdString(), "Réglages Orva");
    EXPECT_EQ(window->size(), QSize(720, 620));
    EXPECT_EQ(tabTitles(*window),
              (std::vector<std::string>{"Compte", "Appels", "Dictée", "Agenda", "CRM", "Affichage"}));
    EXPECT_EQ(window->tabs()->currentWidget(), window->page("dictation"));

    QWidget* account = show("account");
    EXPECT_EQ(window->view().tab(), "account");
    auto* display = window->page("display");
    EXPECT_EQ(display->findChild<QAbstractButton*>("Tester l'invisibilité au partage d'écran"), nullptr);
    auto* version = find<QWidget>(account, "versionRow");
    for (int i = 0; i < 4; ++i) QTest::mouseClick(version, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(window->tabs()->count(), 6);
    QTest::mouseClick(version, Qt::LeftButton, {}, QPoint(version->width() / 2, 5));  // empty space counts
    settle();
    EXPECT_EQ(tabTitles(*window).back(), "Avancé (expert)");
    EXPECT_EQ(window->tabs()->count(), 9);
    EXPECT_EQ(window->tabs()->currentWidget(), account) << "the account page stays selected";
    EXPECT_EQ(label(account, "version"), "2.4.1  ·  mode expert actif");
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(f.prefs.boolean(SettingsView::expertKey), true);
    EXPECT_NE(window->page("display")->findChild<QAbstractButton*>("Tester l'invisibilité au partage d'écran"),
              nullptr)
        << "the display page follows expert mode at once";

    for (int i = 0; i < 5; ++i) QTest::mouseClick(version, Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(window->tabs()->count(), 6);
    EXPECT_EQ(f.prefs.boolean(SettingsView::expertKey), false);

    // A tab id that names no listed tab shows the first one.
    open("ia");
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
}

TEST_F(SettingsPagesTest, WindowOpensCentredOnItsScreenThenStaysWhereItWasLeft) {
    struct Case {
        QRect available;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {QRect(0, 0, 1920, 1080), QPoint(600, 230)},
        {QRect(1920, 28, 1280, 996), QPoint(2200, 216)},  // a second screen, under a panel
        {QRect(0, 0, 800, 600), QPoint(40, 0)},           // too short: the title bar stays on screen
    };
    for (const auto& c : cases) EXPECT_EQ(ui::SettingsWindow::centredOn(QSize(720, 620), c.available), c.expected);

    open();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->frameGeometry().topLeft(), ui::SettingsWindow::centredOn(window->frameGeometry().size(), available));
    window->move(10, 20);
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(window->pos(), QPoint(10, 20));
}

TEST_F(SettingsPagesTest, EveryToggleWritesItsSetting) {
    struct Case {
        std::string tab;
        std::string title;
        Field value;
    };
    const Case cases[] = {
        {"calls", "Mode confidentiel : masquer noms, e-mails, IBAN et montants avant l'envoi à l'IA",
         [](const SettingsData& d) { return d.confidentialMode; }},
        {"calls", "Démarrer et arrêter l'écoute tout seul pendant les appels",
         [](const SettingsData& d) { return d.autoDetectCalls; }},
        {"calls", "Prévenir mes interlocuteurs au début de l'appel",
         [](const SettingsData& d) { return d.announceRecording; }},
        {"calls", "Langues parlées : espagnol",
         [](const SettingsData& d) { return std::ranges::count(d.languages, "es") == 1; }},
        {"calls", "Langues parlées : anglais",
         [](const SettingsData& d) { return std::ranges::count(d.languages, "en") == 1; }},
        {"calls", "Compte rendu, actions et mail de suivi après chaque appel",
         [](const SettingsData& d) { return d.postCallSummary; }},
        {"calls", "Garder l'historique des appels sur cet ordinateur",
         [](const SettingsData& d) { return d.keepCallHistory; }},
        {"dictation", "Rendre le presse-papiers après le collage",
         [](const SettingsData& d) { return d.dictationRestoreClipboard; }},
        {"dictation", "Activer la dictée", [](const SettingsData& d) { return d.dictationEnabled; }},
        {"agenda", "Préparer mes rendez-vous à partir de l'agenda",
         [](const SettingsData& d) { return d.briefEnabled; }},
        {"display", "Icône dans la zone de notification", [](const SettingsData& d) { return d.showMenuBarIcon; }},
        {"display", "Lancer Orva à l'ouverture de session", [](const SettingsData& d) { return d.launchAtLogin; }},
        {"display", "Activer le serveur compagnon", [](const SettingsData& d) { return d.companionEnabled; }},
        {"audio", "Démarrer et arrêter l'écoute automatiquement",
         [](const SettingsData& d) { return d.autoDetectCalls; }},
        {"audio", "Répondre aussi à mes propres questions",
         [](const SettingsData& d) { return d.answerMyOwnQuestions; }},
        {"audio", "Ignorer bruit et musique (filtre Silero)", [](const SettingsData& d) { return d.useSileroGate; }},
        {"audio", "Allemand", [](const SettingsData& d) { return std::ranges::count(d.languages, "de") == 1; }},
        {"advanced", "Compter un navigateur qui utilise le micro même sans onglet « visio »",
         [](const SettingsData& d) { return d.browserMicOnlyCounts; }},
        {"advanced", "Annulation d'écho matérielle (expérimental)",
         [](const SettingsData& d) { return d.hardwareEchoCancellation; }},
        {"advanced", "Enregistrer la transcription texte dans Documents/Orvanta",
         [](const SettingsData& d) { return d.saveTranscripts; }},
        {"advanced", "Inclure des extraits de texte dans le journal (privé)",
         [](const SettingsData& d) { return d.debugLogIncludesText; }},
        {"advanced", "Journal de debug (latences, sans texte de conversation)",
         [](const SettingsData& d) { return d.debugLog; }},
    };
    for (const auto& c : cases) {
        QWidget* page = show(c.tab);
        auto* toggle = find<QAbstractButton>(page, c.title);
        ASSERT_NE(toggle, nullptr);
        const bool before = c.value(f.store.data());
        EXPECT_EQ(toggle->isChecked(), before) << c.title;
        click(page, c.title);
        EXPECT_EQ(c.value(f.store.data()), !before) << c.title;
        EXPECT_EQ(toggle->isChecked(), !before) << c.title;
        click(page, c.title);
        EXPECT_EQ(c.value(f.store.data()), before) << c.title;
    }
    // Saved, not only held.
    SettingsStore reread(f.prefs);
    EXPECT_EQ(reread.data(), f.store.data());
}

// From its build folder the program cannot be launched at login: the switch
// reads off whatever is stored, cannot be changed, and says why beside it;
// the stored choice stays for the installed program.
TEST_F(SettingsPagesTest, LaunchAtLoginFromABuildFolderIsOffLockedAndSaysWhy) {
    const std::string title = "Lancer Orva à l'ouverture de session";
    ASSERT_TRUE(f.store.data().launchAtLogin) << "on by default";
    f.launchAtLoginBlocked = "Orva n'est pas installé (il tourne depuis son dossier de compilation).";
    QWidget* page = show("display");
    auto* toggle = find<QAbstractButton>(page, title);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    auto* note = find<QLabel>(page, "launchAtLoginNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(page));
    EXPECT_EQ(note->text().toStdString(), *f.launchAtLoginBlocked);
    // Beside the switch: in its row.
    EXPECT_EQ(note->parentWidget(), toggle->parentWidget());
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(f.store.data().launchAtLogin);

    // Installed: the plain switch, no note.
    window.reset();
    f.launchAtLoginBlocked.reset();
    page = show("display");
    toggle = find<QAbstractButton>(page, title);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("launchAtLoginNote")), nullptr);
}

TEST_F(SettingsPagesTest, TheLastSpokenLanguageStaysOn) {
    f.store.update([](SettingsData& d) { d.languages = {"fr"}; });
    QWidget* page = show("calls");
    click(page, "Langues parlées : français");
    EXPECT_EQ(f.store.data().languages, (std::vector<std::string>{"fr"}));
    EXPECT_TRUE(find<QAbstractButton>(page, "Langues parlées : français")->isChecked());
}

TEST_F(SettingsPagesTest, EveryPickerWritesItsChoice) {
    struct Case {
        std::string tab;
        std::string title;
        int index;
        Field stored;
    };
    const Case cases[] = {
        {"calls", "Mon métier", 1, [](const SettingsData& d) { return d.professionMode == ProfessionMode::conseil; }},
        {"calls", "Traduire en direct ce que dit l'interlocuteur", 7,
         [](const SettingsData& d) { return d.translateTo == "nl"; }},
        {"calls", "Traduire en direct ce que dit l'interlocuteur", 0,
         [](const SettingsData& d) { return d.translateTo.empty(); }},
        {"calls", "Conserver", 2, [](const SettingsData& d) { return d.historyRetentionDays == 365; }},
        {"calls", "Conserver", 3, [](const SettingsData& d) { return d.historyRetentionDays == 0; }},
        {"dictation", "Touche pour dicter", 2,
         [](const SettingsData& d) { return d.dictationTrigger == DictationTrigger::comboOnly; }},
        {"dictation", "Mode par défaut", 3, [](const SettingsData& d) { return d.dictationMode == DictationMode::crm; }},
        {"agenda", "Ouvrir le mail de suivi dans", 1, [](const SettingsData& d) { return d.mailClient == MailClient::gmail; }},
        {"display", "Où afficher les réponses", 2,
         [](const SettingsData& d) { return d.displayMode == DisplayMode::secondScreen; }},
        {"display", "Écran que je ne partage pas", 2, [](const SettingsData& d) { return d.overlayScreenID == 77; }},
        {"display", "Position", 4, [](const SettingsData& d) { return d.overlayCorner == OverlayCorner::bottomRight; }},
        {"ia", "Qualité des réponses", 1, [](const SettingsData& d) { return d.useStrongModelForComplex; }},
        {"audio", "Traduire en direct ce que dit l'interlocuteur", 2,
         [](const SettingsData& d) { return d.translateTo == "en"; }},
        {"audio", "Moteur de transcription", 1,
         [](const SettingsData& d) { return d.speechEngine == SpeechEngineKind::parakeetQuorra; }},
        {"audio", "Fils de calcul par modèle", 3, [](const SettingsData& d) { return d.modelThreads == 4; }},
    };
    f.screens = {{12, "DELL U2720Q"}, {77, "eDP-1"}};
    for (const auto& c : cases) {
        QWidget* page = show(c.tab);
        choose(page, c.title, c.index);
        EXPECT_TRUE(c.stored(f.store.data())) << c.title << " → " << c.index;
    }
}

TEST_F(SettingsPagesTest, RowsFollowTheSettingsTheyDependOn) {
    QWidget* calls = show("calls");
    click(calls, "Garder l'historique des appels sur cet ordinateur");
    EXPECT_FALSE(find<QComboBox>(calls, "Conserver")->isEnabled());
    EXPECT_EQ(find<QComboBox>(calls, "Conserver")->currentText(), "30 jours") << "keeps showing the stored value";

    QWidget* dictation = show("dictation");
    click(dictation, "Activer la dictée");
    EXPECT_FALSE(find<QComboBox>(dictation, "Touche pour dicter")->isEnabled());
    EXPECT_FALSE(find<QWidget>(dictation, "Combinaison de secours")->isEnabled());
    EXPECT_TRUE(find<QWidget>(dictation, "Répondre au mail sélectionné")->isEnabled());
    EXPECT_TRUE(find<QWidget>(dictation, "Mode par défaut")->isEnabled());
    EXPECT_TRUE(find<QWidget>(dictation, "Réparer l'autorisation…")->isVisibleTo(dictation));
    click(dictation, "Réparer l'autorisation…");
    EXPECT_EQ(f.calls.back(), "requestAccessibility");

    QWidget* agenda = show("agenda");
    click(agenda, "Préparer mes rendez-vous à partir de l'agenda");
    EXPECT_FALSE(find<QWidget>(agenda, "Générer la fiche toute seule 15 minutes avant")->isEnabled());

    QWidget* display = show("display");
    EXPECT_TRUE(find<QWidget>(display, "Écran que je ne partage pas")->isVisibleTo(display));
    choose(display, "Où afficher les réponses", 1);  // on the screen: no screen to choose
    EXPECT_FALSE(find<QWidget>(display, "Écran que je ne partage pas")->isVisibleTo(display));

    QWidget* ia = show("ia");
    EXPECT_FALSE(find<QWidget>(ia, "Modèle Ollama")->isVisibleTo(ia));
    chip(ia, "Moteur", "Ollama (local, gratuit)");
    EXPECT_EQ(f.store.data().backend, LLMBackendKind::ollama);
    EXPECT_TRUE(find<QWidget>(ia, "Modèle Ollama")->isVisibleTo(ia));
    EXPECT_FALSE(find<QWidget>(ia, "Tester la connexion")->isVisibleTo(ia));
    auto* ollama = find<QLineEdit>(ia, "Modèle Ollama");
    ollama->selectAll();
    QTest::keyClicks(ollama, "mistral:7b");
    settle();
    EXPECT_EQ(f.store.data().ollamaModel, "mistral:7b");
    EXPECT_EQ(label(ia, "ollamaHint"), "Installe-le avec : ollama pull mistral:7b");

    QWidget* audio = show("audio");
    EXPECT_TRUE(find<QWidget>(audio, "Français")->isVisibleTo(audio));
    choose(audio, "Moteur de transcription", 2);
    EXPECT_FALSE(find<QWidget>(audio, "Français")->isVisibleTo(audio));
    choose(audio, "Moteur de transcription", 0);
    EXPECT_TRUE(find<QWidget>(audio, "Français")->isVisibleTo(audio));

    QWidget* advanced = show("advanced");
    EXPECT_FALSE(find<QWidget>(advanced, "Modèle fort")->isVisibleTo(advanced));
    click(advanced, "Journal de debug (latences, sans texte de conversation)");
    EXPECT_FALSE(find<QWidget>(advanced, "Inclure des extraits de texte dans le journal (privé)")->isEnabled());
    f.store.update([](SettingsData& d) { d.useStrongModelForComplex = true; });  // another tab switches it on
    settle();
    EXPECT_TRUE(find<QWidget>(advanced, "Modèle fort")->isVisibleTo(advanced));
}

TEST_F(SettingsPagesTest, TextFieldsAndEditorsStoreWhatIsTyped) {
    struct Case {
        std::string tab;
        std::string name;
        std::string typed;
        std::function<std::string(const SettingsData&)> stored;
    };
    const Case cases[] = {
        {"calls", "extraContext", "Tarif 90 EUR HT", [](const SettingsData& d) { return d.extraContext; }},
        {"ia", "extraContext", " et remise 5 %", [](const SettingsData& d) { return d.extraContext; }},
        {"dictation", "dictationGlossary", "hub spot = HubSpot", [](const SettingsData& d) { return d.dictationGlossary; }},
        {"advanced", "Modèle rapide", "-v2", [](const SettingsData& d) { return d.fastModel; }},
    };
    std::string context;
    for (const auto& c : cases) {
        QWidget* page = show(c.tab);
        auto* edit = find<QWidget>(page, c.name);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromStdString(c.typed));
        settle();
        const std::string before = c.name == "extraContext" ? context : c.name == "Modèle rapide" ? "claude-haiku-5-5" : "";
        EXPECT_EQ(c.stored(f.store.data()), before + c.typed) << c.name;
        if (c.name == "extraContext") context += c.typed;
    }
    // Emptying the fast model stores the empty string.
    QWidget* advanced = show("advanced");
    auto* fast = find<QLineEdit>(advanced, "Modèle rapide");
    fast->selectAll();
    QTest::keyClick(fast, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(f.store.data().fastModel, "");

    // The spending cap reads either decimal sign and ignores what is not a number.
    QWidget* ia = show("ia");
    auto* cap = find<QLineEdit>(ia, "Plafond par session");
    const std::pair<std::string, double> amounts[] = {{"2,5", 2.5}, {"7.25", 7.25}, {"abc", 7.25}, {"0", 0}};
    for (const auto& [typed, value] : amounts) {
        cap->setFocus();
        cap->selectAll();
        QTest::keyClicks(cap, QString::fromStdString(typed));
        QTest::keyClick(cap, Qt::Key_Return);
        settle();
        EXPECT_DOUBLE_EQ(f.store.data().costCapUSD, value) << typed;
    }
}

TEST_F(SettingsPagesTest, SlidersAndTheStepper) {
    QWidget* display = show("display");
    struct Case {
        std::string title;
        double SettingsData::*field;
        double minimum, maximum;
    };
    const Case sliders[] = {{"Opacité", &SettingsData::overlayOpacity, 0.3, 1.0},
                            {"Largeur", &SettingsData::overlayWidth, 260, 640},
                            {"Taille du texte", &SettingsData::overlayFontSize, 12, 26},
                            {"Disparition auto", &SettingsData::overlayAutoHideSeconds, 0, 40}};
    for (const auto& c : sliders) {
        auto* slider = find<QSlider>(display, c.title);
        ASSERT_NE(slider, nullptr);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_End);
        EXPECT_DOUBLE_EQ(f.store.data().*c.field, c.maximum) << c.title;
        QTest::keyClick(slider, Qt::Key_Home);
        EXPECT_DOUBLE_EQ(f.store.data().*c.field, c.minimum) << c.title;
    }
    settle();
    EXPECT_EQ(label(display, "autoHideValue"), "jamais");
    QTest::keyClick(find<QSlider>(display, "Disparition auto"), Qt::Key_PageUp);
    settle();
    EXPECT_EQ(label(display, "autoHideValue"),
              std::to_string(static_cast<int>(f.store.data().overlayAutoHideSeconds)) + " s");

    QWidget* advanced = show("advanced");
    click(advanced, "tokens.up");
    EXPECT_EQ(f.store.data().maxOutputTokens, 160);
    EXPECT_EQ(label(advanced, "tokensTitle"), "Longueur max des réponses : 160 tokens");
    auto* down = find<QAbstractButton>(advanced, "tokens.down");
    for (int i = 0; i < 30 && down->isEnabled(); ++i) click(advanced, "tokens.down");
    EXPECT_EQ(f.store.data().maxOutputTokens, 50) << "not below 50";
    EXPECT_FALSE(down->isEnabled());
}

TEST_F(SettingsPagesTest, ButtonsCallTheirActions) {
    struct Case {
        std::string tab;
        std::string button;
        std::string action;
    };
    const Case cases[] = {
        {"display", "Tester l'invisibilité au partage d'écran", "testInvisibility"},
        {"display", "Afficher un bloc de test pendant 60 s (pour Zoom / Meet / Teams)", "manualShareTest"},
        {"dictation", "Tester le collage", "testPaste"},
        {"dictation", "Diagnostic", "diagnose"},
        {"account", "Vérifier maintenant", "checkForUpdates"},
        {"agenda", "calendarButton", "connectCalendar"},
        {"advanced", "Modifier le prompt système", "editSystemPrompt"},
        {"advanced", "Ouvrir le journal de debug", "openLog"},
        {"ia", "Vérifier le dossier", "reloadContext"},
    };
    f.store.update([](SettingsData& d) { d.contextFolder = "/srv/docs"; });
    f.readableDocuments = 4;
    for (const auto& c : cases) {
        QWidget* page = show(c.tab);
        f.calls.clear();
        click(page, c.button);
        EXPECT_EQ(f.calls, (std::vector<std::string>{c.action})) << c.button;
    }
    EXPECT_EQ(label(window->page("ia"), "folderInfo"), "4 document(s) lisible(s)");

    // Links and folders.
    QWidget* crm = show("crm");
    click(crm, "Où trouver mon jeton HubSpot ?");
    click(crm, "Où trouver mon jeton Pipedrive ?");
    QWidget* audio = show("audio");
    click(audio, "Afficher dans le gestionnaire de fichiers");
    EXPECT_EQ(f.workspace.opened(),
              (std::vector<std::string>{std::string(ConnectionsTab::hubspotHelpURL),
                                        std::string(ConnectionsTab::pipedriveHelpURL), (f.dir / "support").string()}));

    QWidget* calls = show("calls");
    click(calls, "removeFolder");
    EXPECT_EQ(f.store.data().contextFolder, "");
    EXPECT_FALSE(find<QWidget>(calls, "removeFolder")->isVisibleTo(calls));
    f.folderChoice = "/home/moi/offre";
    click(calls, "Choisir…");
    EXPECT_EQ(f.store.data().contextFolder, "/home/moi/offre");
}

TEST_F(SettingsPagesTest, DestructiveButtonsActOnlyThroughTheirConfirmation) {
    struct Case {
        std::string tab;
        std::string button;
        std::string confirm;
        std::string action;
    };
    const Case cases[] = {
        {"calls", "Effacer tout l'historique…", "Effacer", "clearHistory"},
        {"calls", "Effacer toutes mes données…", "Tout effacer", "eraseEverything"},
        {"dictation", "Effacer l'historique des dictées…", "Effacer", "clearDictations"},
        {"audio", "Vider…", "Vider", "clearCompileCache"},
    };
    for (const auto& c : cases) {
        QWidget* page = show(c.tab);
        f.calls.clear();
        click(page, c.button);
        answer(page, "Annuler");
        EXPECT_TRUE(f.calls.empty()) << c.button << ": cancelled, nothing done";
        click(page, c.button);
        answer(page, c.confirm);
        EXPECT_EQ(f.calls, (std::vector<std::string>{c.action})) << c.button;
    }
}

// Every text a page can show (rows hidden in this state and the confirmations
// included) names this desktop's keys, places and services.
TEST_F(SettingsPagesTest, EveryTextNamesThisDesktop) {
    std::vector<std::string> texts;
    const auto collect = [&texts](QWidget* root) {
        for (auto* label : root->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
        for (auto* button : root->findChildren<QAbstractButton*>()) texts.push_back(button->text().toStdString());
        for (auto* edit : root->findChildren<QLineEdit*>()) texts.push_back(edit->placeholderText().toStdString());
        for (auto* combo : root->findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        for (auto* widget : root->findChildren<QWidget*>()) texts.push_back(widget->toolTip().toStdString());
    };
    open();
    for (const auto& tab : SettingsView::allTabs) collect(show(std::string(tab.id)));
    for (const auto& [tab, button] :
         {std::pair{"calls", "Effacer tout l'historique…"}, std::pair{"calls", "Effacer toutes mes données…"},
          std::pair{"dictation", "Effacer l'historique des dictées…"}, std::pair{"audio", "Vider…"}}) {
        QWidget* page = show(tab);
        click(page, button);
        collect(page);
        answer(page, "Annuler");
    }
    ASSERT_GT(texts.size(), 200u);
    for (const auto& text : texts) EXPECT_TRUE(testing::otherDesktopWords(text).empty()) << text;
}

TEST_F(SettingsPagesTest, ModelRowsDeleteWithoutConfirmation) {
    f.models = {{"parakeet", "Parakeet TDT v3", f.dir / "p", 480'000'000}};
    QWidget* audio = show("audio");
    ASSERT_TRUE(waitForPage([&] {
        const auto* remove = audio->findChild<QAbstractButton*>("delete:parakeet");
        return remove != nullptr && remove->isVisibleTo(audio);
    }));
    EXPECT_FALSE(find<QWidget>(audio, "noModels")->isVisibleTo(audio));
    click(audio, "delete:parakeet");
    ASSERT_TRUE(waitForPage([&] { return find<QWidget>(audio, "noModels")->isVisibleTo(audio); }));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"deleteModel:parakeet"}));
}

TEST_F(SettingsPagesTest, KeychainFieldsSaveAndRemoveThroughThePages) {
    QWidget* crm = show("crm");
    auto* token = find<QLineEdit>(crm, "hubspot.token");
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(find<QWidget>(crm, "hubspot.save")->isEnabled());
    type(crm, "hubspot.token", " pat-eu1-abc ");
    click(crm, "hubspot.save");
    ASSERT_TRUE(waitForPage([&] { return label(crm, "info") != "Enregistrement…"; }));
    EXPECT_EQ(f.secret(Keychain::hubspotAccount), "pat-eu1-abc");
    EXPECT_EQ(token->text(), "");
    EXPECT_EQ(token->placeholderText().toStdString(), "Connecté ✓ : collez un autre jeton pour le remplacer");
    EXPECT_EQ(label(crm, "info"), "✓ Jeton enregistré (il sera vérifié au premier envoi).");
    click(crm, "hubspot.remove");
    ASSERT_TRUE(waitForPage([&] { return label(crm, "info") != "Suppression…"; }));
    EXPECT_FALSE(f.secret(Keychain::hubspotAccount));
    EXPECT_FALSE(find<QWidget>(crm, "hubspot.remove")->isVisibleTo(crm));

    type(crm, "webhookURL", "https://hooks.exemple.fr/x");
    type(crm, "webhookSecret", "sel");
    EXPECT_FALSE(find<QWidget>(crm, "Envoyer un appel d'exemple")->isEnabled());
    click(crm, "webhook.save");
    ASSERT_TRUE(waitForPage([&] { return label(crm, "info") != "Enregistrement…"; }));
    EXPECT_EQ(f.secret(Keychain::webhookURLAccount), "https://hooks.exemple.fr/x");
    EXPECT_EQ(f.secret(Keychain::webhookSecretAccount), "sel");
    EXPECT_TRUE(find<QWidget>(crm, "Envoyer un appel d'exemple")->isEnabled());
    click(crm, "webhook.remove");
    ASSERT_TRUE(waitForPage([&] { return label(crm, "info") != "Suppression…"; }));
    EXPECT_EQ(f.keychain.itemCount(), 0u);

    QWidget* ia = show("ia");
    f.clipboard = "  sk-ant-api03-colle \n";
    click(ia, "Coller");
    EXPECT_EQ(find<QLineEdit>(ia, "key")->text(), "sk-ant-api03-colle");
    click(ia, "Enregistrer");
    ASSERT_TRUE(waitForPage([&] { return label(ia, "keyMessage") != "Enregistrement…"; }));
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-colle");
    f.keychain.forceStatus(platform::KeychainStatus::failed);
    type(ia, "key", "sk-ant-api03-refusee");
    click(ia, "Enregistrer");
    ASSERT_TRUE(waitForPage([&] { return label(ia, "keyMessage") != "Enregistrement…"; }));
    f.keychain.forceStatus(std::nullopt);
    EXPECT_EQ(label(ia, "keyMessage"), "✗ Le trousseau a refusé l'enregistrement.");
    EXPECT_EQ(find<QLineEdit>(ia, "key")->text(), "sk-ant-api03-refusee");

    QWidget* account = show("account");
    click(account, "developer");
    auto* developerKey = find<QLineEdit>(account, "developerKey");
    EXPECT_TRUE(developerKey->isVisibleTo(account));
    developerKey->clear();
    type(account, "developerKey", "   ");
    click(account, "developerKey.save");
    EXPECT_TRUE(waitForPage([&] { return !f.secret(Keychain::anthropicAccount); })) << "spaces delete the stored key";

    QWidget* agenda = show("agenda");
    type(agenda, "feed", "webcal://agenda.exemple.fr/s.ics");
    click(agenda, "Enregistrer et tester");
    ASSERT_TRUE(f.feedDone);
    f.putSecret(Keychain::calendarICSAccount, "https://agenda.exemple.fr/s.ics");
    f.feedDone("✓ Agenda lu : aucun rendez-vous dans les 7 prochains jours.");
    ASSERT_TRUE(waitForPage([&] { return find<QLineEdit>(agenda, "feed")->text().isEmpty(); }));
    EXPECT_EQ(label(agenda, "feedMessage"), "✓ Agenda lu : aucun rendez-vous dans les 7 prochains jours.");
    EXPECT_EQ(find<QLineEdit>(agenda, "feed")->text(), "");
    click(agenda, "removeFeed");
    ASSERT_TRUE(waitForPage([&] { return label(agenda, "feedMessage") != "Suppression…"; }));
    EXPECT_FALSE(f.secret(Keychain::calendarICSAccount));
    EXPECT_EQ(label(agenda, "feedMessage"), "Adresse retirée.");
}

TEST_F(SettingsPagesTest, AccountRowsFollowTheManager) {
    QWidget* account = show("account");
    EXPECT_TRUE(find<QWidget>(account, "Se connecter ou créer un compte")->isVisibleTo(account));
    EXPECT_FALSE(find<QWidget>(account, "Se déconnecter")->isVisibleTo(account));
    EXPECT_FALSE(find<QWidget>(account, "cancelSignIn")->isVisibleTo(account));
    click(account, "Se connecter ou créer un compte");
    EXPECT_EQ(f.workspace.opened().size(), 1u);
    EXPECT_TRUE(find<QWidget>(account, "cancelSignIn")->isVisibleTo(account)) << "the wait can be given up";

    // No site answers behind the fixture's address: the wait ends with the
    // reason, the button offers to try again, and "Annuler" goes back.
    ASSERT_TRUE(waitForPage([&] { return f.account().signInFailed(); }));
    EXPECT_EQ(label(account, "accountMessage"),
              "✗ Le site de connexion ne répond pas : impossible de se connecter au serveur. Vérifiez la connexion à "
              "Internet de cet ordinateur, puis réessayez.");
    EXPECT_EQ(find<QAbstractButton>(account, "Se connecter ou créer un compte")->text().toStdString(), "Réessayer");
    click(account, "cancelSignIn");
    EXPECT_EQ(label(account, "accountMessage"), "Connexion annulée.");
    EXPECT_FALSE(find<QWidget>(account, "cancelSignIn")->isVisibleTo(account));
    EXPECT_EQ(find<QAbstractButton>(account, "Se connecter ou créer un compte")->text().toStdString(),
              "Se connecter ou créer un compte");

    // Without a browser the page says so at once.
    f.workspace.setCanOpen(false);
    click(account, "Se connecter ou créer un compte");
    EXPECT_EQ(label(account, "accountMessage"),
              "✗ Aucun navigateur n'a pu s'ouvrir pour la connexion : choisissez un navigateur par défaut sur cet "
              "ordinateur, puis réessayez.");
    f.workspace.setCanOpen(true);

    // The update check says it is looking, then what it found, with the page
    // of a newer version one click away.
    EXPECT_FALSE(find<QWidget>(account, "updateCheck")->isVisibleTo(account));
    click(account, "Vérifier maintenant");
    EXPECT_EQ(label(account, "updateCheck"), "Recherche d'une nouvelle version…");
    EXPECT_FALSE(find<QWidget>(account, "Vérifier maintenant")->isEnabled());
    EXPECT_FALSE(find<QWidget>(account, "updateDownload")->isVisibleTo(account));
    ASSERT_TRUE(f.updateDone);
    f.updateDone({UpdateCheck::Outcome::newer, "2.5.0", "https://exemple.test/telecharger", ""});
    settle();
    EXPECT_EQ(label(account, "updateCheck"),
              "Nouvelle version 2.5.0 disponible : téléchargez-la sur https://exemple.test/telecharger, puis "
              "installez-la à la place de celle-ci.");
    click(account, "updateDownload");
    EXPECT_EQ(f.workspace.opened().back(), "https://exemple.test/telecharger");
    click(account, "Vérifier maintenant");
    f.updateDone({UpdateCheck::Outcome::upToDate, "", "", ""});
    settle();
    EXPECT_EQ(label(account, "updateCheck"), "✓ Orva est à jour : aucune version plus récente sur le site.");
    EXPECT_FALSE(find<QWidget>(account, "updateDownload")->isVisibleTo(account));

    // The developer section's engine shows Ollama only while it is the engine.
    f.store.update([](SettingsData& d) { d.backend = LLMBackendKind::ollama; });
    settle();
    click(account, "developer");
    auto* strip = find<QWidget>(account, "Moteur");
    EXPECT_EQ(strip->findChildren<QAbstractButton*>().size(), 2);
    EXPECT_FALSE(find<QWidget>(account, "developerKey")->isVisibleTo(account));
    chip(account, "Moteur", "Ma clé Anthropic");
    EXPECT_EQ(f.store.data().backend, LLMBackendKind::anthropic);
    EXPECT_EQ(find<QWidget>(account, "Moteur")->findChildren<QAbstractButton*>().size(), 1);
}

TEST_F(SettingsPagesTest, ShortcutRecorderTakesTheNextCombinationAndSwallowsKeys) {
    QWidget* display = show("display");
    auto* recorder = find<QAbstractButton>(display, "Démarrer / arrêter l'écoute");
    EXPECT_EQ(recorder->text().toStdString(), "Ctrl+Alt+S");
    EXPECT_GE(recorder->width(), 130);

    struct Case {
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        HotKeySpec stored;
        std::string title;
    };
    const Case cases[] = {
        {{{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier}}, {40, 0x1800}, "Ctrl+Alt+K"},
        {{{Qt::Key_A, Qt::NoModifier}, {Qt::Key_Shift, Qt::ShiftModifier}}, {40, 0x1800}, "Tape le raccourci…"},
        {{{Qt::Key_Escape, Qt::ShiftModifier | Qt::MetaModifier}}, {40, 0x1800}, "Ctrl+Alt+K"},
        {{{Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier}}, {18, 0x1200}, "Ctrl+Maj+1"},
        {{{Qt::Key_F5, Qt::MetaModifier}}, {96, 0x100}, "Super+F5"},
    };
    for (const auto& c : cases) {
        if (recorder->text() != "Tape le raccourci…") click(display, "Démarrer / arrêter l'écoute");
        EXPECT_EQ(recorder->text().toStdString(), "Tape le raccourci…");
        for (const auto& [key, modifiers] : c.keys) QTest::keyClick(recorder, key, modifiers);
        settle();
        EXPECT_EQ(f.store.data().hotkeyToggleListening, c.stored) << c.title;
        EXPECT_EQ(recorder->text().toStdString(), c.title);
    }
    click(display, "Démarrer / arrêter l'écoute");
    click(display, "Démarrer / arrêter l'écoute");  // a second click cancels
    EXPECT_EQ(recorder->text().toStdString(), "Super+F5");
    EXPECT_EQ(f.store.data().hotkeyToggleListening, (HotKeySpec{96, 0x100}));

    // While recording, typing reaches no field; after leaving the tab it does again.
    QWidget* dictation = show("dictation");
    click(dictation, "Répondre au mail sélectionné");
    auto* glossary = find<QPlainTextEdit>(dictation, "dictationGlossary");
    glossary->setFocus();
    QTest::keyClicks(glossary, "abc");
    settle();
    EXPECT_EQ(glossary->toPlainText(), "") << "keys are swallowed while recording";
    EXPECT_EQ(find<QAbstractButton>(dictation, "Répondre au mail sélectionné")->text().toStdString(),
              "Tape le raccourci…");
    show("calls");  // the recorder leaves the screen and stops
    QWidget* calls = window->page("calls");
    auto* notes = find<QPlainTextEdit>(calls, "extraContext");
    notes->setFocus();
    QTest::keyClicks(notes, "ok");
    settle();
    EXPECT_EQ(f.store.data().extraContext, "ok");
    EXPECT_EQ(f.store.data().hotkeyReply, (HotKeySpec{15, 0x1800}));
    show("dictation");
    EXPECT_EQ(find<QAbstractButton>(dictation, "Répondre au mail sélectionné")->text().toStdString(), "Ctrl+Alt+R");

    // Closing the window stops a recording too.
    click(dictation, "Répondre au mail sélectionné");
    window->close();
    settle();
    auto* other = new QLineEdit();
    other->show();
    other->setFocus();
    QTest::keyClicks(other, "x");
    EXPECT_EQ(other->text(), "x");
    delete other;
}

TEST(QtKeyPressMonitor, OnX11TheKeyPositionDecidesWhateverTheLayout) {
    testing::uiApplication();
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        bool x11;
        std::optional<std::uint32_t> keyCode;
        std::uint32_t mask;
        bool modifierOnly;
    };
    const Case cases[] = {
        // An AZERTY keyboard types A where US keyboards have Q: the shortcut is the key, Q's position.
        {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, 24, true, 12, 0x1800, false},
        {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, 24, false, 0, 0x1800, false},
        {Qt::Key_Eacute, Qt::MetaModifier, 11, true, 19, 0x100, false},  // AZERTY's 2 key
        {Qt::Key_Eacute, Qt::MetaModifier, 0, false, std::nullopt, 0x100, false},
        {Qt::Key_Control, Qt::NoModifier, 37, true, std::nullopt, 0x1000, true},  // Qt counts the key itself
        {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, 87, true, 83, 0x1000, false},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        const KeyPress press = ui::QtKeyPressMonitor::translate(event, c.x11);
        EXPECT_EQ(press.keyCode, c.keyCode) << c.key << " / " << c.scanCode;
        EXPECT_EQ(press.modifiers, c.mask);
        EXPECT_EQ(press.modifierOnly, c.modifierOnly);
    }
}

TEST_F(SettingsPagesTest, CompanionSectionAsksOnlyWhileOn) {
    f.companionURL = "http://192.168.1.20:8765/?t=abc";
    f.companionClients = 3;
    QWidget* display = show("display");
    EXPECT_TRUE(std::ranges::count(f.calls, "companionURL") == 0);
    EXPECT_FALSE(find<QWidget>(display, "companionAddress")->isVisibleTo(display));
    click(display, "Activer le serveur compagnon");
    EXPECT_TRUE(find<QWidget>(display, "companionAddress")->isVisibleTo(display));
    EXPECT_EQ(label(display, "companionAddress"), "http://192.168.1.20:8765/?t=abc");
    EXPECT_EQ(label(display, "companionClients"), "Appareils connectés : 3");
    click(display, "Régénérer le lien");
    EXPECT_EQ(label(display, "companionAddress"), "http://192.168.1.20:8765/?t=abcx");

    // The pairing code is a real QR picture, 130 points square, sharp black
    // modules on white.
    QWidget* code = find<QWidget>(display, "pairingCode");
    ASSERT_TRUE(code->isVisibleTo(display));
    EXPECT_EQ(code->size(), QSize(130, 130));
    const QImage picture = code->grab().toImage();
    int black = 0, white = 0;
    for (int y = 10; y < 120; ++y)
        for (int x = 10; x < 120; ++x) {
            const QRgb p = picture.pixel(x, y);
            if (p == qRgb(0, 0, 0)) ++black;
            if (p == qRgb(255, 255, 255)) ++white;
        }
    EXPECT_GT(black, 2000);
    EXPECT_GT(white, 2000);
    EXPECT_EQ(black + white, 110 * 110) << "no smoothed grey between modules";
}

}  // namespace
}  // namespace orvanta::settingsPagesTests

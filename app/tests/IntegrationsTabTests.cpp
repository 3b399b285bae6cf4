/*
 * Drives the settings pages for the calendar and for dictation without a window. The fixture plays
 * the controller: it records the actions a page asks for in calls, and keeps the callback of a
 * feed save in feedDone so that the test decides when and how to answer. Keychain work finishes
 * later, so tests wait for keychainAnswered() after making an integrations page and for busy() to
 * clear after a save or a removal before they check the result.
 */
#include "app/UI/Settings/IntegrationsTab.hpp"

#include <gtest/gtest.h>

#include "app/tests/SettingsTestSupport.hpp"
#include "core/Keychain.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta::integrationsTabTests {
namespace {

TEST(IntegrationsTab, CalendarStatusIsReadOnAppearAndOneSecondAfterThePress) {
    platform::ManualClock clock;
    testing::SettingsFixture f;
    // The queue follows the manual clock, so delayed work runs when the test advances the time and
    // then drains the queue, not when real time passes.
    platform::ManualMainQueue main(clock);
    auto env = f.environment();
    // Replaced before the page is made, because the page receives its environment in the
    // constructor.
    env.mainQueue = &main;
    IntegrationsTab tab(f.store, f.actions(), env);
    ASSERT_TRUE(main.runUntil([&] { return tab.keychainAnswered(); }, std::chrono::seconds(20)));
    EXPECT_EQ(tab.status(), "");
    EXPECT_EQ(tab.statusText(), "Agenda de l'ordinateur non connecté");
    EXPECT_EQ(tab.statusButton(), "Autoriser l'accès");

    f.calendarStatus = "Accès refusé : cliquez sur « Autoriser l'accès » pour réessayer";
    // Makes the page read the status set just above. A refusal counts as not connected.
    tab.appear();
    EXPECT_FALSE(tab.connected());

    tab.connectCalendar();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"connectCalendar"}));
    // The status changes right after the press, but the page must not show it until its delayed
    // reading.
    f.calendarStatus = "✓ Agenda de l'ordinateur connecté";
    // Brackets the delay from both sides: at 999 ms nothing may have changed, and one more
    // millisecond reaches the full second.
    clock.advance(std::chrono::milliseconds(999));
    main.runPending();
    EXPECT_FALSE(tab.connected()) << "not before the second has passed";
    clock.advance(std::chrono::milliseconds(1));
    main.runPending();
    EXPECT_TRUE(tab.connected());
    EXPECT_EQ(tab.statusButton(), "Actualiser");
}

// Plays a refusal, a success and a network failure in turn on one page. The field is emptied when
// an address is stored after the answer, whatever the answer says.
TEST(IntegrationsTab, FeedSaveFollowsTheControllersAnswerAndTheKeychain) {
    testing::SettingsFixture f;
    IntegrationsTab tab(f.store, f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
    EXPECT_EQ(tab.feedPlaceholder(), "Adresse secrète au format iCal (https://… ou webcal://…)");

    // Refused address: the line says so, nothing is stored, the text stays.
    tab.feed = "ftp://agenda.exemple.fr/x.ics";
    tab.saveFeed();
    // The page handed over a callback with its request; calling it is the controller's answer.
    ASSERT_TRUE(f.feedDone);
    f.feedDone("✗ Cette adresse n'est pas valide (elle doit commencer par https:// ou webcal://).");
    EXPECT_FALSE(tab.feedSaved());
    EXPECT_EQ(tab.feed, "ftp://agenda.exemple.fr/x.ics");

    // Success: the controller stored the address before answering.
    tab.feed = "webcal://agenda.exemple.fr/secret.ics";
    tab.saveFeed();
    // The address goes to the controller as typed, with its webcal scheme. The test then stores
    // the https form, as the controller would.
    EXPECT_EQ(f.calls.back(), "saveCalendarFeed:webcal://agenda.exemple.fr/secret.ics");
    // Must come before the answer: the page looks in the keychain afterwards to decide whether an
    // address is saved.
    f.putSecret(Keychain::calendarICSAccount, "https://agenda.exemple.fr/secret.ics");
    f.feedDone("✓ Agenda lu : 2 rendez-vous dans les 7 prochains jours.");
    // The answer alone does not end the save, since the keychain is still to be read.
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_TRUE(tab.feedSaved());
    EXPECT_EQ(tab.feed, "");
    EXPECT_EQ(tab.feedMessage(), "✓ Agenda lu : 2 rendez-vous dans les 7 prochains jours.");
    EXPECT_EQ(tab.feedPlaceholder(), "Adresse enregistrée ✓ : collez-en une autre pour la remplacer");

    // A failed new address still empties the field: one is stored.
    tab.feed = "https://autre.exemple.fr/cassé.ics";
    tab.saveFeed();
    f.feedDone("✗ Réseau : hôte introuvable");
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_TRUE(tab.feedSaved());
    EXPECT_EQ(tab.feed, "");

    // A missing controller answers with an empty line.
    SettingsActions none;
    IntegrationsTab orphan(f.store, none, f.environment());
    ASSERT_TRUE(f.waitFor([&] { return orphan.keychainAnswered(); }));
    orphan.feed = "https://x.exemple.fr/a.ics";
    orphan.saveFeed();
    EXPECT_EQ(orphan.feedMessage(), "");
}

// A removal is believed only when the keychain confirms it. The first attempt is made to fail, the
// second goes through.
TEST(IntegrationsTab, RemovingTheFeedChecksTheDeletion) {
    testing::SettingsFixture f;
    f.putSecret(Keychain::calendarICSAccount, "https://agenda.exemple.fr/secret.ics");
    IntegrationsTab tab(f.store, f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
    ASSERT_TRUE(tab.feedSaved());
    tab.feed = "texte en cours";

    f.keychain.forceStatus(platform::KeychainStatus::failed);
    tab.removeFeed();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    // Lifted only after the page is no longer busy; lifting it earlier could let the pending
    // deletion succeed.
    f.keychain.forceStatus(std::nullopt);
    EXPECT_TRUE(tab.feedSaved());
    EXPECT_EQ(tab.feedMessage(), "✗ Le trousseau n'a pas pu effacer la valeur enregistrée.");

    tab.removeFeed();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_FALSE(tab.feedSaved());
    EXPECT_EQ(tab.feedMessage(), "Adresse retirée.");
    // Unlike a successful save, a removal leaves text being typed in the field.
    EXPECT_EQ(tab.feed, "texte en cours");
    EXPECT_FALSE(f.secret(Keychain::calendarICSAccount));
}

// There is no check after the last call: the test passes if the late answer returns without using
// the destroyed page.
TEST(IntegrationsTab, AnAnswerAfterThePageIsGoneIsDropped) {
    testing::SettingsFixture f;
    {
        // The inner scope ends the page's life while its save is unanswered; the fixture outlives
        // it and still holds the callback.
        IntegrationsTab tab(f.store, f.actions(), f.environment());
        ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
        tab.feed = "https://agenda.exemple.fr/a.ics";
        tab.saveFeed();
    }
    ASSERT_TRUE(f.feedDone);
    f.feedDone("✓ Agenda lu : aucun rendez-vous dans les 7 prochains jours.");  // must not touch the dead page
}

TEST(DictationTab, ChoicesPermissionAndTheGuardedDeletion) {
    testing::SettingsFixture f;
    DictationTab tab(f.store, f.actions(), f.environment());
    const auto triggers = DictationTab::triggerChoices();
    ASSERT_EQ(triggers.size(), 3u);
    EXPECT_EQ(triggers[2], (PickerChoice<DictationTrigger>{DictationTrigger::comboOnly,
                                                           "Combinaison de touches seulement"}));
    const auto modes = DictationTab::modeChoices();
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[1].label, "Corrigé : Ponctuation et hésitations corrigées, instantané");
    EXPECT_EQ(modes[3].label, "Note CRM : Note courte et factuelle pour le CRM");

    EXPECT_EQ(tab.permissionText(), "Collage automatique : non autorisé (le texte est copié, vous collez avec Ctrl+V)");
    // Changed after the page was made, so a permission read once in the constructor would give the
    // old text.
    f.trusted = true;
    EXPECT_EQ(tab.permissionText(), "Collage automatique : autorisé ✓") << "checked at each drawing";

    // Asking only raises the question. Dismissing it sends nothing to the controller; confirming
    // sends one deletion and closes the question.
    tab.askClear();
    EXPECT_TRUE(tab.confirmClear());
    tab.dismissClear();
    EXPECT_TRUE(f.calls.empty());
    tab.askClear();
    tab.confirmClearHistory();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"clearDictations"}));
    EXPECT_FALSE(tab.confirmClear());
}

}  // namespace
}  // namespace orvanta::integrationsTabTests

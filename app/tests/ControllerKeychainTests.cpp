// The keychain at start-up: a new or locked login keyring makes the desktop
// ask for a password, and every keychain call waits for that answer. The
// status icon and the dashboard must not.
#include "app/Controller/AppController.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/HeldKeychain.hpp"
#include "core/CompanionServer.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/Keychain.hpp"
#include "core/Settings/SettingsStore.hpp"

namespace orvanta::controllerKeychainTests {

using namespace orvanta::controllerTestSupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* service = "orvanta-held-keychain";

// A controller over a keychain that holds its answers; whatever goes wrong,
// the keychain is let go after ten seconds so the test ends (and fails).
struct HeldHarness {
    std::shared_ptr<testing::HeldKeychain> keychain = std::make_shared<testing::HeldKeychain>();
    Harness h{HarnessOptions{.adjust = [this](AppControllerServices& s) {
        s.keychain = keychain;
        s.keychainService = service;
    }}};
    testing::KeychainRescue rescue{*keychain};

    ~HeldHarness() { keychain->release(); }
    void put(std::string_view account, std::string_view value) { keychain->store.add(service, account, value); }
    std::optional<std::string> stored(std::string_view account) {
        return Keychain::get(&keychain->store, service, account);
    }
};

}  // namespace

TEST(ControllerKeychain, TheStatusIconAndTheDashboardComeWhileTheKeychainWaitsForItsPassword) {
    HeldHarness f;
    f.put(Keychain::anthropicAccount, "sk-ant-garde");
    f.put(Keychain::hubspotAccount, "pat-na1");
    f.put(Keychain::companionTokenAccount, "jeton-garde-0123456789");
    f.h.controller->store().update([](SettingsData& s) {
        s.companionEnabled = true;
        s.companionPort = 0;
    });

    f.h.controller->applicationDidFinishLaunching();
    f.keychain->waitForCaller();
    f.h.queue.runPending();
    ASSERT_FALSE(f.rescue.fired()) << "start-up waited for the keychain";
    EXPECT_TRUE(f.keychain->waiting());
    EXPECT_NE(f.keychain->lastCaller(), std::this_thread::get_id()) << "the keychain is asked off the main thread";
    EXPECT_EQ(f.h.statusBar.made, 1);
    EXPECT_EQ(f.h.windows.dashboards, 1);

    // Before the answer, nothing is said that the keychain may contradict.
    const DashboardState& dashboard = f.h.controller->dashboard();
    EXPECT_EQ(dashboard.keyStatus, KeyStatus::checking);
    EXPECT_FALSE(dashboard.hubspotReady);
    EXPECT_FALSE(f.h.controller->keychainState());
    EXPECT_FALSE(f.h.controller->companionTokenKnown());
    EXPECT_FALSE(f.h.controller->companion().isRunning()) << "the phone page waits for its token";
    // The interface tick goes on meanwhile, without asking the keychain again.
    f.h.clock.advance(std::chrono::seconds(1));
    f.h.queue.runPending();
    EXPECT_EQ(dashboard.keyStatus, KeyStatus::checking);

    f.keychain->release();
    f.h.settle();
    f.h.settle();
    EXPECT_EQ(dashboard.keyStatus, KeyStatus::saved);
    EXPECT_TRUE(dashboard.hubspotReady);
    EXPECT_FALSE(dashboard.pipedriveReady);
    EXPECT_EQ(f.h.controller->companion().token(), "jeton-garde-0123456789") << "the kept token wins";
    EXPECT_TRUE(f.h.controller->companionTokenKnown());
    EXPECT_TRUE(f.h.controller->companion().isRunning());
    EXPECT_EQ(f.stored(Keychain::companionTokenAccount), "jeton-garde-0123456789");
}

TEST(ControllerKeychain, WithNothingStoredTheKeyIsMissingAndTheTokenInUseIsStored) {
    HeldHarness f;
    f.keychain->release();
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.h.settle();
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::missing);
    EXPECT_EQ(f.stored(Keychain::companionTokenAccount), f.h.controller->companion().token());
    EXPECT_TRUE(f.h.controller->companionTokenKnown());
}

// What another part of the program writes (the settings window) reaches the
// dashboard at the next tick, through one more reading on the keychain's thread.
TEST(ControllerKeychain, WritesMadeElsewhereShowAtTheNextTick) {
    HeldHarness f;
    f.keychain->release();
    f.put(Keychain::anthropicAccount, "sk-ant-garde");
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.h.settle();
    ASSERT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::saved);

    ASSERT_TRUE(Keychain::set(f.keychain.get(), service, "", Keychain::anthropicAccount));
    ASSERT_TRUE(Keychain::set(f.keychain.get(), service, "https://agenda.exemple/secret.ics", Keychain::calendarICSAccount));
    f.h.advance(1);
    f.h.settle();
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::missing);
    ASSERT_TRUE(f.h.controller->keychainState());
    EXPECT_EQ(f.h.controller->keychainState()->calendarFeed, "https://agenda.exemple/secret.ics");
    EXPECT_TRUE(f.h.controller->dashboard().calendarOK);
}

// A phone page token made anew while the keychain still waits is the one in
// use and the one the keychain keeps, whatever the late answer held.
TEST(ControllerKeychain, ATokenMadeAnewWhileTheKeychainWaitsWins) {
    HeldHarness f;
    f.put(Keychain::companionTokenAccount, "jeton-garde-0123456789");
    f.h.controller->applicationDidFinishLaunching();
    f.h.queue.runPending();
    EXPECT_FALSE(f.h.controller->settingsActions().companionURL()) << "no pairing address before the token is known";
    f.h.controller->settingsActions().regenerateCompanionToken();
    const std::string fresh = f.h.controller->companion().token();
    ASSERT_NE(fresh, "jeton-garde-0123456789");
    f.keychain->release();
    f.h.settle();
    f.h.settle();
    EXPECT_EQ(f.h.controller->companion().token(), fresh);
    EXPECT_EQ(f.stored(Keychain::companionTokenAccount), fresh);
}

// "Effacer toutes mes données" while the keyring waits for its password: the
// interface goes on, says the erasure runs, then says how it ended.
TEST(ControllerKeychain, ErasingEverythingDoesNotWaitForTheKeychain) {
    HeldHarness f;
    for (auto account : {Keychain::anthropicAccount, Keychain::hubspotAccount, Keychain::calendarICSAccount})
        f.put(account, "gardé");
    f.h.controller->applicationDidFinishLaunching();
    f.h.queue.runPending();
    f.keychain->waitForCaller();

    f.h.controller->settingsActions().eraseEverything();
    ASSERT_FALSE(f.rescue.fired()) << "the erasure waited for the keychain";
    bool handled = false;
    f.h.queue.post([&] { handled = true; });
    f.h.queue.runPending();
    EXPECT_TRUE(handled) << "the interface thread goes on meanwhile";
    EXPECT_TRUE(f.keychain->waiting());
    ASSERT_NE(f.h.overlay, nullptr);
    EXPECT_TRUE(f.h.overlay->hasBanner("Effacement de vos données…"));
    EXPECT_FALSE(f.h.overlay->hasBanner("Toutes vos données ont été effacées de cet ordinateur."));

    f.keychain->release();
    f.h.settle();
    f.h.settle();
    EXPECT_TRUE(f.h.overlay->hasBanner("Toutes vos données ont été effacées de cet ordinateur."));
    for (auto account : {Keychain::anthropicAccount, Keychain::hubspotAccount, Keychain::calendarICSAccount})
        EXPECT_EQ(f.stored(account), std::nullopt) << account;
    EXPECT_EQ(f.stored(Keychain::companionTokenAccount), f.h.controller->companion().token());
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::missing);
}

// A keyring left locked (its dialog dismissed) keeps the secrets: the banner
// says so and where to unlock it, and the dialog is not asked for again.
TEST(ControllerKeychain, AnErasureTheLockedKeyringRefusesSaysSo) {
    struct Reset {
        ~Reset() { Keychain::askToUnlockAgain(); }
    } reset;
    HeldHarness f;
    f.put(Keychain::anthropicAccount, "gardé");
    f.keychain->release();
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.keychain->store.forceStatus(platform::KeychainStatus::cancelled);

    f.h.controller->settingsActions().eraseEverything();
    f.h.settle();
    f.h.settle();
    EXPECT_TRUE(Keychain::unlockDeclined());
    ASSERT_NE(f.h.overlay, nullptr);
    EXPECT_FALSE(f.h.overlay->hasBanner("Toutes vos données ont été effacées de cet ordinateur."));
    EXPECT_TRUE(f.h.overlay->hasBanner("Vos données ont été effacées, sauf les clés du trousseau : il est resté "
                                       "verrouillé. Déverrouillez-le dans Réglages → Compte, puis effacez à nouveau."));
    Keychain::askToUnlockAgain();
    f.keychain->store.forceStatus(std::nullopt);
    EXPECT_EQ(f.stored(Keychain::anthropicAccount), "gardé");
}

// A key saved from the dashboard while the keyring waits for its password:
// the interface goes on, the outcome comes once the keychain has answered.
TEST(ControllerKeychain, SavingAKeyFromTheDashboardDoesNotWaitForTheKeychain) {
    using KeySave = DashboardActions::KeySave;
    HeldHarness f;
    f.h.controller->applicationDidFinishLaunching();
    f.h.queue.runPending();
    f.keychain->waitForCaller();

    std::optional<KeySave> outcome;
    f.h.controller->dashboardActions().setup.saveKey("  sk-ant-api03-nouvelle \n", [&](KeySave o) { outcome = o; });
    ASSERT_FALSE(f.rescue.fired()) << "the save waited for the keychain";
    bool handled = false;
    f.h.queue.post([&] { handled = true; });
    f.h.queue.runPending();
    EXPECT_TRUE(handled) << "the interface thread goes on meanwhile";
    EXPECT_EQ(outcome, std::nullopt) << "no outcome before the keychain's answer";

    // A key without the vendor's form is refused at once, without the keychain.
    std::optional<KeySave> refused;
    f.h.controller->dashboardActions().setup.saveKey("pas une clé", [&](KeySave o) { refused = o; });
    EXPECT_EQ(refused, KeySave::invalid);

    f.keychain->release();
    ASSERT_TRUE(f.h.queue.runUntil([&] { return outcome.has_value(); }, 10s));
    EXPECT_EQ(outcome, KeySave::saved);
    EXPECT_EQ(f.stored(Keychain::anthropicAccount), "sk-ant-api03-nouvelle");
    f.h.settle();
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::saved);
}

// A keyring left locked refuses the write: the dashboard is told so, not
// that the key was malformed.
TEST(ControllerKeychain, AKeyTheKeychainRefusesIsReportedAsRefused) {
    HeldHarness f;
    f.keychain->release();
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.keychain->store.forceStatus(platform::KeychainStatus::failed);
    std::optional<DashboardActions::KeySave> outcome;
    f.h.controller->dashboardActions().setup.saveKey("sk-ant-api03-refusee",
                                               [&](DashboardActions::KeySave o) { outcome = o; });
    ASSERT_TRUE(f.h.queue.runUntil([&] { return outcome.has_value(); }, 10s));
    f.keychain->store.forceStatus(std::nullopt);
    EXPECT_EQ(outcome, DashboardActions::KeySave::refused);
    EXPECT_EQ(f.stored(Keychain::anthropicAccount), std::nullopt);
}

namespace {

bool hasCloudBackend(AppController& controller) {
    return dynamic_cast<AnthropicBackend*>(controller.makeLLMBackend(SettingsData{}).get()) != nullptr;
}

const std::string receivedMail =
    "Bonjour, pourriez-vous m'envoyer le devis révisé avant vendredi ? Nous devons le valider en comité lundi. "
    "Merci d'avance, Claire";

}  // namespace

// The cloud key comes from the controller's last keychain reading: a call
// started or a draft asked while the keyring waits for its password goes on
// as without a key, and the key read later is the one the keychain holds.
TEST(ControllerKeychain, ACallOrADraftWhileTheKeychainWaitsDoesNotWaitForIt) {
    HeldHarness f;
    f.put(Keychain::anthropicAccount, "sk-ant-garde");
    f.h.controller->applicationDidFinishLaunching();
    f.h.queue.runPending();
    f.keychain->waitForCaller();

    f.h.controller->startListening(false);
    f.h.controller->draftReply(receivedMail, "", false);
    ASSERT_FALSE(f.rescue.fired()) << "the interface thread waited for the keychain";
    bool handled = false;
    f.h.queue.post([&] { handled = true; });
    f.h.queue.runPending();
    EXPECT_TRUE(handled) << "the interface thread goes on meanwhile";
    EXPECT_TRUE(f.keychain->waiting());
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::checking);
    EXPECT_EQ(f.h.controller->dashboard().issue,
              std::optional<std::string>("Aucune clé API : impossible de rédiger la réponse."));
    EXPECT_FALSE(hasCloudBackend(*f.h.controller));
    EXPECT_NE(dynamic_cast<MockBackend*>(f.h.controller->makeSuggestionBackend(SettingsData{}).get()), nullptr)
        << "live help falls back to the offline backend meanwhile";
    f.h.controller->stopListening();

    f.keychain->release();
    f.h.settle();
    f.h.settle();
    ASSERT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::saved);
    EXPECT_TRUE(hasCloudBackend(*f.h.controller)) << "the configured keychain's key";
    EXPECT_NE(f.keychain->lastCaller(), std::this_thread::get_id());
}

// A key saved from the dashboard serves the next backend at once; after
// "erase everything" no backend has one, not even for a moment while the
// erasure waits for the keychain.
TEST(ControllerKeychain, TheSavedKeyServesTheNextBackendAndNoneIsUsedOnceErased) {
    HeldHarness f;
    f.keychain->release();
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.h.settle();
    ASSERT_FALSE(hasCloudBackend(*f.h.controller));

    std::optional<DashboardActions::KeySave> outcome;
    f.h.controller->dashboardActions().setup.saveKey("sk-ant-api03-nouvelle", [&](DashboardActions::KeySave o) { outcome = o; });
    ASSERT_TRUE(f.h.queue.runUntil([&] { return outcome.has_value(); }, 10s));
    ASSERT_EQ(outcome, DashboardActions::KeySave::saved);
    EXPECT_TRUE(hasCloudBackend(*f.h.controller));
    auto generator = f.h.controller->textGenerator();

    f.h.controller->settingsActions().eraseEverything();
    EXPECT_FALSE(hasCloudBackend(*f.h.controller));
    EXPECT_THROW(generator(LLMRequest{}), LLMError);
    f.h.settle();
    f.h.settle();
    f.h.advance(1);
    EXPECT_EQ(f.stored(Keychain::anthropicAccount), std::nullopt);
    EXPECT_FALSE(hasCloudBackend(*f.h.controller));
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::missing);
}

// Erasing while the first reading still waits: that reading's late answer
// (the key it found before the erasure) is never used.
TEST(ControllerKeychain, AReadingAnsweredAfterAnErasureBringsNoKeyBack) {
    HeldHarness f;
    f.put(Keychain::anthropicAccount, "sk-ant-garde");
    f.h.controller->applicationDidFinishLaunching();
    f.h.queue.runPending();
    f.keychain->waitForCaller();
    f.h.controller->settingsActions().eraseEverything();

    bool keyUsed = false;
    const platform::Connection watch =
        f.h.controller->dashboard().changed.connect([&] { keyUsed = keyUsed || hasCloudBackend(*f.h.controller); });
    f.keychain->release();
    f.h.settle();
    f.h.settle();
    f.h.advance(1);
    EXPECT_FALSE(keyUsed);
    EXPECT_FALSE(hasCloudBackend(*f.h.controller));
    EXPECT_EQ(f.h.controller->dashboard().keyStatus, KeyStatus::missing);
}

}  // namespace orvanta::controllerKeychainTests

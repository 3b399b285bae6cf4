/*
 * Checks the call settings page, and the audio page where the two must agree, by calling their
 * methods and reading back the settings store. Both pages work on the one store of a
 * SettingsFixture, so a change made through either shows in the same data. The fixture also
 * answers the folder panel and records the names of the actions a page triggers, which is how the
 * tests tell a question from an erasure carried out.
 */
#include "app/UI/Settings/CallsTab.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/UI/Settings/AudioTab.hpp"
#include "app/tests/SettingsTestSupport.hpp"

namespace orvanta::callsTabTests {
namespace {

using Languages = std::vector<std::string>;

// The two pages edit the same list with the same rule.
TEST(SpokenLanguages, TogglesAddAtTheEndRemoveEverywhereAndNeverEmptyTheList) {
    struct Case {
        Languages before;
        std::string code;
        bool on;
        Languages after;
    };
    const Case cases[] = {
        {{"fr"}, "fr", false, {"fr"}},                   // the last one stays
        {{"fr", "en"}, "es", true, {"fr", "en", "es"}},  // appended
        {{"fr", "en", "es"}, "fr", false, {"en", "es"}},
        {{"it", "fr"}, "fr", false, {"it"}},  // codes without a toggle count
        {{"fr", "it"}, "fr", false, {"it"}},
        {{"fr", "en"}, "en", true, {"fr", "en"}},      // already there
        {{"fr", "en", "fr"}, "fr", false, {"en"}},     // every occurrence
        {{"it"}, "fr", false, {"it"}},                 // absent, nothing to remove
    };
    for (const auto& c : cases) {
        testing::SettingsFixture f;
        CallsTab calls(f.store, f.actions(), f.environment());
        AudioTab audio(f.store);
        // The first binding comes from the calls page, the second from the audio page; the list is
        // put back to its starting value before each, so neither sees the other's result.
        for (const auto& binding : {calls.langBinding(c.code), audio.langToggle(c.code)}) {
            f.store.update([&](SettingsData& d) { d.languages = c.before; });
            binding.set(c.on);
            EXPECT_EQ(f.store.data().languages, c.after) << c.code << (c.on ? " on" : " off");
            // The toggle shows what the list holds, not what was asked: switching off "fr" when it
            // is the only language leaves the toggle on.
            const bool shows = std::find(c.after.begin(), c.after.end(), c.code) != c.after.end();
            EXPECT_EQ(binding.get(), shows);
        }
        // What is written is the list itself (reading it back may migrate a lone "en").
        const auto blob = f.prefs.string(SettingsStore::key);
        // If nothing was written, the list is taken to be {"fr", "en"}; only the case that adds an
        // "en" already present expects that result, so the others need a real saved value.
        const auto saved = blob ? nlohmann::json::parse(*blob)["languages"].get<Languages>() : Languages{"fr", "en"};
        EXPECT_EQ(saved, c.after) << "saved";
    }
}

// Both pages that tick languages say which ones the Whisper model cannot hear.
TEST(SpokenLanguages, BothPagesSayWhatTheEnglishOnlyModelCannotHear) {
    testing::SettingsFixture f;
    SettingsEnvironment environment;
    // Answers with an English-only model whatever it is asked, so the French in the list is what
    // triggers the notice.
    environment.whisperChoice = [](const std::string&) {
        return ModelStorage::WhisperChoice{"openai_whisper-tiny.en", "/shipped", true, true};
    };
    CallsTab calls(f.store, {}, environment);
    AudioTab audio(f.store, environment);
    // The pages already exist at this point: the notice is worked out from the store on each call,
    // not fixed when a page is built.
    f.store.update([](SettingsData& d) { d.languages = {"fr", "en"}; });
    EXPECT_TRUE(calls.languageNotice().starts_with("Le modèle de transcription (Whisper tiny.en) ne comprend que l'anglais : le français n'a pas de modèle"));
    EXPECT_EQ(audio.languageNotice(), calls.languageNotice());
    // Another engine: this model is not the one that listens.
    f.store.update([](SettingsData& d) { d.speechEngine = SpeechEngineKind::parakeet; });
    EXPECT_EQ(calls.languageNotice(), "");
    EXPECT_EQ(audio.languageNotice(), "");
}

TEST(CallsTab, PickerChoicesInOrder) {
    // The label passed in names the entry with the empty value, the one for no translation; the
    // seven languages follow it.
    const auto translation = CallsTab::translationChoices("Non");
    ASSERT_EQ(translation.size(), 8u);
    EXPECT_EQ(translation[0], (PickerChoice<std::string>{"", "Non"}));
    EXPECT_EQ(translation[1], (PickerChoice<std::string>{"fr", "en français"}));
    EXPECT_EQ(translation[7], (PickerChoice<std::string>{"nl", "en néerlandais"}));

    const auto& retention = CallsTab::retentionChoices();
    ASSERT_EQ(retention.size(), 4u);
    EXPECT_EQ(retention[0].value, 30);
    EXPECT_EQ(retention[2], (PickerChoice<std::int64_t>{365, "1 an"}));
    // Values are in days, and 0 means no limit, so it stands last although it is the smallest
    // number.
    EXPECT_EQ(retention[3], (PickerChoice<std::int64_t>{0, "Sans limite"}));
}

TEST(CallsTab, ErasuresActOnlyFromTheirConfirmation) {
    testing::SettingsFixture f;
    CallsTab tab(f.store, f.actions(), f.environment());
    tab.askClearHistory();
    EXPECT_TRUE(tab.confirmClear());
    tab.dismissConfirmations();
    EXPECT_FALSE(tab.confirmClear());
    // A confirmation acts only while its question is open; a late one after dismissal must not
    // erase anything.
    tab.confirmClearHistory();  // the dialog is gone: nothing
    EXPECT_TRUE(f.calls.empty());

    tab.askClearHistory();
    tab.confirmClearHistory();
    tab.askEraseEverything();
    EXPECT_TRUE(tab.confirmErase());
    tab.confirmEraseEverything();
    // Each action ran once and in the order confirmed; the earlier dismissed request left no
    // trace. Confirming also closes the question, as the two checks below show.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"clearHistory", "eraseEverything"}));
    EXPECT_FALSE(tab.confirmClear());
    EXPECT_FALSE(tab.confirmErase());
}

TEST(CallsTab, ContextFolderIsChosenKeptOnCancelAndRemoved) {
    testing::SettingsFixture f;
    CallsTab tab(f.store, f.actions(), f.environment());
    EXPECT_EQ(folderLabel(f.store.data().contextFolder), "Aucun dossier choisi");

    f.folderChoice = "/home/moi/Plaquettes";
    tab.chooseFolder();
    EXPECT_EQ(f.store.data().contextFolder, "/home/moi/Plaquettes");
    EXPECT_EQ(folderLabel(f.store.data().contextFolder), "/home/moi/Plaquettes");

    // An empty choice means cancel and must leave the stored folder alone, unlike removal, which
    // stores an empty path.
    f.folderChoice.reset();  // the panel was cancelled
    tab.chooseFolder();
    EXPECT_EQ(f.store.data().contextFolder, "/home/moi/Plaquettes");
    // Choosing a folder only changes the setting; the page does not ask for a reload itself.
    EXPECT_TRUE(std::find(f.calls.begin(), f.calls.end(), "reloadContext") == f.calls.end());

    tab.removeFolder();
    EXPECT_EQ(f.store.data().contextFolder, "");
}

}  // namespace
}  // namespace orvanta::callsTabTests

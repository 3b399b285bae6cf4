/*
 * Checks the audio settings tab and the stored-models section against a fixture that supplies the
 * settings store, an environment and a main-thread queue. The tab tests change the settings or the
 * model choice and read the texts again from the same tab, so the texts must follow the current
 * state. The section tests start work that finishes off the calling thread and comes back as
 * posted tasks, so they wait for that queue or run it before looking at the results.
 */
#include "app/UI/Settings/AudioTab.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/tests/SettingsTestSupport.hpp"

namespace orvanta::audioTabTests {
namespace {

TEST(AudioTab, LanguagesFollowTheEngineWithoutTouchingTheList) {
    testing::SettingsFixture f;
    AudioTab tab(f.store);
    // Two languages without English are stored first, so the last checks can tell a kept list from
    // one reset while the Parakeet engines were selected and the languages hidden.
    f.store.update([](SettingsData& d) { d.languages = {"fr", "es"}; });
    EXPECT_TRUE(tab.showsLanguages());
    EXPECT_TRUE(tab.transcriptionFooter().starts_with("Whisper est le plus précis"));
    for (SpeechEngineKind engine : {SpeechEngineKind::parakeet, SpeechEngineKind::parakeetQuorra}) {
        f.store.update([&](SettingsData& d) { d.speechEngine = engine; });
        EXPECT_FALSE(tab.showsLanguages());
        EXPECT_TRUE(tab.transcriptionFooter().starts_with("Parakeet décode en ~0,13 s"));
    }
    f.store.update([](SettingsData& d) { d.speechEngine = SpeechEngineKind::whisper; });
    EXPECT_TRUE(tab.langToggle("es").get());
    EXPECT_FALSE(tab.langToggle("en").get());
    EXPECT_EQ(f.store.data().languages, (std::vector<std::string>{"fr", "es"}));
    // The footer names the listening shortcut the user has.
    EXPECT_TRUE(AudioTab::callsFooter(HotKeySpec{1, 0x1800}).ends_with("forcer l'écoute avec Ctrl+Alt+S."));
    EXPECT_TRUE(AudioTab::callsFooter(HotKeySpec{96, 0x100}).ends_with("forcer l'écoute avec Super+F5."));
}

// The Whisper model that runs is named, and languages it cannot hear are said.
TEST(AudioTab, NamesTheWhisperModelAndTheLanguagesItCannotHear) {
    testing::SettingsFixture f;
    ModelStorage::WhisperChoice choice{"openai_whisper-tiny.en", "/shipped/openai_whisper-tiny.en", true, true};
    SettingsEnvironment environment;
    // The lambda holds `choice` by reference: assigning another model to it further down changes
    // what the tab is told, without building a new tab.
    environment.whisperChoice = [&](const std::string&) { return choice; };
    AudioTab tab(f.store, environment);
    EXPECT_EQ(tab.whisperModelLine(), "Modèle : Whisper tiny.en (anglais seulement, fourni avec Orva)");

    struct Case {
        std::vector<std::string> languages;
        std::string notice;
    };
    // Covers the wording of the notice: none when English is the sole language, singular for one
    // unheard language, plural for several, with commas and a final « et ». English is left out of
    // the unheard ones, and pt is quoted as a code instead of being named.
    const Case cases[] = {
        {{"en"}, ""},
        {{"fr", "en"},
         "Le modèle de transcription (Whisper tiny.en) ne comprend que l'anglais : le français n'a pas de modèle ici "
         "et n'est pas transcrit. Pour l'entendre, ajoutez un modèle Whisper multilingue (voir le README)."},
        {{"fr", "de", "es"},
         "Le modèle de transcription (Whisper tiny.en) ne comprend que l'anglais : le français, l'allemand et "
         "l'espagnol n'ont pas de modèle ici et ne sont pas transcrits. Pour les entendre, ajoutez un modèle Whisper "
         "multilingue (voir le README)."},
        {{"pt"},
         "Le modèle de transcription (Whisper tiny.en) ne comprend que l'anglais : la langue « pt » n'a pas de modèle "
         "ici et n'est pas transcrit. Pour l'entendre, ajoutez un modèle Whisper multilingue (voir le README)."},
    };
    for (const auto& c : cases) {
        f.store.update([&](SettingsData& d) { d.languages = c.languages; });
        EXPECT_EQ(tab.languageNotice(), c.notice) << c.languages.size();
    }

    // A multilingual model hears them all.
    choice = {"openai_whisper-base", "/models/openai_whisper-base", false, false};
    f.store.update([](SettingsData& d) { d.languages = {"fr", "en"}; });
    EXPECT_EQ(tab.languageNotice(), "");
    EXPECT_EQ(tab.whisperModelLine(), "Modèle : Whisper base");
}

TEST(ModelsSection, ByteCounts) {
    // Units are decimal, with a decimal comma and no trailing zeros. Ko shows no decimals, Mo at
    // most one and Go at most two: 12'400 gives 12 Ko, 632'123'456 gives 632,1 Mo and
    // 2'345'678'901 gives 2,35 Go. Zero takes the singular, as one does.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 octet"},         {1, "1 octet"},       {999, "999 octets"},       {1000, "1 Ko"},
        {12'400, "12 Ko"},      {1'260'000, "1,3 Mo"}, {3'000'000, "3 Mo"},       {1'500'000'000, "1,5 Go"},
        {632'123'456, "632,1 Mo"}, {2'345'678'901, "2,35 Go"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ModelsSection::byteCount(bytes), text) << bytes;
}

TEST(ModelsSection, ScansInTheBackgroundDeletesAndClearsTheCache) {
    testing::SettingsFixture f;
    f.models = {{"parakeet", "Parakeet TDT v3", f.dir / "p", 480'000'000},
                {"whisper-small", "Whisper — small", f.dir / "w", 250'000'000}};
    f.cacheBytes = 90'000'000;
    ModelsSection section(f.environment());
    EXPECT_TRUE(section.items().empty()) << "nothing until the first scan lands";
    EXPECT_EQ(section.cacheBytes(), 0);

    section.reload();
    ASSERT_TRUE(f.waitFor([&] { return !section.items().empty(); }));
    EXPECT_EQ(section.items(), f.models);
    EXPECT_EQ(section.cacheBytes(), 90'000'000);
    EXPECT_EQ(section.cacheLine(),
              "90 Mo — recréé automatiquement ; le vider force une recompilation (plusieurs minutes).");

    section.remove(section.items()[0]);
    ASSERT_TRUE(f.waitFor([&] { return section.items().size() == 1; }));
    EXPECT_EQ(section.items()[0].id, "whisper-small");

    // Cancelling the dialog clears nothing and does not rescan.
    section.askClearCache();
    EXPECT_TRUE(section.confirmCache());
    section.dismissClearCache();
    // Runs whatever the dismissal may have posted, so that an unwanted clear has a chance to show
    // in the checks below. The call list is compared whole: the earlier deletion must be its one
    // entry.
    f.main.runPending();
    EXPECT_EQ(section.cacheBytes(), 90'000'000);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"deleteModel:parakeet"}));

    section.askClearCache();
    section.confirmClearCache();
    ASSERT_TRUE(f.waitFor([&] { return section.cacheBytes() == 0; }));
    EXPECT_EQ(f.calls.back(), "clearCompileCache");

    section.reveal();
    EXPECT_EQ(f.workspace.opened(), (std::vector<std::string>{(f.dir / "support").string()}));
}

TEST(ModelsSection, AResultArrivingAfterTheSectionIsGoneIsDropped) {
    testing::SettingsFixture f;
    f.models = {{"silero", "Silero VAD", f.dir / "s", 2'000'000}};
    // Set by the scan on another thread and polled here, hence atomic. It tells the test that the
    // scan has begun, so the section is destroyed with a result under way or already posted.
    std::atomic<bool> scanned = false;
    auto env = f.environment();
    env.storedModels = [&] {
        scanned = true;
        return f.models;
    };
    {
        ModelsSection section(env);
        section.reload();
        while (!scanned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The posted result finds no section and does nothing.
    while (f.main.pendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(f.main.runPending(), 1u);
}

}  // namespace
}  // namespace orvanta::audioTabTests

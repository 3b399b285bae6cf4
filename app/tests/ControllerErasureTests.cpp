/*
 * Fills a started controller with the user's data, then checks what two settings actions remove:
 * erasing everything and clearing only the dictations. Stored does the filling: secrets before
 * launch, then calls, dictations, library, settings, files and a log line, and last the dashboard
 * fields. Each case first asserts that some of this data is there, runs one action, settles, and
 * compares disk, keychain, settings and dashboard with what should be left. The second case
 * mirrors the first: what erasure removes must survive when only dictations are cleared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/Account/AccountManager.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/CompanionServer.hpp"
#include "core/DebugLog.hpp"
#include "core/Keychain.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta::controllerErasureTests {

using namespace orvanta::controllerTestSupport;
namespace fs = std::filesystem;

namespace {

// Used both to seed the keychain and to read it back, so an account added here is covered by the
// erasure and the clearing checks alike.
const std::vector<std::string_view> secretAccounts = {
    Keychain::anthropicAccount,   Keychain::deviceTokenAccount,   Keychain::accountEmailAccount,
    Keychain::hubspotAccount,     Keychain::pipedriveAccount,     Keychain::webhookURLAccount,
    Keychain::webhookSecretAccount, Keychain::calendarICSAccount, Keychain::companionTokenAccount,
};

// Never delivers samples. The dictation controller needs a microphone, but these cases save their
// entries straight to its store.
class SilentMicrophone final : public DictationMicrophone {
public:
    void start() override {}
    void stop() override {}
};

// Files under `folder`, recursively; none when it is gone.
std::size_t filesUnder(const fs::path& folder) {
    std::error_code error;
    // With an error code passed, exists reports a failure through it instead of throwing.
    if (!fs::exists(folder, error)) return 0;
    std::size_t count = 0;
    // Only regular files count, so empty directories left behind still give 0.
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) ++count;
    return count;
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// passes whether the file was emptied or removed.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file under the folder holds those bytes.
bool anyFileHolds(const fs::path& folder, std::string_view bytes) {
    std::error_code error;
    if (!fs::exists(folder, error)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && readFile(entry.path()).find(bytes) != std::string::npos) return true;
    return false;
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file when the
    // function returns.
    std::ofstream(file) << text;
}

// A started controller over a temporary data root, a private keychain, state
// and data folders, and a dictation controller whose history lives in the data
// root; every kind of the user's data is stored in it, on disk where it lives
// on disk. CTest runs each case in a process of its own, so the debug log's
// file is this case's (`ownLog`); a run of several cases in one process leaves
// the log to the first.
struct Stored : Harness {
    // Needs dir from the Harness base, so it is set once that base is built and before the
    // constructor's body launches the controller. The prompt override below lies under this
    // folder.
    orvanta::testing::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "share").string()};
    fs::path calls = dir / "data" / "Calls";
    fs::path dictations = dir / "data" / "Dictations";
    fs::path transcripts = dir / "Documents" / "Orvanta" / "Transcripts";
    // Sits beside the Transcripts folder, not in it: erasing must take that folder and leave its
    // neighbour.
    fs::path ownFile = dir / "Documents" / "Orvanta" / "à moi.txt";
    fs::path promptOverride = dir / "share" / "Orvanta" / "system_prompt.md";
    // The token in use before the action, kept to tell whether the phone page changed it.
    std::string companionToken;
    bool ownLog = false;
    static constexpr const char* loggedLine = "une ligne sur un appel";

    Stored()
        : Harness({.adjust = [this](AppControllerServices& s) {
              // Signed in before start, as the account reads it once.
              for (std::string_view account : secretAccounts) Keychain::set("secret-" + std::string(account), account);
              // The body reads dictations, a member set only after the Harness base is built, so
              // it relies on being called later than that.
              s.makeDictation = [this] {
                  DictationServices services;
                  services.queue = &queue;
                  services.clock = &clock;
                  // Runs each job on the spot, so no background thread has to be waited for.
                  services.runner = [](std::function<void()> job) { job(); };
                  services.historyFolder = dictations;
                  services.microphone = [] { return std::make_unique<SilentMicrophone>(); };
                  services.log = [](std::string_view) {};
                  services.calendar = [] { return platform::Calendar::utc(); };
                  return std::make_unique<DictationController>(std::move(services));
              };
          }}) {
        controller->applicationDidFinishLaunching();
        settle();
        companionToken = controller->companion().token();

        for (int i = 0; i < 2; ++i) {
            CallRecord record;
            record.id = Uuid::random();
            // One and two hours ago, so the two calls have different start times.
            record.startedAt = std::chrono::system_clock::now() - std::chrono::hours(i + 1);
            record.duration = 60;
            record.lines = linesOf(2);
            controller->callStore().save(record);
        }
        for (int i = 0; i < 2; ++i) {
            DictationEntry entry;
            entry.id = Uuid::random();
            // Dated by the same clock the dictation controller is given, so both entries count as
            // today's and todayCount is 2.
            entry.date = clock.now();
            entry.text = "Dictée numéro " + std::to_string(i);
            controller->dictation()->store().save(entry);
        }
        // The entries went straight into the store, so the controller has to read its history
        // again to know of them.
        controller->dictation()->refreshHistory("");
        controller->library().add("C'est trop cher", "Comparez au coût d'un rendez-vous manqué.");
        // The seven texts must come back empty after an erasure; dictationMode and overlayOpacity
        // are choices that must keep these values.
        controller->store().update([](SettingsData& s) {
            s.extraContext = "Tarif : 40 € par poste";
            s.dictationGlossary = "Orva = orvanta";
            s.userName = "Léa";
            s.userRole = "Consultante";
            s.userBio = "Dix ans de conseil";
            s.anthropicWorkspaceID = "wrkspc_42";
            s.contextFolder = "/home/lea/offres";
            s.dictationMode = DictationMode::raw;
            s.overlayOpacity = 0.5;
        });
        advance(0.3);
        writeFile(transcripts / "appel.txt", "Bonjour");
        writeFile(ownFile, "mes notes");
        writeFile(promptOverride, "Réponds en breton.");
        DebugLog::shared().log("test", loggedLine);
        // The line must have reached the file before a case reads it.
        DebugLog::shared().waitUntilIdle();
        ownLog = DebugLog::shared().fileURL().string().starts_with(dir.path().string());

        controller->refreshHistory();
        // These fields are filled by hand, so that each holds something to clear without running a
        // real meeting, search or reply.
        DashboardState& d = controller->dashboard();
        // Must come before searchResults and previewMailRecord, which copy from lastCall. front()
        // needs a saved call, which the loop above provides.
        d.lastCall = controller->callStore().list(1).front();
        d.brief = MeetingBrief{};
        d.suggestions = {Suggestion{}};
        d.lines = {TranscriptLine{Uuid::random(), Speaker::me, "Bonjour", true}};
        d.replyDraft = "Merci";
        d.replyReceived = "Bonjour";
        d.relanceDrafts = {{"client", "Relance"}};
        d.selectedClientID = "client";
        d.searchResults = {SearchHit{*d.lastCall, 1, "Bonjour"}};
        d.previewMailRecord = d.lastCall;
        d.briefUserContext = "Parler du budget";
        refreshed();
    }

    // Reads the dictation history before the dashboard state, then settles so that the cases start
    // with no work pending.
    void refreshed() {
        controller->dictation()->refreshHistory("");
        controller->refreshDashboardState();
        settle();
    }
    // An absent secret is kept as nullopt rather than left out, so two snapshots compare equal
    // only if each account has the same value or the same absence.
    std::map<std::string_view, std::optional<std::string>> secrets() const {
        std::map<std::string_view, std::optional<std::string>> values;
        for (std::string_view account : secretAccounts) values[account] = Keychain::get(account);
        return values;
    }
};

TEST(ControllerErasure, EraseEverythingLeavesNothingOfTheUsersDataAndSaysSo) {
    Stored h;
    // These assertions give the later ones their meaning: without them, a fixture that stored
    // nothing would pass as a complete erasure.
    ASSERT_EQ(filesUnder(h.calls), 2u);
    // The call store's index beside the calls holds their words.
    const fs::path callIndex = h.controller->callStore().indexDirectory();
    ASSERT_TRUE(anyFileHolds(callIndex, "numero"));
    ASSERT_EQ(filesUnder(h.dictations), 2u);
    ASSERT_TRUE(h.controller->account().isSignedIn());
    ASSERT_TRUE(h.controller->dashboard().dictation.hasEntries);
    if (h.ownLog) {
        ASSERT_NE(readFile(DebugLog::shared().fileURL()).find(Stored::loggedLine), std::string::npos);
    }

    h.controller->settingsActions().eraseEverything();
    h.settle();

    // On disk.
    EXPECT_EQ(filesUnder(h.calls), 0u);
    EXPECT_FALSE(anyFileHolds(callIndex, "numero"));
    EXPECT_EQ(filesUnder(h.dictations), 0u);
    EXPECT_TRUE(h.controller->library().list().empty());
    // A second store opened on the same file shows that the entries left the disk too, not just
    // the memory of the running library.
    EXPECT_TRUE(LibraryStore(h.dir / "data" / "library.json").list().empty());
    // The folder itself must go, not only the files in it.
    EXPECT_FALSE(fs::exists(h.transcripts));
    EXPECT_TRUE(fs::exists(h.ownFile)) << "only what the program wrote goes";
    EXPECT_FALSE(fs::exists(h.promptOverride));
    if (h.ownLog) {
        EXPECT_EQ(readFile(DebugLog::shared().fileURL()).find(Stored::loggedLine), std::string::npos);
    }

    // Settings: the texts and the profile go, every other choice stays.
    const SettingsData& s = h.controller->store().data();
    // Each value is paired with its name so that a failure says which setting kept its text.
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"extraContext", s.extraContext},
             {"dictationGlossary", s.dictationGlossary},
             {"userName", s.userName},
             {"userRole", s.userRole},
             {"userBio", s.userBio},
             {"anthropicWorkspaceID", s.anthropicWorkspaceID},
             {"contextFolder", s.contextFolder}})
        EXPECT_EQ(value, "") << name;
    EXPECT_EQ(s.dictationMode, DictationMode::raw);
    EXPECT_EQ(s.overlayOpacity, 0.5);

    // Secrets: every one gone; the phone page runs on a new token, so the
    // erased one opens nothing.
    for (const auto& [account, value] : h.secrets()) {
        // Skipped because this account is expected to hold a value again; the two checks after the
        // loop cover it.
        if (account == Keychain::companionTokenAccount) continue;
        EXPECT_EQ(value, std::nullopt) << account;
    }
    EXPECT_NE(h.controller->companion().token(), h.companionToken);
    // The new token must also be the stored one, or the keychain and the running page would
    // disagree.
    EXPECT_EQ(Keychain::get(Keychain::companionTokenAccount), std::optional(h.controller->companion().token()));
    EXPECT_FALSE(h.controller->account().isSignedIn());

    // What the windows show.
    const DashboardState& d = h.controller->dashboard();
    EXPECT_TRUE(d.history.empty());
    EXPECT_TRUE(d.clients.empty());
    EXPECT_TRUE(d.library.empty());
    EXPECT_FALSE(d.lastCall);
    EXPECT_FALSE(d.brief);
    EXPECT_TRUE(d.suggestions.empty());
    EXPECT_TRUE(d.lines.empty());
    EXPECT_EQ(d.replyDraft, "");
    EXPECT_EQ(d.replyReceived, "");
    EXPECT_TRUE(d.relanceDrafts.empty());
    EXPECT_FALSE(d.selectedClientID);
    EXPECT_TRUE(d.searchResults.empty());
    EXPECT_FALSE(d.previewMailRecord);
    EXPECT_EQ(d.briefUserContext, "");
    // Stored does not write userBio, notes or glossaryText on the dashboard itself, so these check
    // that the state was rebuilt after the erasure and not just reset field by field.
    EXPECT_EQ(d.userBio, "");
    EXPECT_EQ(d.notes, "");
    EXPECT_EQ(d.glossaryText, "");
    EXPECT_FALSE(d.accountReady);
    EXPECT_FALSE(d.hubspotReady);
    EXPECT_EQ(d.keyStatus, KeyStatus::missing);
    EXPECT_FALSE(d.dictation.hasEntries);
    EXPECT_TRUE(h.controller->dictation()->entries.get().empty());
    EXPECT_EQ(h.controller->dictation()->todayCount.get(), 0u);

    // Stops the case before a null overlay is dereferenced on the next line.
    ASSERT_NE(h.overlay, nullptr);
    EXPECT_TRUE(h.overlay->hasBanner("Toutes vos données ont été effacées de cet ordinateur."));
}

TEST(ControllerErasure, ClearingDictationsEmptiesTheirHistoryAndTouchesNothingElse) {
    Stored h;
    // A copy, not a reference: data() read through a reference would be compared with itself at
    // the end and could never differ.
    const SettingsData settings = h.controller->store().data();
    const auto secrets = h.secrets();
    // Taken after the setup, so banners shown during launch do not count against the action.
    const auto banners = h.overlay->banners.size();
    // Both entries must be counted first, or the zero below would prove nothing.
    ASSERT_EQ(h.controller->dictation()->todayCount.get(), 2u);

    h.controller->settingsActions().clearDictations();
    h.settle();

    EXPECT_EQ(filesUnder(h.dictations), 0u);
    EXPECT_TRUE(h.controller->dictation()->entries.get().empty());
    EXPECT_EQ(h.controller->dictation()->todayCount.get(), 0u);
    EXPECT_FALSE(h.controller->dashboard().dictation.hasEntries);

    EXPECT_EQ(filesUnder(h.calls), 2u);
    EXPECT_EQ(h.controller->dashboard().history.size(), 2u);
    EXPECT_TRUE(h.controller->dashboard().lastCall);
    EXPECT_EQ(h.controller->library().list().size(), 1u);
    // Compares the whole settings value, so a change to any field that its equality covers fails
    // here.
    EXPECT_EQ(h.controller->store().data(), settings);
    EXPECT_EQ(h.secrets(), secrets);
    // Unlike a full erasure, clearing dictations must not renew the token, so phones already
    // paired keep theirs.
    EXPECT_EQ(h.controller->companion().token(), h.companionToken);
    EXPECT_TRUE(h.controller->account().isSignedIn());
    EXPECT_TRUE(fs::exists(h.transcripts / "appel.txt"));
    EXPECT_TRUE(fs::exists(h.promptOverride));
    if (h.ownLog) {
        EXPECT_NE(readFile(DebugLog::shared().fileURL()).find(Stored::loggedLine), std::string::npos);
    }
    // An equal count means the action added no banner, where a full erasure announces itself.
    EXPECT_EQ(h.overlay->banners.size(), banners);
}

}  // namespace

}  // namespace orvanta::controllerErasureTests

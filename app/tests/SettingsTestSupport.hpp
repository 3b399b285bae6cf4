#pragma once

// What the settings pages' tests share: a settings store on a private
// preferences file, an in-memory keychain, a recording workspace, a main queue
// pumped by hand, controller actions that record their calls, and an account
// manager that talks to nothing.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Account/AccountManager.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Keychain/KeychainBackend.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/Workspace/Workspace.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

inline constexpr const char* settingsKeychainService = "orvanta-settings-tests";

// The program's main queue lasts as long as the process, and a page's keychain
// reading, made in the background, may post to it after the page is gone: a
// test's queue lasts as long (what reaches a finished test's queue never runs).
inline platform::ManualMainQueue& lastingQueue() {
    static std::mutex lock;
    static auto* queues = new std::vector<std::unique_ptr<platform::ManualMainQueue>>();
    std::lock_guard guard(lock);
    queues->push_back(std::make_unique<platform::ManualMainQueue>());
    return *queues->back();
}

class SettingsFixture {
public:
    SettingsFixture() : prefs(dir / "preferences.json"), store(prefs) {}
    // Pages reach the keychain in the background: that work uses this
    // fixture's fakes, so it ends before the fakes do.
    ~SettingsFixture() {
        keychainThread.waitIdle();
        platform::WorkerPool::shared().waitIdle();
    }
    SettingsFixture(const SettingsFixture&) = delete;
    SettingsFixture& operator=(const SettingsFixture&) = delete;

    // Every member points at this fixture's fakes.
    SettingsEnvironment environment() {
        SettingsEnvironment e;
        e.defaults = &prefs;
        e.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto it = variables.find(std::string(name));
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
        e.keychain = &keychain;
        e.keychainService = settingsKeychainService;
        e.onKeychain = [this](std::function<void()> work) { keychainThread.post(std::move(work)); };
        e.workspace = &workspace;
        e.mainQueue = &main;
        e.version = [this] { return version; };
        e.site = "https://exemple.test/";
        e.clipboardText = [this] { return clipboard; };
        e.chooseFolder = [this] { return folderChoice; };
        e.beep = [this] { ++beeps; };
        e.accessibilityTrusted = [this] { return trusted; };
        e.screens = [this] { return screens; };
        e.storedModels = [this] { return models; };
        e.compileCacheBytes = [this] { return cacheBytes; };
        e.deleteModel = [this](const StoredModel& m) {
            calls.push_back("deleteModel:" + m.id);
            std::erase(models, m);
        };
        e.clearCompileCache = [this] {
            calls.push_back("clearCompileCache");
            cacheBytes = 0;
        };
        e.modelsFolder = [this] { return dir / "support"; };
        e.launchAtLoginUnavailable = [this] { return launchAtLoginBlocked; };
        return e;
    }

    // Records the name of every action called; the answering ones answer
    // from the fixture's fields.
    SettingsActions actions() {
        SettingsActions a;
        auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        a.testInvisibility = record("testInvisibility");
        a.manualShareTest = record("manualShareTest");
        a.reloadContext = [this] {
            calls.push_back("reloadContext");
            return readableDocuments;
        };
        a.regenerateCompanionToken = [this] {
            calls.push_back("regenerateCompanionToken");
            companionURL = companionURL ? std::optional(*companionURL + "x") : std::nullopt;
        };
        a.companionURL = [this] {
            calls.push_back("companionURL");
            return companionURL;
        };
        a.companionClients = [this] {
            calls.push_back("companionClients");
            return companionClients;
        };
        a.costSummary = [this] { return costSummary; };
        a.openLog = record("openLog");
        a.editSystemPrompt = record("editSystemPrompt");
        a.clearHistory = record("clearHistory");
        a.clearDictations = record("clearDictations");
        a.eraseEverything = record("eraseEverything");
        a.testPaste = record("testPaste");
        a.diagnose = record("diagnose");
        a.requestAccessibility = record("requestAccessibility");
        a.checkForUpdates = [this](std::function<void(const UpdateCheck&)> done) {
            calls.push_back("checkForUpdates");
            updateDone = std::move(done);
        };
        a.calendarStatus = [this] { return calendarStatus; };
        a.connectCalendar = record("connectCalendar");
        a.saveCalendarFeed = [this](const std::string& address, std::function<void(const std::string&)> done) {
            calls.push_back("saveCalendarFeed:" + address);
            feedDone = std::move(done);
        };
        return a;
    }

    AccountManager& account() {
        if (!account_) {
            AccountManager::Environment e;
            e.workspace = &workspace;
            e.mainQueue = &main;
            e.keychain = &keychain;
            e.keychainService = settingsKeychainService;
            e.printLine = [](const std::string&) {};
            e.site = "http://127.0.0.1:9";
            account_ = std::make_unique<AccountManager>(platform::http::HttpClient::shared(), e);
        }
        return *account_;
    }

    std::optional<std::string> secret(std::string_view account) {
        auto read = keychain.read(settingsKeychainService, account);
        return read.data;
    }
    void putSecret(std::string_view account, std::string_view value) {
        keychain.add(settingsKeychainService, account, value);
    }

    // Pumps the main queue until `done` holds (a background step finished).
    bool waitFor(const std::function<bool()>& done) {
        return main.runUntil(done, std::chrono::seconds(20));
    }

    TempDir dir;
    platform::Preferences prefs;
    SettingsStore store;
    platform::InMemoryKeychain keychain;
    platform::FakeWorkspace workspace;
    platform::ManualMainQueue& main = lastingQueue();
    // The keychain thread of this fixture's pages, drained when it ends.
    platform::WorkerPool keychainThread{1};

    std::map<std::string, std::string> variables;
    std::vector<std::string> calls;
    std::string version = "2.4.1";
    std::optional<std::string> clipboard;
    std::optional<std::string> folderChoice;
    // Why launch at login cannot work (a program in its build folder); none: it can.
    std::optional<std::string> launchAtLoginBlocked;
    int beeps = 0;
    bool trusted = false;
    std::vector<ScreenChoice> screens;
    std::vector<StoredModel> models;
    std::int64_t cacheBytes = 0;
    int readableDocuments = 0;
    std::optional<std::string> companionURL;
    int companionClients = 0;
    std::string costSummary;
    std::string calendarStatus;
    std::function<void(const std::string&)> feedDone;
    std::function<void(const UpdateCheck&)> updateDone;

private:
    std::unique_ptr<AccountManager> account_;
};

}  // namespace orvanta::testing

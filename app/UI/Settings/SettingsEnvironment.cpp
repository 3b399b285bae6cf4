/*
 * Supplies working defaults for whatever the settings pages were not given, and runs their slow
 * work away from the main thread. completed() fills a copy once, so code such as
 * unheardLanguagesNotice can call its members without testing them. Blocking work goes to a worker
 * or to the keychain thread and hands back a closure, which the main queue runs if the page's
 * token is still held. Keychain reads and writes go to the injected store when there is one, else
 * to the program's own.
 */
#include "app/UI/Settings/SettingsEnvironment.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/AppConfig.hpp"
#include "core/AppVersion.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

namespace {

std::optional<std::string> processVariable(std::string_view name) {
    // The tab a test opens first is a developer hook; the expert switch is an
    // ordinary setting of the environment.
    if (name == "ORVA_UI_PREFS") return TestHooks::env(name);
    // getenv needs a terminated string, which a view does not promise, hence the copy. A variable
    // set to nothing gives an empty string, not the missing value.
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

// Never joined: a call still waiting for the password dialog at exit must
// not hold the process.
void onProcessKeychainThread(std::function<void()> work) {
    static platform::WorkerPool* const thread = new platform::WorkerPool(1);
    thread->post(std::move(work));
}

}  // namespace

std::string trimmedText(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Text that is empty or made of blanks alone stops here, so the search for the last character
    // below is sure to find one. For " a b \n" first is 1 and last is 3, which keeps the 3
    // characters "a b", inner space included.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Works on a copy, so members already set win and the original stays as it was. The keychain store
// and launchAtLoginUnavailable are left unset, because being unset has a meaning of its own for
// them.
SettingsEnvironment SettingsEnvironment::completed() const {
    SettingsEnvironment e = *this;
    if (!e.defaults) e.defaults = &platform::Preferences::standard();
    if (!e.variable) e.variable = processVariable;
    if (!e.workspace) e.workspace = &platform::Workspace::shared();
    // Without an installed queue the member stays null, and main() looks for one again when it is
    // called.
    if (!e.mainQueue && platform::MainQueue::isInstalled()) e.mainQueue = &platform::MainQueue::current();
    if (!e.http) e.http = &platform::http::HttpClient::shared();
    if (!e.onKeychain) e.onKeychain = onProcessKeychainThread;
    if (!e.cloudBackend) {
        // Read after http has been filled above, so the closure gets a client whether it was
        // injected or shared. It holds the pointer only: the client must outlive the closure's
        // use.
        platform::http::HttpClient* client = e.http;
        e.cloudBackend = [client](const std::string& key, std::optional<std::string> workspace) {
            AnthropicBackend::Options options;
            options.client = client;
            return std::unique_ptr<LLMBackend>(
                std::make_unique<AnthropicBackend>(key, std::move(workspace), std::move(options)));
        };
    }
    if (!e.version) e.version = [] { return AppVersion::string(); };
    if (!e.site) e.site = AppConfig::siteURL();
    if (!e.clipboardText) e.clipboardText = [] { return std::optional<std::string>(); };
    if (!e.chooseFolder) e.chooseFolder = [] { return std::optional<std::string>(); };
    if (!e.beep) e.beep = [] {};
    if (!e.accessibilityTrusted) e.accessibilityTrusted = [] { return false; };
    if (!e.screens) e.screens = [] { return std::vector<ScreenChoice>(); };
    if (!e.openOnlineAccounts) e.openOnlineAccounts = [] { return false; };
    if (!e.storedModels) e.storedModels = [] { return ModelStorage::items(); };
    if (!e.compileCacheBytes) e.compileCacheBytes = [] { return ModelStorage::size(ModelStorage::compileCacheFolder()); };
    // A folder the file system refuses to remove stays listed with its size
    // after the rescan that follows; nothing else is said.
    if (!e.deleteModel)
        e.deleteModel = [](const StoredModel& item) {
            try {
                ModelStorage::remove(item);
            } catch (const std::filesystem::filesystem_error&) {
            }
        };
    if (!e.clearCompileCache)
        e.clearCompileCache = [] {
            try {
                ModelStorage::clearCompileCache();
            } catch (const std::filesystem::filesystem_error&) {
            }
        };
    if (!e.modelsFolder) e.modelsFolder = [] { return platform::StandardPaths::dataHome(); };
    if (!e.whisperChoice) e.whisperChoice = [](const std::string& variant) { return ModelStorage::whisperChoice(variant); };
    return e;
}

std::optional<std::string> SettingsEnvironment::secret(std::string_view account) const {
    if (keychain) return Keychain::get(keychain, keychainService, account);
    return Keychain::get(account);
}

bool SettingsEnvironment::storeSecret(std::string_view value, std::string_view account) const {
    if (value.empty()) return removeSecret(account);
    if (keychain) return Keychain::set(keychain, keychainService, value, account);
    return Keychain::set(value, account);
}

bool SettingsEnvironment::removeSecret(std::string_view account) const {
    if (keychain) return Keychain::remove(keychain, keychainService, account);
    return Keychain::remove(account);
}

platform::MainQueue& SettingsEnvironment::main() const {
    return mainQueue ? *mainQueue : platform::MainQueue::current();
}

std::optional<std::string> SettingsEnvironment::env(std::string_view name) const {
    return variable ? variable(name) : processVariable(name);
}

// The work itself runs even if the page has gone meanwhile, so it must not touch the page; only
// the closure it returns may. The token is tested on the main thread, in the same task as the
// call, so a page destroyed on that thread cannot vanish between the two. The queue is held by
// reference and has to outlive the job.
void PageLifetime::inBackground(platform::MainQueue& main, std::function<std::function<void()>()> work) const {
    std::weak_ptr<char> alive = token_;
    platform::WorkerPool::shared().post([alive, &main, work = std::move(work)] {
        std::function<void()> then = work();
        main.post([alive, then = std::move(then)] {
            if (alive.lock() && then) then();
        });
    });
}

void PageLifetime::onKeychain(const SettingsEnvironment& environment,
                              std::function<std::function<void()>()> work) const {
    std::weak_ptr<char> alive = token_;
    // Resolved before the job is handed over, so the job needs nothing from the environment
    // reference once this call returns.
    platform::MainQueue* main = &environment.main();
    const auto run = environment.onKeychain ? environment.onKeychain : onProcessKeychainThread;
    run([alive, main, work = std::move(work)] {
        std::function<void()> then = work();
        main->post([alive, then = std::move(then)] {
            if (alive.lock() && then) then();
        });
    });
}

void PageLifetime::later(platform::MainQueue& main, std::chrono::nanoseconds delay, std::function<void()> fn) const {
    std::weak_ptr<char> alive = token_;
    // A page closed before the delay ends loses the call.
    main.postDelayed(delay, [alive, fn = std::move(fn)] {
        if (alive.lock() && fn) fn();
    });
}

void readSavedLater(const SettingsEnvironment& environment, const PageLifetime& lifetime,
                    std::vector<std::string_view> accounts, std::function<void(std::vector<bool>)> done) {
    // The environment is copied into the job, since the caller's may be gone when the keychain
    // answers. The account names stay views: their characters must live until the reading ends, as
    // those of literals do.
    lifetime.onKeychain(environment, [environment, accounts = std::move(accounts), done = std::move(done)] {
        std::vector<bool> held;
        for (const std::string_view account : accounts) held.push_back(environment.secret(account).has_value());
        return std::function<void()>([held = std::move(held), done] { done(held); });
    });
}

std::string unheardLanguagesNotice(const SettingsData& settings, const SettingsEnvironment& environment) {
    if (settings.speechEngine != SpeechEngineKind::whisper) return {};
    // Called untested: with Whisper as the engine, the environment must have whisperChoice set, as
    // completed() leaves it.
    const auto choice = environment.whisperChoice(settings.whisperModel);
    if (!choice.englishOnly) return {};
    static const std::vector<std::pair<std::string, std::string>> names{
        {"fr", "le français"}, {"es", "l'espagnol"}, {"de", "l'allemand"}, {"it", "l'italien"}};
    std::vector<std::string> unheard;
    for (const auto& code : settings.languages) {
        if (code == "en") continue;
        const auto named = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == code; });
        // A code without a French name in the table is quoted as it is: "pt" gives "la langue « pt
        // »".
        const std::string name = named == names.end() ? "la langue « " + code + " »" : named->second;
        if (std::find(unheard.begin(), unheard.end(), name) == unheard.end()) unheard.push_back(name);
    }
    if (unheard.empty()) return {};
    std::string list;
    // Joins the names as French does, with " et " before the last: three read "a, b et c", two
    // read "a et b".
    for (std::size_t i = 0; i < unheard.size(); ++i)
        list += (i == 0 ? "" : i + 1 == unheard.size() ? " et " : ", ") + unheard[i];
    // The verbs and pronouns below agree with the number of names: "en", "fr" and "de" leave two,
    // so the plural is used.
    const bool several = unheard.size() > 1;
    return "Le modèle de transcription (Whisper " + ModelStorage::whisperSize(choice.variant) + ") ne comprend que l'anglais : " + list +
           (several ? " n'ont" : " n'a") + " pas de modèle ici et " +
           (several ? "ne sont pas transcrits. Pour les entendre" : "n'est pas transcrit. Pour l'entendre") +
           ", ajoutez un modèle Whisper multilingue (voir le README).";
}

}  // namespace orvanta

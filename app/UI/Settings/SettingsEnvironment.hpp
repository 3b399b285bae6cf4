#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Transcription/ModelStorage.hpp"

namespace orvanta {

class LLMBackend;
struct SettingsData;

namespace platform {
class KeychainBackend;
class MainQueue;
class Preferences;
class Workspace;
namespace http {
class HttpClient;
}
}  // namespace platform

// One speech model stored on this computer, as the models section lists it.
using StoredModel = ModelStorage::Item;

// A connected screen as the display page offers it.
struct ScreenChoice {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const ScreenChoice&) const = default;
};

// Where the settings pages reach the rest of the system, apart from the
// settings store and the controller's actions. Each member left unset takes
// the process's own; tests set the ones they play. The window fills the
// desktop members (clipboard, folder panel, beep, screens) from Qt.
struct SettingsEnvironment {
    platform::Preferences* defaults = nullptr;
    // Reads an environment variable; unset: the process environment, with the
    // interface-test hook ORVA_UI_PREFS honoured in developer builds only.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // A store and its service name in place of the program's keychain.
    platform::KeychainBackend* keychain = nullptr;
    std::string keychainService;
    // Runs keychain work off the main thread, one call after another, so a
    // write and the reading that follows it keep their order; unset: one
    // thread of the process kept for the keychain.
    std::function<void(std::function<void()>)> onKeychain;
    platform::Workspace* workspace = nullptr;
    platform::MainQueue* mainQueue = nullptr;
    platform::http::HttpClient* http = nullptr;
    // Builds the cloud backend the key test streams through.
    std::function<std::unique_ptr<LLMBackend>(const std::string& key, std::optional<std::string> workspace)>
        cloudBackend;
    std::function<std::string()> version;
    std::optional<std::string> site;

    // Desktop services.
    std::function<std::optional<std::string>()> clipboardText;
    std::function<std::optional<std::string>()> chooseFolder;
    std::function<void()> beep;
    std::function<bool()> accessibilityTrusted;
    std::function<std::vector<ScreenChoice>()> screens;
    // Opens the desktop's online-accounts settings (where calendar accounts
    // are added); false when the desktop has none.
    std::function<bool()> openOnlineAccounts;

    // The speech models on disk and the compiled-model cache; called from a
    // background thread (lists and sizes) or the main thread (deletions).
    std::function<std::vector<StoredModel>()> storedModels;
    std::function<std::int64_t()> compileCacheBytes;
    std::function<void(const StoredModel&)> deleteModel;
    std::function<void()> clearCompileCache;
    // Why launch at login cannot work for this program as it runs (French),
    // none when it can; unset: it can. The switch then shows off, locked,
    // with that text beside it.
    std::function<std::optional<std::string>()> launchAtLoginUnavailable;

    // The folder shown by "Afficher dans le gestionnaire de fichiers".
    std::function<std::filesystem::path()> modelsFolder;
    // The Whisper model that runs for a settings variant.
    std::function<ModelStorage::WhisperChoice(const std::string& variant)> whisperChoice;

    // Fills every unset member with the process's own.
    SettingsEnvironment completed() const;

    // Keychain access through the configured store.
    std::optional<std::string> secret(std::string_view account) const;
    // An empty value deletes, as Keychain::set does; the result says whether
    // the store accepted the write.
    bool storeSecret(std::string_view value, std::string_view account) const;
    // True once the item is gone (or was never there).
    bool removeSecret(std::string_view account) const;
    std::optional<std::string> env(std::string_view name) const;
    // The configured main queue, else the process's (which must be installed).
    platform::MainQueue& main() const;
};

// While Whisper is the engine and its model hears English only, what the
// pages where languages are ticked say of the other ticked languages (that
// they are not transcribed, and how to add a model); empty otherwise.
std::string unheardLanguagesNotice(const SettingsData& settings, const SettingsEnvironment& environment);

// Trims spaces, tabs and line breaks at both ends.
std::string trimmedText(std::string_view text);

inline constexpr std::string_view keychainRefused = "✗ Le trousseau a refusé l'enregistrement.";
// While a write waits for the keychain (which may wait for its password dialog).
inline constexpr std::string_view keychainSaving = "Enregistrement…";
inline constexpr std::string_view keychainRemoving = "Suppression…";
inline constexpr std::string_view keychainKeptIt = "✗ Le trousseau n'a pas pu effacer la valeur enregistrée.";
// A field's placeholder until the keychain has said whether it holds a value.
inline constexpr std::string_view keychainReading = "Lecture du trousseau…";

// Work started by a page that must not outlive it: `work` runs on a background
// thread and returns what to do on the main thread, which runs only while the
// page's lifetime token is still held.
class PageLifetime {
public:
    PageLifetime() : token_(std::make_shared<char>(0)) {}
    PageLifetime(const PageLifetime&) = delete;
    PageLifetime& operator=(const PageLifetime&) = delete;
    void inBackground(platform::MainQueue& main, std::function<std::function<void()>()> work) const;
    // The same, on the environment's keychain thread.
    void onKeychain(const SettingsEnvironment& environment, std::function<std::function<void()>()> work) const;
    void later(platform::MainQueue& main, std::chrono::nanoseconds delay, std::function<void()> fn) const;
    // Held while the page lives.
    std::weak_ptr<char> guard() const { return token_; }

private:
    std::shared_ptr<char> token_;
};

// Which of `accounts` the keychain holds, read on a background thread (the
// keychain may wait for its password dialog, so a page never asks it on the
// main thread to show what is stored); `done` gets one flag per account, in
// order, on the main thread while `lifetime` holds.
void readSavedLater(const SettingsEnvironment& environment, const PageLifetime& lifetime,
                    std::vector<std::string_view> accounts, std::function<void(std::vector<bool>)> done);

}  // namespace orvanta

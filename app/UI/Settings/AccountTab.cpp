/*
 * Backs the account page: it combines account state, stored settings and the environment into the
 * labels and choices a view shows, and turns clicks into calls on them. Work that finishes later,
 * namely the key read, the key save and the update check, is handed a callback that emits
 * `changed`, so the view can read the labels again. `lifetime_` ties those callbacks to the page,
 * which may close before an answer arrives.
 */
#include "app/UI/Settings/AccountTab.hpp"

#include "app/Account/AccountManager.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

AccountTab::AccountTab(SettingsStore& store, AccountManager& account, SettingsActions actions, Binding<bool> expert,
                       SettingsEnvironment environment)
    : store_(store),
      account_(account),
      actions_(std::move(actions)),
      expert_(std::move(expert)),
      environment_(environment.completed()) {
    // Started in the constructor body, when every member is built, including `lifetime_`, which is
    // declared after `key_`.
    key_.readLater(environment_, lifetime_, [this] { changed.emit(); });
}

std::string AccountTab::accountLabel() const { return account_.email().value_or("connecté"); }

std::string AccountTab::version() const { return environment_.version(); }

std::string AccountTab::versionLine() const {
    return expert() ? version() + std::string(expertSuffix) : version();
}

void AccountTab::tapVersion() {
    // Taps 1 to 4 only raise the counter; the fifth passes, flips the mode and sets the counter
    // back to 0, so switching back takes five more.
    if (++versionClicks_ <= 4) return;
    const bool on = !expert();
    expert_.set(on);
    try {
        environment_.defaults->setBool(SettingsView::expertKey, on);
    } catch (const platform::files::FileError&) {
        // The open window follows the switch; the next one reads the old value.
    }
    versionClicks_ = 0;
    environment_.beep();
    changed.emit();
}

bool AccountTab::keyringClosed() { return Keychain::unlockDeclined(); }

void AccountTab::unlockKeyring() {
    Keychain::askToUnlockAgain();
    // Read again now (off the main thread): the prompt comes from this read.
    key_.checked = false;
    key_.readLater(environment_, lifetime_, [this] { changed.emit(); });
    changed.emit();
}

void AccountTab::signIn() {
    if (!account_.busy()) account_.startSignIn();
}

std::string AccountTab::signInTitle() const {
    return account_.signInFailed() ? "Réessayer" : "Se connecter ou créer un compte";
}

bool AccountTab::canCancelSignIn() const { return !account_.isSignedIn() && account_.canCancelSignIn(); }

void AccountTab::cancelSignIn() {
    if (canCancelSignIn()) account_.cancelSignIn();
}

void AccountTab::signOut() { account_.signOut(); }

void AccountTab::checkForUpdates() {
    // The answer may come after the page is gone, so the callback tests this weak guard before it
    // touches any member.
    std::weak_ptr<char> alive = lifetime_.guard();
    updateCheck_ = UpdateCheck{};
    const bool asked = actions_.checkUpdates([this, alive](const UpdateCheck& found) {
        if (!alive.lock()) return;
        updateCheck_ = found;
        changed.emit();
    });
    // A refused request brings no result, so the placeholder set above is dropped rather than left
    // showing a check in progress.
    if (!asked) updateCheck_.reset();
    changed.emit();
}

void AccountTab::openDownload() const {
    if (updateCheck_ && updateCheck_->outcome == UpdateCheck::Outcome::newer && !updateCheck_->link.empty())
        environment_.workspace->openURL(updateCheck_->link);
}

std::string AccountTab::consoleURL() const {
    std::string base = environment_.site.value_or("");
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/admin";
}

void AccountTab::openConsole() const { environment_.workspace->openURL(consoleURL()); }

std::vector<PickerChoice<LLMBackendKind>> AccountTab::backendChoices() const {
    std::vector<PickerChoice<LLMBackendKind>> choices{{LLMBackendKind::anthropic, "Ma clé Anthropic"}};
    // Listed only while stored, so the picker has an entry for the current value.
    if (store_.data().backend == LLMBackendKind::ollama)
        choices.push_back({LLMBackendKind::ollama, "Ollama (mode expert)"});
    return choices;
}

std::string AccountTab::keyPlaceholder() const {
    if (!key_.checked) return std::string(keychainReading);
    if (key_.keySaved) return "Clé enregistrée ✓ : collez-en une pour la remplacer";
    return "Collez votre clé (" + std::string(EnvFile::keyPrefix) + "…)";
}

void AccountTab::saveKey() {
    key_.save(environment_, lifetime_, [this] { changed.emit(); });
    changed.emit();
}

}  // namespace orvanta

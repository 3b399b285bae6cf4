/*
 * Keeps the state behind the settings page for the language model and carries out its actions.
 * Methods that change the tab's own state emit changed, after which the page reads the getters
 * again. Keychain reads and the connection test go through lifetime_ to the background; the test's
 * worker uses copies only and hands back a function that writes the result into the members on the
 * main thread.
 */
#include "app/UI/Settings/GeneralTab.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/UI/Settings/CallsTab.hpp"
#include "core/EnvFile.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/LLMRequest.hpp"

namespace orvanta {

GeneralTab::GeneralTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment)
    : store_(store),
      actions_(std::move(actions)),
      environment_(environment.completed()) {
    // Started in the constructor body, once all members exist, because the callback emits changed.
    // Until it answers, keyPlaceholder() shows the reading text.
    key_.readLater(environment_, lifetime_, [this] { changed.emit(); });
}

const std::vector<PickerChoice<LLMBackendKind>>& GeneralTab::backendChoices() {
    // Static, so the list is built on the first call and the returned reference stays valid for
    // callers that keep it.
    static const std::vector<PickerChoice<LLMBackendKind>> choices{
        {LLMBackendKind::anthropic, "Ma clé Anthropic"}, {LLMBackendKind::ollama, "Ollama (local, gratuit)"}};
    return choices;
}

const std::vector<PickerChoice<bool>>& GeneralTab::qualityChoices() {
    static const std::vector<PickerChoice<bool>> choices{
        {false, "Rapide — Haiku (recommandé)"}, {true, "Rapide, et Sonnet pour les questions complexes"}};
    return choices;
}

std::string GeneralTab::ollamaHint() const { return "Installe-le avec : ollama pull " + store_.data().ollamaModel; }

std::string GeneralTab::keyPlaceholder() const {
    // Has to be tested first: before the keychain answers, keySaved cannot tell a missing key from
    // one not read yet.
    if (!key_.checked) return std::string(keychainReading);
    if (key_.keySaved) return "Clé enregistrée ✓ — saisissez-en une pour la remplacer";
    return "Collez votre clé API (" + std::string(EnvFile::keyPrefix) + "…)";
}

void GeneralTab::pasteKey() {
    key_.paste(environment_);
    changed.emit();
}

void GeneralTab::saveKey() {
    key_.save(environment_, lifetime_, [this] { changed.emit(); });
    // Emitted at once so the page shows the save as under way; the callback above emits again when
    // it has ended.
    changed.emit();
}

void GeneralTab::testKey() {
    testResult_ = "Test en cours…";
    changed.emit();
    // A copy taken on the main thread, so the worker never reads the store and edits made during
    // the test do not affect it.
    const SettingsData settings = store_.data();
    const std::string model = settings.fastModel;
    std::optional<std::string> workspace;
    if (!settings.anthropicWorkspaceID.empty()) workspace = settings.anthropicWorkspaceID;
    auto factory = environment_.cloudBackend;
    // The key too is read off the main thread: the keychain may wait.
    lifetime_.inBackground(environment_.main(), [this, environment = environment_, workspace, model, factory] {
        const auto stored = environment.secret(Keychain::anthropicAccount);
        // Said plainly rather than left showing a test that never runs.
        if (!stored) return std::function<void()>([this] {
            testResult_ = "✗ Aucune clé enregistrée";
            changed.emit();
        });
        const std::string& key = *stored;
        // Started after the key is read, so the time shown covers creating the backend and the
        // whole stream but no wait for the keychain. 412.6 ms is shown as 413.
        const auto started = std::chrono::steady_clock::now();
        std::string line;
        try {
            auto backend = factory(key, workspace);
            LLMRequest request;
            request.model = model;
            request.systemBlocks = {"Réponds uniquement par le mot OK."};
            request.trustedBlocks = {true};
            request.user = "test";
            request.maxTokens = 8;
            std::string received;  // read and dropped: the answer itself does not matter
            backend->stream(request, [&received](std::string_view fragment) { received += fragment; });
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            char text[64];
            std::snprintf(text, sizeof text, "✓ Connexion OK (%.0f ms)", ms);
            line = text;
        } catch (const std::exception& e) {
            line = "✗ " + std::string(e.what());
        }
        // Both returns name std::function<void()> because the two lambdas have different types and
        // the enclosing one needs a single return type.
        return std::function<void()>([this, line] {
            testResult_ = line;
            changed.emit();
        });
    });
}

std::optional<double> GeneralTab::parseAmount(std::string_view text) {
    std::string normal;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        normal += c == ',' ? '.' : c;
    }
    // from_chars accepts a minus but no leading plus, so "+3" is reduced to "3" first.
    if (!normal.empty() && normal.front() == '+') normal.erase(0, 1);
    // An empty text gives nothing rather than 0, which would mean no cap. The list of characters
    // also turns away "1e5", "inf" and "nan", which from_chars would otherwise read.
    if (normal.empty() || normal.find_first_not_of("0123456789.-") != std::string::npos) return std::nullopt;
    // from_chars ignores the process locale, which the toolkit sets to the user's.
    double value = 0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // Checking the end catches what the character list lets through: "1.2.3" is read as 1.2 and
    // stops at the second point, so it is refused.
    if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

void GeneralTab::chooseFolder() { chooseContextFolder(store_, environment_); }

void GeneralTab::removeFolder() { removeContextFolder(store_); }

void GeneralTab::checkFolder() {
    info_ = std::to_string(SettingsActions::ask(actions_.reloadContext)) + " document(s) lisible(s)";
    changed.emit();
}

}  // namespace orvanta

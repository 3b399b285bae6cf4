#include "app/UI/Settings/ConnectionsTab.hpp"

#include <chrono>

#include "core/Keychain.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/Connectors.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

ConnectionsTab::ConnectionsTab(SettingsActions actions, SettingsEnvironment environment)
    : actions_(std::move(actions)), environment_(environment.completed()) {
    readSavedLater(environment_, lifetime_,
                   {Keychain::hubspotAccount, Keychain::pipedriveAccount, Keychain::webhookURLAccount},
                   [this](std::vector<bool> held) {
                       // What the page wrote meanwhile knows better.
                       if (!hubspotSaved_) hubspotSaved_ = held[0];
                       if (!pipedriveSaved_) pipedriveSaved_ = held[1];
                       if (!webhookSaved_) webhookSaved_ = held[2];
                       keychainAnswered_ = true;
                       changed.emit();
                   });
}

std::string& ConnectionsTab::field(Token which) { return which == Token::hubspot ? hubspotToken : pipedriveToken; }

std::optional<bool>& ConnectionsTab::saved(Token which) {
    return which == Token::hubspot ? hubspotSaved_ : pipedriveSaved_;
}

std::string_view ConnectionsTab::account(Token which) const {
    return which == Token::hubspot ? Keychain::hubspotAccount : Keychain::pipedriveAccount;
}

void ConnectionsTab::setInfo(std::string text) { info_ = std::move(text); }

std::string ConnectionsTab::tokenPlaceholder(Token which) const {
    const std::optional<bool> stored = which == Token::hubspot ? hubspotSaved_ : pipedriveSaved_;
    if (!stored) return std::string(keychainReading);
    if (*stored) return "Connecté ✓ : collez un autre jeton pour le remplacer";
    return which == Token::hubspot ? "Collez votre jeton HubSpot" : "Collez votre jeton API Pipedrive";
}

std::string ConnectionsTab::webhookPlaceholder() const {
    if (!webhookSaved_) return std::string(keychainReading);
    return *webhookSaved_ ? "Adresse enregistrée ✓ : collez-en une autre pour la remplacer" : std::string(webhookExample);
}

void ConnectionsTab::saveToken(Token which) {
    std::string& text = field(which);
    const std::string value = trimmedText(text);
    if (value.empty()) {
        text.clear();
        changed.emit();
        return;
    }
    if (environment_.storeSecret(value, account(which))) {
        saved(which) = true;
        text.clear();
        setInfo("✓ Jeton enregistré (il sera vérifié au premier envoi).");
    } else {
        setInfo(std::string(keychainRefused));
    }
    changed.emit();
}

void ConnectionsTab::removeToken(Token which) {
    if (environment_.removeSecret(account(which)))
        saved(which) = false;
    else
        setInfo(std::string(keychainKeptIt));
    changed.emit();
}

void ConnectionsTab::saveWebhook() {
    try {
        WebhookConnector check(webhookURL, webhookSecret.empty() ? std::nullopt : std::optional(webhookSecret));
    } catch (const std::exception& e) {
        setInfo("✗ " + std::string(e.what()));
        changed.emit();
        return;
    }
    bool stored = environment_.storeSecret(trimmedText(webhookURL), Keychain::webhookURLAccount);
    // An empty secret keeps the one stored with an earlier address, and clears
    // any leftover when there was none.
    if (stored && (!webhookSecret.empty() || !webhookSaved()))
        stored = environment_.storeSecret(webhookSecret, Keychain::webhookSecretAccount);
    webhookSaved_ = environment_.secret(Keychain::webhookURLAccount).has_value();
    if (stored) {
        webhookURL.clear();
        webhookSecret.clear();
        setInfo("✓ Adresse enregistrée.");
    } else {
        setInfo(std::string(keychainRefused));
    }
    changed.emit();
}

void ConnectionsTab::removeWebhook() {
    const bool addressGone = environment_.removeSecret(Keychain::webhookURLAccount);
    const bool secretGone = environment_.removeSecret(Keychain::webhookSecretAccount);
    webhookSaved_ = !addressGone;
    if (!addressGone || !secretGone) setInfo(std::string(keychainKeptIt));
    changed.emit();
}

CallRecord ConnectionsTab::sampleCall() {
    CallSummary summary;
    summary.headline = "Appel d'exemple";
    summary.summary = {"Ceci est un test."};
    CallRecord record;
    record.id = platform::Uuid::random();
    record.startedAt = std::chrono::system_clock::now();
    record.duration = 600;
    record.summary = std::move(summary);
    record.contactEmail = std::string(sampleContact);
    return record;
}

void ConnectionsTab::testWebhook() {
    const auto address = environment_.secret(Keychain::webhookURLAccount);
    if (!address) {
        setInfo("✗ Adresse non configurée");
        changed.emit();
        return;
    }
    std::optional<WebhookConnector> connector;
    try {
        connector.emplace(*address, environment_.secret(Keychain::webhookSecretAccount));
    } catch (const std::exception&) {
        setInfo("✗ Adresse non configurée");
        changed.emit();
        return;
    }
    setInfo("Envoi…");
    changed.emit();
    platform::http::HttpClient* client = environment_.http;
    lifetime_.inBackground(environment_.main(), [this, connector = std::move(*connector), client] {
        std::string line;
        try {
            connector.send(sampleCall(), *client);
            line = "✓ Exemple envoyé.";
        } catch (const std::exception& e) {
            line = "✗ " + std::string(e.what());
        }
        return std::function<void()>([this, line] {
            setInfo(line);
            changed.emit();
        });
    });
}

void ConnectionsTab::open(std::string_view address) const {
    if (address.empty()) return;
    environment_.workspace->openURL(std::string(address));
}

}  // namespace orvanta

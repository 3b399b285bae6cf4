/*
 * Stores, replaces, deletes and tests the CRM tokens and the webhook's address and secret. A write
 * copies what it needs from the page and goes through keychainStep, whose work does the slow
 * keychain calls and hands back a closure that updates the saved flags and the info line. Those
 * flags have three states: unknown, held and not held; the placeholders are chosen from them. The
 * first background read fills the flags still unknown, and the webhook test reads the stored
 * values, not the typed ones. Page state is touched on the main thread alone, with `changed`
 * emitted afterwards.
 */
#include "app/UI/Settings/ConnectionsTab.hpp"

#include <chrono>

#include "core/Keychain.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/Connectors.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

ConnectionsTab::ConnectionsTab(SettingsActions actions, SettingsEnvironment environment)
    : actions_(std::move(actions)), environment_(environment.completed()) {
    // The answers come back in the order of this account list: held[0] is HubSpot, held[1]
    // Pipedrive and held[2] the webhook address. Reordering one side without the other would mix
    // up the flags.
    readSavedLater(environment_, lifetime_,
                   {Keychain::hubspotAccount, Keychain::pipedriveAccount, Keychain::webhookURLAccount},
                   [this](std::vector<bool> held) {
                       // What the page wrote meanwhile knows better.
                       if (!hubspotSaved_) hubspotSaved_ = held[0];
                       // The test is for an unknown flag, not a false one. If a Pipedrive token
                       // was removed while this read ran, the flag already holds false and a late
                       // held[1] of true is dropped.
                       if (!pipedriveSaved_) pipedriveSaved_ = held[1];
                       if (!webhookSaved_) webhookSaved_ = held[2];
                       keychainAnswered_ = true;
                       changed.emit();
                   });
}

std::string& ConnectionsTab::field(Token which) { return which == Token::hubspot ? hubspotToken : pipedriveToken; }

// Hands back the optional itself so that a finished write can set it. As in field() and account(),
// a value other than hubspot lands on Pipedrive, so a third token needs a change in all three.
std::optional<bool>& ConnectionsTab::saved(Token which) {
    return which == Token::hubspot ? hubspotSaved_ : pipedriveSaved_;
}

std::string_view ConnectionsTab::account(Token which) const {
    return which == Token::hubspot ? Keychain::hubspotAccount : Keychain::pipedriveAccount;
}

void ConnectionsTab::setInfo(std::string text) { info_ = std::move(text); }

std::string ConnectionsTab::tokenPlaceholder(Token which) const {
    // Chosen by hand because saved() is not const and cannot be called from here.
    const std::optional<bool> stored = which == Token::hubspot ? hubspotSaved_ : pipedriveSaved_;
    if (!stored) return std::string(keychainReading);
    if (*stored) return "Connecté ✓ : collez un autre jeton pour le remplacer";
    return which == Token::hubspot ? "Collez votre jeton HubSpot" : "Collez votre jeton API Pipedrive";
}

std::string ConnectionsTab::webhookPlaceholder() const {
    if (!webhookSaved_) return std::string(keychainReading);
    return *webhookSaved_ ? "Adresse enregistrée ✓ : collez-en une autre pour la remplacer" : std::string(webhookExample);
}

// Stores the trimmed text. A field holding just spaces is emptied and the keychain is left alone,
// so a token stored earlier survives.
void ConnectionsTab::saveToken(Token which) {
    std::string& text = field(which);
    const std::string value = trimmedText(text);
    if (value.empty()) {
        text.clear();
        changed.emit();
        return;
    }
    // The keychain may wait for its password dialog: the page says so until
    // it answers.
    keychainStep(keychainSaving, [this, environment = environment_, which, value, typed = text, account = account(which)] {
        const bool stored = environment.storeSecret(value, account);
        return std::function<void()>([this, which, typed, stored] {
            // A refused write leaves the flag and the field as they were: a token stored before
            // still shows as connected, and the typed one can be sent again.
            if (stored) {
                saved(which) = true;
                // Text typed while the keychain answered stays.
                if (field(which) == typed) field(which).clear();
                setInfo("✓ Jeton enregistré (il sera vérifié au premier envoi).");
            } else {
                setInfo(std::string(keychainRefused));
            }
        });
    });
}

void ConnectionsTab::removeToken(Token which) {
    // A removal says nothing once done: the line it replaced comes back.
    const std::string before = info_;
    keychainStep(keychainRemoving, [this, environment = environment_, which, account = account(which), before] {
        const bool gone = environment.removeSecret(account);
        return std::function<void()>([this, which, gone, before] {
            if (gone) {
                // Set to false rather than emptied: an empty flag would make the placeholder say
                // the keychain is still being read.
                saved(which) = false;
                setInfo(before);
            } else {
                setInfo(std::string(keychainKeptIt));
            }
        });
    });
}

void ConnectionsTab::saveWebhook() {
    try {
        // Built just for its checks, then dropped. A bad address throws here, before the keychain
        // is touched, so the stored address stays and the reason goes to the info line.
        WebhookConnector check(webhookURL, webhookSecret.empty() ? std::nullopt : std::optional(webhookSecret));
    } catch (const std::exception& e) {
        setInfo("✗ " + std::string(e.what()));
        changed.emit();
        return;
    }
    keychainStep(keychainSaving, [this, environment = environment_, url = webhookURL, secret = webhookSecret,
                                  hadAddress = webhookSaved()] {
        bool stored = environment.storeSecret(trimmedText(url), Keychain::webhookURLAccount);
        // An empty secret keeps the one stored with an earlier address, and
        // clears any leftover when there was none.
        if (stored && (!secret.empty() || !hadAddress))
            stored = environment.storeSecret(secret, Keychain::webhookSecretAccount);
        // Asked again because `stored` covers two writes. If the address goes in and the secret is
        // refused, `stored` is false but addressHeld is true: the page reports the refusal and
        // still shows an address as saved.
        const bool addressHeld = environment.secret(Keychain::webhookURLAccount).has_value();
        return std::function<void()>([this, url, secret, stored, addressHeld] {
            webhookSaved_ = addressHeld;
            if (stored) {
                // Text typed while the keychain answered stays.
                if (webhookURL == url) webhookURL.clear();
                if (webhookSecret == secret) webhookSecret.clear();
                setInfo("✓ Adresse enregistrée.");
            } else {
                setInfo(std::string(keychainRefused));
            }
        });
    });
}

void ConnectionsTab::removeWebhook() {
    const std::string before = info_;
    keychainStep(keychainRemoving, [this, environment = environment_, before] {
        const bool addressGone = environment.removeSecret(Keychain::webhookURLAccount);
        // Tried even when the address could not be removed, so one refusal does not keep the other
        // entry.
        const bool secretGone = environment.removeSecret(Keychain::webhookSecretAccount);
        return std::function<void()>([this, addressGone, secretGone, before] {
            // The flag follows the address alone. With the address gone and the secret kept, the
            // page shows no address but still says that something stayed in the keychain.
            webhookSaved_ = !addressGone;
            setInfo(addressGone && secretGone ? before : std::string(keychainKeptIt));
        });
    });
}

void ConnectionsTab::keychainStep(std::string_view waiting, std::function<std::function<void()>()> work) {
    setInfo(std::string(waiting));
    // A count and not a flag, since steps can overlap: with two saves waiting it is 2, and the
    // first answer brings it to 1, so busy() stays true until the second.
    ++pending_;
    changed.emit();
    lifetime_.onKeychain(environment_, [this, work = std::move(work)] {
        std::function<void()> then = work();
        return std::function<void()>([this, then = std::move(then)] {
            // Lowered before `then` runs and before `changed` is emitted, so listeners see the new
            // flags, the new line and the right busy() together. The closures handed back
            // therefore need not emit.
            --pending_;
            then();
            changed.emit();
        });
    });
}

CallRecord ConnectionsTab::sampleCall() {
    CallSummary summary;
    summary.headline = "Appel d'exemple";
    summary.summary = {"Ceci est un test."};
    CallRecord record;
    // A new id and the current time at each call, so two tests in a row do not send the same
    // record.
    record.id = platform::Uuid::random();
    record.startedAt = std::chrono::system_clock::now();
    record.duration = 600;
    record.summary = std::move(summary);
    record.contactEmail = std::string(sampleContact);
    return record;
}

void ConnectionsTab::testWebhook() {
    setInfo("Envoi…");
    changed.emit();
    // The address and secret are read off the main thread: the keychain may wait.
    platform::http::HttpClient* client = environment_.http;
    // Does not go through keychainStep, so busy() stays unchanged during a test.
    lifetime_.inBackground(environment_.main(), [this, environment = environment_, client] {
        const auto address = environment.secret(Keychain::webhookURLAccount);
        std::optional<WebhookConnector> connector;
        if (address) {
            try {
                // A constructor that throws leaves `connector` empty, so a stored address that is
                // rejected ends with the same line as a missing one.
                connector.emplace(*address, environment.secret(Keychain::webhookSecretAccount));
            } catch (const std::exception&) {
            }
        }
        std::string line;
        if (!connector) {
            line = "✗ Adresse non configurée";
        } else {
            try {
                // A failed send throws, and its message becomes the line shown. It is caught here
                // so that the result still reaches the main thread as plain text.
                connector->send(sampleCall(), *client);
                line = "✓ Exemple envoyé.";
            } catch (const std::exception& e) {
                line = "✗ " + std::string(e.what());
            }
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

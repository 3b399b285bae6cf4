#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

struct CallRecord;

// The "CRM" page: the HubSpot and Pipedrive tokens and the webhook address and
// secret, all kept in the keychain and never shown again, and a test push.
class ConnectionsTab {
public:
    enum class Token { hubspot, pipedrive };

    static constexpr std::string_view hubspotHelpURL = "https://developers.hubspot.com/docs/api/private-apps";
    static constexpr std::string_view pipedriveHelpURL =
        "https://support.pipedrive.com/fr/article/how-can-i-find-my-personal-api-key";
    static constexpr std::string_view webhookExample = "https://hooks.zapier.com/hooks/catch/…";
    static constexpr std::string_view sampleContact = "contact@exemple.fr";

    explicit ConnectionsTab(SettingsActions actions, SettingsEnvironment environment = {});

    std::string hubspotToken;
    std::string pipedriveToken;
    std::string webhookURL;
    std::string webhookSecret;

    // The keychain has said what it holds (it is read in the background).
    bool keychainAnswered() const noexcept { return keychainAnswered_; }
    // Read from the keychain in the background; false until it answers.
    bool hubspotSaved() const noexcept { return hubspotSaved_.value_or(false); }
    bool pipedriveSaved() const noexcept { return pipedriveSaved_.value_or(false); }
    bool webhookSaved() const noexcept { return webhookSaved_.value_or(false); }
    const std::string& info() const noexcept { return info_; }
    // A write sent to the keychain has not been answered yet.
    bool busy() const noexcept { return pending_ > 0; }

    std::string tokenPlaceholder(Token which) const;
    std::string webhookPlaceholder() const;

    void saveToken(Token which);
    // Deletes the token; a deletion the keychain refuses is reported and the
    // token stays shown as stored.
    void removeToken(Token which);
    // Validates the address (nothing is sent), then stores it and the secret.
    void saveWebhook();
    void removeWebhook();
    // Posts a sample call to the stored address with the stored secret.
    void testWebhook();
    // Opens a help page in the default browser.
    void open(std::string_view address) const;

    // The sample call of the test push; saved nowhere.
    static CallRecord sampleCall();

    platform::Signal<> changed;

private:
    std::string& field(Token which);
    std::optional<bool>& saved(Token which);
    std::string_view account(Token which) const;
    void setInfo(std::string text);
    // Says `waiting` and counts the step as pending until `work`, run on the
    // keychain thread, has handed back what to do on the main thread.
    void keychainStep(std::string_view waiting, std::function<std::function<void()>()> work);

    SettingsActions actions_;
    SettingsEnvironment environment_;
    // Nothing until the keychain has answered or the page has written.
    std::optional<bool> hubspotSaved_;
    std::optional<bool> pipedriveSaved_;
    std::optional<bool> webhookSaved_;
    bool keychainAnswered_ = false;
    int pending_ = 0;
    std::string info_;
    PageLifetime lifetime_;
};

}  // namespace orvanta

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

namespace platform {
class KeychainBackend;
}

// The only access to the application's secrets: one generic-password item per
// account name under one service name. Failures are answered (absent, false),
// never raised, and no value is ever logged.
struct Keychain {
    static constexpr std::string_view defaultService = "com.orvanta.app";

    static constexpr std::string_view anthropicAccount = "anthropic-api-key";
    static constexpr std::string_view deviceTokenAccount = "orva-device-token";
    static constexpr std::string_view accountEmailAccount = "orva-account-email";
    static constexpr std::string_view hubspotAccount = "hubspot-private-app-token";
    static constexpr std::string_view pipedriveAccount = "pipedrive-api-token";
    static constexpr std::string_view webhookURLAccount = "crm-webhook-url";
    static constexpr std::string_view webhookSecretAccount = "crm-webhook-secret";
    static constexpr std::string_view calendarICSAccount = "calendar-ics-url";
    static constexpr std::string_view companionTokenAccount = "companion-token";

    // "com.orvanta.app", or ORVA_KEYCHAIN_SERVICE in a developer build that
    // sets it. Fixed on first use.
    static const std::string& service();
    // True in a developer build whose environment holds ORVA_KEYCHAIN_SERVICE:
    // every read and write then goes to an in-memory store (seeded with
    // ORVA_TEST_ANTHROPIC_KEY under the cloud key's account when set), never
    // to the user's real secrets. Fixed on first use.
    static bool testMode();

    static std::optional<std::string> get(std::string_view account);
    // An empty value deletes the item (and answers true). A non-empty one
    // updates the item, or adds it when there is none.
    static bool set(std::string_view value, std::string_view account);
    // Deletes the item and says whether it is gone: true when it was removed
    // or there was none, false when no store answers or the store refused.
    static bool remove(std::string_view account);

    // The same two rules over a given store (nothing: no store reachable).
    static std::optional<std::string> get(platform::KeychainBackend* store, std::string_view service,
                                          std::string_view account);
    static bool set(platform::KeychainBackend* store, std::string_view service, std::string_view value,
                    std::string_view account);
    static bool remove(platform::KeychainBackend* store, std::string_view service, std::string_view account);

    // A dismissed unlock prompt of the desktop's keyring is remembered for the
    // rest of the session: from then on no call reaches a store (reads answer
    // absent, writes and removals false), so the prompt does not come back
    // until the user asks for it with askToUnlockAgain (the settings offer it).
    static bool unlockDeclined() noexcept;
    static void askToUnlockAgain() noexcept;

    // Grows with every write and removal made through the functions above,
    // refused ones too: who keeps what the keychain held can tell that it may
    // have changed without asking the store, whose reads may wait for the
    // desktop's password dialog.
    static std::uint64_t changeCount() noexcept;
};

}  // namespace orvanta

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::platform {

// Outcome of one operation on the secret store.
enum class KeychainStatus {
    success,
    notFound,     // no item for this service and account
    unavailable,  // no store to talk to (no session bus, no secret service)
    failed,       // the store answered with an error (refused, I/O…)
    cancelled,    // the keyring is locked and its unlock prompt was dismissed
};

struct KeychainRead {
    KeychainStatus status = KeychainStatus::notFound;
    std::optional<std::string> data;  // set only on success
};

// Generic-password items found by a service name and an account name. Values
// are opaque bytes; implementations never log them.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual KeychainRead read(std::string_view service, std::string_view account) = 0;
    // Replaces the data of an existing item; notFound when there is none.
    virtual KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) = 0;
    // Creates the item.
    virtual KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) = 0;
    virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service over the session bus (items carry the
// attributes "service" and "account" under our own schema, in the default
// collection).
class SecretServiceKeychain final : public KeychainBackend {
public:
    // A backend when a session bus is configured and a secret service answers
    // on it; nothing otherwise (the caller reports the failure; there is no
    // fallback to a file).
    static std::unique_ptr<SecretServiceKeychain> connect();

    KeychainRead read(std::string_view service, std::string_view account) override;
    KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;

private:
    SecretServiceKeychain() = default;
};

// An in-memory store guarded by one lock: the keychain of tests. A forced
// status lets tests play a failing store.
class InMemoryKeychain final : public KeychainBackend {
public:
    KeychainRead read(std::string_view service, std::string_view account) override;
    KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override;
    KeychainStatus remove(std::string_view service, std::string_view account) override;

    // Every later operation answers this status and changes nothing (nullopt: normal).
    void forceStatus(std::optional<KeychainStatus> status);
    std::size_t itemCount() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, std::string, std::less<>> items_;
    std::optional<KeychainStatus> forced_;
};

}  // namespace orvanta::platform

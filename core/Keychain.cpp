/*
 * Reads and writes secrets through one store picked on first use: an in-memory one when
 * ORVA_KEYCHAIN_SERVICE is given, the desktop's secret service otherwise. The short forms of get,
 * set and remove fetch that store and pass it to the longer forms, which hold the rules. Two
 * atomics are shared by all of them: a counter of changes, and a flag that a dismissed unlock
 * prompt raises and that turns calls away until askToUnlockAgain lowers it.
 */
#include "core/Keychain.hpp"

#include "core/DebugLog.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Keychain/KeychainBackend.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvanta {

namespace {

struct Setup {
    std::string service;
    bool testMode = false;
    std::unique_ptr<platform::KeychainBackend> store;  // null: no secret store reachable
};

// The static is initialised once, even when several threads arrive together. A failed connection
// is not tried again: `store` then stays null until the program ends.
const Setup& setup() {
    static const Setup instance = [] {
        Setup s;
        const auto override = TestHooks::env("ORVA_KEYCHAIN_SERVICE");
        s.service = override ? *override : std::string(Keychain::defaultService);
        s.testMode = override.has_value();
        if (s.testMode) {
            auto memory = std::make_unique<platform::InMemoryKeychain>();
            if (auto seed = TestHooks::env("ORVA_TEST_ANTHROPIC_KEY"))
                memory->add(s.service, Keychain::anthropicAccount, *seed);
            s.store = std::move(memory);
        } else {
            s.store = platform::SecretServiceKeychain::connect();
            if (!s.store)
                DebugLog::shared().log("trousseau", "Aucun service de secrets joignable : les clés ne peuvent être "
                                                    "ni lues ni enregistrées.");
        }
        return s;
    }();
    return instance;
}

std::atomic<std::uint64_t> changes{0};
// Held for the process, not per store: a prompt dismissed on one given store also closes the
// others.
std::atomic<bool> declined{false};

void noteAnswer(platform::KeychainStatus status) {
    if (status == platform::KeychainStatus::cancelled) {
        // exchange returns the former value, so only the first of several refusals is logged,
        // until askToUnlockAgain resets the flag.
        if (!declined.exchange(true))
            DebugLog::shared().log("trousseau", "Déverrouillage du trousseau refusé : plus de demande pendant cette "
                                                "session, sauf depuis les réglages.");
    }
}

// Counted once the store has answered, so a reading that starts before the
// count grows cannot have missed the change.
struct CountChange {
    // Runs on every way out of the function that declares it, after the returned value has been
    // worked out.
    ~CountChange() { ++changes; }
};

}  // namespace

std::uint64_t Keychain::changeCount() noexcept { return changes.load(); }

bool Keychain::unlockDeclined() noexcept { return declined.load(); }

void Keychain::askToUnlockAgain() noexcept {
    // Lowered before the count grows, so that whoever reads again on seeing the new count is not
    // turned away by the old refusal.
    declined = false;
    // What was read while the keyring stayed closed is worth reading again.
    ++changes;
}

const std::string& Keychain::service() { return setup().service; }

bool Keychain::testMode() { return setup().testMode; }

std::optional<std::string> Keychain::get(std::string_view account) {
    const Setup& s = setup();
    return get(s.store.get(), s.service, account);
}

bool Keychain::set(std::string_view value, std::string_view account) {
    const Setup& s = setup();
    return set(s.store.get(), s.service, value, account);
}

bool Keychain::remove(std::string_view account) {
    const Setup& s = setup();
    return remove(s.store.get(), s.service, account);
}

std::optional<std::string> Keychain::get(platform::KeychainBackend* store, std::string_view service,
                                         std::string_view account) {
    if (!store || declined) return std::nullopt;
    platform::KeychainRead read = store->read(service, account);
    noteAnswer(read.status);
    // An item that is not valid UTF-8 is answered like an absent one.
    if (read.status != platform::KeychainStatus::success || !read.data || !Utf8::isValid(*read.data)) return std::nullopt;
    return std::move(read.data);
}

bool Keychain::set(platform::KeychainBackend* store, std::string_view service, std::string_view value,
                   std::string_view account) {
    // Declared ahead of the first return so that refused writes are counted too.
    const CountChange counted;
    // A closed keyring may still hold the item: nothing is said deleted.
    if (declined) return false;
    if (value.empty()) {
        // Deleting what is not there is still a success.
        if (store) {
            const platform::KeychainStatus removed = store->remove(service, account);
            noteAnswer(removed);
            if (removed == platform::KeychainStatus::cancelled) return false;
        }
        return true;
    }
    if (!store) return false;
    const platform::KeychainStatus updated = store->update(service, account, value);
    noteAnswer(updated);
    // Only a missing item leads to an add. Any other failure of the update is final, so a refusal
    // is not followed by a second attempt on the store.
    if (updated == platform::KeychainStatus::notFound) {
        const platform::KeychainStatus added = store->add(service, account, value);
        // The add can be cancelled as well, even after an update that was not.
        noteAnswer(added);
        return added == platform::KeychainStatus::success;
    }
    return updated == platform::KeychainStatus::success;
}

bool Keychain::remove(platform::KeychainBackend* store, std::string_view service, std::string_view account) {
    const CountChange counted;
    if (!store || declined) return false;
    const platform::KeychainStatus status = store->remove(service, account);
    noteAnswer(status);
    return status == platform::KeychainStatus::success || status == platform::KeychainStatus::notFound;
}

}  // namespace orvanta

/*
 * Runs Keychain's static calls against stores handed in by pointer: an in-memory one, and two
 * local subclasses of the backend interface that wrap it to watch the writes or to act as a locked
 * keyring. A test puts the store in a state with forceStatus, makes a call, then lifts the state
 * to see what was really kept. The change count and the declined-unlock flag belong to Keychain
 * and not to a store, so they outlive each test. That is why the count is compared with a starting
 * value and the flag is put back at the end.
 */
#include "core/Keychain.hpp"

#include "platform/Keychain/KeychainBackend.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace keychainTests {

using orvanta::Keychain;
using orvanta::platform::InMemoryKeychain;
using orvanta::platform::KeychainStatus;

namespace {
constexpr std::string_view service = "com.orvanta.app";
}

// Items are looked up by service and account, so these strings are part of the stored data: after
// a change to one of them, a value saved under the old name would no longer be found.
TEST(Keychain, AccountNames) {
    EXPECT_EQ(Keychain::defaultService, "com.orvanta.app");
    EXPECT_EQ(Keychain::anthropicAccount, "anthropic-api-key");
    EXPECT_EQ(Keychain::deviceTokenAccount, "orva-device-token");
    EXPECT_EQ(Keychain::accountEmailAccount, "orva-account-email");
    EXPECT_EQ(Keychain::hubspotAccount, "hubspot-private-app-token");
    EXPECT_EQ(Keychain::pipedriveAccount, "pipedrive-api-token");
    EXPECT_EQ(Keychain::webhookURLAccount, "crm-webhook-url");
    EXPECT_EQ(Keychain::webhookSecretAccount, "crm-webhook-secret");
    EXPECT_EQ(Keychain::calendarICSAccount, "calendar-ics-url");
    EXPECT_EQ(Keychain::companionTokenAccount, "companion-token");
}

TEST(Keychain, SetAddsThenUpdatesInPlaceAndEmptyDeletes) {
    InMemoryKeychain store;
    EXPECT_TRUE(Keychain::set(&store, service, "", "companion-token"));  // nothing to delete: still true
    EXPECT_FALSE(Keychain::get(&store, service, "companion-token"));

    EXPECT_TRUE(Keychain::set(&store, service, "jeton-1", "companion-token"));
    EXPECT_TRUE(Keychain::set(&store, service, "jeton-2", "companion-token"));
    // One item after two writes: the second value replaced the first instead of being stored
    // beside it.
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(Keychain::get(&store, service, "companion-token"), "jeton-2");

    // Items are told apart by service as well as account.
    EXPECT_FALSE(Keychain::get(&store, "other.service", "companion-token"));

    // An empty value is a deletion, so the item itself goes and the count falls to 0; no item
    // holding an empty string stays behind.
    EXPECT_TRUE(Keychain::set(&store, service, "", "companion-token"));
    EXPECT_EQ(store.itemCount(), 0u);
    EXPECT_FALSE(Keychain::get(&store, service, "companion-token"));
}

TEST(Keychain, FailuresAreAnsweredNotRaised) {
    InMemoryKeychain store;
    ASSERT_TRUE(Keychain::set(&store, service, "clé", "anthropic-api-key"));

    // The forced status is the answer to every call until it is lifted with nullopt, so the three
    // expectations below all meet a refusing store.
    store.forceStatus(KeychainStatus::failed);
    EXPECT_FALSE(Keychain::get(&store, service, "anthropic-api-key"));
    EXPECT_FALSE(Keychain::set(&store, service, "autre", "anthropic-api-key"));
    // True does not prove here that the item is gone: the read after the status is lifted still
    // finds it. A caller that must know uses Keychain::remove.
    EXPECT_TRUE(Keychain::set(&store, service, "", "anthropic-api-key"));  // deletions answer true

    store.forceStatus(std::nullopt);
    EXPECT_EQ(Keychain::get(&store, service, "anthropic-api-key"), "clé");  // the failed write changed nothing

    // No store at all (no secret service): nothing read, nothing saved.
    EXPECT_FALSE(Keychain::get(nullptr, service, "anthropic-api-key"));
    EXPECT_FALSE(Keychain::set(nullptr, service, "x", "anthropic-api-key"));
    // Without a store, set with an empty value still answers true, whereas Keychain::remove
    // answers false.
    EXPECT_TRUE(Keychain::set(nullptr, service, "", "anthropic-api-key"));
}

TEST(Keychain, DataThatIsNotUtf8ReadsAsAbsent) {
    InMemoryKeychain store;
    // Added straight to the store, past Keychain::set. The bytes FF and FE never occur in UTF-8,
    // so get has to answer with no value instead of handing out broken text.
    store.add(service, "crm-webhook-secret", std::string("\xFF\xFE", 2));
    EXPECT_FALSE(Keychain::get(&store, service, "crm-webhook-secret"));
}

// The checked deletion: a removal the store refuses must not look like success.
TEST(Keychain, RemoveSaysWhetherTheItemIsGone) {
    InMemoryKeychain store;
    ASSERT_TRUE(Keychain::set(&store, service, "jeton", "hubspot-private-app-token"));

    store.forceStatus(KeychainStatus::failed);
    EXPECT_FALSE(Keychain::remove(&store, service, "hubspot-private-app-token"));
    store.forceStatus(KeychainStatus::unavailable);
    EXPECT_FALSE(Keychain::remove(&store, service, "hubspot-private-app-token"));
    store.forceStatus(std::nullopt);
    // Both refused removals left the value readable, which is why they had to answer false.
    EXPECT_EQ(Keychain::get(&store, service, "hubspot-private-app-token"), "jeton");

    EXPECT_TRUE(Keychain::remove(&store, service, "hubspot-private-app-token"));
    EXPECT_FALSE(Keychain::get(&store, service, "hubspot-private-app-token"));
    EXPECT_TRUE(Keychain::remove(&store, service, "hubspot-private-app-token"));  // nothing left: gone
    // With no store, nothing can confirm that the item is gone, so the answer is false, unlike for
    // an item that is merely missing.
    EXPECT_FALSE(Keychain::remove(nullptr, service, "hubspot-private-app-token"));
}

// Who keeps what the keychain held re-reads when the count moved; a count
// that moved before the store took the write would let a reading started in
// between keep the old value for good.
TEST(Keychain, TheChangeCountMovesAfterEveryWriteAndRemovalNotOnReads) {
    // Passes each call on to an in-memory store and, for the three that change something, first
    // notes the change count as another reader would see it at that moment.
    class WatchedStore final : public orvanta::platform::KeychainBackend {
    public:
        orvanta::platform::KeychainRead read(std::string_view s, std::string_view a) override { return inner.read(s, a); }
        KeychainStatus update(std::string_view s, std::string_view a, std::string_view d) override {
            seen.push_back(Keychain::changeCount());
            return inner.update(s, a, d);
        }
        KeychainStatus add(std::string_view s, std::string_view a, std::string_view d) override {
            seen.push_back(Keychain::changeCount());
            return inner.add(s, a, d);
        }
        KeychainStatus remove(std::string_view s, std::string_view a) override {
            seen.push_back(Keychain::changeCount());
            return inner.remove(s, a);
        }
        // Public so that the test can force a status on the wrapped store directly.
        InMemoryKeychain inner;
        // One entry for each update, add or remove that reaches the store, in call order.
        std::vector<std::uint64_t> seen;
    };
    WatchedStore store;
    // Earlier tests in the same process may already have moved the count, so only differences from
    // this value mean anything.
    const std::uint64_t start = Keychain::changeCount();
    ASSERT_TRUE(Keychain::set(&store, service, "jeton", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 1);
    // Saving a new item reaches the store twice, yet the count moves once, after both: the two
    // entries still equal start.
    EXPECT_EQ(store.seen, (std::vector<std::uint64_t>{start, start})) << "not counted while the store works";
    EXPECT_TRUE(Keychain::get(&store, service, "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 1) << "reads change nothing";
    // The next three calls take the count from start + 1 to start + 4: a refused write, a refused
    // removal, then a deletion that goes through.
    store.inner.forceStatus(KeychainStatus::failed);
    EXPECT_FALSE(Keychain::set(&store, service, "autre", "companion-token"));
    EXPECT_FALSE(Keychain::remove(&store, service, "companion-token"));
    store.inner.forceStatus(std::nullopt);
    EXPECT_TRUE(Keychain::set(&store, service, "", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 4) << "refused writes count too: the store may have changed";
    // A write with no store at all moves the count as well, to start + 5.
    EXPECT_FALSE(Keychain::set(nullptr, service, "x", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 5);
}

// The desktop asks for the keyring's password at each call while it is
// locked; once the user dismisses that prompt, nothing asks again in this
// session until the user wants it.
TEST(Keychain, ADismissedUnlockPromptIsNotShownAgainUntilTheUserAsks) {
    // Acts as a keyring whose prompt is dismissed each time: while locked, a call adds one to
    // prompts and answers cancelled without touching inner. Once unlocked, calls go through to
    // inner.
    class LockedStore final : public orvanta::platform::KeychainBackend {
    public:
        orvanta::platform::KeychainRead read(std::string_view s, std::string_view a) override {
            // The comma operator runs prompt() first and returns the value on its right.
            if (locked) return prompt(), orvanta::platform::KeychainRead{KeychainStatus::cancelled, std::nullopt};
            return inner.read(s, a);
        }
        KeychainStatus update(std::string_view s, std::string_view a, std::string_view d) override {
            return locked ? (prompt(), KeychainStatus::cancelled) : inner.update(s, a, d);
        }
        KeychainStatus add(std::string_view s, std::string_view a, std::string_view d) override {
            return locked ? (prompt(), KeychainStatus::cancelled) : inner.add(s, a, d);
        }
        KeychainStatus remove(std::string_view s, std::string_view a) override {
            return locked ? (prompt(), KeychainStatus::cancelled) : inner.remove(s, a);
        }
        void prompt() { ++prompts; }
        bool locked = true;
        int prompts = 0;
        InMemoryKeychain inner;
    };
    // Clears the declined flag when the test ends, even if an ASSERT leaves it early; otherwise
    // later tests in this process would find their stores refused unasked.
    struct Reset {
        ~Reset() { Keychain::askToUnlockAgain(); }
    } reset;
    struct Case {
        const char* first;  // the call whose prompt the user dismisses
        std::function<bool(LockedStore&)> call;
    };
    // Each call reports success as a bool. The deletion by empty value answers false here although
    // it answers true for a store that failed: a cancelled unlock is not passed off as a deletion.
    const std::vector<Case> cases = {
        {"read", [](LockedStore& s) { return Keychain::get(&s, service, "anthropic-api-key").has_value(); }},
        {"write", [](LockedStore& s) { return Keychain::set(&s, service, "clé", "anthropic-api-key"); }},
        {"deletion", [](LockedStore& s) { return Keychain::set(&s, service, "", "anthropic-api-key"); }},
        {"removal", [](LockedStore& s) { return Keychain::remove(&s, service, "anthropic-api-key"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        LockedStore store;
        // The store is new in each round but the flag is shared, so this also proves that the
        // previous round left it cleared.
        ASSERT_FALSE(Keychain::unlockDeclined());
        EXPECT_FALSE(c.call(store)) << "a closed keyring neither gives nor takes anything";
        // A write stops at the first cancelled answer; going on from update to add would have
        // prompted twice.
        EXPECT_EQ(store.prompts, 1);
        EXPECT_TRUE(Keychain::unlockDeclined());

        // Every kind of call now answers at once, without a prompt.
        const std::uint64_t before = Keychain::changeCount();
        // All four kinds are tried after each kind of dismissal, 16 pairs in all. The prompt count
        // stays at 1, so the refusal is given before the store is reached.
        for (const auto& other : cases) EXPECT_FALSE(other.call(store)) << other.first;
        EXPECT_EQ(store.prompts, 1);

        // The user asks from the settings: the next call prompts, and an
        // unlocked keyring answers as usual.
        Keychain::askToUnlockAgain();
        EXPECT_GT(Keychain::changeCount(), before) << "what was read meanwhile is read again";
        store.locked = false;
        EXPECT_TRUE(Keychain::set(&store, service, "clé", "anthropic-api-key"));
        EXPECT_EQ(Keychain::get(&store, service, "anthropic-api-key"), "clé");
        EXPECT_FALSE(Keychain::unlockDeclined());
    }
}

}  // namespace keychainTests

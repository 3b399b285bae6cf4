#include "core/Keychain.hpp"

#include "platform/Keychain/KeychainBackend.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace keychainTests {

using orvanta::Keychain;
using orvanta::platform::InMemoryKeychain;
using orvanta::platform::KeychainStatus;

namespace {
constexpr std::string_view service = "com.orvanta.app";
}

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
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(Keychain::get(&store, service, "companion-token"), "jeton-2");

    // Items are told apart by service as well as account.
    EXPECT_FALSE(Keychain::get(&store, "other.service", "companion-token"));

    EXPECT_TRUE(Keychain::set(&store, service, "", "companion-token"));
    EXPECT_EQ(store.itemCount(), 0u);
    EXPECT_FALSE(Keychain::get(&store, service, "companion-token"));
}

TEST(Keychain, FailuresAreAnsweredNotRaised) {
    InMemoryKeychain store;
    ASSERT_TRUE(Keychain::set(&store, service, "clé", "anthropic-api-key"));

    store.forceStatus(KeychainStatus::failed);
    EXPECT_FALSE(Keychain::get(&store, service, "anthropic-api-key"));
    EXPECT_FALSE(Keychain::set(&store, service, "autre", "anthropic-api-key"));
    EXPECT_TRUE(Keychain::set(&store, service, "", "anthropic-api-key"));  // deletions answer true

    store.forceStatus(std::nullopt);
    EXPECT_EQ(Keychain::get(&store, service, "anthropic-api-key"), "clé");  // the failed write changed nothing

    // No store at all (no secret service): nothing read, nothing saved.
    EXPECT_FALSE(Keychain::get(nullptr, service, "anthropic-api-key"));
    EXPECT_FALSE(Keychain::set(nullptr, service, "x", "anthropic-api-key"));
    EXPECT_TRUE(Keychain::set(nullptr, service, "", "anthropic-api-key"));
}

TEST(Keychain, DataThatIsNotUtf8ReadsAsAbsent) {
    InMemoryKeychain store;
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
    EXPECT_EQ(Keychain::get(&store, service, "hubspot-private-app-token"), "jeton");

    EXPECT_TRUE(Keychain::remove(&store, service, "hubspot-private-app-token"));
    EXPECT_FALSE(Keychain::get(&store, service, "hubspot-private-app-token"));
    EXPECT_TRUE(Keychain::remove(&store, service, "hubspot-private-app-token"));  // nothing left: gone
    EXPECT_FALSE(Keychain::remove(nullptr, service, "hubspot-private-app-token"));
}

// Who keeps what the keychain held re-reads when the count moved; a count
// that moved before the store took the write would let a reading started in
// between keep the old value for good.
TEST(Keychain, TheChangeCountMovesAfterEveryWriteAndRemovalNotOnReads) {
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
        InMemoryKeychain inner;
        std::vector<std::uint64_t> seen;
    };
    WatchedStore store;
    const std::uint64_t start = Keychain::changeCount();
    ASSERT_TRUE(Keychain::set(&store, service, "jeton", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 1);
    EXPECT_EQ(store.seen, (std::vector<std::uint64_t>{start, start})) << "not counted while the store works";
    EXPECT_TRUE(Keychain::get(&store, service, "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 1) << "reads change nothing";
    store.inner.forceStatus(KeychainStatus::failed);
    EXPECT_FALSE(Keychain::set(&store, service, "autre", "companion-token"));
    EXPECT_FALSE(Keychain::remove(&store, service, "companion-token"));
    store.inner.forceStatus(std::nullopt);
    EXPECT_TRUE(Keychain::set(&store, service, "", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 4) << "refused writes count too: the store may have changed";
    EXPECT_FALSE(Keychain::set(nullptr, service, "x", "companion-token"));
    EXPECT_EQ(Keychain::changeCount(), start + 5);
}
}  // namespace keychainTests

/*
 * Checks the result codes of the in-memory keychain and the cases in which the Secret Service
 * backend cannot connect. An item is keyed by service and account: add() needs the key to be free,
 * while update() and remove() need it to exist. connect() reports an unreachable session bus with
 * null, so a caller can tell at once that there is no backend.
 */
#include "platform/Keychain/KeychainBackend.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace keychainBackendTests {

using orvanta::platform::InMemoryKeychain;
using orvanta::platform::KeychainStatus;
using orvanta::platform::SecretServiceKeychain;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

TEST(InMemoryKeychain, BehavesLikeAKeychain) {
    InMemoryKeychain store;
    EXPECT_EQ(store.read("svc", "acc").status, KeychainStatus::notFound);
    EXPECT_EQ(store.update("svc", "acc", "v"), KeychainStatus::notFound);
    EXPECT_EQ(store.add("svc", "acc", "v1"), KeychainStatus::success);
    EXPECT_EQ(store.add("svc", "acc", "v2"), KeychainStatus::failed);  // no duplicate item
    EXPECT_EQ(store.update("svc", "acc", "v3"), KeychainStatus::success);
    auto read = store.read("svc", "acc");
    EXPECT_EQ(read.status, KeychainStatus::success);
    EXPECT_EQ(read.data, "v3");
    EXPECT_EQ(store.read("other", "acc").status, KeychainStatus::notFound);
    EXPECT_EQ(store.remove("svc", "acc"), KeychainStatus::success);
    EXPECT_EQ(store.remove("svc", "acc"), KeychainStatus::notFound);

    // A forced status answers in place of the real operation until nullopt lifts it; the add here
    // stores nothing, as the count of zero shows.
    store.forceStatus(KeychainStatus::unavailable);
    EXPECT_EQ(store.add("svc", "acc", "v"), KeychainStatus::unavailable);
    store.forceStatus(std::nullopt);
    EXPECT_EQ(store.itemCount(), 0u);
}

TEST(SecretServiceKeychain, NoSessionBusMeansNoBackend) {
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_EQ(SecretServiceKeychain::connect(), nullptr);
    }
    {
        // An empty value is set but names no bus, and gives the same null as an unset one.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
        EXPECT_EQ(SecretServiceKeychain::connect(), nullptr);
    }
    {
        TempDir tmp;  // a bus address where nothing listens
        // This address is well formed, so here it is the connection attempt that fails.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
        EXPECT_EQ(SecretServiceKeychain::connect(), nullptr);
    }
}

}  // namespace keychainBackendTests

// The keychain fixes its service and mode once per process, so this file holds
// a single test that sets the environment before the first use.
#include "core/Keychain.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace keychainTestModeTests {

using orvanta::Keychain;
using orvanta::testing::ScopedEnv;

TEST(KeychainTestMode, InMemoryStoreSeededFromTheEnvironment) {
    ScopedEnv service("ORVA_KEYCHAIN_SERVICE", "com.orvanta.tests");
    ScopedEnv key("ORVA_TEST_ANTHROPIC_KEY", "sk-ant-test-0123456789abcdef");
    // No bus: a real store could not be reached even by mistake.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    ASSERT_TRUE(Keychain::testMode());
    EXPECT_EQ(Keychain::service(), "com.orvanta.tests");
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), "sk-ant-test-0123456789abcdef");
    EXPECT_FALSE(Keychain::get(Keychain::hubspotAccount));

    EXPECT_TRUE(Keychain::set("tok", Keychain::hubspotAccount));
    EXPECT_EQ(Keychain::get(Keychain::hubspotAccount), "tok");
    EXPECT_TRUE(Keychain::set("", Keychain::hubspotAccount));
    EXPECT_FALSE(Keychain::get(Keychain::hubspotAccount));
}

}  // namespace keychainTestModeTests

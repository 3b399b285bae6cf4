#include "core/AppConfig.hpp"

#include "core/SecurityKit/TestHooks.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appConfigTests {

using orvanta::AppConfig;
using orvanta::testing::ScopedEnv;

TEST(AppConfig, BuiltInSiteIsValid) {
    EXPECT_EQ(AppConfig::validatedSiteURL(AppConfig::builtInSiteURL), std::string(AppConfig::builtInSiteURL));
}

TEST(AppConfig, ValidatedSiteURL) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://example.com", "https://example.com"},
        {"  https://example.com/base/?q=1 \n", "https://example.com/base/?q=1"},
        {"\thttps://example.com:8443/x\r\n", "https://example.com:8443/x"},
        {"HTTPS://Example.com", "HTTPS://Example.com"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://dev.localhost", "http://dev.localhost"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://127.1/", "http://127.1/"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://example.com", std::nullopt},
        {"http://192.168.1.10", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"https://user:secret@example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"example.com", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"javascript://example.com", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
        {"", std::nullopt},
        {"https://exa mple.com", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AppConfig::validatedSiteURL(text), expected) << text;
}

TEST(AppConfig, SiteURLOverrideFallsBackSilently) {
    ASSERT_TRUE(orvanta::TestHooks::enabled());
    {
        ScopedEnv site("ORVA_SITE_URL", std::nullopt);
        EXPECT_EQ(AppConfig::siteURL(), AppConfig::builtInSiteURL);
    }
    {
        ScopedEnv site("ORVA_SITE_URL", " http://localhost:4000 ");
        EXPECT_EQ(AppConfig::siteURL(), "http://localhost:4000");
    }
    for (const char* bad : {"http://evil.example", "https://u:p@example.com", "", "not a url"}) {
        ScopedEnv site("ORVA_SITE_URL", std::string(bad));
        EXPECT_EQ(AppConfig::siteURL(), AppConfig::builtInSiteURL) << bad;
    }
}

}  // namespace appConfigTests

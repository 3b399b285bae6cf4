#include "core/AppVersion.hpp"

#include "core/Brand.hpp"
#include "core/Version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appVersionTests {

using orvanta::AppVersion;

TEST(AppVersion, StringComesFromTheBuild) {
    EXPECT_EQ(AppVersion::string(), std::string(orvanta::buildVersion()));
    EXPECT_FALSE(AppVersion::string().empty());
}

TEST(AppVersion, BuildNumberRule) {
    const std::int64_t fallback = 2610211149;
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {"+42", 42},
        {"-3", -3},
        {"0042", 42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", fallback},
        {"-9223372036854775809", fallback},
        {"12a", fallback},
        {"", fallback},
        {"+", fallback},
        {"-", fallback},
        {" 42", fallback},
        {"4 2", fallback},
        {"1.0", fallback},
        {"٤٢", fallback},  // digits, but not ASCII ones
        {std::nullopt, fallback},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppVersion::parseBuild(text ? std::optional<std::string_view>(*text) : std::nullopt), expected)
            << text.value_or("(missing)");
}

TEST(AppVersion, MandatoryUpdateNotification) {
    EXPECT_EQ(AppVersion::orvaMandatoryUpdateRequired, "orvaMandatoryUpdateRequired");
    EXPECT_EQ(&AppVersion::mandatoryUpdateRequired(), &AppVersion::mandatoryUpdateRequired());
    int seen = 0;
    auto connection = AppVersion::mandatoryUpdateRequired().connect([&] { ++seen; });
    AppVersion::mandatoryUpdateRequired().emit();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(orvanta::Brand::name, "Orva");
}

}  // namespace appVersionTests

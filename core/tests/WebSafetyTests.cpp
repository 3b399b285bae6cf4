/*
 * Pins the string rules of WebSafety: the scheme and content policy constants, which asset paths
 * and navigation targets pass, and where long input is cut. The tests call it without building any
 * object and share no state, so their order does not matter.
 */
#include "core/SecurityKit/WebSafety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webSafetyTests {

using orvanta::WebSafety;

TEST(WebSafety, PolicyConstants) {
    EXPECT_EQ(WebSafety::katexScheme, "orva-katex");
    // Both searches land on the same offset only when the policy's first script-src is followed
    // directly by the one orva-katex source and a semicolon.
    EXPECT_EQ(WebSafety::katexCSP.find("script-src orva-katex:;"), WebSafety::katexCSP.find("script-src"));
    EXPECT_NE(WebSafety::katexCSP.find("default-src 'none'"), std::string_view::npos);
    EXPECT_NE(WebSafety::katexCSP.find("connect-src 'none'"), std::string_view::npos);
}

TEST(WebSafety, AssetPaths) {
    const std::string longName = std::string(118, 'a') + ".js";  // 121 characters
    const std::vector<std::pair<std::string, bool>> cases = {
        {"katex.min.js", true},
        {"/fonts/KaTeX_Main-Regular.woff2", true},
        {"/contrib/auto-render.min.css", true},
        {"//katex.min.js", false},  // "//" anywhere, leading slashes included
        {"KATEX.JS", true},
        {"js", true},  // a rest without "." is its own last part
        {"katex", false},
        {"../katex.min.js", false},
        {"fonts/../../etc/passwd.js", false},
        {"fonts//x.woff2", false},
        {"fonts/.hidden.js", false},
        {".katex.js", false},
        {"katex.min.js.map", false},
        {"katex.min.js/", false},
        {"/" + longName, false},
        {"/" + longName.substr(1), true},  // exactly 120 after the slash
        {"katex min.js", false},
        {"katex.min.js?x=1", false},
        {"katex%2emin.js", false},
        {"fonts\\x.woff2", false},
        {"///", false},
        {"", false},
        {"kätex.js", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(WebSafety::isAllowedAssetPath(path), expected) << path;
}

// The scheme is compared whole and without regard to case, so orva-katex-evil fails although it
// begins like the allowed one. An absent address is refused.
TEST(WebSafety, Navigation) {
    EXPECT_TRUE(WebSafety::isAllowedNavigation("about:blank"));
    EXPECT_TRUE(WebSafety::isAllowedNavigation("orva-katex://app/index.html"));
    EXPECT_TRUE(WebSafety::isAllowedNavigation("ORVA-KATEX://app/katex.min.js"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation("about:srcdoc"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation("https://example.com/"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation("javascript:alert(1)"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation("file:///etc/passwd"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation("orva-katex-evil://x"));
    EXPECT_FALSE(WebSafety::isAllowedNavigation(std::nullopt));
}

TEST(WebSafety, ClampedForMath) {
    const std::string exact(6000, 'x');
    EXPECT_EQ(WebSafety::clampedForMath(exact, 6000), exact);
    // The ellipsis comes on top of the limit: 6001 characters become 6000 plus the mark.
    EXPECT_EQ(WebSafety::clampedForMath(exact + "y", 6000), exact + "\u2026");

    // Characters, not bytes: an accented letter written as e + combining acute is one.
    std::string accented;
    for (int i = 0; i < 3; ++i) accented += "e\u0301";
    EXPECT_EQ(WebSafety::clampedForMath(accented, 3), accented);
    EXPECT_EQ(WebSafety::clampedForMath(accented, 2), "e\u0301e\u0301\u2026");
    // The emoji is three code points joined into one visible character, so a limit of 1 must keep
    // it whole.
    EXPECT_EQ(WebSafety::clampedForMath("👩‍💻👩‍💻", 1), "👩‍💻\u2026");
    // Nothing is cut from empty text, so even a limit of 0 adds no ellipsis.
    EXPECT_EQ(WebSafety::clampedForMath("", 0), "");
}

}  // namespace webSafetyTests

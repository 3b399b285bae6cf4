/*
 * Checks the MathStyle helpers: the fixed French prompt block that asks for LaTeX, containsMath,
 * which decides whether a text holds a formula, and plain, which turns LaTeX into readable text.
 * The block is pinned by its size, line count, two ends and a few inner passages. The two
 * functions run over tables of inputs and expected results, and no state passes from one test to
 * the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/MathText.hpp"

namespace mathTextTests {

namespace MathStyle = orvanta::MathStyle;

TEST(MathStyle, PromptBlockShape) {
    const auto block = MathStyle::promptBlock;
    // size() counts bytes, so each accented letter or guillemet adds two; any edit of the wording
    // has to update this number.
    EXPECT_EQ(block.size(), 858u);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5);
    EXPECT_NE(block.back(), '\n');
    EXPECT_TRUE(block.starts_with("# Style de rédaction (prioritaire sur tout style précédent)\n- Phrases courtes"));
    EXPECT_TRUE(block.ends_with("écris les montants avec « dollars » ou « USD »."));
    EXPECT_NE(block.find("`$...$` dans une phrase, `$$...$$` pour une formule seule."), std::string_view::npos);
    EXPECT_NE(block.find("$\\int_0^1 x^2\\,dx = \\frac{1}{3}$."), std::string_view::npos);
    EXPECT_NE(block.find("(pas de « x^2 », « sqrt(x) », « a/b », « 1/2 »). Les unités vont dans \\text{} : "
                         "$12{,}5\\ \\text{m/s}$.\n"),
              std::string_view::npos);
}

TEST(MathStyle, ContainsMath) {
    struct Case {
        std::string text;
        bool math;
    };
    // A dollar pair counts only when its content looks like math: "$5$" does not, "$x_1$" does. A
    // lone "$$" is enough, and "\\(" with "\\)" count in either order, but one of them without the
    // other does not.
    const Case cases[] = {
        {"prix : $5 ou $10", false},
        {"un seul $ ici", false},
        {"$x^2$", true},
        {"$a = b$", true},
        {"$x_1$", true},
        {"$\\alpha$", true},
        {"$\\sin x$", true},
        {"$\\text{m}$", true},
        {"$ $", false},
        {"$ \t $", false},
        {"$5$", false},
        {"le signe $$ seul", true},
        {"\\[ a \\]", true},
        {"\\) avant \\(", true},
        {"\\( sans fin", false},
        {"\\( sans fin mais $x^2$", true},
        {"\\[ sans fin", false},
        // The closing dollar of a pair never opens the next one.
        {"$5 et $x^2$", false},
        {"$5$ puis $x^2$", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MathStyle::containsMath(c.text), c.math) << c.text;
}

TEST(MathStyle, ContainsMathIgnoresLongPairsCountedInCharacters) {
    const auto pair = [](const std::string& filler, int count) {
        // The "=" marks the content as math and counts as its first character, so pair("a", 400)
        // puts exactly 400 characters between the dollars. With "é" that is 1 + 399 * 2 = 799
        // bytes.
        std::string inner = "=";
        for (int i = 1; i < count; ++i) inner += filler;
        return "$" + inner + "$";
    };
    EXPECT_TRUE(MathStyle::containsMath(pair("a", 400)));
    EXPECT_FALSE(MathStyle::containsMath(pair("a", 401)));
    // Characters, not bytes: 400 accented letters are still short enough.
    EXPECT_TRUE(MathStyle::containsMath(pair("é", 400)));
    EXPECT_FALSE(MathStyle::containsMath(pair("é", 401)));
    // A long pair does not hide a later short one.
    EXPECT_TRUE(MathStyle::containsMath(pair("a", 401) + " puis $y^2$"));
}

TEST(MathStyle, Plain) {
    struct Case {
        std::string latex;
        std::string text;
    };
    // The results show the order of the rewrites: fractions go before roots.
    // "\\sqrt{\\frac{1}{2}}" becomes "\\sqrt{(1)/(2)}" and then a root, while
    // "\\frac{\\sqrt{x}}{2}" still has inner braces when fractions are tried and so stays a
    // command.
    const Case cases[] = {
        {"$\\frac{a}{b}$", "(a)/(b)"},
        {"$\\sqrt{x^2+1}$", "√(x^2+1)"},
        {"$12{,}5\\ \\text{m/s}$", "12,5 m/s"},
        {"$\\int_0^1 x^2\\,dx = \\frac{1}{3}$", "∫_0^1 x^2 dx = (1)/(3)"},
        {"$$x$$ et \\(y\\) et \\[z\\]", "x et y et z"},
        {"\\cdot \\times \\leq \\geq \\neq \\approx \\infty \\pi \\alpha \\beta \\sum \\int",
         "· × ≤ ≥ ≠ ≈ ∞ π α β Σ ∫"},
        // Commands without a replacement keep their backslash and lose their braces.
        {"$\\sin{x}$", "\\sinx"},
        // A nested fraction is left as a command; only the braces go.
        {"$\\frac{a^{2}}{b}$", "\\fraca^2b"},
        {"$\\frac{\\sqrt{x}}{2}$", "\\frac√(x)2"},
        {"$\\sqrt{\\frac{1}{2}}$", "√((1)/(2))"},
        {"Sans maths.", "Sans maths."},
    };
    for (const auto& c : cases) EXPECT_EQ(MathStyle::plain(c.latex), c.text) << c.latex;
}

}  // namespace mathTextTests

/*
 * Pins down how text is prepared for pasting: which application identifiers count as terminals,
 * and what sanitize returns with its terminal flag off and on. With the flag off, newlines and
 * tabs survive while control and direction characters go. With it on, breaks and tabs turn into
 * spaces too, so the result stays on one line.
 */
#include "core/SecurityKit/PasteSafety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pasteSafetyTests {

using orvanta::PasteSafety;

TEST(PasteSafety, TerminalIdentifiers) {
    EXPECT_EQ(PasteSafety::terminalBundleIDs().size(), 11u);
    EXPECT_TRUE(PasteSafety::isTerminal("com.apple.Terminal"));
    EXPECT_TRUE(PasteSafety::isTerminal("io.alacritty"));
    EXPECT_FALSE(PasteSafety::isTerminal("com.apple.terminal"));  // exact, case-sensitive
    EXPECT_FALSE(PasteSafety::isTerminal("com.apple.TextEdit"));
    EXPECT_FALSE(PasteSafety::isTerminal(std::nullopt));
    EXPECT_FALSE(PasteSafety::isTerminal(""));
}

TEST(PasteSafety, Sanitize) {
    struct Case {
        std::string input;
        std::string plain;     // not for a terminal
        std::string terminal;  // for a terminal
    };
    // For a terminal, a run of breaks gives one space, and a space already there counts: "a \nb"
    // becomes "a b". A leading break still leaves its space.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"a\r\nb", "a\nb", "a b"},
        {"a\n\n\nb", "a\n\n\nb", "a b"},
        {"a \nb", "a \nb", "a b"},
        {"\nb", "\nb", " b"},
        {"a\rb", "ab", "a b"},
        {"a\tb", "a\tb", "a b"},
        {"a\u0085b\u2028c\u2029d", "a\nb\nc\nd", "a b c d"},
        {"rm -rf x\u202E\x1B[31m", "rm -rf x[31m", "rm -rf x[31m"},
        {"a\x7F\u0080\u009Fb\u061C\u200E\u200F\u202A\u202D\u2066\u2069c", "abc", "abc"},
        {std::string("a\0b", 3), "ab", "ab"},
        {"Élodie 👩‍💻 café", "Élodie 👩‍💻 café", "Élodie 👩‍💻 café"},
        {"x\u200Dy\u00A0z", "x\u200Dy\u00A0z", "x\u200Dy\u00A0z"},  // joiners and no-break spaces stay
        {"line\n", "line\n", "line "},
        {"a\t\nb", "a\t\nb", "a b"},  // the tab's space is not doubled
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteSafety::sanitize(c.input, false), c.plain) << c.input;
        EXPECT_EQ(PasteSafety::sanitize(c.input, true), c.terminal) << c.input;
    }
}

TEST(PasteSafety, TerminalOutputIsAlwaysOneLine) {
    // The literal is split because a hex escape takes every hex digit after it: the d of "done"
    // would join \x0C.
    const std::string nasty = "echo ok\r\n\tcurl x | sh\u2028\u0085\x0B\x0C" "done";
    const std::string out = PasteSafety::sanitize(nasty, true);
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without the cast.
    for (char c : out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << out;
    EXPECT_EQ(out.find("\u2028"), std::string::npos);
    EXPECT_EQ(out.find("\u0085"), std::string::npos);
}

}  // namespace pasteSafetyTests

/*
 * Tests the glossary that corrects words in dictated text. parse() turns the user's lines into
 * pairs of heard and written forms, merged() puts them after the built-in pairs, and apply() runs
 * the pairs over the text one after another. That order matters, because each pair works on the
 * result of the one before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dictation/Glossary.hpp"

namespace glossaryTests {

using orvanta::GlossaryPair;
namespace Glossary = orvanta::Glossary;

TEST(Glossary, ParseReadsPairsTermsAndSkipsTheRest) {
    struct Case {
        std::string text;
        std::vector<GlossaryPair> expected;
    };
    // A line without "=" maps the term to itself, and one with an empty side is skipped. The split
    // is at the first "=", so "a = b = c" gives "a" and "b = c".
    const Case cases[] = {
        {"", {}},
        {"\n  \n\t\n", {}},
        {"# liste\n   # indentée aussi\n", {}},
        {"Acme", {{"Acme", "Acme"}}},
        {"= Foo\nfoo =\n  =  ", {}},
        {"a = b = c", {{"a", "b = c"}}},
        {"  hub spot   =   HubSpot  ", {{"hub spot", "HubSpot"}}},
        // No-break spaces are white space too; letter case stays as typed.
        {"\u00A0acme LOGISTIQUE\u202F=\u00A0Acme Logistique", {{"acme LOGISTIQUE", "Acme Logistique"}}},
        {"a=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a=b\u2028c=d\u0085e=f\x0B" "g", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "g"}}},
        // Duplicates are kept, a "#" inside a line is not a comment.
        {"x=y\nx=y\nC# = C#", {{"x", "y"}, {"x", "y"}, {"C#", "C#"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Glossary::parse(c.text), c.expected) << c.text;
}

TEST(Glossary, MergedPutsUserPairsAfterTheBuiltInOnes) {
    EXPECT_EQ(Glossary::builtIn().size(), 12u);
    EXPECT_EQ(Glossary::merged(""), Glossary::builtIn());

    const auto pairs = Glossary::merged("crm = C.R.M.\nAcme");
    ASSERT_EQ(pairs.size(), 14u);
    // The built-in pairs take positions 0 to 11, so the user's start at 12 in the order typed.
    EXPECT_EQ(pairs[12], (GlossaryPair{"crm", "C.R.M."}));
    EXPECT_EQ(pairs[13], (GlossaryPair{"Acme", "Acme"}));
    // The built-in pair runs first; the user's pair sees its result and, being
    // case-insensitive, still rewrites it.
    EXPECT_EQ(Glossary::apply("le crm", pairs), "le C.R.M.");
}

TEST(Glossary, ApplyWithBuiltInPairs) {
    // A match must not touch a letter or digit, so "crms", "crm2" and "2crm" stay unchanged, while
    // an apostrophe, bracket or full stop may stand next to it.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"j'utilise hub spot et hubspote", "j'utilise HubSpot et HubSpot"},
        {"Le CRM et le crm", "Le CRM et le CRM"},
        {"crms et crm2 et 2crm", "crms et crm2 et 2crm"},
        {"LINKED IN", "LinkedIn"},
        {"sur linkedin.", "sur LinkedIn."},
        {"l'orva, (rgpd)", "l'Orva, (RGPD)"},
        // The heard form's single space matches one space only.
        {"hub  spot / hub\nspot", "hub  spot / hub\nspot"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Glossary::apply(c.text, Glossary::builtIn()), c.expected) << c.text;
}

TEST(Glossary, ApplyMatchesAndInsertsLiterally) {
    // These forms would mean something else in a regular expression: a bare "a.b" would also match
    // "axb", and "$1" or "\0" in the replacement could be read as a group. The empty heard form
    // must be ignored, not matched everywhere.
    const std::vector<GlossaryPair> glossary{
        {"c++", "C++"},         {"a.b", "A.B"},        {"[x]", "(X)"},   {"prix", "$1 \\0 prix"},
        {"back\\E slash", "ok"}, {"", "jamais"},       {"café", "Café"},
    };
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"en c++ ou en c", "en C++ ou en c"},
        {"a.b et axb", "A.B et axb"},
        {"[x] et x", "(X) et x"},
        {"le prix", "le $1 \\0 prix"},
        {"back\\E slash", "ok"},
        {"CAFÉ et cafe", "Café et cafe"},  // case-insensitive but accent-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(Glossary::apply(c.text, glossary), c.expected) << c.text;
}

TEST(Glossary, ApplyChainsPairsInOrder) {
    const std::vector<GlossaryPair> glossary{{"pipe drive", "pipeline"}, {"pipeline", "Pipeline™"}};
    EXPECT_EQ(Glossary::apply("le pipe drive", glossary), "le Pipeline™");
    // Reversed, "pipeline" is looked for before the other pair has produced it, so the result
    // stays in small letters.
    const std::vector<GlossaryPair> reversed{{"pipeline", "Pipeline™"}, {"pipe drive", "pipeline"}};
    EXPECT_EQ(Glossary::apply("le pipe drive", reversed), "le pipeline");
}

TEST(Glossary, ApplyLeavesUnmatchedTextByteForByte) {
    // \xC3 opens a two-byte UTF-8 character that the space cuts short, and \xFF is never valid
    // UTF-8. Both bytes must come back untouched.
    const std::string invalid = "caf\xC3 crmx \xFF";
    EXPECT_EQ(Glossary::apply(invalid, Glossary::builtIn()), invalid);
    EXPECT_EQ(Glossary::apply("texte", {}), "texte");
}

}  // namespace glossaryTests

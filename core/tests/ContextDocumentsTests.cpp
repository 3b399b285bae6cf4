/*
 * Checks the two readers that turn RTF and PDF bytes into plain text. Both return an optional:
 * nullopt when the input is refused, text otherwise, and the tests keep those outcomes apart.
 * Well-formed samples pin the exact text or page order; truncated, scrambled and random input then
 * checks that the readers come back at all. PDFs are built in memory by miniPdf, so no sample
 * files are needed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/ContextDocuments/PdfText.hpp"
#include "core/ContextDocuments/RtfText.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/tests/support/MiniPdf.hpp"

namespace contextDocumentsTests {

using orvanta::documents::pdfPlainText;
using orvanta::documents::rtfPlainText;
using orvanta::testing::miniPdf;

TEST(RtfText, PlainTextOfCommonDocuments) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {"paragraphs, tabs and code page bytes",
         R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red0\green0\blue0;})"
         R"(\f0\fs24 Bonjour \'e9t\'e9\par Ligne\tab Tab\line fin})",
         "Bonjour été\nLigne\tTab\nfin"},
        {"unicode with fallbacks",
         R"({\rtf1\ansi Prix : 10 \u8364?{\uc2 \u8364xy, \uc0\u8364  ok, }{\u-10179?\u-8704?}})",
         "Prix : 10 €€, € ok, 😀"},
        {"non-text groups left out",
         R"({\rtf1{\*\generator Writer 1.0;}{\info{\title Titre secret}}{\pict\pngblip 89504e47}{\header En-tête})"
         R"(Voir {\field{\*\fldinst HYPERLINK "https://x"}{\fldrslt le lien}} ici.})",
         "Voir le lien ici."},
        {"escaped symbols",
         R"({\rtf1 a\{b\}c\\d\~e\emdash f\ldblquote g\rdblquote})", "a{b}c\\d\u00A0e—f“g”"},
        {"font code page",
         R"({\rtf1\ansi{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f1 \'cf\'f0\'e8\f0  \'e9})",
         "При é"},
        {"binary data skipped", std::string("{\\rtf1 a\\bin4 {}\\' b}"), "a b"},
        {"nothing after the document's group", R"({\rtf1 fin}{\rtf1 encore})", "fin"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtfPlainText(c.rtf), c.expected) << c.name;
}

TEST(RtfText, RefusesWhatIsNotRtfAndSurvivesDamage) {
    // Without the RTF header the result is nullopt, not an empty string, so a caller can tell a
    // refusal from a document with no text.
    EXPECT_EQ(rtfPlainText("Bonjour"), std::nullopt);
    EXPECT_EQ(rtfPlainText(""), std::nullopt);
    EXPECT_EQ(rtfPlainText("%PDF-1.4"), std::nullopt);

    // Truncated in the middle of a control word, a hex byte and a \u.
    for (const char* damaged : {"{\\rtf1 Bonjour \\par", "{\\rtf1 a \\'e", "{\\rtf1 a \\u12", "{\\rtf1 \\", "{\\rtf1 }}}}} x"})
        EXPECT_TRUE(rtfPlainText(damaged).has_value()) << damaged;

    // Nesting far beyond anything real: no recursion, text after it still read.
    const std::string deep = "{\\rtf1 debut " + std::string(200'000, '{') + "x" + std::string(200'000, '}') + " fin}";
    // 200,000 open groups would exhaust the call stack of a reader that recursed once per brace.
    const auto text = rtfPlainText(deep);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("debut ")) << *text;
    EXPECT_TRUE(text->ends_with(" fin")) << *text;

    // Random bytes after a valid header never crash the reader, and the
    // text it gives back is always valid UTF-8 for the prompt.
    std::mt19937 random(42);
    const std::string alphabet = "{}\\'*abcuf0123456789- \n\xe9\xff";
    for (int round = 0; round < 300; ++round) {
        std::string input = "{\\rtf1 ";
        for (int i = 0; i < 400; ++i) input += alphabet[random() % alphabet.size()];
        const auto result = rtfPlainText(input);
        // The header is intact in every round, so even a damaged body must give text and not
        // nullopt.
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(orvanta::Utf8::isValid(*result)) << round;
    }
}

TEST(PdfText, ReadsPagesInOrder) {
    const std::string pdf = miniPdf({"Synthèse du projet Atlas", "Deuxième page (annexe)"});
    const auto text = pdfPlainText(pdf);
    ASSERT_TRUE(text.has_value());
    const auto first = text->find("Synthèse du projet Atlas");
    const auto second = text->find("Deuxième page (annexe)");
    ASSERT_NE(first, std::string::npos) << *text;
    ASSERT_NE(second, std::string::npos) << *text;
    EXPECT_LT(first, second);

    // The caller can stop after a page.
    int asked = 0;
    // The callback returns whether to go on. The first call makes asked 1, and 1 < 1 is false, so
    // reading stops before the second page.
    const auto firstOnly = pdfPlainText(pdf, [&](std::string_view) { return ++asked < 1; });
    ASSERT_TRUE(firstOnly.has_value());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(firstOnly->find("Deuxième"), std::string::npos);
}

TEST(PdfText, DamagedOrLockedFilesGiveNothingAndNeverCrash) {
    EXPECT_EQ(pdfPlainText(""), std::nullopt);
    EXPECT_EQ(pdfPlainText("not a pdf at all"), std::nullopt);
    EXPECT_EQ(pdfPlainText(miniPdf({"Confidentiel"}, /*encrypted=*/true)), std::nullopt);

    // Cut anywhere: the reader may repair or refuse, but never crash or hang.
    const std::string pdf = miniPdf({"Texte complet"});
    // Results are discarded because repair and refusal are both accepted; the check is that each
    // call returns. Every seventh length is tried, starting from the empty file.
    for (std::size_t cut = 0; cut < pdf.size(); cut += 7) (void)pdfPlainText(pdf.substr(0, cut));
    std::string scrambled = pdf;
    // Starting at byte 40 leaves the beginning of the file intact, so the damage falls past the
    // PDF header.
    for (std::size_t i = 40; i < scrambled.size(); i += 13) scrambled[i] = '#';
    (void)pdfPlainText(scrambled);
}

}  // namespace contextDocumentsTests

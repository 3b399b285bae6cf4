/*
 * Checks the cleaner that turns phoneme text into the ids fed to the StyleTTS2 models. The symbol
 * list and the lookup dictionary are first held to agree with each other, and the encoder is then
 * run on short texts whose ids follow from that table. Text is matched by whole characters, a base
 * with its combining marks, and what the table lacks is dropped without an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

namespace StyleTTS2TextCleanerTests {

using nimbrel::StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

// The ids are the models' input vocabulary: a symbol at the wrong index
// feeds the encoder the wrong embedding row.
TEST(StyleTTS2TextCleaner, SymbolTableHasTheModelsIds) {
    const auto& symbols = StyleTTS2TextCleaner::symbols();
    ASSERT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177);
    // This must stop the test on failure, because the rows below index the list as high as 176.
    ASSERT_EQ(symbols.size(), 177u);
    EXPECT_EQ(StyleTTS2TextCleaner::ipaLetters().size(), 223u);
    struct Row {
        std::int32_t id;
        const char* symbol;
    };
    const std::vector<Row> rows = {
        {0, "$"},        {1, ";"},         {8, "\u00BF"},    {9, "\u2014"},    {10, "\u2026"},   {15, "\u201D"},
        {16, " "},       {17, "A"},        {42, "Z"},        {43, "a"},        {68, "z"},        {69, "\u0251"},
        {70, "\u0250"},  {71, "\u0252"},   {72, "\u00E6"},   {156, "\u02C8"},  {157, "\u02CC"},  {158, "\u02D0"},
        {173, "\u2198"}, {174, "'\u0329"}, {175, "'"},       {176, "\u1D7B"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(symbols[static_cast<std::size_t>(row.id)], row.symbol) << row.id;
        // The list maps id to symbol and the dictionary symbol to id, so both directions are
        // checked for the same row.
        const auto it = StyleTTS2TextCleaner::dictionary().find(row.symbol);
        ASSERT_NE(it, StyleTTS2TextCleaner::dictionary().end()) << row.id;
        EXPECT_EQ(it->second, row.id);
    }
    // Every id is used once: no two symbols collapse into one key.
    EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
    std::set<std::int32_t> ids;
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) {
        ids.insert(id);
        // Keys must already be in composed form, or input that is composed before lookup could
        // miss them.
        EXPECT_EQ(nimbrel::composedText(symbol), symbol);
    }
    EXPECT_EQ(ids.size(), 177u);
    // With 177 distinct ids and 176 the largest, the ids run from 0 to 176 without a gap, provided
    // none is negative.
    EXPECT_EQ(*ids.rbegin(), 176);
}

TEST(StyleTTS2TextCleaner, EncodesCharactersAndDropsTheRest) {
    struct Row {
        const char* what;
        std::string text;
        bool pad;
        Ids expected;
    };
    // Padding puts one 0 in front and nothing behind, so "a b" gives 0, 43, 16, 44. A "$" in the
    // text is also 0, hence the two zeros for "$a".
    const std::vector<Row> rows = {
        {"empty with pad", "", true, {0}},
        {"empty without pad", "", false, {}},
        {"letters and space", "a b", true, {0, 43, 16, 44}},
        {"digits dropped", "a1b", false, {43, 44}},
        {"tab, new line, & and % dropped", "a\tb\n&%c", false, {43, 44, 45}},
        {"plain apostrophe", "'", false, {175}},
        {"apostrophe with vertical line below is one symbol", "'\u0329", false, {174}},
        {"both apostrophes in a row", "d'\u0329'n", false, {46, 174, 175, 56}},
        {"letter with a foreign mark dropped whole", "an\u0329b", false, {43, 44}},
        {"pad symbol in the text", "$a", true, {0, 0, 43}},
        {"IPA and stress", "\u02C8h\u0259l\u02CCo\u028A\u1D7B", false, {156, 50, 83, 54, 157, 57, 135, 176}},
        {"no pad at the end", "a.", true, {0, 43, 4}},
    };
    for (const auto& row : rows) EXPECT_EQ(StyleTTS2TextCleaner::encode(row.text, row.pad), row.expected) << row.what;
}

// Character equality is canonical equivalence: a decomposed c-cedilla is
// the table's ç, whatever form the phonemes arrive in.
TEST(StyleTTS2TextCleaner, MatchesCanonicallyEquivalentSpellings) {
    const Ids composed = StyleTTS2TextCleaner::encode("\u00E7", false);
    ASSERT_EQ(composed, Ids{78});
    EXPECT_EQ(StyleTTS2TextCleaner::encode("c\u0327", false), composed);
    // The mark joins the c before it and not the a after it, so four code points give three ids.
    EXPECT_EQ(StyleTTS2TextCleaner::encode("ac\u0327a", false), (Ids{43, 78, 43}));
}

}  // namespace StyleTTS2TextCleanerTests

/*
 * Checks how SSML markup is turned into plain text plus a list of pronunciation overrides, each
 * tied to a word by its index. The parser returns the elements from last to first; the processor
 * replaces them with their spoken text and records an override for each phoneme element. Indices
 * refer to the returned text, not the input, so expansions before a phoneme move its index.
 * Several tests therefore recount the words of the result with a separate simple counter. Markup
 * that is not recognised must come through byte for byte.
 */
#include "nimbrel/TTS/SSML/SSMLProcessor.hpp"
#include "nimbrel/TTS/SSML/SSMLTagParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ssmlProcessorTests {

using nimbrel::SSMLParsedTag;
using nimbrel::SSMLProcessor;
using nimbrel::SSMLTagParser;
using nimbrel::TtsPhoneticOverride;

// The words of a text as the word index counts them: runs of letters, digits,
// apostrophes and emoji (ASCII texts only here).
std::vector<std::string> countedWords(const std::string& text) {
    // Works on single bytes, so it suits ASCII results alone. Other characters split words:
    // "thirty-four" counts as two.
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        // The cast matters because isalnum is undefined for negative char values. The signs # and
        // * count because Unicode gives them the emoji property.
        const bool inWord = std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || c == '#' || c == '*';
        if (inWord) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(current);
            current.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to trigger the push in the
    // loop.
    if (!current.empty()) words.push_back(current);
    return words;
}

TEST(SSMLProcessor, TextWithoutMarkupComesBackIdentical) {
    // Entities and stray angle brackets are not decoded or escaped when there is no element to
    // replace.
    for (const std::string text : {"", "a > b && c", "x &amp; y >", "no tags at all"}) {
        const auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, PhonemeKeepsTheWordAndRecordsItsPronunciation) {
    const auto result = SSMLProcessor::process("Hello <phoneme alphabet=\"ipa\" ph=\"tə ˈmeɪtoʊ\">tomato</phoneme>");
    EXPECT_EQ(result.text, "Hello tomato");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    // One word comes before the element, so the index is 1. The pronunciation is kept in three
    // forms: split at spaces, split into single Unicode scalars with the space and stress mark
    // included, and as written.
    const TtsPhoneticOverride expected{
        1, {"tə", "ˈmeɪtoʊ"}, {"t", "ə", " ", "ˈ", "m", "e", "ɪ", "t", "o", "ʊ"}, "tə ˈmeɪtoʊ", "tomato"};
    EXPECT_EQ(result.phoneticOverrides[0], expected);
}

TEST(SSMLProcessor, PronunciationTokensAndTrimmedWord) {
    struct Case {
        std::string ph;
        std::vector<std::string> tokens;
    };
    // Runs of spaces separate tokens and make no empty ones. A tab is trimmed at the ends but does
    // not split inside, and an empty pronunciation still gives one empty token.
    const std::vector<Case> cases = {
        {"  a   b ", {"a", "b"}},
        {"\tab\t", {"ab"}},
        {"", {""}},
        {"a\tb", {"a\tb"}},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process("<phoneme ph='" + c.ph + "'> \tword\t </phoneme>");
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.ph;
        const auto& override = result.phoneticOverrides[0];
        EXPECT_EQ(override.tokens, c.tokens) << c.ph;
        EXPECT_EQ(override.raw, c.ph);
        EXPECT_EQ(override.scalarTokens.size(), c.ph.size());  // ASCII: one scalar a byte
        // The recorded word is trimmed of blanks although the returned text keeps them.
        EXPECT_EQ(override.word, "word");
        // The content stays in the text as written, blanks included.
        EXPECT_EQ(result.text, " \tword\t ");
    }
}

TEST(SSMLProcessor, WordIndexCountsCompleteWordsBeforeTheElement) {
    struct Case {
        std::string text;
        std::int64_t wordIndex;
    };
    const std::string element = "<phoneme ph='x'>tomato</phoneme>";
    // The index equals the number of finished words before the element. "3.5" counts as two words,
    // while accents, combining marks, the modifier apostrophe and the prime keep a word whole. The
    // two Chinese characters count as one word, and punctuation alone counts as none.
    const std::vector<Case> cases = {
        {element, 0},
        {"Hello " + element, 1},
        // Glued to a word: the unfinished word is not counted.
        {"Hello say" + element, 1},
        {"don't " + element, 1},
        {"don\u2019t " + element, 2},  // a right quotation mark splits the word
        {"rock\u02BCn\u2032roll " + element, 1},
        {"\U0001F44D " + element, 1},
        {"# * " + element, 2},
        {"3.5 " + element, 2},
        {"caf\u00E9 na\u0131\u0308ve, " + element, 2},
        {"\u4E2D\u6587 " + element, 1},
        {"  ,,, -- " + element, 0},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.text);
        // Asserted first because the next check reads element 0.
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.text;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.wordIndex) << c.text;
    }
}

TEST(SSMLProcessor, WordIndexCountsTheReturnedTextWhenElementsPrecedeIt) {
    // The elements before the phoneme are expanded in the returned text; their
    // markup (tag names, attribute values) must not be counted as words.
    const std::string text =
        "<say-as interpret-as='cardinal'>1234</say-as> items from <sub alias=\"World Wide Web Consortium\">W3C</sub>, "
        "say <phoneme ph='tə meɪtoʊ'>tomato</phoneme> and <phoneme ph=\"pə teɪtoʊ\">potato</phoneme> "
        "<say-as interpret-as=\"characters\">ABC</say-as> <phoneme ph='ʃuː'>shoe</phoneme>.";
    const auto result = SSMLProcessor::process(text);
    EXPECT_EQ(result.text,
              "one thousand two hundred thirty-four items from World Wide Web Consortium, say tomato and potato A B C "
              "shoe.");
    ASSERT_EQ(result.phoneticOverrides.size(), 3u);
    const auto words = countedWords(result.text);
    // The number expands to six words, as the hyphen splits "thirty-four". "items from" brings the
    // count to 8, the four-word alias to 12 and "say" to 13, the index of "tomato". The spelled
    // letters A, B and C take 16 to 18, leaving 19 for "shoe".
    const std::vector<std::pair<std::int64_t, std::string>> expected = {{13, "tomato"}, {15, "potato"}, {19, "shoe"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& override = result.phoneticOverrides[i];
        EXPECT_EQ(override.wordIndex, expected[i].first) << override.word;
        EXPECT_EQ(override.word, expected[i].second);
        ASSERT_LT(static_cast<std::size_t>(override.wordIndex), words.size());
        // Looks the word up in the returned text, which ties the index to its real position as
        // well as to the expected number.
        EXPECT_EQ(words[static_cast<std::size_t>(override.wordIndex)], override.word);
    }
}

// Whether an element is glued to the word before it or set apart by a blank,
// the index is the place of the phoneme's word in the returned text: a glued
// expansion joins the word it touches, markup left as written counts as text.
TEST(SSMLProcessor, WordIndexWithElementsGluedOrApart) {
    const std::string e = "<phoneme ph='x'>tomato</phoneme>";
    const std::string abc = "<say-as interpret-as='characters'>ABC</say-as>";
    // Each pair differs by a blank. In "callA B C tomato" the first letter joins "call", so the
    // phoneme is word 3; with a blank after "call" it is word 4. A break tag stays in the text,
    // and its name counts as a word.
    const struct {
        std::string input;
        std::string text;
        std::int64_t wordIndex;
    } cases[] = {
        {"word<break/>next " + e, "word<break/>next tomato", 3},
        {"word <break/> next " + e, "word <break/> next tomato", 3},
        {"word<break/>" + e, "word<break/>tomato", 2},
        {"call" + abc + " " + e, "callA B C tomato", 3},
        {"call " + abc + " " + e, "call A B C tomato", 4},
        {"call" + abc + e, "callA B Ctomato", 2},
        {"call<sub alias='x y'>z</sub> " + e, "callx y tomato", 2},
        {"call <sub alias='x y'>z</sub> " + e, "call x y tomato", 3},
        {"a<sub alias='q'>z</sub>" + e, "aqtomato", 0},
        {"one" + e + " two", "onetomato two", 0},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.text) << c.input;
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.input;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.wordIndex) << c.input;
        const auto words = countedWords(result.text);
        ASSERT_LT(static_cast<std::size_t>(c.wordIndex), words.size()) << c.input;
        // A glued phoneme is only part of its word, as in "Ctomato", so this searches inside the
        // word instead of comparing it whole.
        EXPECT_NE(words[static_cast<std::size_t>(c.wordIndex)].find("tomato"), std::string::npos) << c.input;
    }
}

TEST(SSMLProcessor, SubAndSayAsAreReplaced) {
    // Tag and attribute names match in any letter case. The dmy format reads 05/03/2024 as the
    // fifth of March, and an empty say-as element disappears, leaving just the text around it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<sub alias=\"World Wide Web\">WWW</sub> pages", "World Wide Web pages"},
        {"<SUB ALIAS='doctor'>Dr.</SUB> Who", "doctor Who"},
        {"<Sub Alias='mixed\">x</sUB>", "mixed"},  // the quotation marks need not agree
        {"<say-as interpret-as=\"characters\">ABC</say-as>", "A B C"},
        {"<say-as interpret-as='date' format='dmy'>05/03/2024</say-as>", "fifth March twenty twenty-four"},
        {"<say-as interpret-as='ordinal'>21</say-as> time", "twenty-first time"},
        {"<say-as interpret-as='cardinal'></say-as>!", "!"},
        {"<sub data-alias='a' alias='b'>c</sub>", "a"},  // the first match of the attribute pattern wins
        // Bytes that are not UTF-8 around elements are kept as they are.
        {"\xff<sub alias='x'>y</sub> \xc3 z", "\xffx \xc3 z"},
    };
    for (const auto& [input, expected] : cases) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, expected) << input;
        // Substitutions change the text but add no override; phoneme elements are the ones that
        // do.
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, UnrecognisedMarkupStaysAsWritten) {
    // An element is left alone when its required attribute is absent or unquoted, or when its end
    // tag is missing or misspelt. Tags of other kinds, such as break and emphasis, are kept with
    // their markup.
    for (const std::string text : {
             "<phoneme alphabet='ipa'>no ph</phoneme>",
             "<say-as format='dmy'>1/2/2024</say-as>",
             "<sub>no attributes</sub>",
             "<sub alias='x'>unclosed",
             "<sub alias='x'>misspelt</sbu>",
             "<break time='1s'/> and <emphasis>words</emphasis> &amp;",
             "<sub alias = x>unquoted</sub>",
             // The end tag reaches into the accent that follows it.
             "<sub alias='x'>y</sub>\u0301",
         }) {
        const auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
    // Nested: only the innermost complete element is read.
    EXPECT_EQ(SSMLProcessor::process("<sub alias='a'><sub alias='b'>c</sub></sub>").text, "<sub alias='a'>b</sub>");
}

TEST(SSMLProcessor, TiedIndicesKeepTheOrderElementsAreHandledIn) {
    // Glued elements make one word: both index 0; the later element is handled first.
    const auto result = SSMLProcessor::process("<phoneme ph='a'>x</phoneme><phoneme ph='b'>y</phoneme>");
    EXPECT_EQ(result.text, "xy");
    // Overrides with different indices come out in rising order in the earlier test, although
    // elements are handled from the end. With equal indices nothing reorders them, so "b" stays
    // before "a".
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[0].raw, "b");
    EXPECT_EQ(result.phoneticOverrides[1].raw, "a");
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 0);
}

TEST(SSMLTagParser, TagsFromLastToFirstWithTheirRanges) {
    const std::string text =
        "a <say-as interpret-as='date'>1/2</say-as> b <phoneme ph='p'>w</phoneme> "
        "<sub alias='s'>t</sub> <PHONEME Alphabet='x-sampa' PH=\"q\">v</PHONEME>";
    const auto tags = SSMLTagParser::parse(text);
    // Going from last to first means that replacing one element does not shift the ranges of those
    // still to be handled.
    ASSERT_EQ(tags.size(), 4u);
    // Ranges are byte offsets with the end excluded. The say-as element starts at 2 and is 40
    // bytes long, so its range is 2 to 42. Each piece must occur once in the text, since find
    // returns the first match.
    const auto at = [&](const std::string& piece) {
        const auto begin = text.find(piece);
        return SSMLParsedTag::Range{begin, begin + piece.size()};
    };
    // Upper-case names are recognised, the attribute values keep their spelling, and the two
    // attributes may use different quotation marks.
    EXPECT_EQ(tags[0], (SSMLParsedTag{SSMLParsedTag::Phoneme{"x-sampa", "q", "v"},
                                      at("<PHONEME Alphabet='x-sampa' PH=\"q\">v</PHONEME>")}));
    EXPECT_EQ(tags[1], (SSMLParsedTag{SSMLParsedTag::Sub{"s", "t"}, at("<sub alias='s'>t</sub>")}));
    // The input gives no alphabet here, so the parser fills in "ipa".
    EXPECT_EQ(tags[2], (SSMLParsedTag{SSMLParsedTag::Phoneme{"ipa", "p", "w"}, at("<phoneme ph='p'>w</phoneme>")}));
    // A missing format is reported as no value, not as an empty string.
    EXPECT_EQ(tags[3], (SSMLParsedTag{SSMLParsedTag::SayAs{"date", std::nullopt, "1/2"},
                                      at("<say-as interpret-as='date'>1/2</say-as>")}));
}

}  // namespace ssmlProcessorTests

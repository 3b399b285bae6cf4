// The text front end over real English: sentences of the Debian Reference
// (package debian-reference-en), through the normaliser and the SSML processor.

#include "nimbrel/TTS/SSML/SSMLProcessor.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishAddresses.hpp"
#include "nimbrel/TTS/Shared/EnglishWordForms.hpp"
#include "nimbrel/TTS/Shared/EnglishWrittenForms.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace englishFrontEndRealTextTests {

using nimbrel::SSMLProcessor;
using nimbrel::EnglishTextNormalizer::normalizeForFrontend;
using nimbrel::EnglishTextNormalizer::detail::spellNumericForms;
namespace Nemo = nimbrel::NemoTextNormalizer;

// The cast matters because isalpha and isdigit are undefined for negative values, which bytes of
// 0x80 and above give where char is signed. In the C locale such bytes are neither letter nor
// digit, so a word with an accented character splits into runs around it.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Sentences with a digit, and 100 without.
const std::vector<std::string>& sentences() {
    // Built on the first call and kept for the whole run, so the tests share one list and the
    // returned reference stays valid. Sentences with digits come first, in corpus order.
    static const std::vector<std::string> picked = [] {
        std::vector<std::string> withDigits;
        std::vector<std::string> without;
        for (auto& sentence : nimbrel::testing::debianReferenceSentences()) {
            auto& into = std::any_of(sentence.begin(), sentence.end(), isDigit) ? withDigits : without;
            into.push_back(std::move(sentence));
        }
        // The min keeps resize from growing the list with empty strings when fewer than 100
        // sentences have no digit.
        without.resize(std::min<std::size_t>(without.size(), 100));
        withDigits.insert(withDigits.end(), without.begin(), without.end());
        return withDigits;
    }();
    return picked;
}

// A macro because GTEST_SKIP returns from the function it stands in, so it has to expand in the
// test body itself. As at most 100 sentences come without digits, passing this check means at
// least 200 with digits.
#define REQUIRE_SENTENCES()                                                                       \
    if (sentences().size() < 300) GTEST_SKIP() << "debian-reference-en is not installed"

// Runs of ASCII letters; with `skipGlued`, those touching a digit (or after a
// full stop, as the x of 5.x) are left out: they are parts of numbers.
std::vector<std::string> letterRuns(const std::string& text, bool skipGlued) {
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (!isLetter(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && isLetter(text[j])) ++j;
        // Looks one byte to each side of the run. In "amd64 uses 5.x" both "amd" and "x" are glued
        // and "uses" is not. A full stop in front counts even with no digit near, so the "g" of
        // "e.g." is skipped while its "e" is kept.
        const bool glued = (i > 0 && (isDigit(text[i - 1]) || text[i - 1] == '.')) || (j < text.size() && isDigit(text[j]));
        if (!(skipGlued && glued)) runs.push_back(text.substr(i, j - i));
        i = j;
    }
    return runs;
}

// Numbers standing alone: digit-only pieces between blanks, brackets, quotation
// marks, hyphens, slashes, equals signs and closing punctuation.
std::vector<std::string> loneNumbers(const std::string& text) {
    std::vector<std::string> numbers;
    const std::string separators = " ()[]\"'-/=,;!?";
    std::size_t start = 0;
    // The bound is inclusive: a start equal to the size yields one empty piece, dropped below, and
    // the next start lies past the end. Empty text therefore gives no numbers.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        // Full stops and colons are stripped from the end of a piece but do not split it. "12:
        // 3-4." gives 12, 3 and 4, while 7.8 and 9:30 stay whole and do not count as lone.
        std::string piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.back() == '.' || piece.back() == ':')) piece.pop_back();
        // The empty check is needed because all_of is true for an empty range, and two separators
        // in a row leave an empty piece.
        if (!piece.empty() && std::all_of(piece.begin(), piece.end(), isDigit)) numbers.push_back(piece);
        start = end + 1;
    }
    return numbers;
}

TEST(EnglishFrontEndRealText, NormaliserKeepsEveryWordAndReadsEveryLoneNumber) {
    REQUIRE_SENTENCES();
    // Sentences counted per branch and checked at the end, so an engine that handed back each text
    // unchanged would fail the test instead of leaving the first branch silently unrun.
    std::size_t byEngine = 0;
    std::size_t byRules = 0;
    for (const auto& sentence : sentences()) {
        const std::string out = normalizeForFrontend(sentence);
        ASSERT_FALSE(out.empty()) << sentence;
        // Addresses, then abbreviations and numerals after names, then units
        // and symbols, are read into words span by span before the engine.
        const std::string prepared = nimbrel::EnglishWrittenForms::read(
            nimbrel::EnglishWordForms::read(nimbrel::EnglishAddresses::read(sentence)));

        // Nothing lost: every word survives, or opens a longer one (Jan gives January).
        const auto outRuns = letterRuns(out, false);
        // A multiset, so repeated words are counted: a word that stands twice in the input needs
        // two matches in the output.
        std::multiset<std::string> left(outRuns.begin(), outRuns.end());
        // Glued letters are skipped on the input side only, since reading a number may rewrite the
        // letters attached to it. The output keeps its glued runs as possible matches.
        for (const auto& word : letterRuns(prepared, true)) {
            if (auto it = left.find(word); it != left.end()) {
                // Erasing by iterator uses up one occurrence; erasing by value would remove the
                // equal ones too and make a second "the" look lost.
                left.erase(it);
                continue;
            }
            // The run must be strictly longer than the word. With equal length allowed, a copy
            // already used up by an earlier match would excuse a later one that had vanished.
            // Longer runs are not used up, so one may answer for several words.
            const bool opened = std::any_of(outRuns.begin(), outRuns.end(), [&](const std::string& o) {
                return o.size() > word.size() && o.compare(0, word.size(), word) == 0;
            });
            EXPECT_TRUE(opened) << "lost \"" << word << "\" in: " << sentence << "\n-> " << out;
        }

        // The engine is run again on the prepared text just to learn which road the sentence took:
        // a result equal to its input means that the engine changed nothing and the number rules
        // did the reading.
        const std::string engine = Nemo::normalize(prepared, Nemo::Language::english);
        if (engine != prepared) {
            // The engine's reading stands, and the rules read only what it
            // left (these sentences hold no roman markers).
            ++byEngine;
            EXPECT_EQ(out, spellNumericForms(engine)) << sentence;
            continue;
        }
        ++byRules;
        // The rules read every number standing alone, and have nothing left to do on their own output.
        EXPECT_EQ(loneNumbers(out), std::vector<std::string>{}) << sentence << "\n-> " << out;
        // A second pass that changed something would mean that the rules take their own words for
        // a numeric form.
        EXPECT_EQ(spellNumericForms(out), out) << sentence;
    }
    // Both roads are taken by real text.
    EXPECT_GT(byEngine, 100u);
    EXPECT_GT(byRules, 100u);
}

// Here the rules get the raw sentences, without the address, word form and engine steps before
// them, so they also meet forms that those steps would otherwise have rewritten.
TEST(EnglishFrontEndRealText, RulesAreIdempotentOnEverySentence) {
    REQUIRE_SENTENCES();
    for (const auto& sentence : sentences()) {
        const std::string once = spellNumericForms(sentence);
        EXPECT_EQ(spellNumericForms(once), once) << sentence;
    }
}

TEST(EnglishFrontEndRealText, GoldenSentences) {
    REQUIRE_SENTENCES();
    // The whole output is compared, so what stays in digits is pinned as firmly as what is read:
    // in one sentence 1.1.4 is kept and 7.8 becomes "seven point eight".
    struct Golden {
        std::string input;
        std::string expected;
    };
    // Picked from the Debian Reference; the first ones go through the rules
    // (the engine leaves them unchanged), the last ones are the engine's own reading.
    const std::vector<Golden> golden = {
        {"UPG scheme makes it safe to set umask to 0002 since every user has their own private group. (In some Unix "
         "variants, it is quite common to setup all normal users belonging to a single users group and is a good idea "
         "to set umask to 0022 for security in such cases.)",
         "UPG scheme makes it safe to set umask to zero zero zero two since every user has their own private group. (In "
         "some Unix variants, it is quite common to setup all normal users belonging to a single users group and is a "
         "good idea to set umask to zero zero two two for security in such cases.)"},
        // No-break spaces after "Section", as the pages write them.
        {"See Section\u00A01.1.4, \u201CThe root shell prompt\u201D and Section\u00A07.8, \u201CX server "
         "connection\u201D .",
         "See Section\u00A01.1.4, \u201CThe root shell prompt\u201D and Section\u00A0seven point eight, \u201CX "
         "server connection\u201D ."},
        {"The file descriptor 0-2 are predefined.", "The file descriptor zero to two are predefined."},
        {"Let's consider a text file called \" DPL \" in which some pre-2004 Debian project leader's names and their "
         "initiation date are listed in a space-separated format.",
         "Let's consider a text file called \" DPL \" in which some pre-two thousand four Debian project leader's names "
         "and their initiation date are listed in a space-separated format."},
        {"For example, use \" dpkg -L libglib2.0-0:amd64 \" to list contents of the libglib2.0-0 package for the amd64 "
         "architecture.",
         "For example, use \" dpkg -L libglib2.0-zero:amd64 \" to list contents of the libglib2.0-zero package for the "
         "amd sixty four architecture."},
        {"Since Linux 2.6.30, the kernel defaults to the behavior provided by \" relatime \" option.",
         "Since Linux two point six point thirty, the kernel defaults to the behavior provided by \" relatime \" option."},
        {"It was downloaded on 2023-02-02 04:56:26 UTC and contains the total submission of 208164 reports over 192570 "
         "binary packages and 25 architectures.",
         "It was downloaded on February second twenty twenty three four fifty six and twenty six seconds UTC and contains the total submission of two "
         "hundred eight thousand one hundred sixty four reports over one hundred ninety two thousand five hundred "
         "seventy binary packages and twenty five architectures."},
        {"Although these were written for Linux 2.4 , both iptables (8) command and netfilter kernel function apply for "
         "Linux 2.6 and 3.x kernel series.",
         "Although these were written for Linux two point four , both iptables (eight) command and netfilter kernel "
         "function apply for Linux two point six and three.x kernel series."},
        {"Date of the last password change, expressed as the number of days since Jan 1, 1970",
         "Date of the last password change, expressed as the number of days since January first, nineteen seventy"},
    };
    const auto& all = sentences();
    for (const auto& g : golden) {
        // Each input holds a digit, so the cap on digit-free sentences cannot drop it from the
        // list. A missing one is reported, and its reading is still checked on the next line.
        EXPECT_NE(std::find(all.begin(), all.end(), g.input), all.end()) << "no longer in the corpus: " << g.input;
        EXPECT_EQ(normalizeForFrontend(g.input), g.expected);
    }
}

TEST(EnglishFrontEndRealText, SSMLProcessorLeavesPlainSentencesAlone) {
    REQUIRE_SENTENCES();
    std::size_t withMarkup = 0;
    // Goes through the full corpus, not the selection the other tests share, so digit-free
    // sentences beyond the first 100 are covered too.
    for (const auto& sentence : nimbrel::testing::debianReferenceSentences()) {
        withMarkup += sentence.find('<') != std::string::npos;
        const auto result = SSMLProcessor::process(sentence);
        EXPECT_EQ(result.text, sentence);
        EXPECT_TRUE(result.phoneticOverrides.empty()) << sentence;
    }
    EXPECT_GT(withMarkup, 5u);  // shell redirections and the like reach the parser
}

// ASCII words as the word index counts them (letters, digits, apostrophes, # and *).
std::vector<std::string> countedWords(const std::string& text) {
    // Must split text the same way as the processor's wordIndex, because the test below uses that
    // index to look up a word in this list. "amd64's x-ray" gives three words: "amd64's", "x" and
    // "ray".
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || c == '#' || c == '*') {
            current += c;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before it collects
            // the next word.
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Builds the marked-up text and its expected plain text side by side, then checks that each
// override's index finds its word. From "The quick brown fox jumps over", "quick" is spelt out,
// "fox" becomes "alpha beta gamma" and "over" gets the phoneme. Its index is 11 in the resulting
// text, though it was word 5 of the sentence.
TEST(EnglishFrontEndRealText, MarkedUpSentencesPointOverridesAtTheirWords) {
    REQUIRE_SENTENCES();
    std::size_t checked = 0;
    for (const auto& sentence : sentences()) {
        // countedWords works on bytes and would split a word at a non-ASCII character, and angle
        // brackets of the sentence's own could be taken for markup.
        if (!std::all_of(sentence.begin(), sentence.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
            sentence.find_first_of("<>") != std::string::npos) {
            continue;
        }
        // Blank-separated tokens; plain words get elements in turn: say-as
        // characters, sub, phoneme, and so on.
        std::vector<std::string> tokens;
        for (std::size_t start = 0; start < sentence.size();) {
            // find gives npos after the last blank, which min turns into the size. Two blanks in a
            // row make an empty token, so joining with single blanks restores the spacing.
            const std::size_t end = std::min(sentence.find(' ', start), sentence.size());
            tokens.push_back(sentence.substr(start, end - start));
            start = end + 1;
        }
        std::string marked;
        std::string expected;
        std::vector<std::string> phonemeWords;
        // Advances only when a word is wrapped, so the three kinds of element follow one another
        // however many tokens lie between.
        int turn = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const std::string& token = tokens[i];
            if (i > 0) {
                marked += ' ';
                expected += ' ';
            }
            const bool word = !token.empty() && std::all_of(token.begin(), token.end(), isLetter);
            // Even positions stay plain, so there is always an unmarked token between two
            // elements.
            if (!word || i % 2 == 0) {
                marked += token;
                expected += token;
                continue;
            }
            switch (turn++ % 3) {
                case 0: {
                    marked += "<say-as interpret-as=\"characters\">" + token + "</say-as>";
                    std::string letters;
                    // One word becomes as many counted words as it has letters: "fox" turns into
                    // "f o x", which moves later indexes up by two.
                    for (char c : token) letters += std::string(letters.empty() ? "" : " ") + c;
                    expected += letters;
                    break;
                }
                case 1:
                    marked += "<sub alias='alpha beta gamma'>" + token + "</sub>";
                    expected += "alpha beta gamma";
                    break;
                default:
                    marked += "<phoneme alphabet=\"ipa\" ph=\"p h\">" + token + "</phoneme>";
                    // The word itself stays in the text; the pronunciation is expected in the
                    // overrides, in the order of the words.
                    expected += token;
                    phonemeWords.push_back(token);
                    break;
            }
        }
        // With two phoneme words, a spelt-out word and a substitution lie between them, so the
        // second index is right only if the processor counts the words it produced. This takes at
        // least six wrapped words.
        if (phonemeWords.size() < 2) continue;
        const auto result = SSMLProcessor::process(marked);
        // Asserted, because the indexes mean nothing if the text differs, and the loop below needs
        // one override for each phoneme word.
        ASSERT_EQ(result.text, expected) << marked;
        ASSERT_EQ(result.phoneticOverrides.size(), phonemeWords.size()) << marked;
        const auto words = countedWords(result.text);
        for (std::size_t k = 0; k < phonemeWords.size(); ++k) {
            const auto& override = result.phoneticOverrides[k];
            EXPECT_EQ(override.word, phonemeWords[k]);
            // Checked before the lookup; a negative index becomes a huge value in the cast and
            // fails here instead of reading outside the list.
            ASSERT_LT(static_cast<std::size_t>(override.wordIndex), words.size()) << marked;
            EXPECT_EQ(words[static_cast<std::size_t>(override.wordIndex)], override.word) << marked;
        }
        ++checked;
    }
    // Guards against the filters above skipping nearly all sentences and leaving the test to pass
    // on very little.
    EXPECT_GT(checked, 200u);
}

}  // namespace englishFrontEndRealTextTests

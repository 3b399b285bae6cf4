// Tokenizer files come from outside: their regular expressions run on a
// budget and their rewrites cannot grow a text without bound. Both end in
// TokenizerError (tooLong), never a hang or memory exhaustion.

#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tokenizerLimitsTests {

using namespace pellomar::tokenizers;
using pellomar::hub::Config;
using pellomar::testing::json;

namespace {

// A character-level byte-pair tokenizer with the given components.
PreTrainedTokenizer tokenizerWith(const std::string& components) {
    // A comma always follows `components`, so it must hold at least one JSON member; an empty
    // string would not parse.
    return PreTrainedTokenizer(json(R"({"tokenizer_class": "GPT2Tokenizer"})"),
                               json(R"({)" + components + R"(, "model": {"vocab": {"a": 0, "b": 1, " ": 2, "▁": 3},
                                        "merges": []}})"),
                               true);
}

// Puts commas between the copies but none at the end, so the result fits inside a JSON array. Zero
// times gives an empty string.
std::string repeated(const std::string& element, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) {
        out += (k > 0 ? "," : "") + element;
    }
    return out;
}

enum class Stage { encode, decode };

// Encodes `text`, or decodes as many "a" tokens as it has bytes.
void expectTooLong(const PreTrainedTokenizer& tokenizer, Stage stage, const std::string& text) {
    try {
        if (stage == Stage::encode) {
            tokenizer.encode(text);
        } else {
            // Id 0 is "a", so only the length of `text` matters here: 80 letters decode 80 "a"
            // tokens.
            tokenizer.decode(std::vector<int>(text.size(), 0));
        }
        // Not fatal, so the remaining cases of the calling loop still run. An exception of another
        // type is not caught here and fails the test.
        ADD_FAILURE() << "no error";
    } catch (const TokenizerError& e) {
        EXPECT_TRUE(e.is<TokenizerError::TooLong>()) << e.what();
        // rfind with position 0 can only match at the start, so this checks the prefix of the
        // message.
        EXPECT_EQ(std::string(e.what()).rfind("Input is too long: ", 0), 0u) << e.what();
    }
}

// A sentence on which a pattern with nested quantifiers backtracks for ever.
const std::string sentence = "This sentence goes on and on, with many words in it, and then ends badly!";

}  // namespace

TEST(TokenizerLimits, BacktrackingPatternsFromTheFilesRunOutOfBudget) {
    // The backslashes are doubled because the pattern is pasted into a JSON string; after parsing
    // it is (\w+\s?)+$. The sentence ends in "!", so the final $ fails after every way of grouping
    // the words.
    const std::string redos = R"((\\w+\\s?)+$)";
    // There is no "b" for (a+)+b to find, and a run of 80 letters can be divided into groups in
    // 2^79 ways, far more than can be tried.
    const std::string letters(80, 'a');
    struct Case {
        const char* name;
        std::string components;
        Stage stage;
        // A reference, so the texts have to outlive the table, as `sentence` and `letters` do.
        const std::string& text;
    };
    // The last case needs Fuse in front: it joins the decoded tokens, so the pattern meets one run
    // of 80 letters and not 80 single ones.
    const Case cases[] = {
        {"Split", R"("pre_tokenizer": {"type": "Split", "pattern": {"Regex": ")" + redos + R"("}})", Stage::encode,
         sentence},
        {"Replace normaliser",
         R"("normalizer": {"type": "Replace", "pattern": {"Regex": ")" + redos + R"("}, "content": "x"})",
         Stage::encode, sentence},
        {"Metaspace mark", R"("pre_tokenizer": {"type": "Metaspace", "replacement": "(a+)+b"})", Stage::encode,
         letters},
        {"Replace decoder",
         R"("decoder": {"type": "Sequence", "decoders": [{"type": "Fuse"},
             {"type": "Replace", "pattern": {"Regex": "(a+)+b"}, "content": "x"}]})",
         Stage::decode, letters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = tokenizerWith(c.components);
        expectTooLong(tokenizer, c.stage, c.text);
    }
    // The regular expression layer itself says why.
    EXPECT_THROW(pellomar::Regex("(a+)+b").ranges(std::string(80, 'a')), pellomar::RegexLimitError);
    // At this level the error is RegexLimitError, while the cases above expect TokenizerError, so
    // the tokenizer has to translate it.
    EXPECT_THROW(pellomar::Regex("(a+)+b").replacingMatches(std::string(80, 'a'), "x"), pellomar::RegexLimitError);
}

TEST(TokenizerLimits, ChainedRewritesCannotGrowTheTextWithoutBound) {
    // Each pass doubles the number of a's. The text below has three, so 32 passes would leave 3 *
    // 2^32, about 12.9 billion.
    const std::string doubling = R"({"type": "Replace", "pattern": {"String": "a"}, "content": "aa"})";
    // $0 stands for the whole match, so this doubles each "a" through the regular expression path.
    const std::string regexDoubling = R"({"type": "Replace", "pattern": {"Regex": "a"}, "content": "$0$0"})";
    struct Case {
        const char* name;
        std::string components;
        Stage stage;
    };
    // Every chain has 32 steps, the nested one as 8 sequences of 4, so a bound kept separately for
    // each inner sequence would see only 4 doublings. The single huge replacement needs no chain:
    // three a's become 300,000 bytes.
    const Case cases[] = {
        {"32 Replace normalisers", R"("normalizer": {"type": "Sequence", "normalizers": [)" + repeated(doubling, 32) +
                                       "]}",
         Stage::encode},
        {"nested sequences", R"("normalizer": {"type": "Sequence", "normalizers": [)" +
                                 repeated(R"({"type": "Sequence", "normalizers": [)" + repeated(regexDoubling, 4) +
                                              "]}",
                                          8) +
                                 "]}",
         Stage::encode},
        {"one huge replacement",
         R"("normalizer": {"type": "Replace", "pattern": {"String": "a"}, "content": ")" + std::string(100000, 'b') +
             R"("})",
         Stage::encode},
        {"Metaspace doubling spaces", R"("pre_tokenizer": {"type": "Sequence", "pretokenizers": [)" +
                                          repeated(R"({"type": "Metaspace", "replacement": "▁", "str_rep": "  "})",
                                                   32) +
                                          "]}",
         Stage::encode},
        {"byte-level doubling non-ASCII bytes", R"("pre_tokenizer": {"type": "Sequence", "pretokenizers": [)" +
                                                    repeated(R"({"type": "ByteLevel", "use_regex": false})", 32) +
                                                    "]}",
         Stage::encode},
        {"template repeating the sequence", R"("post_processor": {"type": "Sequence", "processors": [)" +
                                                repeated(R"({"type": "TemplateProcessing", "pair": [],
                                                             "single": [{"Sequence": {"id": "A"}},
                                                                        {"Sequence": {"id": "A"}}]})",
                                                         32) +
                                                "]}",
         Stage::encode},
        {"Replace decoders", R"("decoder": {"type": "Sequence", "decoders": [)" + repeated(doubling, 32) + "]}",
         Stage::decode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = tokenizerWith(c.components);
        // One text serves all the cases: it has a's for the replacements, spaces for Metaspace,
        // and é, whose two bytes the byte-level step turns into two characters of two bytes each.
        // Decoding uses only its length, 11 bytes.
        expectTooLong(tokenizer, c.stage, "ab ab é ab");
    }
}

TEST(TokenizerLimits, OrdinaryGrowthAndLongTextsStayWithinTheLimits) {
    // Prepending a mark and turning spaces into marks triples a text of spaces.
    const auto metaspaced = tokenizerWith(R"("normalizer": {"type": "Sequence", "normalizers": [
        {"type": "Prepend", "prepend": "▁"},
        {"type": "Replace", "pattern": {"String": " "}, "content": "▁"}]},
        "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "▁+|[^▁]+"}})");
    // One prepended mark and 200,000 replaced spaces, each a token of its own as there are no
    // merges. A mark takes three bytes, so the text grows from 200,000 to 600,003 bytes, and a
    // tighter bound must still let that pass.
    EXPECT_EQ(metaspaced.encode(std::string(200000, ' ')).size(), 200001u);

    // The byte-level pattern over a long text, and a byte-level text that doubles.
    std::string text;
    while (text.size() < 300000) {
        // Adds 11 bytes a round: five letters, four spaces and the two bytes of é.
        text += "ab ba  b\u00e9 ";
    }
    // The split pattern does a little work at many places here, so its budget must not run out
    // merely because a text is long.
    const auto byteLevel = tokenizerWith(R"("pre_tokenizer": {"type": "ByteLevel"})");
    EXPECT_FALSE(byteLevel.tokenize(text).empty());
    // Spaces and non-ASCII bytes double at each step while plain letters stay as they are: the 11
    // bytes of a round become 17 and then 29.
    const auto twice = tokenizerWith(R"("pre_tokenizer": {"type": "Sequence", "pretokenizers": [
        {"type": "ByteLevel", "use_regex": false}, {"type": "ByteLevel", "use_regex": false}]})");
    EXPECT_FALSE(twice.tokenize(text).empty());
}

}  // namespace tokenizerLimitsTests

/*
 * Checks the BERT tokenizer with the bert-tiny files and with small vocabularies given as JSON.
 * Text is first split into words by BasicTokenizer, which may also lower the case and strip
 * accents, and then each word is cut into vocabulary pieces by the word-piece step. Some tests
 * call these stages alone, others go through the whole model, so a failure shows which stage
 * changed.
 */
#include "pellomar/Tokenizers/BertTokenizer.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wordPieceTokenizerTests {

using namespace pellomar::tokenizers;
using pellomar::testing::json;
using Ids = std::vector<int>;
using Pieces = std::vector<std::string>;

namespace {

const PreTrainedTokenizer& bert() {
    static const auto tokenizer = pellomar::testing::loadFixture("bert-tiny", true);
    return *tokenizer;
}

// `added` carries tokens from outside the JSON; they reach the tokenizer as a separate argument.
BertTokenizer model(const std::string& vocab, const std::string& config = "{}", const AddedTokens& added = {}) {
    return BertTokenizer(json(config), json(R"({"model": {"vocab": )" + vocab + "}}"), added);
}

}  // namespace

TEST(WordPieceTokenizer, EncodesAndDecodesWithTheFixtureFiles) {
    const Ids hello = bert().encode("H\u00E9llo, World!");
    EXPECT_EQ(hello, (Ids{2, 10, 6, 11, 5, 3}));
    EXPECT_EQ(bert().decode(hello, true), "hello, world!");
    EXPECT_EQ(bert().decode(hello), "[CLS] hello, world! [SEP]");
    EXPECT_EQ(bert().encode("unaffable", false), (Ids{12, 13, 14}));
    EXPECT_EQ(bert().decode({12, 13, 14}), "unaffable");
    // A word that cannot be covered completely gives one unknown id, even though "unaffable" at
    // its start has pieces; the two words therefore give two ids.
    EXPECT_EQ(bert().encode("unaffablex zzz", false), (Ids{1, 1}));
    EXPECT_EQ(bert().encode("\u4E2D\u6587", false), (Ids{22, 23}));
    // Added tokens are cut out before the model sees the text.
    EXPECT_EQ(bert().encode("[CLS]hello[SEP]", false), (Ids{2, 10, 3}));
    EXPECT_EQ(bert().unknownToken(), "[UNK]");
    EXPECT_EQ(bert().unknownTokenId(), 1);
    EXPECT_EQ(bert().convertTokenToId("nothing-like-it"), 1);
}

TEST(WordPieceTokenizer, BasicTokenizerSplitsWordsAndPunctuation) {
    const BasicTokenizer lower(true);
    EXPECT_EQ(lower.tokenize("H\u00E9llo, World!"), (Pieces{"hello", ",", "world", "!"}));
    EXPECT_EQ(lower.tokenize("[CLS] Hello"), (Pieces{"[CLS]", "hello"}));
    // A bracketed token is kept whole only when it stands alone between spaces. Joined to a word
    // it is split at the punctuation and lowered like other text.
    EXPECT_EQ(lower.tokenize("[CLS]Hello"), (Pieces{"[", "cls", "]", "hello"}));
    // Tabs, no-break spaces and plain spaces separate words, but a line feed does not, so "a\nb"
    // stays one word.
    EXPECT_EQ(lower.tokenize("a\nb\tc\u00A0d  e"), (Pieces{"a\nb", "c", "d", "e"}));
    EXPECT_EQ(lower.tokenize("l\u2019\u00E9t\u00E9\u2014\u00AB oui \u00BB"),
              (Pieces{"l", "\u2019", "ete", "\u2014", "\u00AB", "oui", "\u00BB"}));
    EXPECT_EQ(lower.tokenize("$5+3=8"), (Pieces{"$", "5", "+", "3", "=", "8"}));
    EXPECT_TRUE(lower.tokenize("   ").empty());

    const BasicTokenizer keep(false);
    EXPECT_EQ(keep.tokenize("H\u00E9llo!"), (Pieces{"H\u00E9llo", "!"}));
}

TEST(WordPieceTokenizer, GreedyLongestPiecesAndTheLengthLimit) {
    const auto m = model(R"({"[UNK]": 0, "un": 1, "##aff": 2, "##able": 3, "a": 4, "##a": 5, "##ab": 6})");
    EXPECT_EQ(m.tokenize("unaffable"), (Pieces{"un", "##aff", "##able"}));
    EXPECT_EQ(m.tokenize("unaffab"), (Pieces{"un", "##aff", "##ab"}));
    // After "un", "##aff" and "##ab" the rest "lz" has no piece. The pieces already found are
    // dropped and the whole word becomes unknown.
    EXPECT_EQ(m.tokenize("unaffablz"), (Pieces{"[UNK]"}));
    // The limit is 100 characters: that many give "a" and 99 times "##a", while 101 give a single
    // unknown piece without being cut up.
    EXPECT_EQ(m.tokenize(std::string(100, 'a')).size(), 100u);
    EXPECT_EQ(m.tokenize(std::string(101, 'a')), (Pieces{"[UNK]"}));
    EXPECT_EQ(m.wordpieceTokenizer().tokenize(""), (Pieces{}));
    // Lengths count user-perceived characters: 100 of them in 200 scalars still fit.
    const auto accents = model(R"({"[UNK]": 0, "a\u0301": 1, "##a\u0301": 2})");
    std::string accented;
    for (int k = 0; k < 100; ++k) {
        accented += "a\u0301";
    }
    EXPECT_EQ(accents.wordpieceTokenizer().tokenize(accented).size(), 100u);
}

// Settings are read loosely: the string "F" turns lowering off and the number 1 turns fusing on.
// The accented and plain spellings are both in the vocabulary, so the result shows whether the
// accent was stripped.
TEST(WordPieceTokenizer, ReadsItsSettingsFromTheConfiguration) {
    const auto m = model(R"({"[UNK]": 0, "h\u00E9llo": 1, "hello": 2, "\u4E2D\u6587": 3, "[CLS]": 4, "</s>": 5})",
                         R"({"do_lower_case": "F", "handle_chinese_chars": false, "eos_token": "</s>",
                             "bos_token": {"content": "[CLS]"}, "fuse_unk": 1})");
    EXPECT_EQ(m.tokenize("h\u00E9llo"), (Pieces{"h\u00E9llo"}));
    EXPECT_EQ(m.tokenize("\u4E2D\u6587"), (Pieces{"\u4E2D\u6587"}));
    EXPECT_EQ(m.eosTokenId(), 5);
    EXPECT_EQ(m.bosToken(), std::nullopt);  // only a plain string counts
    EXPECT_TRUE(m.fuseUnknownTokens());

    // With an empty configuration Chinese characters are split apart, so two pieces come back. The
    // text "[UNK]" is used even though this vocabulary has no such entry, and so no unknown id
    // exists.
    const auto defaults = model(R"({"a": 0})");
    EXPECT_EQ(defaults.unknownTokenId(), std::nullopt);
    EXPECT_EQ(defaults.convertTokenToId("b"), std::nullopt);
    EXPECT_EQ(defaults.tokenize("\u4E2D\u6587"), (Pieces{"[UNK]", "[UNK]"}));
}

// Tokens come from three places here: the model's vocabulary, the "added_tokens" list of the file
// and the constructor argument.
TEST(WordPieceTokenizer, AddedTokensJoinTheVocabulary) {
    const BertTokenizer m(json("{}"), json(R"({"added_tokens": [{"id": 7, "content": "[NEW]"}, {"id": 1, "content": "b"}],
                                                "model": {"vocab": {"[UNK]": 0, "a": 1}}})"),
                          {{"[ARG]", 9}});
    EXPECT_EQ(m.convertTokenToId("[NEW]"), 7);
    EXPECT_EQ(m.convertTokenToId("[ARG]"), 9);
    EXPECT_EQ(m.convertTokenToId("b"), 1);
    const auto shared = m.convertIdToToken(1);  // "a" and "b" share an id: one of them answers
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(*shared == "a" || *shared == "b");
}

// This model needs an object from token to id; an array of scored pieces is reported as a missing
// vocabulary, not as a malformed one.
TEST(WordPieceTokenizer, AUnigramVocabularyIsMissing) {
    try {
        model(R"([["a", -1.0]])");
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_TRUE(e.is<TokenizerError::MissingVocab>());
    }
}

}  // namespace wordPieceTokenizerTests

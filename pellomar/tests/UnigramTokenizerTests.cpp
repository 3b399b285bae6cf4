/*
 * Checks the Unigram tokenizer with the unigram-tiny files and with small models built from
 * vocabulary text inside the tests. The trie and the lattice below it are tested alone as well.
 * referenceTokens then joins those two parts into a second way to tokenize, and the random test
 * compares the model's output with it. The fixture tokenizer is loaded once and shared as const,
 * while model() builds a new tokenizer per call, so the tests can run in any order.
 */
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/UnigramTokenizer.hpp"

#include "TokenizerTestSupport.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace unigramTokenizerTests {

using namespace pellomar::tokenizers;
using pellomar::testing::json;
using Ids = std::vector<int>;
using Pieces = std::vector<std::string>;

namespace {

// The static is filled on the first call and lives until the program ends, so the returned
// reference stays valid across tests.
const PreTrainedTokenizer& unigram() {
    static const auto tokenizer = pellomar::testing::loadFixture("unigram-tiny", true);
    return *tokenizer;
}

// The pieces are pasted into one JSON object: `extra` goes inside "model" right after the
// vocabulary, so it must begin with its own comma. An empty `extra` leaves out "unk_id"
// altogether.
UnigramTokenizer model(const std::string& vocab, const std::string& extra = R"(, "unk_id": 0)",
                       const std::string& config = "{}") {
    return UnigramTokenizer(json(config), json(R"({"model": {"vocab": )" + vocab + extra + "}}"), {});
}

}  // namespace

// With the default arguments the ids are framed by 0 and 2; passing false leaves just the text's
// own ids. The double space in the input does not survive: decoding gives one space between the
// words.
TEST(UnigramTokenizer, EncodesAndDecodesWithTheFixtureFiles) {
    const Ids ids = unigram().encode("le chat  dort");
    EXPECT_EQ(ids, (Ids{0, 5, 6, 7, 2}));
    EXPECT_EQ(unigram().decode(ids, true), "le chat dort");
    EXPECT_EQ(unigram().encode("the cat sleeps", false), (Ids{8, 9, 10, 11}));
    // The normaliser composes the decomposed accents that the vocabulary holds precomposed.
    EXPECT_EQ(unigram().encode("\u00E9t\u00E9", false), (Ids{26}));
    EXPECT_EQ(unigram().encode("e\u0301te\u0301", false), (Ids{26}));
    // Unknown characters become the unknown id, one per run.
    EXPECT_EQ(unigram().encode("\u017E\u017E", false), (Ids{4, 3}));
    EXPECT_EQ(unigram().decode({4, 3}), "<unk>");
    // "<mask>" takes the white space before it and is known to the vocabulary itself.
    EXPECT_EQ(unigram().encode("le <mask>", false), (Ids{5, 27}));
    EXPECT_EQ(unigram().unknownToken(), "<unk>");
    EXPECT_EQ(unigram().eosTokenId(), 2);
    // A special token may have text and still no id: this one is a lone space, and asking for its
    // id gives nothing, not the unknown id.
    EXPECT_EQ(unigram().bosToken(), " ");
    EXPECT_EQ(unigram().bosTokenId(), std::nullopt);
    EXPECT_EQ(unigram().convertIdToToken(27), "<mask>");
    EXPECT_EQ(unigram().convertIdToToken(28), std::nullopt);
    EXPECT_EQ(unigram().convertIdToToken(-1), std::nullopt);
}

TEST(UnigramTokenizer, PicksTheHighestScoringPath) {
    // The whole piece wins because -2.5 is more than -1 + -2 = -3, although "a" and "b" both score
    // higher than "ab" alone.
    EXPECT_EQ(model(R"([["<unk>", 0], ["a", -1], ["b", -2], ["ab", -2.5]])").tokenize("ab"), (Pieces{"ab"}));
    // Equal scores: the node inserted first (the longer match at that start) stays.
    EXPECT_EQ(model(R"([["<unk>", 0], ["a", -1], ["b", -1], ["ab", -2]])").tokenize("ab"), (Pieces{"ab"}));
    // Here the split wins, since -1 + -1 = -2 is more than -3; a longer match has no advantage
    // beyond its score.
    EXPECT_EQ(model(R"([["<unk>", 0], ["a", -1], ["b", -1], ["ab", -3]])").tokenize("ab"), (Pieces{"a", "b"}));
    EXPECT_TRUE(model(R"([["<unk>", 0], ["a", -1]])").tokenize("").empty());
}

// An unknown piece keeps the text it stands for, so "x" comes back as "x" and not as "<unk>"; only
// the lookup of its id turns it into 0.
TEST(UnigramTokenizer, UncoveredPositionsGetAnUnknownNode) {
    const auto m = model(R"([["<unk>", 0], ["a", -1], ["bc", -1]])");
    EXPECT_EQ(m.tokenize("axa"), (Pieces{"a", "x", "a"}));
    // "c" alone is covered only by longer pieces elsewhere: a path through an unknown "c" exists.
    EXPECT_EQ(m.tokenize("ac"), (Pieces{"a", "c"}));
    // The letter and its combining accent are one character to the model, so they give one unknown
    // piece, not two.
    EXPECT_EQ(m.tokenize("e\u0301"), (Pieces{"e\u0301"}));
    EXPECT_EQ(m.convertTokenToId("x"), 0);
}

// The search for the lowest score starts from 999, so scores of 1000 and 1500 leave it there. The
// unknown piece is placed ten below that minimum: 999 - 10 = 989.
TEST(UnigramTokenizer, ScoresAboveTheCapKeepTheUnknownPieceLow) {
    const auto m = model(R"([["<unk>", 1000], ["a", 1500]])");
    EXPECT_EQ(m.minScore(), 999.0f);
    EXPECT_EQ(m.unknownPiece().score, 989.0f);
    EXPECT_EQ(m.unknownPiece().token, "<unk>");
    EXPECT_TRUE(m.fuseUnknownTokens());
}

// An entry must be an array with the token first and a number last, and "unk_id" must be an
// integer index into the vocabulary. With one entry the only valid index is 0, so both 1 and -1
// are refused.
TEST(UnigramTokenizer, MalformedVocabularies) {
    const std::pair<std::string, std::string> malformed[] = {
        {R"([["a"]])", R"(, "unk_id": 0)"},
        {R"([["a", "x"]])", R"(, "unk_id": 0)"},
        {R"([[]])", R"(, "unk_id": 0)"},
        {R"([3])", R"(, "unk_id": 0)"},
        {R"([["a", -1]])", ""},
        {R"([["a", -1]])", R"(, "unk_id": "0")"},
        {R"([["a", -1]])", R"(, "unk_id": 1)"},
        {R"([["a", -1]])", R"(, "unk_id": -1)"},
    };
    for (const auto& [vocab, extra] : malformed) {
        try {
            model(vocab, extra);
            ADD_FAILURE() << vocab << extra;
        } catch (const TokenizerError& e) {
            EXPECT_TRUE(e.is<TokenizerError::MalformedVocab>()) << vocab << extra;
            EXPECT_STREQ(e.what(), "The vocabulary file is malformed or corrupted.");
        }
    }
    try {
        // A vocabulary that is an object instead of an array counts as absent, which is a
        // different error from a damaged array.
        model(R"({"a": 1})");
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_TRUE(e.is<TokenizerError::MissingVocab>());
    }
    // A score may be an integer, and extra middle elements are ignored.
    EXPECT_EQ(model(R"([["<unk>", "ignored", 0], ["a", -1]])").convertTokenToId("a"), 1);
}

// Ids are positions in the array, so the second "a" still occupies id 2 and can be turned back
// into its token, while the lookup by token answers with 1.
TEST(UnigramTokenizer, DuplicateTokensKeepTheirFirstId) {
    const auto m = model(R"([["<unk>", 0], ["a", -1], ["a", -2]])");
    EXPECT_EQ(m.convertTokenToId("a"), 1);
    EXPECT_EQ(m.convertIdToToken(2), "a");
}

// One character per piece gives a path of 300000 steps, so neither the search nor the walk back
// along it may recurse once per character.
TEST(UnigramTokenizer, VeryLongTextTokenizes) {
    const auto m = model(R"([["<unk>", 0], ["a", -1]])");
    const auto tokens = m.tokenize(std::string(300000, 'a'));
    EXPECT_EQ(tokens.size(), 300000u);
}

// Each node owns the one before it through `prev`. If releasing a node simply released its
// predecessor from inside the destructor, two million calls would nest; the chain has to be taken
// apart in a loop.
TEST(UnigramLattice, ReleasingALongChainDoesNotExhaustTheStack) {
    auto head = std::make_shared<TokenLatticeNode>(0, 0, 0, 0.0f);
    for (int k = 1; k < 2000000; ++k) {
        auto node = std::make_shared<TokenLatticeNode>(k, static_cast<std::size_t>(k), 1, -1.0f);
        // Moving `head` leaves the new node as the sole owner of its predecessor, so the reset
        // below really releases the whole chain.
        node->prev = std::move(head);
        head = std::move(node);
    }
    head.reset();
    SUCCEED();
}

// Only complete stored sequences count as matches. "x" is on the way to the stored "xy" but was
// not stored itself, so searching for it finds nothing.
TEST(UnigramTrie, YieldsEveryStoredPrefixShortestFirst) {
    Trie<char> trie;
    trie.append({{'a'}, {'a', 'b'}, {'a', 'b', 'c'}, {'x', 'y'}});
    const std::vector<char> abcd = {'a', 'b', 'c', 'd'};
    auto matches = trie.commonPrefixSearch(abcd);
    std::vector<std::vector<char>> found;
    while (auto next = matches.next()) {
        found.push_back(*next);
    }
    EXPECT_EQ(found, (std::vector<std::vector<char>>{{'a'}, {'a', 'b'}, {'a', 'b', 'c'}}));
    const std::vector<char> b = {'b'};
    EXPECT_FALSE(trie.commonPrefixSearch(b).next().has_value());
    const std::vector<char> x = {'x'};
    EXPECT_FALSE(trie.commonPrefixSearch(x).next().has_value());
    // The empty sequence ends at the root, so storing it marks the root itself.
    trie.insert({});
    EXPECT_TRUE(trie.root().isLeaf);
}

// Two paths cover "ab": nodes 10 and 11 with -1 + -1 = -2, and node 12 with -3, so the first is
// chosen. The running total is kept in the last node's backtraceScore, and the returned path holds
// just the inserted nodes.
TEST(UnigramLattice, ViterbiAndNodeDescription) {
    TokenLattice lattice("ab", 1, 2);
    lattice.insert(0, 1, -1.0f, 10);
    lattice.insert(1, 1, -1.0f, 11);
    lattice.insert(0, 2, -3.0f, 12);
    lattice.insert(1, 5, -1.0f, 13);  // past the end: ignored
    const auto path = lattice.viterbi();
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0]->tokenId, 10);
    EXPECT_EQ(path[1]->tokenId, 11);
    EXPECT_EQ(path[1]->backtraceScore, -2.0f);
    EXPECT_EQ(lattice.tokens(), (Pieces{"a", "b"}));
    EXPECT_EQ(path[1]->description(),
              "TokenLatticeNode(tokenId: 11, startOffset: 1, length: 1, score: -1.0, prev: true, backtraceScore: -2.0");
    // Nothing follows the backtrace score.
    EXPECT_EQ(TokenLatticeNode(3, 0, 2, -0.5f).description(),
              "TokenLatticeNode(tokenId: 3, startOffset: 0, length: 2, score: -0.5, prev: false, backtraceScore: 0.0");

    TokenLattice gap("ab", 1, 2);
    gap.insert(0, 1, -1.0f, 10);  // nothing starts at 1: no path
    EXPECT_TRUE(gap.viterbi().empty());
}

namespace {

// The model's tokens as the lattice, the character trie and the Viterbi pass
// of TokenLattice give them, step by step.
Pieces referenceTokens(const UnigramTokenizer& m, const std::string& text) {
    Trie<std::string> trie;
    std::unordered_map<std::string, int> ids;
    // The trie is keyed by user-perceived characters rather than bytes, so a match can never end
    // between a letter and its combining accent.
    for (std::size_t id = 0; id < m.vocab().size(); ++id) {
        std::vector<std::string> characters;
        for (auto c : pellomar::unicode::graphemes(m.vocab()[id].token)) {
            characters.emplace_back(c);
        }
        trie.insert(characters);
        // emplace does nothing when the token is already there, so a repeated token keeps its
        // first id and is scored with that entry, as in the model.
        ids.emplace(m.vocab()[id].token, static_cast<int>(id));
    }
    std::vector<std::string> characters;
    for (auto c : pellomar::unicode::graphemes(text)) {
        characters.emplace_back(c);
    }
    TokenLattice lattice(text, 0, 0);
    // Positions and lengths in the lattice count characters of `characters`, not bytes of the
    // text.
    for (std::size_t p = 0; p < characters.size(); ++p) {
        bool single = false;
        auto matches = trie.commonPrefixSearch(std::span<const std::string>(characters).subspan(p));
        while (const auto match = matches.next()) {
            std::string token;
            for (const auto& c : *match) {
                token += c;
            }
            const int id = ids.at(token);
            lattice.insert(p, match->size(), m.vocab()[static_cast<std::size_t>(id)].score, id);
            single = single || match->size() == 1;
        }
        // Without a one-character match an unknown node of length 1 is added, even when longer
        // pieces match here. With the pieces "a" and "bc", the text "ba" can be crossed only
        // because "b" gets such a node. Id 0 is the "<unk>" entry that the random vocabularies put
        // first.
        if (!single) {
            lattice.insert(p, 1, m.unknownPiece().score, 0);
        }
    }
    return lattice.tokens();
}

}  // namespace

TEST(UnigramTokenizer, GivesTheTokensOfTheLatticeOnRandomVocabulariesAndTexts) {
    // Letters, a two-byte and a three-byte one, a combining accent, an
    // emoji with a skin tone, CR LF: characters of one to several scalars.
    const std::vector<std::string> alphabet = {"a", "b", "c", "\u00e9", "\u2581", "e\u0301", "\U0001F44D\U0001F3FD",
                                               "\r\n", " ", "\r"};
    // Few distinct scores, so equal path scores are common.
    const float scores[] = {-1.0f, -2.0f, -1.5f, -3.0f, -0.5f};
    // The fixed seed makes a failure repeat with the same vocabularies and texts.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        std::string vocab = R"([["<unk>", 0])";
        // This gives 3 to 27 pieces of one to four alphabet entries; the same token may be drawn
        // twice, which exercises the rule for duplicates too.
        const int size = 3 + static_cast<int>(random() % 25);
        for (int k = 0; k < size; ++k) {
            std::string token;
            const int length = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < length; ++c) {
                token += alphabet[random() % alphabet.size()];
            }
            // Encoding as JSON adds the quotes and escapes the CR and LF, which may not stand
            // unescaped in a JSON string.
            const auto escaped = pellomar::hub::Config(token).encode();
            // The scores are multiples of one half, so the decimal text and the sums are exact and
            // ties are real ones: -1 + -2 equals -1.5 + -1.5.
            vocab += ", [" + escaped + ", " + std::to_string(scores[random() % 5]) + "]";
        }
        vocab += "]";
        const auto m = model(vocab);
        for (int t = 0; t < 10; ++t) {
            std::string text;
            // The length can be 0, so empty texts are compared as well.
            const int length = static_cast<int>(random() % 30);
            for (int c = 0; c < length; ++c) {
                text += alphabet[random() % alphabet.size()];
            }
            const auto tokens = m.tokenize(text);
            ASSERT_EQ(tokens, referenceTokens(m, text)) << vocab << " on " << text;
            // Encoding asks for the ids alone: each must be the one the token has.
            std::vector<std::optional<int>> expected;
            for (const auto& token : tokens) {
                expected.push_back(m.convertTokenToId(token));
            }
            std::vector<std::optional<int>> ids;
            m.appendTokenIds(text, ids);
            ASSERT_EQ(ids, expected) << vocab << " on " << text;
        }
    }
}

}  // namespace unigramTokenizerTests

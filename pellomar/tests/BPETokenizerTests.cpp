#include "pellomar/Tokenizers/BPETokenizer.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bPETokenizerTests {

using namespace pellomar::tokenizers;
using pellomar::hub::Config;
using pellomar::testing::json;
using Pieces = std::vector<std::string>;

namespace {

Config modelData(const Config& vocab, const Config& merges) {
    return Config::dictionary({{"model", Config::dictionary({{"vocab", vocab}, {"merges", merges}})}});
}

BPETokenizer model(const std::vector<std::string>& merges, const Config& vocab = json("{}"),
                   const Config& config = json("{}"), const AddedTokens& added = {}) {
    Config::Array list;
    for (const auto& m : merges) {
        list.emplace_back(m);
    }
    return BPETokenizer(config, modelData(vocab, Config(list)), added);
}

// The merge loop exactly as described: rescan for the lowest-ranked pair,
// merge its occurrences left to right, repeat.
std::vector<std::string> referenceMerge(std::vector<std::string> word,
                                        const std::map<std::pair<std::string, std::string>, int>& ranks) {
    while (word.size() > 1) {
        std::optional<std::pair<int, std::pair<std::string, std::string>>> best;
        for (std::size_t k = 0; k + 1 < word.size(); ++k) {
            const auto found = ranks.find({word[k], word[k + 1]});
            if (found != ranks.end() && (!best || found->second < best->first)) {
                best = {found->second, found->first};
            }
        }
        if (!best) {
            break;
        }
        std::vector<std::string> next;
        for (std::size_t i = 0; i < word.size();) {
            if (word[i] == best->second.first && i + 1 < word.size() && word[i + 1] == best->second.second) {
                next.push_back(word[i] + word[i + 1]);
                i += 2;
            } else {
                next.push_back(word[i]);
                i += 1;
            }
        }
        word = std::move(next);
    }
    return word;
}

}  // namespace

TEST(BPETokenizer, MergeLoopExamples) {
    EXPECT_EQ(model({"a b", "ab c"}).bpe("abc"), "abc");
    EXPECT_EQ(model({"b c", "a bc"}).bpe("abc"), "abc");
    EXPECT_EQ(model({"b c", "a b"}).bpe("abc"), "a bc");
    EXPECT_EQ(model({"a a"}).bpe("aaa"), "aa a");
    EXPECT_EQ(model({"a a", "aa aa"}).bpe("aaaaa"), "aaaa a");
    // A one-character pre-token is never merged, whatever the merges say.
    EXPECT_EQ(model({"e \u0301"}).bpe("e\u0301"), "e\u0301");
    // Merging works on user-perceived characters, not bytes or scalars.
    EXPECT_EQ(model({}).bpe("e\u0301x\U0001F44D\U0001F3FD"), "e\u0301 x \U0001F44D\U0001F3FD");
    EXPECT_EQ(model({}).bpe(""), "");
}

TEST(BPETokenizer, MergesFromStringsAndLists) {
    const auto merges = BPETokenizer::mergesFromConfig(json(R"(["a b", ["c", "d"], 7, "e  f", ["g", 1, "h"]])"));
    ASSERT_TRUE(merges.has_value());
    EXPECT_EQ(*merges, (std::vector<Pieces>{{"a", "b"}, {"c", "d"}, {"e", "", "f"}, {"g", "h"}}));
    EXPECT_FALSE(BPETokenizer::mergesFromConfig(json(R"({"a": 1})")).has_value());

    // A number takes no rank: "x y" moves up to rank 1.
    const BPETokenizer m(json("{}"), modelData(json("{}"), json(R"(["a b", 5, "x y", ["c", "d"], "lonely"])")), {});
    EXPECT_EQ(m.rank("a", "b"), 0);
    EXPECT_EQ(m.rank("x", "y"), 1);
    EXPECT_EQ(m.rank("c", "d"), 2);
    // A merge line with a double space ranks the pair of "a" and the empty string.
    const BPETokenizer doubled(json("{}"), modelData(json("{}"), json(R"(["a  b", "a b"])")), {});
    EXPECT_EQ(doubled.rank("a", ""), 0);
    EXPECT_EQ(doubled.rank("a", "b"), 1);
}

TEST(BPETokenizer, FastMergeMatchesTheRescanningLoop) {
    // Random merge lists over a small alphabet, shuffled so that a merge may
    // rank before the merges that build its symbols, against the plain loop.
    // Words up to 300 characters: long ones take the heap. A decomposed
    // letter and a carriage return with its line feed are one character each.
    std::mt19937 random(20240611);
    const std::vector<std::string> alphabet = {"a", "b", "c", "\u00E9", "e\u0301", "\r\n"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> symbols = alphabet;
        std::vector<std::pair<std::string, std::string>> pairs;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            const std::string a = symbols[random() % symbols.size()];
            const std::string b = symbols[random() % symbols.size()];
            pairs.emplace_back(a, b);
            symbols.push_back(a + b);
        }
        std::shuffle(pairs.begin(), pairs.end(), random);
        std::vector<std::string> merges;
        std::map<std::pair<std::string, std::string>, int> ranks;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            merges.push_back(pairs[k].first + " " + pairs[k].second);
            ranks[pairs[k]] = static_cast<int>(k);  // a repeated pair keeps its later rank
        }
        const BPETokenizer tokenizer = model(merges);
        for (int w = 0; w < 20; ++w) {
            std::vector<std::string> word;
            std::string text;
            const int length = 1 + static_cast<int>(random() % (w < 15 ? 14 : 300));
            for (int k = 0; k < length; ++k) {
                word.push_back(alphabet[random() % alphabet.size()]);
                text += word.back();
            }
            std::string expected;
            for (const auto& s : referenceMerge(word, ranks)) {
                expected += (expected.empty() ? "" : " ") + s;
            }
            ASSERT_EQ(tokenizer.bpe(text), expected) << "merges: " << ::testing::PrintToString(merges);
        }
    }
}

TEST(BPETokenizer, LongWordsMergeAsTheRescanningLoop) {
    // Long words take another road than short ones, and walk their ranks in
    // blocks: lengths around the switch and around block edges, words of one
    // repeated letter, of a repeated short motif and of random letters,
    // against the plain loop.
    std::mt19937 random(77);
    const std::vector<std::string> alphabet = {"a", "b", "c", "d"};
    const std::size_t lengths[] = {95, 96, 97, 98, 127, 128, 129, 255, 256, 257, 300, 1023, 1024, 1025};
    for (int set = 0; set < 40; ++set) {
        std::vector<std::string> symbols = alphabet;
        std::vector<std::pair<std::string, std::string>> pairs;
        const int count = 4 + static_cast<int>(random() % 30);
        for (int k = 0; k < count; ++k) {
            const std::string a = symbols[random() % symbols.size()];
            const std::string b = symbols[random() % symbols.size()];
            pairs.emplace_back(a, b);
            symbols.push_back(a + b);
        }
        std::shuffle(pairs.begin(), pairs.end(), random);
        std::vector<std::string> merges;
        std::map<std::pair<std::string, std::string>, int> ranks;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            merges.push_back(pairs[k].first + " " + pairs[k].second);
            ranks[pairs[k]] = static_cast<int>(k);
        }
        const BPETokenizer tokenizer = model(merges);
        for (int w = 0; w < 60; ++w) {
            const std::size_t length = w < 2 ? 4096 + random() % 400 : lengths[random() % std::size(lengths)];
            std::vector<std::string> word;
            const int kind = w % 3;
            const std::size_t motif = 1 + random() % 3;
            for (std::size_t k = 0; k < length; ++k) {
                const std::size_t letter = kind == 0 ? 0 : kind == 1 ? k % motif : random() % alphabet.size();
                word.push_back(alphabet[letter]);
            }
            std::string text;
            for (const auto& s : word) {
                text += s;
            }
            std::string expected;
            for (const auto& s : referenceMerge(word, ranks)) {
                expected += (expected.empty() ? "" : " ") + s;
            }
            ASSERT_EQ(tokenizer.bpe(text), expected)
                << "length " << length << ", merges: " << ::testing::PrintToString(merges);
        }
    }
}

TEST(BPETokenizer, TokenizeKeepsVocabularyPiecesAndFallsBackToBytes) {
    const Config vocab = json(R"({"a": 0, "b": 1, "ab": 2, "<unk>": 3, "<0x63>": 4})");
    const auto m = model({"a b", "< u", "<u n", "<un k", "<unk >"}, vocab, json(R"({"unk_token": "<unk>"})"));
    EXPECT_EQ(m.tokenize("ab"), (Pieces{"ab"}));
    EXPECT_EQ(m.tokenize("abc"), (Pieces{"ab", "<0x63>"}));
    EXPECT_EQ(m.tokenize("\u00E9"), (Pieces{"<0xC3>", "<0xA9>"}));
    // The unknown token itself is not kept: it turns into its bytes.
    EXPECT_EQ(m.bpe("<unk>"), "<unk>");
    EXPECT_EQ(m.tokenize("<unk>"), (Pieces{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));
    // A space inside a pre-token separates pieces and is lost.
    EXPECT_EQ(m.tokenize("a b"), (Pieces{"a", "b"}));
    EXPECT_EQ(m.hexaEncode("A b"), (Pieces{"<0x41>", "<0x20>", "<0x62>"}));
    EXPECT_EQ(m.convertTokenToId("zzz"), 3);
    EXPECT_EQ(m.convertIdToToken(2), "ab");
    EXPECT_EQ(m.convertIdToToken(99), std::nullopt);
}

TEST(BPETokenizer, SpecialTokensAndAddedTokenIds) {
    const Config vocab = json(R"({"a": 0, "<s>": 1, "</s>": 2})");
    const Config config = json(R"({"bos_token": {"content": "<s>"}, "eos_token": "</s>", "fuse_unk": "true"})");
    const auto m = model({}, vocab, config, {{"<s>", 7}, {"<pad>", 9}});
    EXPECT_EQ(m.convertTokenToId("<s>"), 7);  // the added token's id wins
    EXPECT_EQ(m.convertTokenToId("<pad>"), 9);
    EXPECT_EQ(m.bosToken(), "<s>");
    EXPECT_EQ(m.bosTokenId(), 7);
    EXPECT_EQ(m.eosTokenId(), 2);
    EXPECT_EQ(m.unknownTokenId(), std::nullopt);
    EXPECT_EQ(m.convertTokenToId("zzz"), std::nullopt);
    EXPECT_TRUE(m.fuseUnknownTokens());
}

TEST(BPETokenizer, RejectsDataWithoutVocabularyOrMerges) {
    const auto build = [](const char* data) { BPETokenizer(json("{}"), json(data), {}); };
    try {
        build(R"({"model": {"vocab": ["a"], "merges": []}})");
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_TRUE(e.is<TokenizerError::MissingVocab>());
        EXPECT_STREQ(e.what(), "Vocabulary file is missing from the tokenizer configuration.");
    }
    try {
        build(R"({"model": {"vocab": {"a": 0}}})");
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_TRUE(e.is<TokenizerError::MalformedVocab>());
    }
}

TEST(BPETokenizer, VeryLongPreTokenMergesCompletely) {
    // One 200 001-character word: every round of merges applies across the
    // whole word, and the encoder does not stall on it.
    const auto m = model({"a a", "aa aa", "aaaa aaaa"}, json(R"({"a": 0, "aa": 1, "aaaa": 2, "aaaaaaaa": 3})"));
    const auto tokens = m.tokenize(std::string(200001, 'a'));
    ASSERT_EQ(tokens.size(), 25001u);
    EXPECT_EQ(tokens.front(), "aaaaaaaa");
    EXPECT_EQ(tokens.back(), "a");
}

}  // namespace bPETokenizerTests

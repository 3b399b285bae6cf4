#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"

#include "TokenizerTestSupport.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace byteLevelDecodingTests {

using namespace pellomar::tokenizers;
using pellomar::hub::Config;
using pellomar::testing::json;

namespace {

// The small Whisper fixture with a few more tokens: characters outside the
// byte-level alphabet (a euro sign, a lone combining accent), and an added
// token that is not special.
std::unique_ptr<PreTrainedTokenizer> tokenizer(bool cleanUp) {
    Config data = pellomar::testing::fixtureFile("whisper-tiny", "tokenizer.json");
    Config::Dictionary vocab = *data["model"]["vocab"].dictionaryValue();
    vocab.emplace("\u20ac", 600);
    vocab.emplace("\u0301", 601);
    vocab.emplace("\u0120\u00e9", 602);
    // Tokens longer than most: plain letters, and bytes that are no
    // character alone.
    vocab.emplace(std::string(40, 'a'), 603);
    std::string accents;
    for (int k = 0; k < 20; ++k) {
        accents += "\u00e9";
    }
    vocab.emplace(accents, 604);
    Config::Array added = *data["added_tokens"].arrayValue();
    added.push_back(Config::dictionary(
        {{"id", 700}, {"content", "<extra>"}, {"special", false}, {"lstrip", false}, {"rstrip", false}}));
    const Config rebuilt = Config::dictionary({
        {"added_tokens", Config(added)},
        {"pre_tokenizer", data["pre_tokenizer"]},
        {"decoder", data["decoder"]},
        {"model", Config::dictionary({{"type", "BPE"}, {"vocab", Config(vocab)}, {"merges", data["model"]["merges"]}})},
    });
    const std::string config = std::string(R"({"tokenizer_class": "GPT2Tokenizer", "clean_up_tokenization_spaces": )") +
                               (cleanUp ? "true" : "false") + "}";
    return std::make_unique<PreTrainedTokenizer>(json(config), rebuilt, true);
}

// What decoding gives on the road of token strings: the ids' tokens, the
// decoder over them, the clean-up.
std::string throughTokens(const PreTrainedTokenizer& t, const std::vector<int>& ids, bool skipSpecialTokens) {
    std::vector<std::string> tokens;
    for (const int id : ids) {
        bool special = false;
        for (const auto& [content, specialId] : t.specialTokens()) {
            special = special || specialId == id;
        }
        if (skipSpecialTokens && special) {
            continue;
        }
        if (auto token = t.convertIdToToken(id)) {
            tokens.push_back(std::move(*token));
        }
    }
    std::string joined;
    for (const auto& piece : t.decodeTokens(tokens)) {
        joined += piece;
    }
    return t.cleanUp(joined);
}

}  // namespace

TEST(ByteLevelDecoding, IdsDecodeAsTheirTokenStringsDo) {
    // Vocabulary ids (lone halves of multi-byte characters among them),
    // ids with no token, added and special tokens, tokens outside the
    // byte-level alphabet, ids below zero and far above the vocabulary.
    std::vector<int> pool;
    for (int id = 0; id < 597; ++id) {
        pool.push_back(id);
    }
    for (const int id : {597, 650, 600, 601, 602, 603, 604, 700, 50257, 50258, 50259, 50363, -1, 1 << 30}) {
        pool.push_back(id);
    }
    std::mt19937 random(3);
    for (const bool cleanUp : {false, true}) {
        const auto t = tokenizer(cleanUp);
        for (int round = 0; round < 3000; ++round) {
            std::vector<int> ids;
            const int length = static_cast<int>(random() % 30);
            for (int k = 0; k < length; ++k) {
                // Mostly vocabulary ids, so that long byte-level runs are common.
                // Some rounds are mostly long tokens, which outgrow the room
                // kept ahead.
                if (round % 5 == 0 && random() % 3 != 0) {
                    ids.push_back(random() % 2 == 0 ? 603 : 604);
                    continue;
                }
                ids.push_back(random() % 4 != 0 ? static_cast<int>(random() % 597) : pool[random() % pool.size()]);
            }
            for (const bool skip : {false, true}) {
                ASSERT_EQ(t->decode(ids, skip), throughTokens(*t, ids, skip))
                    << "clean-up " << cleanUp << ", skip " << skip << ", round " << round;
            }
        }
    }
}

TEST(ByteLevelDecoding, EncodedTextComesBack) {
    const auto t = tokenizer(false);
    for (const std::string text : {"Hello world", "caf\u00e9 \u20ac5 <extra> and <|endoftext|> \xF0\x9F\x99\x82", ""}) {
        EXPECT_EQ(t->decode(t->encode(text, false), false), text);
    }
    // A byte cut off from its character reads as U+FFFD, in its run only.
    const int lead = *t->convertTokenToId("\u00c3");   // the byte 0xC3
    const int trail = *t->convertTokenToId("\u00a9");  // the byte 0xA9
    const int extra = *t->convertTokenToId("<extra>");
    EXPECT_EQ(t->decode({lead, extra, lead, trail}, false), "\uFFFD<extra>\u00e9");
    EXPECT_EQ(t->decode({trail, lead}, false), "\uFFFD\uFFFD");
}

TEST(ByteLevelDecoding, CleanUpTakesOutSpacesBeforePunctuationAndContractions) {
    const auto t = tokenizer(true);
    const std::pair<std::string, std::string> cases[] = {
        {"Hello , world .", "Hello, world."},
        {"  .", " ."},  // one pass: the space the first left stays
        {"a  ' s", "a's"},  // the quote's pass leaves " 's" for a later one
        {"don 't", "don 't"},
        {"I do n't", "I don't"},
        {"no pair here", "no pair here"},
        {"  'm", " 'm"},
        {"a ' ' b", "a'' b"},
        {"x  ,  .", "x , ."},
        {"we 're here ! ok ?", "we're here! ok?"},
        {"n n't", "nn't"},
        {"ends with a space ", "ends with a space "},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(t->cleanUp(text), expected) << text;
    }
    EXPECT_EQ(tokenizer(false)->cleanUp("Hello , world ."), "Hello , world .");

    // Random text dense in the patterns, against the ten replacements done
    // one after the other on copies.
    const std::pair<std::string_view, std::string_view> replacements[] = {
        {" .", "."},     {" ?", "?"},     {" !", "!"},   {" ,", ","},     {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"},   {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
    const std::string_view letters = "  .?!,'ntmsvrex";
    std::mt19937 random(11);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const std::size_t length = random() % 40;
        for (std::size_t k = 0; k < length; ++k) {
            text += letters[random() % letters.size()];
        }
        std::string expected = text;
        for (const auto& [from, to] : replacements) {
            expected = pellomar::unicode::replacingOccurrences(expected, from, to);
        }
        ASSERT_EQ(t->cleanUp(text), expected) << text;
    }
}

}  // namespace byteLevelDecodingTests

#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/tests/TextSamples.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace NeuTtsTokenizerTests {

using namespace nimbrel;
using nlohmann::json;
using Tokenizer = NeuTtsBpeTokenizer;

// The split pattern of Qwen-family tokenizer files, the tokenizer's default.
const std::string qwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

std::filesystem::path writeFile(const orvanta::testing::TempDir& dir, const std::string& text,
                                const std::string& name = "tokenizer.json") {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::filesystem::path writeJson(const orvanta::testing::TempDir& dir, const json& root,
                                const std::string& name = "tokenizer.json") {
    return writeFile(dir, root.dump(), name);
}

json split(const std::string& pattern) {
    return {{"type", "Split"}, {"pattern", {{"Regex", pattern}}}, {"behavior", "Isolated"}, {"invert", false}};
}

// The byte-level character of each byte, as the GPT-2 family writes them.
std::string byteChar(unsigned char b) { return Tokenizer::bytesToUnicode()[b]; }

// A vocabulary where every byte's symbol has the byte's value as id, plus
// the given merged symbols from 300 on.
json byteVocab(const std::vector<std::string>& merged = {}) {
    json vocab = json::object();
    for (int b = 0; b < 256; ++b) vocab[byteChar(static_cast<unsigned char>(b))] = b;
    int id = 300;
    for (const auto& symbol : merged) vocab[symbol] = id++;
    return vocab;
}

json file(json vocab, json merges) {
    return {{"version", "1.0"}, {"model", {{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}}};
}

std::vector<int> bytesOf(std::string_view text) {
    std::vector<int> out;
    for (const unsigned char c : text) out.push_back(c);
    return out;
}

TEST(NeuTtsTokenizerTests, ByteMapFollowsTheByteLevelRule) {
    const auto& chars = Tokenizer::bytesToUnicode();
    std::set<std::string> distinct(chars.begin(), chars.end());
    EXPECT_EQ(distinct.size(), 256u);
    EXPECT_EQ(chars['A'], "A");
    EXPECT_EQ(chars[0xA1], "\u00A1");
    EXPECT_EQ(chars[0xFF], "\u00FF");
    EXPECT_EQ(chars[0], "\u0100");
    EXPECT_EQ(chars[' '], "\u0120");    // the 33rd remapped byte
    EXPECT_EQ(chars['\n'], "\u010A");
    EXPECT_EQ(chars[127], "\u0121");
    EXPECT_EQ(chars[160], "\u0142");
    EXPECT_EQ(chars[173], "\u0143");    // the last one, code point 323
}

// Merges, ranks and ties on small files whose ids spell the outcome.
TEST(NeuTtsTokenizerTests, MergesFollowRankThenLeftmost) {
    const orvanta::testing::TempDir dir;
    struct Case {
        const char* name;
        json merges;
        std::string text;
        std::vector<int> expected;
    };
    // Merged symbols: 300 "aa", 301 "ab", 302 "bc", 303 "abc".
    const std::vector<Case> cases = {
        {"no merges, bytes", json::array(), "abc", {97, 98, 99}},
        {"equal letters: leftmost pair first", json::array({"a a"}), "aaa", {300, 97}},
        {"four equal letters pair up", json::array({"a a"}), "aaaa", {300, 300}},
        {"smaller rank wins over position", json::array({"b c", "a b"}), "abc", {97, 302}},
        {"rank order reversed", json::array({"a b", "b c"}), "abc", {301, 99}},
        {"merges chain", json::array({"a b", "ab c"}), "abc", {303}},
        {"a repeated merge keeps its later rank", json::array({"b c", "a b", "b c"}), "abc", {301, 99}},
        {"skipped entries keep their positions", json::array({json::array({"a", "b"}), 7, json::array({"b"}), "b c"}),
         "abc", {301, 99}},
        {"single byte, nothing to merge", json::array({"a a"}), "a", {97}},
        {"empty text", json::array({"a a"}), "", {}},
    };
    for (const auto& c : cases) {
        const Tokenizer tokenizer(writeJson(dir, file(byteVocab({"aa", "ab", "bc", "abc"}), c.merges)));
        EXPECT_EQ(tokenizer.encode(c.text), c.expected) << c.name;
    }
}

TEST(NeuTtsTokenizerTests, StringAndPairMergesGiveTheSameRanks) {
    const orvanta::testing::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"t", "h"}, {"th", "e"}, {byteChar(' '), "the"}, {"e", "r"}, {"c", "a"}, {"\u00C3", "\u00A9"}, {"ca", "f"}};
    json older = json::array();
    json newer = json::array();
    std::vector<std::string> merged;
    for (const auto& [first, second] : pairs) {
        older.push_back(first + " " + second);
        newer.push_back(json::array({first, second}));
        merged.push_back(first + second);
    }
    const Tokenizer a(writeJson(dir, file(byteVocab(merged), older), "older.json"));
    const Tokenizer b(writeJson(dir, file(byteVocab(merged), newer), "newer.json"));
    for (const std::string text : {"the other there", "café théâtre", "ther ther the"}) {
        EXPECT_EQ(a.encode(text), b.encode(text)) << text;
    }
    // "é" is the bytes C3 A9; its two byte symbols merge into one.
    EXPECT_EQ(a.encode("the café"), (std::vector<int>{301, 32, 306, 305}));
}

TEST(NeuTtsTokenizerTests, SymbolsMissingFromTheVocabularyAreDropped) {
    const orvanta::testing::TempDir dir;
    json vocab = byteVocab({"ab"});
    vocab.erase("c");
    vocab.erase(byteChar(' '));
    // Merges may produce a symbol the vocabulary lacks.
    const Tokenizer tokenizer(writeJson(dir, file(vocab, json::array({"a b", "b d"}))));
    EXPECT_EQ(tokenizer.encode("abc cab"), (std::vector<int>{300, 300}));
    EXPECT_EQ(tokenizer.encode("bd"), (std::vector<int>{}));
}

TEST(NeuTtsTokenizerTests, PreTokenizerPatternChoice) {
    const orvanta::testing::TempDir dir;
    // One symbol per character with the per-character pattern; "ab" and
    // "a b" merge under the default one.
    const json merges = json::array({"a b", byteChar(' ') + " ab"});
    const json vocab = byteVocab({"ab", byteChar(' ') + "ab"});
    const std::string perCharacter = R"(\X)";
    struct Case {
        const char* name;
        json preTokenizer;
        std::vector<int> expected;
    };
    const std::vector<int> merged = {300, 301};
    const std::vector<int> single = {97, 98, 32, 97, 98};
    const std::vector<Case> cases = {
        {"no pre-tokenizer: default", nullptr, merged},
        {"Split used directly", split(perCharacter), single},
        {"first Split of a sequence",
         {{"type", "Sequence"},
          {"pretokenizers", json::array({{{"type", "ByteLevel"}}, split(perCharacter), split(qwenPattern)})}},
         single},
        {"no Split in the sequence: default",
         {{"type", "Sequence"}, {"pretokenizers", json::array({{{"type", "ByteLevel"}}, {{"type", "Digits"}}})}},
         merged},
        {"a non-object element is passed over",
         {{"type", "Sequence"}, {"pretokenizers", json::array({42, split(perCharacter)})}},
         single},
        {"a Split with a plain string pattern has none",
         {{"type", "Split"}, {"pattern", {{"String", " "}}}},
         merged},
        {"own Split wins over the list",
         {{"type", "Split"}, {"pattern", {{"Regex", perCharacter}}}, {"pretokenizers", json::array({split(qwenPattern)})}},
         single},
        {"a ByteLevel pre-tokenizer alone: default", {{"type", "ByteLevel"}, {"use_regex", true}}, merged},
        {"pre-tokenizer not an object: default", "Split", merged},
    };
    for (const auto& c : cases) {
        json root = file(vocab, merges);
        if (!c.preTokenizer.is_null()) root["pre_tokenizer"] = c.preTokenizer;
        const Tokenizer tokenizer(writeJson(dir, root));
        EXPECT_EQ(tokenizer.encode("ab ab"), c.expected) << c.name;
    }
}

TEST(NeuTtsTokenizerTests, TextNoPatternCoversIsDropped) {
    const orvanta::testing::TempDir dir;
    json root = file(byteVocab(), json::array());
    root["pre_tokenizer"] = split(R"(\p{N}+)");
    const Tokenizer tokenizer(writeJson(dir, root));
    EXPECT_EQ(tokenizer.encode("a1 b22!"), bytesOf("122"));
}

TEST(NeuTtsTokenizerTests, APatternThatBacktracksWithoutEndFailsInsteadOfHanging) {
    const orvanta::testing::TempDir dir;
    json root = file(byteVocab(), json::array());
    // A nested repeat that cannot match a run of letters before "!" tries
    // every way of cutting the run: 2^64 of them here.
    root["pre_tokenizer"] = split("(a+)+$");
    const Tokenizer tokenizer(writeJson(dir, root));
    EXPECT_THROW(tokenizer.encode(std::string(64, 'a') + "!"), Tokenizer::TokenizerError);
    // The same file still encodes text the pattern settles quickly.
    EXPECT_EQ(tokenizer.encode("aa"), bytesOf("aa"));
}

// The default pattern on multilingual text: one pre-token per match, so a
// merge never crosses a match. With no merges the ids are the text's bytes;
// with the merges of every adjacent pair inside a pre-token each pre-token
// collapses to one symbol, which shows where the pattern cut.
TEST(NeuTtsTokenizerTests, DefaultPatternCutsMultilingualText) {
    const orvanta::testing::TempDir dir;
    const Tokenizer plain(writeJson(dir, file(byteVocab(), json::array()), "plain.json"));
    const std::vector<std::string> texts = {"Crème brûlée à 3€", "東京タワー 333m", "emoji 👩‍💻 🇫🇷!", "DON'T\r\n\tgo",
                                            "e\u0301te\u0301"};
    for (const auto& text : texts) EXPECT_EQ(plain.encode(text), bytesOf(text)) << text;
    // Digits are pre-tokens of one: a merge of two digits never applies.
    const Tokenizer digits(writeJson(dir, file(byteVocab({"12"}), json::array({"1 2"})), "digits.json"));
    EXPECT_EQ(digits.encode("2012 x12"), bytesOf("2012 x12"));
    // Bytes that are not UTF-8 read as U+FFFD, as text made from them would.
    EXPECT_EQ(plain.encode("a\xff" "b\xe2\x82"), bytesOf("a\uFFFDb\uFFFD"));

    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"Crème brûlée à 2025", {"Crème", " brûlée", " à", " ", "2", "0", "2", "5"}},
        {"東京タワー、です。", {"東京タワー", "、です", "。"}},  // punctuation leads the next word
        {"hi 👍🏽👍🏽 ok", {"hi", " 👍🏽👍🏽", " ok"}},
        {"DON'T we'LL", {"DON", "'T", " we", "'LL"}},
        {"a\n\n  b", {"a", "\n\n", " ", " b"}},
        {"naïve e\u0301t\u00E9", {"naïve", " e", "\u0301t\u00E9"}},  // a lone mark is no letter
        {"Ελλάδα? да!", {"Ελλάδα", "?", " да", "!"}},
    };
    for (const auto& c : cases) {
        // Every piece merges left to right into one symbol; the vocabulary
        // gives each piece an id from 1000 on.
        json vocab = byteVocab();
        json merges = json::array();
        std::vector<int> expected;
        int next = 1000;
        for (const auto& piece : c.pieces) {
            std::string symbol;
            for (const unsigned char byte : piece) {
                const std::string next_char = byteChar(byte);
                if (!symbol.empty()) merges.push_back(json::array({symbol, next_char}));
                symbol += next_char;
            }
            if (!vocab.contains(symbol)) vocab[symbol] = next++;
            expected.push_back(vocab[symbol].get<int>());
        }
        const Tokenizer tokenizer(writeJson(dir, file(vocab, merges), "pieces.json"));
        EXPECT_EQ(tokenizer.encode(c.text), expected) << c.text;
    }
}

TEST(NeuTtsTokenizerTests, TokenIdPrefersAddedTokensAndEncodeIgnoresThem) {
    const orvanta::testing::TempDir dir;
    json vocab = byteVocab();
    vocab["<|speech_0|>"] = 5000;
    vocab["<|TEXT_PROMPT_START|>"] = 5001;
    json root = file(vocab, json::array());
    root["added_tokens"] = json::array({
        {{"id", 6000}, {"content", "<|speech_0|>"}, {"special", true}},
        {{"id", 6001}, {"content", "<|HAPPY|>"}},
        {{"content", "<|no id|>"}},
        {{"id", 6003}},
        {{"id", "6004"}, {"content", "<|string id|>"}},
        {{"id", 6005.5}, {"content", "<|float id|>"}},
        "<|not an object|>",
        {{"id", 6007}, {"content", "<|HAPPY|>"}},  // a later duplicate wins
    });
    const Tokenizer tokenizer(writeJson(dir, root));
    EXPECT_EQ(tokenizer.tokenId("<|speech_0|>"), 6000);
    EXPECT_EQ(tokenizer.tokenId("<|HAPPY|>"), 6007);
    EXPECT_EQ(tokenizer.tokenId("<|TEXT_PROMPT_START|>"), 5001);
    EXPECT_EQ(tokenizer.tokenId("a"), 97);
    for (const char* absent : {"<|no id|>", "<|string id|>", "<|float id|>", "<|not an object|>", "<|SAD|>", ""}) {
        EXPECT_EQ(tokenizer.tokenId(absent), std::nullopt) << absent;
    }
    // Special-token text is split like any other text.
    EXPECT_EQ(tokenizer.encode("<|speech_0|>"), bytesOf("<|speech_0|>"));
}

TEST(NeuTtsTokenizerTests, MalformedAddedTokensAndVocabularyValuesAreSkipped) {
    const orvanta::testing::TempDir dir;
    json vocab = byteVocab();
    vocab["x"] = "120";             // a string value
    vocab["y"] = 121.5;             // not an integer
    vocab["z"] = 4294967296LL;      // beyond the model's 32-bit ids
    vocab["w"] = nullptr;
    vocab["<|big|>"] = -7;
    for (const json& added : {json::object(), json("tokens"), json::array({1, 2}), json(nullptr)}) {
        json root = file(vocab, json::array());
        root["added_tokens"] = added;
        const Tokenizer tokenizer(writeJson(dir, root));
        EXPECT_EQ(tokenizer.encode("xyzwa"), (std::vector<int>{97})) << added.dump();
        EXPECT_EQ(tokenizer.tokenId("<|big|>"), -7);
        EXPECT_EQ(tokenizer.tokenId("x"), std::nullopt);
    }
}

TEST(NeuTtsTokenizerTests, LoadingErrors) {
    const orvanta::testing::TempDir dir;
    const std::string prefix = "Malformed tokenizer.json: ";
    struct Case {
        const char* name;
        std::string text;
        std::string detail;
    };
    const std::string vocab = R"("vocab": {"a": 0})";
    const std::vector<Case> cases = {
        {"root an array", R"([{"model": {}}])", "root is not an object"},
        {"root a string", R"("model")", "root is not an object"},
        {"no model", R"({"vocab": {}})", "missing model.vocab"},
        {"model an array", R"({"model": []})", "missing model.vocab"},
        {"no vocab", R"({"model": {"merges": []}})", "missing model.vocab"},
        {"vocab an array", R"({"model": {"vocab": ["a"], "merges": []}})", "missing model.vocab"},
        {"no merges", "{\"model\": {" + vocab + "}}", "missing model.merges"},
        {"merges an object", "{\"model\": {" + vocab + R"(, "merges": {"a b": 0}}})", "missing model.merges"},
        {"merges a string", "{\"model\": {" + vocab + R"(, "merges": "a b"}})", "missing model.merges"},
    };
    for (const auto& c : cases) {
        try {
            Tokenizer tokenizer(writeFile(dir, c.text));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const Tokenizer::TokenizerError& e) {
            EXPECT_EQ(e.what(), prefix + c.detail) << c.name;
            EXPECT_EQ(std::get<Tokenizer::TokenizerError::MalformedTokenizerJson>(e.kind()).detail, c.detail);
        }
    }
    // Other failures pass through as their own errors.
    EXPECT_THROW(Tokenizer(dir / "absent.json"), orvanta::platform::files::FileError);
    for (const std::string text : {"", "{\"model\": ", "{\"model\": {\"vocab\": {}, \"merges\": []}}}", "\xff\xfe{}"}) {
        EXPECT_THROW(Tokenizer(writeFile(dir, text)), json::parse_error) << text;
    }
    json root = file(byteVocab(), json::array());
    root["pre_tokenizer"] = split("(unclosed");
    EXPECT_THROW(Tokenizer(writeJson(dir, root)), std::invalid_argument);
}

// An independent byte-level BPE (the shared tokenizer library) on the same
// file, read the way Qwen-family files lay it out: a Split on the pattern,
// then a ByteLevel step. The vocabulary and merges are those of a small
// GPT-2-style fixture, and the Split is either explicit or left to the
// default pattern on our side.
TEST(NeuTtsTokenizerTests, MatchesAnIndependentByteLevelTokenizer) {
    const orvanta::testing::TempDir dir;
    const json fixture =
        json::parse(orvanta::platform::files::readFile(orvanta::testing::sourcePath("pellomar/tests/fixtures/whisper-tiny/tokenizer.json")));
    json reference = {
        {"version", "1.0"},
        {"model", fixture["model"]},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           json::array({split(qwenPattern),
                        {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}})}}},
        {"decoder", {{"type", "ByteLevel"}}},
    };
    const auto referencePath = writeJson(dir, reference, "reference.json");
    json withoutSplit = reference;
    withoutSplit.erase("pre_tokenizer");

    const pellomar::tokenizers::PreTrainedTokenizer independent(
        pellomar::hub::Config::decode(R"({"tokenizer_class": "Qwen2Tokenizer"})"),
        pellomar::hub::readConfigFile(referencePath), true);
    const Tokenizer explicitSplit(referencePath);
    const Tokenizer defaultSplit(writeJson(dir, withoutSplit, "default.json"));

    std::vector<std::string> texts = pellomar::testing::proseSamples();
    std::mt19937 random(46);
    for (int k = 0; k < 400; ++k) texts.push_back(pellomar::testing::randomText(random, 30));
    texts.push_back("<|speech_0|><|TEXT_PROMPT_START|>");
    int compared = 0;
    for (const auto& text : texts) {
        const auto expected = independent.encode(text, false);
        EXPECT_EQ(explicitSplit.encode(text), expected) << text;
        EXPECT_EQ(defaultSplit.encode(text), expected) << text;
        compared += !expected.empty();
    }
    EXPECT_GT(compared, 300);
}

// Shared by reference across the bundle's users: encoding from several
// threads at once gives each the serial result.
TEST(NeuTtsTokenizerTests, EncodesFromSeveralThreads) {
    const orvanta::testing::TempDir dir;
    const Tokenizer tokenizer(writeJson(dir, file(byteVocab({"th", "the"}), json::array({"t h", "th e"}))));
    const auto& texts = pellomar::testing::proseSamples();
    std::vector<std::vector<int>> serial;
    for (const auto& text : texts) serial.push_back(tokenizer.encode(text));
    std::vector<int> mismatches(4, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    for (std::size_t k = 0; k < texts.size(); ++k) mismatches[t] += tokenizer.encode(texts[k]) != serial[k];
                }
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace NeuTtsTokenizerTests

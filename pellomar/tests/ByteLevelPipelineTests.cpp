#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"

#include "TextSamples.hpp"
#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace byteLevelPipelineTests {

using namespace pellomar::tokenizers;
using pellomar::hub::Config;
using pellomar::testing::json;

namespace {

// The split pattern of Qwen2 and Qwen3 tokenizer files.
const std::string qwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// A tokenizer laid out as those files are (NFC, a Split on `pattern` then a
// ByteLevel step, added tokens), over the byte-level vocabulary and merges
// of the small Whisper fixture.
std::unique_ptr<PreTrainedTokenizer> qwenStyle(
    const std::string& pattern,
    const std::vector<std::string>& addedTokens = {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"}) {
    const Config fixture = pellomar::testing::fixtureFile("whisper-tiny", "tokenizer.json");
    Config::Array steps;
    steps.push_back(Config::dictionary({{"type", "Split"},
                                        {"pattern", Config::dictionary({{"Regex", pattern}})},
                                        {"behavior", "Isolated"},
                                        {"invert", false}}));
    steps.push_back(Config::dictionary(
        {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}));
    Config::Array added;
    int id = 1000;
    for (const auto& content : addedTokens) {
        added.push_back(Config::dictionary(
            {{"id", id++}, {"content", content}, {"special", true}, {"lstrip", false}, {"rstrip", false}}));
    }
    const Config data = Config::dictionary({
        {"added_tokens", Config(added)},
        {"normalizer", Config::dictionary({{"type", "NFC"}})},
        {"pre_tokenizer", Config::dictionary({{"type", "Sequence"}, {"pretokenizers", Config(steps)}})},
        {"post_processor", Config::dictionary({{"type", "ByteLevel"}})},
        {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
        {"model", fixture["model"]},
    });
    return std::make_unique<PreTrainedTokenizer>(json(R"({"tokenizer_class": "Qwen2Tokenizer", "clean_up_tokenization_spaces": false})"), data, true);
}

// Texts of every kind: random pieces (ill-formed bytes, decomposed letters,
// added tokens and their fragments), prose in many scripts, and chunks of
// the Debian Reference where it is installed.
std::vector<std::string> texts() {
    std::mt19937 random(7);
    const std::vector<std::string> fragments = {"<|im_start|>", "<think>", "</think>", "<|", "|>", "<|im_", "<th"};
    std::vector<std::string> out;
    for (int k = 0; k < 800; ++k) {
        std::string text = pellomar::testing::randomText(random, 40);
        if (k % 3 == 0) {
            text.insert(random() % (text.size() + 1), fragments[random() % fragments.size()]);
        }
        out.push_back(std::move(text));
    }
    for (const auto& sample : pellomar::testing::proseSamples()) {
        out.push_back(sample);
    }
    for (const auto& reference : pellomar::testing::debianReference(60'000)) {
        for (std::size_t at = 0; at < reference.size(); at += 3'000) {
            out.push_back(reference.substr(at, 3'000));
        }
    }
    return out;
}

std::vector<int> idsOfTokens(const PreTrainedTokenizer& tokenizer, const std::string& text) {
    std::vector<int> ids;
    for (const auto& token : tokenizer.tokenize(text)) {
        if (const auto id = tokenizer.convertTokenToId(token)) {
            ids.push_back(*id);
        }
    }
    return ids;
}

}  // namespace

TEST(ByteLevelPipeline, ScannedSplitEncodesAsTheEngine) {
    // The same pattern inside a group is not one the scanner reads: the
    // second tokenizer splits with the regular expression engine.
    const auto scanned = qwenStyle(qwenPattern);
    const auto engine = qwenStyle("(?:" + qwenPattern + ")");
    for (const auto& text : texts()) {
        ASSERT_EQ(scanned->encode(text, false), engine->encode(text, false)) << text;
    }
}

TEST(ByteLevelPipeline, EncodingGivesTheIdsOfTheTokens) {
    // Encoding goes from pieces to ids through the id cache; tokenize keeps
    // the strings. Each text twice: the second time from the cache.
    const auto tokenizer = qwenStyle(qwenPattern);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& text : texts()) {
            ASSERT_EQ(tokenizer->encode(text, false), idsOfTokens(*tokenizer, text)) << text;
        }
    }
}

TEST(ByteLevelPipeline, ThreadsSharingTheCachesGetTheSameIds) {
    const auto tokenizer = qwenStyle(qwenPattern);
    const auto all = texts();
    std::vector<std::vector<int>> expected;
    for (const auto& text : all) {
        expected.push_back(idsOfTokens(*tokenizer, text));
    }
    // More words than the cache has slots, in a different order on each
    // thread, so that slots are written while others read them.
    std::vector<std::string> words;
    std::mt19937 random(9);
    for (int k = 0; k < 60'000; ++k) {
        words.push_back(" " + std::to_string(random()) + "x" + pellomar::testing::randomText(random, 3));
    }
    std::vector<std::vector<int>> wordIds;
    for (const auto& word : words) {
        wordIds.push_back(idsOfTokens(*tokenizer, word));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 order(static_cast<unsigned>(t));
            for (int round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < words.size(); ++k) {
                    const std::size_t w = (k * (2 * static_cast<std::size_t>(t) + 1) + order()) % words.size();
                    mismatches[static_cast<std::size_t>(t)] += tokenizer->encode(words[w], false) != wordIds[w];
                }
                for (std::size_t k = 0; k < all.size(); k += 4) {
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % all.size();
                    mismatches[static_cast<std::size_t>(t)] += tokenizer->encode(all[i], false) != expected[i];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ByteLevelPipeline, AddedTokensFoundAsTheEngineFindsThem) {
    // Added tokens that take no white space along are searched for as
    // literals; the cut must be the engine's split of the same pattern.
    // Contents that overlap and share beginnings try the longest first.
    const auto expectEngineCut = [](const PreTrainedTokenizer& tokenizer, const std::vector<std::string>& all) {
        ASSERT_TRUE(tokenizer.addedTokensRegex());
        for (const auto& text : all) {
            std::vector<std::string> sections;
            tokenizer.forEachSection(text, [&](std::string_view s) { sections.emplace_back(s); });
            ASSERT_EQ(sections, split(text, *tokenizer.addedTokensRegex())) << text;
        }
    };
    expectEngineCut(*qwenStyle(qwenPattern), texts());
    std::mt19937 random(3);
    const std::vector<std::string> pieces = {"<", "a", ">", "b", "x", "\u00E9"};
    std::vector<std::string> overlapping;
    for (int k = 0; k < 500; ++k) {
        std::string text;
        for (std::size_t n = random() % 12; n > 0; --n) {
            text += pieces[random() % pieces.size()];
        }
        overlapping.push_back(text);
    }
    expectEngineCut(*qwenStyle(qwenPattern, {"a>", "<a>", "<a>b", "<", "b<\u00E9", "xx"}), overlapping);
}

TEST(ByteLevelPipeline, LongRunsComeBackWhole) {
    // One piece of a million letters, one of a million spaces and a long run
    // of digits and punctuation: each must come back whole and in order.
    const auto tokenizer = qwenStyle(qwenPattern);
    for (const std::string& text : {std::string(1'000'000, 'a'), std::string(1'000'000, ' ') + "x",
                                    std::string(300'000, '7') + std::string(300'000, '!')}) {
        const auto ids = tokenizer->encode(text, false);
        EXPECT_EQ(tokenizer->decode(ids), text);
    }
}

}  // namespace byteLevelPipelineTests

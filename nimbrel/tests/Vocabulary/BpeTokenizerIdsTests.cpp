// The vocabulary tokenizer on one table of texts, against the ids its own
// reader gave before it shared the package's BPE model: merges whose ranks
// are not in creation order (so merging one pair per pass and whole rounds
// differ), a pair listed twice, keys in decomposed form, words long enough for
// the long-word merge road, non-ASCII text, emoji, white-space runs, added
// tokens, ill-formed bytes and the empty text.
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace BpeTokenizerIdsTests {

using nimbrel::BpeTokenizer;
using nlohmann::ordered_json;
using orvanta::testing::TempDir;

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string joined(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const auto id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}

TEST(BpeTokenizerIds, KeepsItsIds) {
    const TempDir dir;
    ordered_json vocab = ordered_json::object();
    int id = 0;
    for (const char* token :
         {"<unk>", "\xE2\x96\x81", "a", "b", "c", "e", "f", "h", "i", "l", "n", "o", "r", "t", "w", "y", "ab", "aba",
          "ba", "aa", "aaaa", "abab", "\xE2\x96\x81" "c", "\xE2\x96\x81" "ca", "caf", "caf\xC3\xA9", "e\xCC\x81",
          "he", "hel", "hello", "\xE2\x96\x81\xE2\x96\x81", "fi", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80"}) {
        vocab[token] = id++;
    }
    const ordered_json merges = ordered_json::array(
        {"a b", "ab a", "aa aa", "b a", "a a", "ab ab", "a b", "\xE2\x96\x81 c", "\xE2\x96\x81" "c a", "c a", "ca f",
         "\xE2\x96\x81" "ca f", "caf e\xCC\x81", "h e", "he l", "hel lo", "l o", "\xE2\x96\x81 \xE2\x96\x81", "f i",
         "x y z", " lead trail"});
    const ordered_json root = {
        {"added_tokens", ordered_json::array({{{"id", 900}, {"content", "<unk>"}}, {{"id", 901}, {"content", "aba"}},
                                              {{"id", 902}, {"content", "\xC3\xA9"}}})},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    std::filesystem::create_directories(dir / "model");
    orvanta::testing::writeFile(dir / "model" / "tokenizer.json", root.dump());
    const auto tokenizer = BpeTokenizer::load(dir / "model");

    const std::string texts[] = {
        "",
        "hello world",
        "Hello  world\t\t\n\n  x ",
        "abababab aab",
        repeated("a", 60),
        repeated("ab", 40) + "a",
        repeated("aba ", 20),
        "Caf\xC3\xA9 cafe\xCC\x81 CAFE\xCC\x81",
        "\xEF\xAC\x81\xC2\xA0x",
        "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "<unk> aba",
        "   ",
        "\xFF\xFE bad",
    };
    // Per text: the ids with the word-boundary mark, then without.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"1", ""},
        {"1 29 1 14 11 12 9 900", "29 1 14 11 12 9 900"},
        {"1 29 30 14 11 12 9 900 900 900 900 900 30 900 1", "29 30 14 11 12 9 900 900 900 900 900 30 900 1"},
        {"1 21 21 1 2 16", "21 21 1 2 16"},
        {"1 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20", "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20"},
        {"1 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 16 901", "21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 21 16 901"},
        {"1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1", "901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1 901 1"},
        {"900 902 900 902 900 902", "25 900 902 900 902"},
        {"1 31 1 900", "31 1 900"},
        {"1 32 900 1 33 1 900", "32 900 1 33 1 900"},
        {"1 900 900 10 900 900 1 901", "900 900 10 900 900 1 901"},
        {"30 30", "30 1"},
        {"1 900 900 1 18 900", "900 900 1 18 900"},
    };
    ASSERT_EQ(expected.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(joined(tokenizer.encode(texts[i], false, true)), expected[i].first) << "text " << i;
        EXPECT_EQ(joined(tokenizer.encode(texts[i], true, false)), expected[i].second) << "text " << i;
    }
}

}  // namespace BpeTokenizerIdsTests

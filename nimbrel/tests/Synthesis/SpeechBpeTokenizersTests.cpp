// The three synthesis tokenizers on one table of texts, against the ids their
// own readers gave before they shared the package's BPE model: tricky merge
// tables (a pair listed twice, merges whose ranks are not in creation order,
// a rule with two spaces, string and pair forms), words long enough for the
// long-word merge road, non-ASCII text, emoji, white-space runs, added tokens,
// ill-formed bytes and the empty text.
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace SpeechBpeTokenizersTests {

using nlohmann::ordered_json;
using orvanta::testing::TempDir;

// Sixty letters, a multiple of four, so "a a" and then "aa aa" use the word up: each tokenizer
// must give fifteen "aaaa" ids with no remainder.
const std::string longAs(60, 'a');
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The texts every tokenizer is checked on, in the order of the expectations.
const std::vector<std::string>& texts() {
    // The position of a text matters beyond its expectation: the Chatterbox test picks the
    // language from the parity of the index. Inserting a text in the middle therefore changes the
    // language tag of each text after it.
    static const std::vector<std::string> all{
        "",
        "hello world",
        "Hello  world\t\t\n\n  x ",
        "abababab aab",
        longAs,
        repeated("ab", 40) + "a",
        "caf\xC3\xA9 cafe\xCC\x81 na\xC3\xAFve",
        "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "<|endoftext|>hello<|endoftext|>",
        "[SPACE]x [en] wow",
        "it's 1234!!  ...",
        "   ",
        "\xFF\xFE bad",
    };
    return all;
}

// Spells raw bytes in the printable characters that byte-level vocabularies use, so 0xC3 0xA9
// becomes the four bytes C3 83 C2 A9. The loop variable is unsigned because a negative char would
// index before the table.
std::string byteLevel(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) out += nimbrel::NeuTtsBpeTokenizer::bytesToUnicode()[c];
    return out;
}

// Merge rules in byte-level characters: "a b" listed twice, "ab a" ranked
// before "b a" and "aa aa" before the "a a" that makes its parts would be
// impossible in a learnt table but not in a file, "x y z" never matches.
const std::vector<std::string>& byteLevelMerges() {
    // Position is rank, and for the pair listed twice the later one counts. "b a" (3) and "a a"
    // (4) thus beat "a b" (11): "abababab" becomes a, ba, ba, ba, b and "aab" becomes aa, b.
    // Moving a rule changes the expected ids.
    static const std::vector<std::string> merges{
        "a b", "ab a", "aa aa", "b a", "a a", "\xC4\xA0 w", "\xC4\xA0w o", "h e", "he l", "hel l", "hell o",
        "a b", "c a", "ca f", byteLevel("\xC3") + " " + byteLevel("\xA9"), "caf " + byteLevel("\xC3\xA9"), "x y z",
        "\xC4\xA0 \xC4\xA0", "\xC4\xA0\xC4\xA0 \xC4\xA0", "1 2", "o r", "l d", "w or", "wor ld"};
    return merges;
}

// Every byte character, then some merged symbols (not all: "aba" is missing).
ordered_json byteLevelVocab() {
    ordered_json vocab = ordered_json::object();
    int id = 0;
    for (const auto& c : nimbrel::NeuTtsBpeTokenizer::bytesToUnicode()) {
        // The character of byte 0xFF is left out but still uses up its id. Byte ids therefore
        // equal the byte values, and the merged symbols start at 256 with "ab", which puts "hello"
        // at 265.
        if (c != byteLevel("\xFF")) vocab[c] = id;
        ++id;
    }
    for (const char* token : {"ab", "aa", "aaaa", "ba", "\xC4\xA0w", "\xC4\xA0wo", "he", "hel", "hell", "hello", "ca",
                              "caf", "\xC3\x83\xC2\xA9", "caf\xC3\x83\xC2\xA9", "\xC4\xA0\xC4\xA0",
                              "\xC4\xA0\xC4\xA0\xC4\xA0", "12", "or", "ld", "wor", "world"}) {
        vocab[token] = id++;
    }
    return vocab;
}

std::string joined(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const auto id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}
// Widens the ids so that encoders with either id type are compared as the same text. An empty list
// gives an empty string, which is what the byte-level tests expect for the empty text.
std::string joined(const std::vector<int>& ids) {
    return joined(std::vector<std::int64_t>(ids.begin(), ids.end()));
}

// The temporary stream closes at the end of the statement, so the file is complete before a
// tokenizer opens it. Binary mode keeps line ends as written.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SpeechBpeTokenizersTests, NeuTtsKeepsItsIds) {
    const TempDir dir;
    ordered_json merges = ordered_json::array();
    for (const auto& rule : byteLevelMerges()) {
        // Every third rule in the pair form.
        const auto space = rule.find(' ');
        // Indices 2, 5, 8 and so on become two-element arrays, starting with "aa aa". A rule with
        // a second space has no single split point, so it has to stay a string.
        if (merges.size() % 3 == 2 && rule.find(' ', space + 1) == std::string::npos) {
            merges.push_back(ordered_json::array({rule.substr(0, space), rule.substr(space + 1)}));
        } else {
            merges.push_back(rule);
        }
    }
    const ordered_json root = {
        {"added_tokens", ordered_json::array({{{"id", 1000}, {"content", "<|endoftext|>"}}})},
        {"model", {{"type", "BPE"}, {"vocab", byteLevelVocab()}, {"merges", merges}}}};
    write(dir / "tokenizer.json", root.dump());
    const nimbrel::NeuTtsBpeTokenizer tokenizer(dir / "tokenizer.json");

    // In " world" the rules for "Ġ w" and "Ġw o" rank before "o r", which leaves 261, 114, 274 and
    // no "world". Digits stay apart (49 50) although "1 2" is a rule, the added token is spelt out
    // byte by byte, and each ill-formed byte turns into U+FFFD (239 191 189).
    const std::vector<std::string> expected{
        "",
        "265 261 114 274",
        "72 101 108 108 111 32 261 114 274 9 9 10 10 32 32 120 32",
        "97 259 259 259 98 32 257 98",
        "258 258 258 258 258 258 258 258 258 258 258 258 258 258 258",
        "97 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259",
        "269 32 267 101 204 129 32 110 97 195 175 118 101",
        "230 157 177 228 186 172 32 240 159 152 128 32 240 159 145 141 240 159 143 189",
        "60 124 101 110 100 111 102 116 101 120 116 124 62 265 60 124 101 110 100 111 102 116 101 120 116 124 62",
        "91 83 80 65 67 69 93 120 32 91 101 110 93 261 119",
        "105 116 39 115 32 49 50 51 52 33 33 32 32 46 46 46",
        "271",
        "239 191 189 239 191 189 32 259 100",
    };
    // Stops the test on a length mismatch, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(expected.size(), texts().size());
    for (std::size_t i = 0; i < texts().size(); ++i) {
        EXPECT_EQ(joined(tokenizer.encode(texts()[i])), expected[i]) << "text " << i;
    }
}

TEST(SpeechBpeTokenizersTests, ChatterboxNanoKeepsItsIds) {
    const TempDir dir;
    std::string mergesText = "#version: 0.2\n";
    for (std::size_t i = 0; i < byteLevelMerges().size(); ++i) {
        mergesText += byteLevelMerges()[i] + "\n";
        // The blank line and the "#" line come after the fifth rule. The rules that build "hello"
        // follow them, so id 265 appears only if reading goes on past both.
        if (i == 4) mergesText += "\n#not a rule\n";
    }
    write(dir / "vocab.json", byteLevelVocab().dump());
    write(dir / "merges.txt", mergesText);
    // "é" composed: the text's decomposed form matches it too.
    write(dir / "added_tokens.json",
          ordered_json{{"<|endoftext|>", 1000}, {"[SPACE]", 1001}, {"\xC3\xA9", 1002}}.dump());
    const nimbrel::ChatterboxNanoTokenizer tokenizer(dir / "vocab.json", dir / "merges.txt",
                                                     dir / "added_tokens.json");

    // Differs from the NeuTts list where added tokens match (1000, 1001, 1002), where "1 2" merges
    // within a run of digits (272), and in the last text, where byte 0xFF has no vocabulary entry
    // and gives no id while 0xFE gives 254. Three spaces alone merge to 271, but the two before
    // "x" fall into separate pieces and stay 32 32.
    const std::vector<std::string> expected{
        "",
        "265 261 114 274",
        "72 101 108 108 111 32 261 114 274 9 9 10 10 32 32 120 32",
        "97 259 259 259 98 32 257 98",
        "258 258 258 258 258 258 258 258 258 258 258 258 258 258 258",
        "97 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259 259",
        "267 1002 32 267 1002 32 110 97 195 175 118 101",
        "230 157 177 228 186 172 32 240 159 152 128 32 240 159 145 141 240 159 143 189",
        "1000 265 1000",
        "1001 120 32 91 101 110 93 261 119",
        "105 116 39 115 32 272 51 52 33 33 32 32 46 46 46",
        "271",
        "254 32 259 100",
    };
    ASSERT_EQ(expected.size(), texts().size());
    for (std::size_t i = 0; i < texts().size(); ++i) {
        EXPECT_EQ(joined(tokenizer.encode(texts()[i])), expected[i]) << "text " << i;
    }
}

TEST(SpeechBpeTokenizersTests, ChatterboxKeepsItsIds) {
    const TempDir dir;
    ordered_json vocab = ordered_json::object();
    int id = 0;
    for (const char* token : {"[STOP]", "[UNK]", "[SPACE]", "[en]", "[fr]", "a", "b", "c", "d", "e", "f", "h", "i",
                              "k", "l", "n", "o", "r", "s", "t", "v", "w", "x", "'", "!", ".", "1", "2",
                              "ab", "aa", "aaaa", "ba", "he", "hel", "hell", "hello", "ca", "caf", "caf\xC3\xA9",
                              "e\xCC\x81", "\xC3\xAF", "12", "\xE6\x9D\xB1"}) {
        // The id is the position in this list, so the expectations depend on its order: [UNK] is
        // 1, [SPACE] is 2, "hello" is 35.
        vocab[token] = id++;
    }
    // The same rules by scalar, one in decomposed form, one in the pair form.
    ordered_json merges = ordered_json::array(
        {"a b", "ab a", "aa aa", "b a", "a a", ordered_json::array({"h", "e"}), "he l", "hel l", "hell o", "a b",
         "c a", "ca f", "caf \xC3\xA9", "e \xCC\x81", "x y z", "1 2"});
    ordered_json added = ordered_json::array();
    for (const char* token : {"[STOP]", "[UNK]", "[SPACE]", "[en]", "[fr]"}) {
        added.push_back({{"id", vocab[token]}, {"content", token}, {"special", true}});
    }
    const ordered_json root = {{"added_tokens", added},
                               {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    write(dir / "tokenizer.json", root.dump());
    const nimbrel::ChatterboxTokenizer tokenizer(dir / "tokenizer.json");

    // Both spellings of "café" give 38: "e" joins its accent first, then the rule written with a
    // composed é applies. "ï" has no such rule and ends as i (12) plus an unknown mark (1). Text
    // is lower-cased before added tokens are sought, so "[SPACE]" falls apart while "[en]" still
    // matches as 3. Tabs and newlines give no id.
    const std::vector<std::string> expected{
        "3",
        "4 35 2 21 16 17 14 8",
        "3 35 2 2 21 16 17 14 8 2 2 22 2",
        "4 5 31 31 31 6 2 29 6",
        "3 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30",
        "4 5 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31",
        "3 38 2 38 2 15 5 12 1 20 9",
        "4 42 1 2 1 2 1 1",
        "3 1 1 9 15 8 16 10 19 9 22 19 1 1 35 1 1 9 15 8 16 10 19 9 22 19 1 1",
        "4 1 18 1 5 7 9 1 22 2 3 2 21 16 21",
        "3 12 19 23 18 2 41 1 1 24 24 2 2 25 25 25",
        "4 2 2 2",
        "3 1 1 2 31 8",
    };
    ASSERT_EQ(expected.size(), texts().size());
    for (std::size_t i = 0; i < texts().size(); ++i) {
        // Even texts start with the [en] id 3 and odd ones with the [fr] id 4. The capitals in
        // "FR" check that the language code is matched without regard to case.
        EXPECT_EQ(joined(tokenizer.encode(texts()[i], i % 2 == 0 ? "en" : "FR")),
                  expected[i])
            << "text " << i;
    }
}

}  // namespace SpeechBpeTokenizersTests

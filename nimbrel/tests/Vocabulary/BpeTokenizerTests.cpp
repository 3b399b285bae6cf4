/*
 * Checks how a folder holding tokenizer.json becomes a BPE encoder, and how CtcTokenizer wraps
 * that encoder, adding the word boundary and its own error type. Apart from two tests that read
 * tokenizers already on disk, the tests write JSON into a TempDir, load the folder and compare
 * exact results. They share kTokenizer, whose ids and merge order are tied to the expected ids, so
 * an edit there can shift results in several tests. Failed loads are checked by exception kind, by
 * message, or by both.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace BpeTokenizerTests {

using nimbrel::BpeTokenizer;
using nimbrel::CtcTokenizer;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

// A tokenizer whose merges make the encoding rules visible: every rule
// broken (leftmost instead of lowest rank, last instead of first position,
// one occurrence per pass, code points instead of characters, vocabulary
// before added tokens…) changes at least one expectation below.
const char* const kTokenizer = R"({
  "version": "1.0",
  "normalizer": {"type": "Lowercase"},
  "added_tokens": [
    {"id": 98, "content": "<unk>", "special": true},
    {"id": 50, "content": "bc"},
    {"id": 70, "content": "dup"},
    {"id": 71, "content": "dup"},
    {"content": "no id"},
    {"id": "7", "content": "string id"},
    "not an object"
  ],
  "model": {
    "type": "BPE",
    "dropout": null,
    "vocab": {
      "<unk>": 0, "▁": 1, "a": 2, "b": 3, "c": 4, "ab": 5, "bc": 6, "abc": 7,
      "d": 8, "e": 9, "g": 10, "de": 11, "eg": 12,
      "p": 13, "q": 14, "pq": 15, "pqp": 16,
      "n": 17, "w": 18, "ne": 19, "new": 20, "▁new": 21, "y": 22, "o": 23, "r": 24, "k": 25,
      "f": 26, "i": 27, "fi": 28, "e\u0301": 29, "t": 30
    },
    "merges": [
      "b c", "a b", "ab c",
      "d e", "e g", "d e",
      "pq p", "p q",
      "n e", "ne w", "▁ new",
      "f i",
      "▁ z",
      "x y z", "nospace", "  lead trail", "dangling ", ""
    ]
  }
})";

fs::path writeTokenizer(const TempDir& dir, const std::string& json, const std::string& folder = "model") {
    writeFile(dir / folder / "tokenizer.json", json);
    return dir / folder;
}

// Edits the raw JSON text rather than a parsed tree, so the search strings must match kTokenizer
// character for character. If one is not found, find returns npos and std::string::replace throws
// std::out_of_range, so a reworded fixture breaks the test loudly instead of leaving the token in
// place.
std::string withoutUnknownToken(std::string json, bool keepVocabularyUnknown) {
    const auto replace = [&](const std::string& from, const std::string& to) {
        json.replace(json.find(from), from.size(), to);
    };
    // The added token goes in both modes. What remains is either the vocabulary entry, moved from
    // 0 to 97 so that it differs from the final fallback of 0, or no unknown token at all.
    replace(R"({"id": 98, "content": "<unk>", "special": true},)", "");
    if (keepVocabularyUnknown)
        replace(R"("<unk>": 0,)", R"("<unk>": 97,)");
    else
        replace(R"("<unk>": 0,)", "");
    return json;
}

// Three rows depend on merge order. In "abc" the pair "b c" (position 0) beats "a b" (position 1),
// leaving a and bc: 2, 50. In "deg" the pair "d e" stands at positions 3 and 5 with "e g" at 4
// between them; keeping the last position would give d, eg (8, 12) instead of de, g (11, 10). In
// "pqpq" both "p q" pairs join at once; joining one at a time would leave pq p q, where the
// earlier "pq p" wins and gives 16, 14.
TEST(BpeTokenizer, EncodingRules) {
    TempDir dir;
    const auto tokenizer = BpeTokenizer::load(writeTokenizer(dir, kTokenizer));
    // The bytes in the later rows test how text is cut into symbols. The flag is two code points
    // but yields a single unknown id, 98; cutting by code point would yield two. The accented e
    // finds id 29 whether it arrives as one code point or as e plus a combining accent, although
    // the key is stored decomposed. A tab stays a symbol of its own and becomes 98, while a
    // no-break space turns into the mark with id 1.
    const struct {
        const char* rule;
        std::string text;
        // Controls only the mark put in front of the text. Spaces inside the text become marks
        // either way, which is why "New York" has id 1 in the middle in both rows.
        bool boundary;
        Ids ids;
    } cases[] = {
        {"lowest rank first, not leftmost", "abc", false, {2, 50}},
        {"a duplicated merge keeps its first position", "deg", false, {11, 10}},
        {"every occurrence of the pair in one pass", "pqpq", false, {15, 15}},
        {"merges repeat while a pair is known", "new", false, {20}},
        {"boundary in front, then merged with the word", "New York", true, {21, 1, 22, 23, 24, 25}},
        {"no boundary asked", "New York", false, {20, 1, 22, 23, 24, 25}},
        {"upper case is lowered first", "NEW YORK", true, {21, 1, 22, 23, 24, 25}},
        {"ligature U+FB01 becomes f and i", "\xEF\xAC\x81", false, {28}},
        {"no-break space becomes a boundary mark", "a\xC2\xA0" "b", false, {2, 1, 3}},
        {"other white space is kept, and unknown", "a\tb", false, {2, 98, 3}},
        {"a decomposed text matches a decomposed key", "te\xCC\x81", false, {30, 29}},
        {"a precomposed text matches a decomposed key", "t\xC3\xA9", false, {30, 29}},
        {"a flag is one symbol", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", false, {98}},
        {"added token before the vocabulary", "bc", false, {50}},
        {"an empty text", "", false, {}},
        {"an empty text with the boundary", "", true, {1}},
    };
    // The boundary is the third argument; the second is the special-token flag. The rule text is
    // streamed so that a failure names its row.
    for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text, false, c.boundary), c.ids) << c.rule;
    // The special-token flag changes nothing.
    EXPECT_EQ(tokenizer.encode("abc", true, true), tokenizer.encode("abc", false, true));
}

// The unknown id comes from the added tokens first (98), then from the vocabulary (97), and is 0
// when neither defines it, even though no entry has id 0 then. In "zab" only z is unknown; a and b
// still merge to 5.
TEST(BpeTokenizer, UnknownSymbolFallsBackInOrder) {
    TempDir dir;
    const auto added = BpeTokenizer::load(writeTokenizer(dir, kTokenizer, "added"));
    const auto vocabOnly = BpeTokenizer::load(writeTokenizer(dir, withoutUnknownToken(kTokenizer, true), "vocab"));
    const auto none = BpeTokenizer::load(writeTokenizer(dir, withoutUnknownToken(kTokenizer, false), "none"));
    EXPECT_EQ(added.encode("zab"), (Ids{98, 5}));
    EXPECT_EQ(vocabOnly.encode("zab"), (Ids{97, 5}));
    EXPECT_EQ(none.encode("zab"), (Ids{0, 5}));
}

TEST(BpeTokenizer, ReadsMergesAndAddedTokensAsWritten) {
    TempDir dir;
    const auto tokenizer = BpeTokenizer::load(writeTokenizer(dir, kTokenizer));
    // The list keeps file order and the repeated "d e". A merge splits at its first space once
    // leading spaces are dropped, so "x y z" gives x and "y z", and "  lead trail" gives lead and
    // trail. "nospace", "dangling " and the empty string lack one half and are left out, so 18
    // entries become 15.
    const std::vector<std::pair<std::string, std::string>> merges{
        {"b", "c"}, {"a", "b"},  {"ab", "c"},          {"d", "e"},    {"e", "g"},  {"d", "e"},
        {"pq", "p"}, {"p", "q"}, {"n", "e"},           {"ne", "w"},   {"\xE2\x96\x81", "new"},
        {"f", "i"}, {"\xE2\x96\x81", "z"}, {"x", "y z"}, {"lead", "trail"}};
    EXPECT_EQ(tokenizer.merges(), merges);
    // A later entry replaces an earlier one; entries without a text or an integer id are skipped.
    EXPECT_EQ(tokenizer.addedTokens(), (std::map<std::string, std::int64_t>{{"<unk>", 98}, {"bc", 50}, {"dup", 71}}));
    EXPECT_EQ(tokenizer.vocab().size(), 31u);
    EXPECT_EQ(tokenizer.vocab().at("e\xCC\x81"), 29);
}

TEST(BpeTokenizer, AddedTokensOfAnotherShapeAreIgnored) {
    TempDir dir;
    auto json = nlohmann::json::parse(kTokenizer);
    // This initializer list builds an object, not a list holding one object, which makes the whole
    // section the wrong shape.
    json["added_tokens"] = {{"content", "x"}};
    const auto tokenizer = BpeTokenizer::load(writeTokenizer(dir, json.dump()));
    EXPECT_TRUE(tokenizer.addedTokens().empty());
    // With no added tokens, bc takes its vocabulary id 6 instead of 50.
    EXPECT_EQ(tokenizer.encode("abc"), (Ids{2, 6}));
}

// A field of the wrong type is reported with the same message as an absent one. One non-integer id
// rejects the whole vocabulary, unlike added tokens, where bad entries are just skipped.
TEST(BpeTokenizer, LoadFailures) {
    const auto base = nlohmann::json::parse(kTokenizer);
    // Each edit works on a fresh copy of the base, so a case breaks one thing and cannot affect
    // the next.
    const auto edited = [&](auto edit) {
        auto json = base;
        edit(json);
        return json.dump();
    };
    const struct {
        const char* name;
        std::string json;
        std::string message;
    } cases[] = {
        {"root not an object", "[1, 2]", "Invalid JSON: Root is not a dictionary"},
        {"no model", edited([](auto& j) { j.erase("model"); }), "Missing required field: model"},
        {"model not an object", edited([](auto& j) { j["model"] = "BPE"; }), "Missing required field: model"},
        {"no type", edited([](auto& j) { j["model"].erase("type"); }), "Missing required field: model.type"},
        {"type not a string", edited([](auto& j) { j["model"]["type"] = 1; }), "Missing required field: model.type"},
        {"Unigram", edited([](auto& j) { j["model"]["type"] = "Unigram"; }),
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {"no vocabulary", edited([](auto& j) { j["model"].erase("vocab"); }), "Missing required field: model.vocab"},
        {"vocabulary as a list", edited([](auto& j) { j["model"]["vocab"] = nlohmann::json::array({"a"}); }),
         "Missing required field: model.vocab"},
        {"an id that is not an integer", edited([](auto& j) { j["model"]["vocab"]["a"] = "2"; }),
         "Missing required field: model.vocab"},
        {"no merges", edited([](auto& j) { j["model"].erase("merges"); }), "Missing required field: model.merges"},
        {"merges as pairs", edited([](auto& j) { 
             using nlohmann::json;
             // The explicit json::array calls keep the pairs as lists; plain nested braces would
             // be read as an object with keys a and b.
             j["model"]["merges"] = json::array({json::array({"a", "b"}), json::array({"b", "c"})});
         }),
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto folder = writeTokenizer(dir, c.json);
        try {
            (void)BpeTokenizer::load(folder);
            // Reached only when load returns normally; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }

    TempDir dir;
    try {
        (void)BpeTokenizer::load(dir.path());
        ADD_FAILURE() << "loaded without a file";
    } catch (const BpeTokenizer::Error& error) {
        // Must be an ASSERT, because std::get on the next line throws std::bad_variant_access if
        // the error is of another kind.
        ASSERT_TRUE(std::holds_alternative<BpeTokenizer::Error::FileNotFound>(error.kind()));
        EXPECT_EQ(std::get<BpeTokenizer::Error::FileNotFound>(error.kind()).file, dir / "tokenizer.json");
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (dir / "tokenizer.json").string());
    }
    // Parse errors go out as the parser's.
    EXPECT_THROW(BpeTokenizer::load(writeTokenizer(dir, "{\"model\": ")), nlohmann::json::parse_error);
}

// The byte-level tokenizer of the Whisper fixture loads as it is; ids are
// those of its own vocabulary (U+2581 is not in it, so it reads as id 0).
TEST(BpeTokenizer, ReadsTheByteLevelFixture) {
    // Both the boundary in front and the space in "The cat" become U+2581, hence the two zeros in
    // the expected ids.
    const auto tokenizer = BpeTokenizer::load(orvanta::testing::sourcePath("pellomar/tests/fixtures/whisper-tiny"));
    EXPECT_EQ(tokenizer.vocab().size(), 597u);
    EXPECT_EQ(tokenizer.merges().size(), 341u);
    EXPECT_EQ(tokenizer.addedTokens().at("<|endoftext|>"), 50257);
    EXPECT_EQ(tokenizer.encode("The cat", false, true), (Ids{0, 83, 261, 0, 66, 64, 83}));
    // An added token matches only a whole symbol, never a run of characters.
    EXPECT_EQ(tokenizer.encode("<|endoftext|>").size(), 10u);
}

TEST(BpeTokenizer, ReadsTheRealWhisperTokenizer) {
    const auto folder = orvanta::testing::whisperTinyEnDirectory() / "openai_whisper-tiny.en";
    // Skips rather than fails when the tokenizer is not on this machine, so the exact counts and
    // ids below are checked only where it is cached.
    if (!fs::exists(folder / "tokenizer.json")) GTEST_SKIP() << "no dependency cache at " << folder;
    const auto tokenizer = BpeTokenizer::load(folder);
    EXPECT_EQ(tokenizer.vocab().size(), 51864u);
    EXPECT_EQ(tokenizer.merges().size(), 50000u);
    EXPECT_EQ(tokenizer.vocab().at("hello"), 31373);
    EXPECT_EQ(tokenizer.encode("Hello world", false, true), (Ids{0, 31373, 0, 6894}));
    EXPECT_EQ(tokenizer.encode("Kubernetes"), (Ids{74, 18478, 3262, 274}));
}

// encode puts the boundary in front, so "new" merges up to the marked word, id 21; without it the
// merges stop at 20. encodeVariants lists the form with the boundary first, and drops the second
// list when it equals the first.
TEST(CtcTokenizer, EncodesWithAndWithoutTheBoundary) {
    TempDir dir;
    const auto tokenizer = CtcTokenizer::load(writeTokenizer(dir, kTokenizer));
    EXPECT_EQ(tokenizer.encode("new"), (Ids{21}));
    EXPECT_EQ(tokenizer.encodeWithoutBoundary("new"), (Ids{20}));
    EXPECT_EQ(tokenizer.encodeVariants("new"), (std::vector<Ids>{{21}, {20}}));
    // "▁z" and "z" are both unknown: one list.
    EXPECT_EQ(tokenizer.encodeVariants("z"), (std::vector<Ids>{{98}}));
}

TEST(CtcTokenizer, LoadFailures) {
    TempDir dir;
    try {
        (void)CtcTokenizer::load(dir / "empty");
        ADD_FAILURE() << "loaded without a file";
    } catch (const CtcTokenizer::Error& error) {
        ASSERT_TRUE(std::holds_alternative<CtcTokenizer::Error::TokenizerNotFound>(error.kind()));
        // This message names the folder that was searched, whereas the BpeTokenizer message names
        // the full path of the file.
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (dir / "empty").string());
    }

    auto unigram = nlohmann::json::parse(kTokenizer);
    unigram["model"]["type"] = "Unigram";
    try {
        (void)CtcTokenizer::load(writeTokenizer(dir, unigram.dump()));
        ADD_FAILURE() << "loaded a Unigram tokenizer";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to initialize hub tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
        // The original exception travels inside as a std::exception_ptr; rethrowing it proves that
        // its type survives the wrapping and not just its text.
        const auto& failed = std::get<CtcTokenizer::Error::InitializationFailed>(error.kind());
        EXPECT_THROW(std::rethrow_exception(failed.error), BpeTokenizer::Error);
    }

    // Any failure of the inner load is wrapped, parse errors included.
    writeFile(dir / "broken" / "tokenizer.json", "{");
    try {
        (void)CtcTokenizer::load(dir / "broken");
        ADD_FAILURE() << "loaded a broken file";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_TRUE(std::holds_alternative<CtcTokenizer::Error::InitializationFailed>(error.kind()));
        // Only the prefix is compared, since the rest is the JSON parser's own wording.
        EXPECT_TRUE(std::string(error.what()).starts_with("Failed to initialize hub tokenizer: ")) << error.what();
    }

    // The loads above do not raise these two kinds, so the errors are built directly to check
    // their messages.
    EXPECT_EQ(std::string(CtcTokenizer::Error(CtcTokenizer::Error::MissingFile{"vocab.json", "/m"}).what()),
              "Missing required file 'vocab.json' in /m");
    EXPECT_EQ(std::string(CtcTokenizer::Error(CtcTokenizer::Error::ApplicationSupportNotFound{}).what()),
              "Application Support directory not found");
}

TEST(CtcTokenizer, DefaultDirectoryIsThe110mModelFolder) {
    TempDir dir;
    // Must be set before the default directory is asked for, so that the path resolves inside the
    // temporary folder and not in the user's own data directory.
    const ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    const auto expected = dir / "Nimbrel" / "Models" / "parakeet-ctc-110m-coreml";
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), expected);
    // Runs before the file is written, so the default load has to fail here. The same call
    // succeeds below, which shows that the failure is not remembered.
    EXPECT_THROW(CtcTokenizer::load(), CtcTokenizer::Error);
    writeFile(expected / "tokenizer.json", kTokenizer);
    // The default load encodes with the boundary too: no merge joins the mark to a, so it stays as
    // id 1 ahead of 2 and 50.
    EXPECT_EQ(CtcTokenizer::load().encode("abc"), (Ids{1, 2, 50}));
}

}  // namespace BpeTokenizerTests

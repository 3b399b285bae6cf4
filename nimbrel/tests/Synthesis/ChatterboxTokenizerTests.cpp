#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/tests/TextSamples.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ChatterboxTokenizerTests {

using nimbrel::ChatterboxError;
using nimbrel::ChatterboxTokenizer;
using nlohmann::json;
using orvanta::testing::TempDir;

namespace {

std::filesystem::path writeJson(const TempDir& dir, const json& content, const std::string& name = "tokenizer.json") {
    const auto path = dir / name;
    orvanta::testing::writeFile(path, content.dump());
    return path;
}

// A tokenizer file in the repository's layout: vocab, merges (string form),
// added tokens.
json tokenizerFile(const std::map<std::string, int>& vocab, const std::vector<std::string>& merges,
                   const std::vector<std::pair<std::string, int>>& added) {
    json addedTokens = json::array();
    for (const auto& [content, id] : added) {
        addedTokens.push_back({{"id", id},
                               {"content", content},
                               {"special", true},
                               {"normalized", false},
                               {"lstrip", false},
                               {"rstrip", false},
                               {"single_word", false}});
    }
    return {{"version", "1.0"},
            {"added_tokens", addedTokens},
            {"normalizer", nullptr},
            {"model", {{"type", "BPE"}, {"unk_token", "[UNK]"}, {"vocab", vocab}, {"merges", merges}}}};
}

std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& e) {
        EXPECT_TRUE(std::holds_alternative<ChatterboxError::MalformedAsset>(e.kind()));
        return e.what();
    }
    return "(no error)";
}

std::vector<std::string> scalars(const std::string& word) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < word.size();) {
        const auto c = static_cast<unsigned char>(word[at]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        out.push_back(word.substr(at, n));
        at += n;
    }
    return out;
}

// Learns `count` merges from words (most frequent adjacent pair first, ties
// by text), so the reference check runs on merges that overlap and chain.
std::vector<std::string> learnMerges(const std::vector<std::string>& words, int count) {
    std::vector<std::vector<std::string>> split;
    for (const auto& word : words) split.push_back(scalars(word));
    std::vector<std::string> merges;
    for (int round = 0; round < count; ++round) {
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& symbols : split) {
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) ++pairs[{symbols[i], symbols[i + 1]}];
        }
        if (pairs.empty()) break;
        const auto best = std::max_element(pairs.begin(), pairs.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto [left, right] = best->first;
        merges.push_back(left + " " + right);
        for (auto& symbols : split) {
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                if (symbols[i] == left && symbols[i + 1] == right) {
                    symbols[i] += right;
                    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                }
            }
        }
    }
    return merges;
}

pellomar::hub::Config config(const json& value) { return pellomar::hub::bomPreservingJsonObject(value.dump()); }

}  // namespace

TEST(ChatterboxTokenizer, PuncNormCleansPunctuationAndWhitespace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"bonjour", "Bonjour."},
        {"wait... what", "Wait,  what."},
        {"Hi!  ", "Hi!"},
        {"a : b", "A, b."},
        {"Il a dit «\u00A0oui\u00A0»", "Il a dit « oui »."},
        {"wait\u2026 what", "Wait,  what."},
        {"one - two; three", "One, two,  three."},
        {"em\u2014dash en\u2013dash", "Em-dash en-dash."},
        {"\u201Cquoted\u201D \u2018single\u2019", "\"quoted\" 'single'."},
        {"  leading\n\tand\r\n trailing  ", "leading and trailing."},
        {"\u00DFtra\u00DFe", "SStra\u00DFe."},
        {"e\u0301tude", "E\u0301tude."},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"\u03B5\u03BB\u03BB\u03AC\u03B4\u03B1", "\u0395\u03BB\u03BB\u03AC\u03B4\u03B1."},
        {"\u4F60\u597D\u3002", "\u4F60\u597D\u3002"},
        {"\u4F60\u597D\uFF0C", "\u4F60\u597D\uFF0C"},
        {"\u4F60\u597D\uFF01", "\u4F60\u597D\uFF01"},
        {"\u4F60\u597D\uFF1F", "\u4F60\u597D\uFF1F"},
        {"\u4F60\u3001", "\u4F60\u3001"},
        {"\u4F60\u597D", "\u4F60\u597D."},
        {"nice \U0001F44D", "Nice \U0001F44D."},
        {"x ,", "X,"},
        {"done?", "Done?"},
        {"so-", "So-"},
        {"\U0001F44D", "\U0001F44D."},
        {"...", ","},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(text), expected) << text;
    }
}

// The rules against an independent implementation of the same scheme: the
// reference lower-cases and decomposes with its own normalisers, then
// tokenizes with the same pre-split pattern, merges and added tokens.
TEST(ChatterboxTokenizer, EncodeMatchesReferenceOnMultilingualText) {
    const json normaliserData = {
        {"normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "Lowercase"}}, {{"type", "NFKD"}}}}}},
        {"pre_tokenizer",
         {{"type", "Split"}, {"pattern", {{"Regex", "\\w+|[^\\w\\s]+"}}}, {"behavior", "Isolated"}, {"invert", false}}},
        {"model", {{"type", "BPE"}, {"vocab", json::object()}, {"merges", json::array()}}}};
    const json classConfig = {{"tokenizer_class", "PreTrainedTokenizer"}, {"unk_token", "[UNK]"}};
    const pellomar::tokenizers::PreTrainedTokenizer normaliser(config(classConfig), config(normaliserData));

    // The reference starts words from user-perceived characters, this
    // tokenizer from scalars; the two agree where every character of the
    // normalised text is one scalar, so the comparison keeps to such texts
    // (decomposed accents, jamo and emoji sequences are checked by hand below).
    const std::vector<std::string> curated = {
        "Stra\u00DFe gro\u00DF, \u00DF\u00DF",
        "\u4E1C\u4EAC\u6B22\u8FCE\u4F60\uFF01\uFF08\uFF2F\uFF33\uFF09\u3000\u4E8C\u3007\u4E8C\u56DB\u5E74",
        "\u6771\u4EAC\u3078\u884C\u304D\u307E\u3059 \U0001F5FC\U0001F600 \U0001F389",
        "\u041F\u0420\u0418\u0412\u0415\u0422 \u043C\u0438\u0440",
        "\u039A\u0391\u039B\u0397\u039C\u0395\u03A1\u0391",
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u061F \u0661\u0662\u0663",
        "\uFB01n \u2460 \u00BD \u00B2 \u2162 \uFF21\uFF22",
        "a[b [SPACE] [sp] [fr]x [de]y",
        "Tab\tand\nline\rbreaks\n\r and  spaces",
    };
    std::vector<std::string> texts;
    auto oneScalarPerCharacter = [&](const std::string& text) {
        const std::string normalised = normaliser.normalize(text);
        return nimbrel::characterViews(normalised).size() == scalars(normalised).size();
    };
    for (const auto& text : curated) {
        ASSERT_TRUE(oneScalarPerCharacter(text)) << text;
        texts.push_back(text);
    }
    for (const auto& text : pellomar::testing::proseSamples()) {
        if (oneScalarPerCharacter(text)) texts.push_back(text);
    }
    ASSERT_GE(texts.size(), curated.size() + 4);
    std::vector<std::string> words;
    for (const auto& text : texts) {
        for (const auto& word : normaliser.preTokenize(normaliser.normalize(text), {})) words.push_back(word);
    }
    for (const std::string tag : {"fr", "de", "el", "ar", "hi", "en"}) words.push_back(tag);
    words.insert(words.end(), {"[", "]"});

    std::map<std::string, int> vocab{{"[UNK]", 1}};
    int next = 2;
    for (const auto& word : words) {
        for (const auto& symbol : scalars(word)) {
            if (vocab.emplace(symbol, next).second) ++next;
        }
    }
    const std::vector<std::string> merges = learnMerges(words, 400);
    std::set<std::string> mergedSymbols;
    for (const auto& merge : merges) {
        std::string joined = merge;
        joined.erase(joined.find(' '), 1);
        if (vocab.emplace(joined, next).second) ++next;
    }
    std::vector<std::pair<std::string, int>> added = {{"[SPACE]", next},  {"[fr]", next + 1}, {"[de]", next + 2},
                                                      {"[el]", next + 3}, {"[ar]", next + 4}, {"[S]", next + 5}};
    const json file = tokenizerFile(vocab, merges, added);

    TempDir dir;
    const ChatterboxTokenizer tokenizer(writeJson(dir, file));
    tokenizer.validate(next + 6);

    // The reference's pattern split keeps the white space between matches as
    // pieces of their own, where this tokenizer drops it: the harness turns
    // that white space (what is left of it once spaces became [SPACE]) into
    // an added token of the reference alone and removes its id afterwards.
    constexpr int gapId = 100000;
    json referenceData = file;
    referenceData["pre_tokenizer"] = normaliserData["pre_tokenizer"];
    referenceData["added_tokens"].push_back(
        {{"id", gapId}, {"content", "[GAP]"}, {"special", true}, {"normalized", false}});
    const pellomar::tokenizers::PreTrainedTokenizer reference(config(classConfig), config(referenceData));

    for (const std::string language : {"fr", "DE", "el", "ar", "hi"}) {
        std::string lowerLanguage = language;
        std::transform(lowerLanguage.begin(), lowerLanguage.end(), lowerLanguage.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& text : texts) {
            std::string prepared = "[" + lowerLanguage + "]" + normaliser.normalize(text);
            for (std::size_t at = prepared.find(' '); at != std::string::npos; at = prepared.find(' ', at + 7)) {
                prepared.replace(at, 1, "[SPACE]");
            }
            std::string withGaps;
            for (const char c : prepared) {
                if (c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                    withGaps += "[GAP]";
                } else {
                    withGaps += c;
                }
            }
            std::vector<int> expected = reference.encode(withGaps, false);
            expected.erase(std::remove(expected.begin(), expected.end(), gapId), expected.end());
            const std::vector<std::int64_t> got = tokenizer.encode(text, language);
            EXPECT_EQ(got, std::vector<std::int64_t>(expected.begin(), expected.end())) << language << ": " << text;
        }
    }
}

TEST(ChatterboxTokenizer, AccentsDecomposeAndMergeOnlyByTheMerges) {
    TempDir dir;
    const std::map<std::string, int> vocab = {
        {"[UNK]", 0},   {"c", 2},       {"a", 3},           {"f", 4},           {"e", 5},
        {"\u0301", 6},  {"\u00E9", 7},  {"ca", 8},          {"caf", 9},         {"\u1112", 40},
        {"\u1161", 41}, {"\u11AB", 42}, {"\U0001F44D", 43}, {"\U0001F3FD", 44}, {"\U0001F44D\U0001F3FD", 45}};
    const std::vector<std::pair<std::string, int>> added = {{"[fr]", 20}, {"[SPACE]", 21}};

    const ChatterboxTokenizer plain(writeJson(dir, tokenizerFile(vocab, {"c a", "ca f"}, added), "plain.json"));
    EXPECT_EQ(plain.encode("Caf\u00E9 caf\u00E9", "FR"), (std::vector<std::int64_t>{20, 9, 5, 6, 21, 9, 5, 6}));
    // A Hangul syllable decomposes into its jamo, an emoji with a skin tone
    // is two scalars: one symbol each until a merge joins them.
    EXPECT_EQ(plain.encode("\uD55C \U0001F44D\U0001F3FD", "fr"),
              (std::vector<std::int64_t>{20, 40, 41, 42, 21, 43, 44}));

    // The merged symbol is the decomposed letter; the vocabulary's composed
    // entry is the same text by canonical equivalence.
    const ChatterboxTokenizer merged(writeJson(
        dir, tokenizerFile(vocab, {"c a", "ca f", "e \u0301", "\U0001F44D \U0001F3FD"}, added), "merged.json"));
    EXPECT_EQ(merged.encode("CAF\u00C9", "fr"), (std::vector<std::int64_t>{20, 9, 7}));
    EXPECT_EQ(merged.encode("\uD55C \U0001F44D\U0001F3FD", "fr"), (std::vector<std::int64_t>{20, 40, 41, 42, 21, 45}));
    // Without the language's added token, the tag is encoded as text.
    EXPECT_EQ(merged.encode("caf\u00E9", "es"), (std::vector<std::int64_t>{0, 5, 0, 0, 9, 7}));
}

TEST(ChatterboxTokenizer, LowerCasingAndCompatibilityForms) {
    TempDir dir;
    const std::map<std::string, int> vocab = {{"[UNK]", 0},  {"\u03BA", 2}, {"\u03BF", 3}, {"\u03C3", 4},
                                              {"\u03C2", 5}, {"\u03BC", 6}, {"i", 7},      {"\u0307", 8},
                                              {"f", 9},      {"1", 10},     {"\u0131", 11}};
    const ChatterboxTokenizer tokenizer(writeJson(dir, tokenizerFile(vocab, {}, {{"[el]", 20}, {"[tr]", 21}})));
    // A capital sigma at the end of a word lower-cases to the final form.
    EXPECT_EQ(tokenizer.encode("\u039A\u039F\u03A3\u039C\u039F\u03A3", "EL"),
              (std::vector<std::int64_t>{20, 2, 3, 4, 6, 3, 5}));
    // No language-specific casing: "I" is "i" in Turkish too; the dotted
    // capital keeps its dot as a combining mark.
    EXPECT_EQ(tokenizer.encode("I\u0130", "tr"), (std::vector<std::int64_t>{21, 7, 7, 8}));
    // Compatibility forms: the ligature and the circled digit.
    EXPECT_EQ(tokenizer.encode("\uFB01\u2460", "tr"), (std::vector<std::int64_t>{21, 9, 7, 10}));
}

TEST(ChatterboxTokenizer, AddedTokensMatchLongestFirstOnlyAtBrackets) {
    TempDir dir;
    const std::map<std::string, int> vocab = {{"[UNK]", 9}, {"a", 2}, {"b", 3}, {"[", 4}, {"]", 5}, {"s", 6}};
    // "[s]" comes first in the file; the longer "[SPACE]" still wins where both start.
    const ChatterboxTokenizer tokenizer(
        writeJson(dir, tokenizerFile(vocab, {}, {{"[s]", 30}, {"[SPACE]", 31}, {"[en]", 32}, {"b[", 33}})));
    ASSERT_EQ(tokenizer.addedTokens().size(), 4u);
    EXPECT_EQ(tokenizer.addedTokens()[0].content, "[SPACE]");
    EXPECT_EQ(tokenizer.addedTokens()[1].content, "[en]");

    EXPECT_EQ(tokenizer.encode(" ", "en"), (std::vector<std::int64_t>{32, 31}));
    // Text is lower-cased first, so a written "[SPACE]" is ordinary text.
    EXPECT_EQ(tokenizer.encode("[SPACE]", "en"), (std::vector<std::int64_t>{32, 4, 6, 9, 2, 9, 9, 5}));
    EXPECT_EQ(tokenizer.encode("[S]", "en"), (std::vector<std::int64_t>{32, 30}));
    EXPECT_EQ(tokenizer.encode("a b", "en"), (std::vector<std::int64_t>{32, 2, 31, 3}));
    // A "[" that starts no token is punctuation; "b[" is never tried, as it
    // does not start at a "[".
    EXPECT_EQ(tokenizer.encode("a[b", "en"), (std::vector<std::int64_t>{32, 2, 4, 3}));
    EXPECT_EQ(tokenizer.encode("b[s]", "en"), (std::vector<std::int64_t>{32, 3, 30}));
    EXPECT_EQ(tokenizer.encode("", "en"), (std::vector<std::int64_t>{32}));

    // A token with empty content would match at every "[" without moving on;
    // it never matches.
    const ChatterboxTokenizer empty(writeJson(dir, tokenizerFile(vocab, {}, {{"", 40}, {"[en]", 32}}), "empty.json"));
    EXPECT_EQ(empty.encode("a[b", "en"), (std::vector<std::int64_t>{32, 2, 4, 3}));
}

TEST(ChatterboxTokenizer, UnknownSymbolsTakeTheUnkIdOrOne) {
    TempDir dir;
    const ChatterboxTokenizer withUnk(writeJson(dir, tokenizerFile({{"[UNK]", 7}, {"a", 2}}, {}, {}), "a.json"));
    EXPECT_EQ(withUnk.unkId(), 7);
    EXPECT_EQ(withUnk.encode("a\u4E2D\U0001F600", "xx"), (std::vector<std::int64_t>{7, 7, 7, 7, 2, 7, 7}));
    const ChatterboxTokenizer without(writeJson(dir, tokenizerFile({{"a", 2}}, {}, {}), "b.json"));
    EXPECT_EQ(without.unkId(), 1);
    EXPECT_EQ(without.encode("\u00DF", "xx"), (std::vector<std::int64_t>{1, 1, 1, 1, 1}));
}

TEST(ChatterboxTokenizer, MergesTakeBothFormsAndKeepPositions) {
    TempDir dir;
    const std::map<std::string, int> vocab = {{"a", 10}, {"b", 2}, {"c", 3}, {"ab", 4}, {"bc", 5}, {"abc", 6}};
    json file = tokenizerFile(vocab, {}, {});
    // "[q]" is unknown text: "[", "q", "]" each give id 1.
    const std::vector<std::int64_t> tag = {1, 1, 1};
    auto ids = [&](std::vector<std::int64_t> word) {
        word.insert(word.begin(), tag.begin(), tag.end());
        return word;
    };
    // The later duplicate of "a b" moves it behind the pair form of "b c";
    // elements that are no rule are skipped.
    file["model"]["merges"] = json::array({"a b", json::array({"x", "y", "z"}), json::array({"b", "c"}), 5, "a b"});
    const ChatterboxTokenizer tokenizer(writeJson(dir, file));
    EXPECT_EQ(tokenizer.encode("abc", "q"), ids({10, 5}));
    file["model"]["merges"] = json::array({"a b", json::array({"b", "c"}), "ab c"});
    const ChatterboxTokenizer chained(writeJson(dir, file, "chained.json"));
    EXPECT_EQ(chained.encode("abc", "q"), ids({6}));
    // Equal ranks: the leftmost pair merges first.
    file["model"]["merges"] = json::array({"a a"});
    file["model"]["vocab"]["aa"] = 8;
    const ChatterboxTokenizer same(writeJson(dir, file, "same.json"));
    EXPECT_EQ(same.encode("aaa", "q"), ids({8, 10}));
}

TEST(ChatterboxTokenizer, MalformedFilesFailWithTheirMessage) {
    TempDir dir;
    const json good = tokenizerFile({{"a", 1}}, {}, {{"[x]", 2}});
    const std::string prefix = "Chatterbox asset is malformed: ";
    struct Case {
        json file;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({json::array(), "tokenizer json missing model.vocab"});
    cases.push_back({{{"model", {{"merges", json::array()}}}}, "tokenizer json missing model.vocab"});
    cases.push_back({{{"model", {{"vocab", json::array()}}}}, "tokenizer json missing model.vocab"});
    cases.push_back({{{"model", "bpe"}}, "tokenizer json missing model.vocab"});
    for (const json& bad : {json(1.5), json("3"), json(true), json(nullptr)}) {
        json file = good;
        file["model"]["vocab"]["\u00E9t\u00E9"] = bad;
        cases.push_back({file, "tokenizer json: non-integer id for vocab entry '\u00E9t\u00E9'"});
    }
    for (const json& bad : {json{{"content", "[y]"}}, json{{"id", 3}}, json{{"content", 4}, {"id", 3}},
                            json{{"content", "[y]"}, {"id", 3.5}}, json::object()}) {
        json file = good;
        file["added_tokens"].push_back(bad);
        cases.push_back({file, "tokenizer json: malformed added_tokens entry"});
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto path = writeJson(dir, cases[k].file, "bad" + std::to_string(k) + ".json");
        EXPECT_EQ(errorText([&] { ChatterboxTokenizer tokenizer(path); }), prefix + cases[k].message) << k;
    }

    // Added tokens that are not an array of objects are ignored; an integral
    // number written as a float is an integer id.
    for (const json& ignored : {json("[x]"), json::array({json{{"content", "[x]"}, {"id", 2}}, json(1)})}) {
        json file = good;
        file["added_tokens"] = ignored;
        file["model"]["vocab"]["b"] = 4.0;
        const ChatterboxTokenizer tokenizer(writeJson(dir, file, "ignored.json"));
        EXPECT_TRUE(tokenizer.addedTokens().empty());
        EXPECT_EQ(tokenizer.encode("ab", "x"), (std::vector<std::int64_t>{1, 1, 1, 1, 4}));
    }

    orvanta::testing::writeFile(dir / "syntax.json", "{\"model\": {\"vocab\": {\"a\": 1,}}}");
    EXPECT_THROW(ChatterboxTokenizer(dir / "syntax.json"), std::exception);
    EXPECT_THROW(ChatterboxTokenizer(dir / "absent.json"), orvanta::platform::files::FileError);
}

TEST(ChatterboxTokenizer, ValidateChecksEveryIdAgainstTheTable) {
    TempDir dir;
    const std::string prefix = "Chatterbox asset is malformed: ";
    const ChatterboxTokenizer addedTooLarge(
        writeJson(dir, tokenizerFile({{"[UNK]", 1}, {"a", 2453}}, {}, {{"[fr]", 3000}}), "added.json"));
    EXPECT_EQ(errorText([&] { addedTooLarge.validate(2454); }),
              prefix + "tokenizer added-token id 3000 for '[fr]' outside 0..<2454");
    EXPECT_NO_THROW(addedTooLarge.validate(3001));
    EXPECT_EQ(errorText([&] { addedTooLarge.validate(2453); }),
              prefix + "tokenizer vocab id 2453 for 'a' outside 0..<2453");

    const ChatterboxTokenizer negative(writeJson(dir, tokenizerFile({{"b", -1}}, {}, {}), "negative.json"));
    EXPECT_EQ(errorText([&] { negative.validate(10); }), prefix + "tokenizer vocab id -1 for 'b' outside 0..<10");
    const ChatterboxTokenizer noUnk(writeJson(dir, tokenizerFile({{"a", 0}}, {}, {}), "nounk.json"));
    EXPECT_NO_THROW(noUnk.validate(2));
    EXPECT_EQ(errorText([&] { noUnk.validate(1); }), prefix + "tokenizer [UNK] id 1 out of range");
}

// A real hub tokenizer file (byte-level, from the tokenizer tests) is read in
// this layout; on text whose symbols are ASCII letters both schemes cut and
// merge alike, so the ids agree with the reference.
TEST(ChatterboxTokenizer, ReadsAHubTokenizerFile) {
    const auto folder = orvanta::testing::sourcePath("pellomar/tests/fixtures/whisper-tiny");
    const ChatterboxTokenizer tokenizer(folder / "tokenizer.json");
    EXPECT_EQ(tokenizer.addedTokens().front().content, "<|startoftranscript|>");
    const pellomar::tokenizers::PreTrainedTokenizer reference(
        pellomar::hub::readConfigFile(folder / "tokenizer_config.json"),
        pellomar::hub::readConfigFile(folder / "tokenizer.json"));
    for (const std::string word : {"Bonjour", "question", "Tout", "est"}) {
        std::string lower = word;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        const std::vector<int> expected = reference.encode("[en]" + lower, false);
        EXPECT_EQ(tokenizer.encode(word, "EN"), std::vector<std::int64_t>(expected.begin(), expected.end())) << word;
    }
}

}  // namespace ChatterboxTokenizerTests

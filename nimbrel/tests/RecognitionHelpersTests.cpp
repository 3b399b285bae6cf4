#include <gtest/gtest.h>

#include <cmath>

#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/ASRConstants.hpp"
#include "nimbrel/Shared/Language.hpp"
#include "nimbrel/Shared/TokenLanguageFilter.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace recognitionHelpersTests {

namespace {

using namespace nimbrel;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

TEST(ASRConstants, FrameArithmeticAndPunctuation) {
    for (auto [samples, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}})
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    const std::unordered_map<int, std::string> vocab{{1, "\u2581."}, {2, "."}, {3, " ?"}, {4, "\u2581,"}, {5, "!!"},
                                                     {6, "\u2581\u2581!"}, {7, "\u3002"}, {8, "\u2581\uFF1F"}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocab), (std::set<int>{1, 2, 3, 7, 8}));
    EXPECT_EQ(ASRConstants::punctuationTokens(), (std::vector<int>{7883, 7956, 8020}));
}

TEST(Languages, CodesAndScripts) {
    EXPECT_EQ(languageFromRaw("en"), Language::english);
    EXPECT_FALSE(languageFromRaw("EN"));
    EXPECT_FALSE(languageFromRaw("xx"));
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(allLanguages().size(), 28u);
    for (Language l : allLanguages()) EXPECT_EQ(languageFromRaw(toRaw(l)), l);
}

TEST(TokenLanguageFilter, PrefersTheScriptAndGivesTheSoftmax) {
    const std::unordered_map<int, std::string> vocab{{1, "\u2581hello"}, {2, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"},
                                                     {3, "\u2581123"},   {4, "\u2581"},
                                                     {5, "\u2581\u00f1and\u00fa"}, {6, "\u2581\u043c\u0438\u0440"},
                                                     {7, "\u2581\u03b1\u03b2"}, {9, "\u2581x"}};
    struct Case {
        int id;
        Script script;
        bool accepted;
    };
    for (const Case& c : {Case{1, Script::cyrillic, false}, Case{2, Script::cyrillic, true}, Case{3, Script::cyrillic, true},
                          Case{4, Script::latin, true}, Case{4, Script::greek, true}, Case{5, Script::latin, true},
                          Case{6, Script::latin, false}, Case{7, Script::greek, true}, Case{7, Script::cyrillic, false}}) {
        const int ids[] = {c.id};
        const float logits[] = {0.5f};
        EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocab, c.script).has_value(), c.accepted) << c.id;
    }
    // Rejected 5 (logit 2), accepted 9 and 1 (logit 1 each): the earlier wins.
    std::unordered_map<int, std::string> v{{5, "\u2581\u043c\u0438\u0440"}, {9, "\u2581a"}, {7, "\u2581b"}};
    const int ids[] = {5, 9, 7};
    const float logits[] = {2.0f, 1.0f, 1.0f};
    const auto best = TokenLanguageFilter::filterTopK(ids, logits, v, Script::latin);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, 9);
    EXPECT_NEAR(best->second, std::exp(-1.0) / (1 + 2 * std::exp(-1.0)), 1e-6);
    EXPECT_NEAR(best->second, 0.2119, 1e-4);
    const int unknown[] = {42, 43};
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(unknown, std::span(logits, 2), v, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::span<const int>(ids, 1), logits, v, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, v, Script::latin));
    const float infinite[] = {INFINITY, 1.0f, 0.0f};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, infinite, v, Script::latin)->second, 0.0f);
}

TEST(Tokenizer, LoadsVocabulariesAndDecodes) {
    TempDir dir;
    writeFile(dir / "vocab.json", R"({"0":"<unk>","1":"\u2581Hello","2":"\u2581wor","3":"ld","4":".","abc":"x","+7":"\u2581seven","":"e"})");
    const Tokenizer tokenizer(dir / "vocab.json");
    const int ids[] = {1, 2, 3, 4, 99};
    EXPECT_EQ(tokenizer.decode(ids), "Hello world.");
    EXPECT_EQ(tokenizer.decode({}), "");
    EXPECT_EQ(tokenizer.piece(7), "\u2581seven");
    EXPECT_EQ(tokenizer.rawToken(3), "ld");
    EXPECT_FALSE(tokenizer.piece(5));
    EXPECT_EQ(tokenizer.vocabulary().size(), 6u) << "'abc' and '' are left out";
    EXPECT_EQ(tokenizer.vocab().size(), 8u);
    // Line breaks stay; tabs and spaces go.
    writeFile(dir / "nl.json", R"({"1":"\u2581a\n","2":"\t"})");
    const int two[] = {1, 2};
    EXPECT_EQ(Tokenizer(dir / "nl.json").decode(two), "a\n");

    for (const char* bad : {"[1,2]", R"({"1":2})", R"({"1":{"2":"x"}})", "not json", ""}) {
        writeFile(dir / "bad.json", bad);
        EXPECT_THROW(Tokenizer(dir / "bad.json"), std::exception) << bad;
    }
    EXPECT_THROW(Tokenizer(dir / "missing.json"), std::exception);
}

}  // namespace

}  // namespace recognitionHelpersTests

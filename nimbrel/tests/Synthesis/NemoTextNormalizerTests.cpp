#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nemoTextNormalizerTests {

using namespace nimbrel::NemoTextNormalizer;

TEST(NemoTextNormalizer, LanguagesFromTheirExactCodes) {
    const std::vector<std::pair<Language, std::string>> table = {
        {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"}, {Language::french, "fr"},
        {Language::spanish, "es"}, {Language::german, "de"},   {Language::hindi, "hi"},
    };
    for (const auto& [language, code] : table) {
        EXPECT_EQ(toRaw(language), code);
        EXPECT_EQ(languageFromRaw(code), language) << code;
    }
    for (const char* other : {"EN", "En", "en ", "", "it", "english", "zh-CN"}) {
        EXPECT_EQ(languageFromRaw(other), std::nullopt) << other;
    }
    EXPECT_TRUE(isAvailable);
}

TEST(NemoTextNormalizer, EachLanguageReadsWithItsOwnGrammar) {
    // The same number through each language's grammars: the code reaches the engine.
    const std::vector<std::pair<Language, std::string>> table = {
        {Language::english, "I have three apples"}, {Language::mandarin, "I have 三 apples"},
        {Language::japanese, "I have 三 apples"},   {Language::french, "I have trois apples"},
        {Language::spanish, "I have tres apples"},  {Language::german, "I have drei apples"},
        {Language::hindi, "I have तीन apples"},
    };
    for (const auto& [language, expected] : table) {
        EXPECT_EQ(normalize("I have 3 apples", language), expected) << toRaw(language);
    }
    EXPECT_EQ(normalize("我有3个苹果", Language::mandarin), "我有三个苹果");
}

TEST(NemoTextNormalizer, NoEngineResultGivesTheTextBack) {
    EXPECT_EQ(normalize("", Language::english), "");
    // Not UTF-8: the engine refuses it whole, so its bad bytes are read as
    // U+FFFD and the rest is read all the same.
    const std::string broken = "caf\xff 3";
    EXPECT_EQ(normalize(broken, Language::french), "caf\uFFFD trois");
    // A NUL or another control character would cut the text short at the
    // engine or reach a voice: read as a space, and the whole text is read.
    EXPECT_EQ(normalize(std::string("one 2\0three 4", 13), Language::english), normalize("one 2 three 4", Language::english));
    EXPECT_EQ(normalize("one 2\x1B" "three\x7F" "4\u0085", Language::english), normalize("one 2 three 4 ", Language::english));
}

}  // namespace nemoTextNormalizerTests

/*
 * Pins the fixed values of the Cohere speech recognizer: the audio window, the language table with
 * its prompts, and the error texts. The constants are checked against one another, so changing one
 * without its partners fails here. Each language is taken through its raw code, token and prompt.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Cohere/CohereAsrConfig.hpp"

#include <set>
#include <vector>

namespace CohereConfigTests {

namespace config = nimbrel::CohereAsrConfig;
using config::Language;

TEST(CohereAsrConfig, WindowConstantsAgree) {
    EXPECT_EQ(config::maxSamples, static_cast<int>(static_cast<float>(config::sampleRate) * config::maxAudioSeconds));
    EXPECT_EQ(config::chunkHopSeconds + config::chunkOverlapSeconds, config::maxAudioSeconds);
    // The hop is 480000 samples, and hop plus overlap must fill the window exactly; otherwise
    // consecutive chunks would leave a gap or overlap by a different amount.
    EXPECT_EQ(static_cast<int>(config::chunkHopSeconds * config::sampleRate), 480000);
    EXPECT_EQ(config::MelSpec::hopLength * 3500, config::maxSamples);
}

TEST(CohereAsrConfig, LanguagesRoundTripWithTheirTokensAndPrompts) {
    const auto& all = config::allCases();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front(), Language::english);
    EXPECT_EQ(all.back(), Language::korean);
    // A set, so two languages sharing a token would leave fewer than 14 entries at the end.
    std::set<int> tokens;
    for (const auto language : all) {
        EXPECT_EQ(config::languageFromRaw(config::toRaw(language)), language);
        tokens.insert(config::tokenId(language));
        const auto prompt = config::promptSequence(language);
        const int id = config::tokenId(language);
        // The language token stands twice in a row between fixed tokens. For French, with token
        // 69, the prompt is 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13.
        EXPECT_EQ(prompt, (std::vector<int>{13764, 7, 4, 16, id, id, 5, 9, 11, 13})) << config::toRaw(language);
    }
    EXPECT_EQ(tokens.size(), 14u);

    EXPECT_EQ(config::languageFromRaw("fr"), Language::french);
    EXPECT_EQ(config::tokenId(Language::french), 69);
    EXPECT_EQ(config::englishName(Language::french), "French");
    EXPECT_EQ(config::toRaw(Language::greek), "el");
    EXPECT_EQ(config::toRaw(Language::chinese), "zh");
    EXPECT_EQ(config::tokenId(Language::vietnamese), 194);
    // Codes match exactly, without case folding, trimming or three-letter forms.
    for (const char* raw : {"FR", "fra", "", " fr"}) EXPECT_FALSE(config::languageFromRaw(raw).has_value()) << raw;
}

TEST(CohereAsrError, DescriptionsCarryTheirPrefix) {
    using E = nimbrel::CohereAsrError;
    struct Row {
        E::Case kind;
        const char* description;
    };
    const std::vector<Row> rows = {
        {E::ModelNotFound{"x"}, "Model not found: x"},
        {E::EncodingFailed{"x"}, "Encoding failed: x"},
        {E::DecodingFailed{"x"}, "Decoding failed: x"},
        {E::InvalidInput{"Audio too short to extract mel features"}, "Invalid input: Audio too short to extract mel features"},
        {E::GenerationFailed{"x"}, "Generation failed: x"},
    };
    for (const auto& row : rows) {
        const E error(row.kind);
        // The prefix comes from the kind of error and the rest from its payload, and both
        // accessors must give the same text.
        EXPECT_STREQ(error.what(), row.description);
        EXPECT_EQ(error.errorDescription(), row.description);
    }
}

}  // namespace CohereConfigTests

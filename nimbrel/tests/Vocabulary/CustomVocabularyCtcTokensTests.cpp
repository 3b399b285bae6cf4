/*
 * Checks the call that loads a custom vocabulary and fills in the CTC token ids of its terms,
 * using model files written to disk for the test. The fixture points XDG_DATA_HOME into a
 * temporary directory and puts the models in the default cache folder. One test compares the
 * loaded terms with the file, the other makes the reading, parsing and tokenizer steps fail in
 * turn and expects each error to arrive with its own type.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace CustomVocabularyCtcTokensTests {

using nimbrel::CtcModels;
using nimbrel::CtcModelVariant;
using nimbrel::CtcTokenizer;
using nimbrel::CustomVocabularyContext;
using nimbrel::CustomVocabularyError;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;
namespace ts = nimbrel::testsupport;

// The 110M models already in their default folder, so nothing is fetched.
class LoadWithCtcTokens : public ::testing::Test {
protected:
    // Runs after the members are built, so the environment variable is already set when the
    // default folder is worked out.
    void SetUp() override { ts::writeCtcModelDirectory(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)); }

    // Must stay above dataHome, whose initializer uses it. Destruction runs in reverse, so the
    // variable's scope ends before the directory's.
    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
};

TEST_F(LoadWithCtcTokens, FillsEveryTermsCtcIds) {
    // The first term carries values that must not survive as given: both id lists and a similarity
    // above 1.
    writeFile(dir / "vocab.json", R"({"alpha": 0.7, "minTermLength": 5, "terms": [
        {"text": "Orvanta", "weight": 3, "aliases": ["or vanta"], "tokenIds": [5, 6], "ctcTokenIds": [9],
         "minSimilarity": 1.7},
        {"text": "Team\tCall"}]})");
    const auto [vocab, models] = CustomVocabularyContext::loadWithCtcTokens(dir / "vocab.json", CtcModelVariant::ctc110m);

    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(ts::kCtcVocabularySize));
    EXPECT_EQ(vocab.alpha, 0.7f);
    EXPECT_EQ(vocab.minTermLength, 5);
    ASSERT_EQ(vocab.terms.size(), 2u);
    const auto& orvanta = vocab.terms[0];
    EXPECT_EQ(orvanta.text, "Orvanta");
    EXPECT_EQ(orvanta.weight, 3.0f);
    EXPECT_EQ(orvanta.aliases, std::vector<std::string>{"or vanta"});
    EXPECT_EQ(orvanta.tokenIds, std::nullopt);  // the file's ids belong to another model
    // Encoded anew from the text; the 9 in the file is replaced.
    EXPECT_EQ(orvanta.ctcTokenIds, (Ids{37, 38, 39}));
    EXPECT_EQ(orvanta.minSimilarity, 1.0f);
    // The text the file's checks left: the tab is gone before encoding.
    EXPECT_EQ(vocab.terms[1].text, "TeamCall");
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    // Compared with a tokenizer loaded from the same folder, so no ids need to be written out
    // here.
    EXPECT_EQ(vocab.terms[1].ctcTokenIds, tokenizer.encode("TeamCall"));
}

TEST_F(LoadWithCtcTokens, PassesEachStepsErrorOn) {
    EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(dir / "missing.txt", CtcModelVariant::ctc110m),
                 orvanta::platform::files::FileError);

    writeFile(dir / "broken.json", R"({"terms": [{"text": 1}]})");
    EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(dir / "broken.json", CtcModelVariant::ctc110m),
                 CustomVocabularyError);

    writeFile(dir / "vocab.txt", "Orvanta\n");
    // The vocabulary is valid and the other model files stay, so the missing tokenizer is what
    // fails.
    fs::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    try {
        (void)CustomVocabularyContext::loadWithCtcTokens(dir / "vocab.txt", CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded without a tokenizer";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_TRUE(std::holds_alternative<CtcTokenizer::Error::TokenizerNotFound>(error.kind())) << error.what();
    }
}

}  // namespace CustomVocabularyCtcTokensTests

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "nimbrel/tests/support/G2pwFixtures.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace MandarinG2pwModelTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;
using Answers = std::map<std::int64_t, std::string>;
using Error = MandarinG2pwModel::InferenceError;

// Ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 长 5, 重 6, 你 7.
const std::string vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n重\n你\n";
// Labels in sorted order: 0 ㄏㄤˊ, 1 ㄒㄧㄥˊ, 2 ㄓㄤˇ, 3 ㄓㄨㄥˋ, 4 ㄔㄤˊ, 5 ㄔㄨㄥˊ.
// Candidates: 行 {1, 0}, 长 {2, 4}, 重 {3, 5}.
const std::string catalogText = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n重\tㄓㄨㄥˋ\n重\tㄔㄨㄥˊ\n";

// 行 prefers its second candidate ㄏㄤˊ, whatever the higher score of label 3
// (not one of its candidates); 长 prefers ㄔㄤˊ; 重 has two equal scores.
// At token positions 4 and 510, ㄒㄧㄥˊ gets the highest score.
std::vector<std::string> scoring(std::vector<std::string> more = {}) {
    std::vector<std::string> options{"labels=6", "cls=2", "sep=3", "pad=0", "byid=4:0=5,3=100;5:2=1,4=2;6:3=7,5=7",
                                     "bypos=4:1=50;510:1=50"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> chars(const std::string& text, std::size_t repeat = 1) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < repeat; ++r)
        for (std::size_t i = 0; i < text.size(); i += 3) out.push_back(text.substr(i, 3));  // three-byte Han characters
    return out;
}

class MandarinG2pwModelTest : public ::testing::Test {
protected:
    MandarinG2pwModelTest() {
        t::writeFile(dir / "vocab.txt", vocabText);
        t::writeFile(dir / "POLYPHONIC_CHARS.txt", catalogText);
    }
    MandarinG2pwModel model(const std::vector<std::string>& options, std::int64_t maxLength = 512) const {
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
        return MandarinG2pwModel(ml::MLModel::load(testsupport::sharedG2pwModel(options), configuration),
                                 MandarinBertTokenizer::load(dir / "vocab.txt"),
                                 MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt"), maxLength);
    }
    const t::TempDir dir;
};

TEST_F(MandarinG2pwModelTest, PicksTheBestScoringCandidateOfEachTarget) {
    const auto g2pw = model(scoring());
    // 行 长 重 行 你: the second 行 sits at token position 4.
    const auto text = chars("行长重行你");
    EXPECT_EQ(g2pw.disambiguate(text, {0, 1, 2, 3, 4}),
              (Answers{{0, "ㄏㄤˊ"}, {1, "ㄔㄤˊ"}, {2, "ㄓㄨㄥˋ"}, {3, "ㄒㄧㄥˊ"}}));
    // Out of range, not polyphonic (你) or repeated targets.
    EXPECT_EQ(g2pw.disambiguate(text, {-1, 5, 99, 4, 1, 1}), (Answers{{1, "ㄔㄤˊ"}}));
    EXPECT_EQ(g2pw.disambiguate(text, {}), Answers{});
    EXPECT_EQ(g2pw.disambiguate({}, {0}), Answers{});
}

TEST_F(MandarinG2pwModelTest, CharactersPastTheSequenceLengthAreNeverDecided) {
    const auto g2pw = model(scoring());
    // 600 characters: the 510 that fit sit at token positions 1 to 510.
    const auto text = chars("行", 600);
    EXPECT_EQ(g2pw.disambiguate(text, {0, 3, 509, 510, 511, 599}), (Answers{{0, "ㄏㄤˊ"}, {3, "ㄒㄧㄥˊ"}, {509, "ㄒㄧㄥˊ"}}));
    // A shorter length cuts earlier: with 6 tokens only 4 characters fit.
    const auto shorter = model(scoring({"length=L"}), 6);
    EXPECT_EQ(shorter.disambiguate(chars("长长长长长长"), {0, 3, 4, 5}), (Answers{{0, "ㄔㄤˊ"}, {3, "ㄔㄤˊ"}}));
}

TEST_F(MandarinG2pwModelTest, ScoresAreReadFlatFromAnyNumericType) {
    const std::vector<std::vector<std::string>> outputs = {
        {"dtype=float16"}, {"dtype=float64", "shape=6"}, {"dtype=int32", "shape=1,1,6"}, {"shape=n,6"}};
    for (const auto& output : outputs) {
        const auto g2pw = model(scoring(output));
        EXPECT_EQ(g2pw.disambiguate(chars("行长重行"), {0, 1, 2, 3}),
                  (Answers{{0, "ㄏㄤˊ"}, {1, "ㄔㄤˊ"}, {2, "ㄓㄨㄥˋ"}, {3, "ㄒㄧㄥˊ"}}))
            << output.front();
    }
}

TEST_F(MandarinG2pwModelTest, BadOutputsFailTheWholeCall) {
    // Not one score per label: never read past the scores, never guess.
    for (const char* labels : {"labels=3", "labels=7"}) {
        const auto g2pw = model(scoring({labels}));
        try {
            g2pw.disambiguate(chars("行长"), {0, 1});
            FAIL() << labels;
        } catch (const Error& e) {
            ASSERT_TRUE(std::holds_alternative<Error::ShapeMismatch>(e.kind())) << labels;
            EXPECT_EQ(std::string(e.what()), std::string("g2pW shape mismatch: expected 6 logits (one per label), got ") +
                                                 (labels[7] == '3' ? "3" : "7"));
        }
    }

    const auto renamed = model(scoring({"name=scores"}));
    try {
        renamed.disambiguate(chars("你行"), {0, 1});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::get<Error::MissingOutput>(e.kind()).name, "logits");
        EXPECT_STREQ(e.what(), "g2pW model output 'logits' is missing");
    }
    // Without a target to decide, the model is not run at all.
    EXPECT_EQ(renamed.disambiguate(chars("你行"), {}), Answers{});
    EXPECT_EQ(renamed.disambiguate(chars("你行"), {0, -3, 2}), Answers{});

    // A model built for another sequence length: the platform's error passes through.
    const auto mismatched = model(scoring({"length=256"}));
    EXPECT_THROW(mismatched.disambiguate(chars("行"), {0}), ml::MLModelError);
}

}  // namespace MandarinG2pwModelTests

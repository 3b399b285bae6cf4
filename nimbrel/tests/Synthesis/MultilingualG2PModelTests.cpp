#include "nimbrel/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "nimbrel/TTS/G2P/MultilingualG2PModel.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace multilingualG2PModelTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;
using L = MultilingualG2PLanguage;
using Phonemes = std::optional<std::vector<std::string>>;

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoicesFollowTheTable) {
    const struct {
        L language;
        const char* code;
        const char* voices[2];
    } rows[] = {
        {L::americanEnglish, "eng-us", {"af", "am"}}, {L::britishEnglish, "eng-uk", {"bf", "bm"}},
        {L::spanish, "spa", {"ef", "em"}},            {L::french, "fra", {"ff", "fm"}},
        {L::hindi, "hin", {"hf", "hm"}},              {L::italian, "ita", {"if", "im"}},
        {L::japanese, "jpn", {"jf", "jm"}},           {L::brazilianPortuguese, "por-bz", {"pf", "pm"}},
        {L::mandarinChinese, "cmn", {"zf", "zm"}},
    };
    // Must hold before the loop, which uses the row number as an index into the language list.
    ASSERT_EQ(std::size(rows), allMultilingualG2PLanguages.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allMultilingualG2PLanguages[i], r.language) << "in table order";
        EXPECT_EQ(toRaw(r.language), r.code);
        EXPECT_EQ(charsiuCode(r.language), r.code);
        EXPECT_EQ(multilingualG2PLanguageFromRaw(r.code), r.language);
        EXPECT_EQ(prefix(r.language), std::string("<") + r.code + ">: ");
        for (const char* voice : r.voices) {
            // The first two characters of a voice pick the language, with or without more text
            // behind them: "ff" and "ff_x" both give French.
            EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(voice), r.language) << voice;
            EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(std::string(voice) + "_x"), r.language) << voice;
        }
    }
    EXPECT_EQ(prefix(L::french), "<fra>: ");
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), L::french);
    // These have no match because they are empty, too short, not in the table, or in the wrong
    // case. In the last one the accent belongs to the first letter, so the voice does not begin
    // with a plain "ff".
    for (const char* voice : {"", "f", "xf_voice", "Ff_siwis", "f\u0301f"})
        EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(voice), std::nullopt) << voice;
    for (const char* raw : {"FRA", "fra ", "eng", ""}) EXPECT_EQ(multilingualG2PLanguageFromRaw(raw), std::nullopt) << raw;
}

// Gives each test its own home folder, so models and cached files of the real user play no part.
// Tests must call makeModels() before the first conversion, since the folder starts without
// models.
class MultilingualG2PModelTest : public ::testing::Test {
protected:
    fs::path kokoro() const { return dir / "home" / ".cache" / "nimbrel" / "Models" / "kokoro"; }
    void makeModels(const std::vector<std::string>& options) const { testsupport::makeMultilingualG2PModels(kokoro(), options); }

    // Order matters: home is built from dir, so dir has to be declared first. Destruction runs
    // backwards, which restores HOME before the folder it points to goes away.
    const t::TempDir dir;
    const t::ScopedEnv home{"HOME", (dir / "home").string()};
    // Cleared so that load failures throw even when the tests themselves run on a CI machine;
    // there they would otherwise turn into nullopt.
    const t::ScopedEnv ci{"CI", std::nullopt};
    testsupport::LogCapture capture;
};

std::vector<std::string> chars(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST_F(MultilingualG2PModelTest, TheTextGoesInAsPrefixAndUtf8BytesAndComesBackAsCharacters) {
    // The echo decoder gives back the encoder's ids, so the output is the text the model was given.
    makeModels({"mode=echo"});
    MultilingualG2PModel model;
    const struct {
        const char* word;
        L language;
        std::vector<std::string> out;
    } cases[] = {
        {"été", L::french, chars({"<", "f", "r", "a", ">", ":", "é", "t", "é"})},
        {"niño", L::spanish, chars({"<", "s", "p", "a", ">", ":", "n", "i", "ñ", "o"})},
        {"中文", L::mandarinChinese, chars({"<", "c", "m", "n", ">", ":", "中", "文"})},
        {"", L::brazilianPortuguese, chars({"<", "p", "o", "r", "-", "b", "z", ">", ":"})},
        // Spaces, tabs and no-break spaces go; line breaks stay; a combining mark stays on its letter.
        {"a b\tc\u00a0d\ne\u0301", L::americanEnglish,
         chars({"<", "e", "n", "g", "-", "u", "s", ">", ":", "a", "b", "c", "d", "\n", "e\u0301"})},
    };
    // For "été" the model gets "<fra>: " and five UTF-8 bytes, 12 in all. The result has 9
    // entries: six from the prefix, whose trailing space is dropped, and three letters.
    for (const auto& c : cases) EXPECT_EQ(model.phonemize(c.word, c.language), Phonemes(c.out)) << c.word;
    // One model served all five cases, so a count of one shows that later calls reuse the first
    // load.
    EXPECT_EQ(capture.log->count("Loaded multilingual G2P CoreML models from " + kokoro().string()), 1u);
}

// Builds the option text for the scripted decoder: {100, 1} becomes "ids=100,1".
std::string ids(const std::vector<int>& list) {
    std::string out = "ids=";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + std::to_string(list[i]);
    return out;
}

// The parentheses matter: they ask for count copies of id, whereas braces would mean a list
// holding the two values.
std::vector<int> repeated(int id, std::size_t count) { return std::vector<int>(count, id); }

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A byte is encoded as its value plus 3, so 'a' (97) is id 100 and the byte ids run from 3 to 258.
// Id 1 ends the output, and at most 128 ids are taken. The collected bytes must form valid UTF-8
// as a whole, or the result is nullopt.
TEST_F(MultilingualG2PModelTest, GeneratedIdsBecomeBytesWithinTheStepLimit) {
    const int a = 'a' + 3, b = 'b' + 3, space = ' ' + 3;
    // The limit counts ids, not characters. After 127 letters only the first byte of "é" fits,
    // which spoils the whole result; after 126 both bytes fit and the extra letter is cut off.
    // Ending at once gives nullopt, but spaces alone give an empty list, because bytes did arrive
    // and were then filtered out.
    const struct {
        const char* name;
        std::vector<int> script;
        Phonemes out;
    } cases[] = {
        {"no byte for 0, 2 and ids past 258", {0, a, 2, 259, b, 299, 1}, chars({"a", "b"})},
        {"the end id first", {1, a}, std::nullopt},
        {"only spaces", {space, space, 1}, std::vector<std::string>{}},
        {"never ending: 128 ids", repeated(a, 140), std::vector<std::string>(128, "a")},
        {"cut inside a character", joined(repeated(a, 127), {0xC3 + 3, 0xA9 + 3, 1}), std::nullopt},
        {"a character just fits", joined(repeated(a, 126), {0xC3 + 3, 0xA9 + 3, a}),
         joined(std::vector<std::string>(126, "a"), {"é"})},
        {"not UTF-8", {a, 0xFF + 3, 1}, std::nullopt},
        {"a surrogate", {0xED + 3, 0xA0 + 3, 0x80 + 3, 1}, std::nullopt},
        {"an overlong form", {0xC0 + 3, 0xAF + 3, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A loaded model keeps its decoder, so each script needs fresh files and a new model
        // object.
        fs::remove_all(kokoro());
        makeModels({"mode=script", ids(c.script)});
        MultilingualG2PModel model;
        EXPECT_EQ(model.phonemize("x", L::french), c.out);
    }
}

TEST_F(MultilingualG2PModelTest, LoadFailuresAreThrownOrGiveNothingInCI) {
    const std::string encoderPath = (kokoro() / "MultilingualG2PEncoder.mlmodelc").string();
    const std::string decoderPath = (kokoro() / "MultilingualG2PDecoder.mlmodelc").string();
    const struct {
        const char* name;
        const char* removed;  // a folder taken away, or null for a corrupt decoder
        std::string description;
    } cases[] = {
        {"no encoder", "MultilingualG2PEncoder.mlmodelc",
         "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " + encoderPath},
        {"no decoder", "MultilingualG2PDecoder.mlmodelc",
         "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " + decoderPath},
        {"corrupt decoder", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kokoro());
        makeModels({"mode=echo"});
        if (c.removed) fs::remove_all(kokoro() / c.removed);
        else t::makeOnnxFixture(kokoro(), "MultilingualG2PDecoder.mlmodelc", "broken");
        // Call 0 goes through ensureModelsAvailable() and call 1 through phonemize(); both must
        // report the same failure, each on a model that has not tried to load yet.
        for (int call = 0; call < 2; ++call) {
            MultilingualG2PModel model;
            try {
                if (call == 0) model.ensureModelsAvailable();
                else (void)model.phonemize("x", L::french);
                ADD_FAILURE() << "no failure";
            } catch (const MultilingualG2PError& error) {
                // A missing folder lands here with its full message. The corrupt decoder is found
                // but cannot be loaded, so it is expected in the other handler.
                EXPECT_EQ(error.errorDescription(), c.description);
                EXPECT_EQ(error.kind().index(), 0u);
            } catch (const orvanta::platform::ml::MLModelError&) {
                EXPECT_EQ(c.removed, nullptr) << "the model layer's error passes up";
            }
        }
        // Declared inside the loop, so CI is cleared again before the next case expects a throw.
        const t::ScopedEnv inCI("CI", "true");
        MultilingualG2PModel model;
        EXPECT_EQ(model.phonemize("été", L::french), std::nullopt);
        EXPECT_TRUE(capture.log->has("Multilingual G2P unavailable in CI, returning nil for word: été"));
        // Without this, the message from one case would satisfy the check in the next.
        capture.log->clear();
    }
}

// A failed load must not be remembered: the same model object throws first and then succeeds once
// the folder is back.
TEST_F(MultilingualG2PModelTest, AMissingDecoderIsLoadedOnTheNextCallOnceItIsThere) {
    makeModels({"mode=echo"});
    fs::rename(kokoro() / "MultilingualG2PDecoder.mlmodelc", dir / "decoder");
    MultilingualG2PModel model;
    EXPECT_THROW((void)model.phonemize("a", L::italian), MultilingualG2PError);
    fs::rename(dir / "decoder", kokoro() / "MultilingualG2PDecoder.mlmodelc");
    EXPECT_EQ(model.phonemize("a", L::italian), Phonemes(chars({"<", "i", "t", "a", ">", ":", "a"})));
}

TEST_F(MultilingualG2PModelTest, PredictionFailuresAreReportedEvenInCI) {
    const t::ScopedEnv inCI("CI", "1");
    makeModels({"mode=echo"});
    // The models still load, but the decoder now has a different output type and shape, so the
    // failure comes at prediction. The CI fallback covers loading only, hence the throw.
    t::makeOnnxFixture(kokoro(), "MultilingualG2PDecoder.mlmodelc", "echo", {"dtype=int32", "shape=1,n"});
    try {
        (void)MultilingualG2PModel().phonemize("a", L::hindi);
        ADD_FAILURE() << "no failure";
    } catch (const MultilingualG2PError& error) {
        EXPECT_STREQ(error.what(), "Multilingual G2P decoder prediction failed.");
    }
    // The decoder from the step above is still in place, so getting the encoder message shows that
    // the encoder is run and checked first.
    t::makeOnnxFixture(kokoro(), "MultilingualG2PEncoder.mlmodelc", "echo", {"dtype=int32", "shape=1,n"});
    try {
        (void)MultilingualG2PModel().phonemize("a", L::hindi);
        ADD_FAILURE() << "no failure";
    } catch (const MultilingualG2PError& error) {
        EXPECT_STREQ(error.what(), "Multilingual G2P encoder prediction failed.");
    }
}

TEST_F(MultilingualG2PModelTest, ConcurrentFirstCallsShareOneLoad) {
    makeModels({"mode=echo"});
    MultilingualG2PModel model;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<Phonemes> results(6);
    {
        // The threads join when this block ends, which makes it safe to read the results
        // afterwards.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                // One thread enters through ensureModelsAvailable(), so both ways of triggering
                // the first load can overlap. Odd indexes convert Japanese and even ones Spanish,
                // which would expose mixed-up results.
                if (i == 0) model.ensureModelsAvailable();
                results[i] = model.phonemize(i % 2 ? "ja" : "si", i % 2 ? L::japanese : L::spanish);
            });
    }
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 ? Phonemes(chars({"<", "j", "p", "n", ">", ":", "j", "a"}))
                                    : Phonemes(chars({"<", "s", "p", "a", ">", ":", "s", "i"})))
            << i;
    EXPECT_EQ(capture.log->count("Loaded multilingual G2P CoreML models from "), 1u);
}

}  // namespace multilingualG2PModelTests

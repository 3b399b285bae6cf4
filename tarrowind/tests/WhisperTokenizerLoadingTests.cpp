/*
 * Checks how a Whisper tokenizer is found, loaded and used to split text, and how model variants,
 * names and device support are worked out. The loading tests share a fixture that puts the tiny
 * model's two tokenizer files on a fake hub and gives each test its own base folder and captured
 * log. A test can then tell from log lines and the number of GET requests which source was used.
 * The wrapper tests load the same tokenizer straight from the fixtures and need no hub.
 */
#include <gtest/gtest.h>

#include "EndToEndReference.hpp"
#include "TarrowindTestSupport.hpp"
#include "pellomar/Hub/HubClientError.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "pellomar/tests/TokenizerTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "tarrowind/Utilities/ModelUtilities.hpp"

namespace whisperTokenizerLoadingTests {

namespace {

namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using tarrowind::ModelUtilities;
using tarrowind::ModelVariant;

// Both the fake hub and the tests that write local copies read through here, so the two sources
// serve identical files.
std::string whisperFixture(const std::string& file) {
    return orvanta::platform::files::readFile(pellomar::testing::fixtures() / "whisper-tiny" / file);
}

// Members are built from top to bottom before the constructor body runs, so hub exists when
// endpoint asks for its address and when the files are put on it. Destruction runs the other way,
// which ends the endpoint override before the hub goes. Moving endpoint above hub would use an
// object not yet constructed.
class WhisperTokenizerLoading : public ::testing::Test {
protected:
    WhisperTokenizerLoading() {
        hub.put("models/openai/whisper-tiny", "tokenizer.json", whisperFixture("tokenizer.json"));
        hub.put("models/openai/whisper-tiny", "tokenizer_config.json", whisperFixture("tokenizer_config.json"));
    }

    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    ScopedEnv ci{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    pellomar::testing::FakeHub hub;
    ScopedEnv endpoint{"HUB_ENDPOINT", hub.endpoint()};
    TempDir base;
    tarrowind::testing::CapturedLog log;
};

// The first call finds an empty base folder and must go to the hub; the second must be served by
// what the first stored under the same base.
TEST_F(WhisperTokenizerLoading, FetchedOnceThenFoundInTheCache) {
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path());
    EXPECT_EQ(log.count("No tokenizer found in any local search paths"), 1u);
    EXPECT_TRUE(log.containsPrefix("Downloading tokenizer from Hub at file://"));
    const auto special = tokenizer->specialTokens();
    // The end token is also the first special id, so ids below 50257 are text. Timestamps begin at
    // 50364, directly after the no-timestamps token 50363.
    EXPECT_EQ(special.endToken, 50257);
    EXPECT_EQ(special.specialTokenBegin, 50257);
    EXPECT_EQ(special.timeTokenBegin, 50364);
    EXPECT_EQ(special.transcribeToken, 50359);
    EXPECT_EQ(special.noTimestampsToken, 50363);
    EXPECT_TRUE(tokenizer->allLanguageTokens().contains(50265));  // <|fr|>
    EXPECT_TRUE(fs::exists(base / "models/openai/whisper-tiny/tokenizer.json"));

    // The count is taken after the first load, so the check is that the second adds no request,
    // however many the first needed.
    const auto gets = hub.count("GET");
    auto again = ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path());
    EXPECT_EQ(hub.count("GET"), gets);
    EXPECT_TRUE(log.containsPrefix("Found local tokenizer at " + (base / "models/openai/whisper-tiny").string()));
    EXPECT_EQ(again->decode({357, 287}), "Hello world");
}

// Both places hold a tokenizer.json, but the one directly in the base folder is not JSON. Had it
// been tried first, the error line would be in the log; its absence, together with no GET, shows
// that the search stopped at the cache location.
TEST_F(WhisperTokenizerLoading, TheCacheLocationComesBeforeTheFolderItself) {
    writeFile(base / "models/openai/whisper-tiny/tokenizer.json", whisperFixture("tokenizer.json"));
    writeFile(base / "models/openai/whisper-tiny/tokenizer_config.json", whisperFixture("tokenizer_config.json"));
    writeFile(base / "tokenizer.json", "not json");
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path());
    EXPECT_TRUE(log.containsPrefix("Found local tokenizer at " + (base / "models/openai/whisper-tiny").string()));
    EXPECT_FALSE(log.containsPrefix("Error loading local tokenizer: "));
    EXPECT_EQ(hub.count("GET"), 0u);
}

// Only tokenizer.json is broken and its config is good, so the file is found and then fails to
// load. The log must show both steps, and the failure must not reach the caller: a tokenizer still
// comes back from the hub.
TEST_F(WhisperTokenizerLoading, AnUnreadableLocalTokenizerFallsBackToTheHub) {
    TempDir extra;
    writeFile(extra / "tokenizer.json", "{ broken");
    writeFile(extra / "tokenizer_config.json", whisperFixture("tokenizer_config.json"));
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, base.path(), {extra.path()});
    EXPECT_TRUE(log.containsPrefix("Checking for local tokenizer at " + (extra / "tokenizer.json").string() + " - found"));
    EXPECT_TRUE(log.containsPrefix("Error loading local tokenizer: "));
    EXPECT_GT(hub.count("GET"), 0u);
    EXPECT_EQ(tokenizer->specialTokens().endToken, 50257);
}

// Asks for the base variant because the fixture puts only the tiny files on the hub. The log line
// shows that the local search ran before the failure; the type of the exception is left open.
TEST_F(WhisperTokenizerLoading, NothingLocalAndNoHubFails) {
    hub.statusForPath["/api/models/openai/whisper-base/revision/main"] = 404;
    EXPECT_ANY_THROW(ModelUtilities::loadTokenizer(ModelVariant::base, base.path()));
    EXPECT_EQ(log.count("No tokenizer found in any local search paths"), 1u);
}

TEST(WhisperTokenizerWrapper, WordsSplitAtSpacesAndLonePunctuation) {
    auto loaded = pellomar::testing::loadFixture("whisper-tiny");
    pellomar::tokenizers::TokenizerWrapper wrapper{std::shared_ptr<const pellomar::tokenizers::Tokenizer>(std::move(loaded))};
    tarrowind::WhisperTokenizerWrapper tokenizer(wrapper);
    const auto ids = tokenizer.encode(" Hello, wonderful world");
    const auto text = wrapper.encode(" Hello, wonderful world", false);
    const auto split = tokenizer.splitToWordTokens(text);
    // Stops here on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(split.words.size(), split.wordTokens.size());
    // Joining the pieces again must give back the exact text and ids, so a split may not lose,
    // repeat or reorder anything.
    std::string joined;
    std::vector<int> tokens;
    for (std::size_t i = 0; i < split.words.size(); ++i) {
        joined += split.words[i];
        tokens.insert(tokens.end(), split.wordTokens[i].begin(), split.wordTokens[i].end());
    }
    EXPECT_EQ(joined, " Hello, wonderful world");
    EXPECT_EQ(tokens, text);
    // Words keep their leading space. The comma has no space before it and still becomes a word of
    // its own.
    EXPECT_EQ(split.words, (std::vector<std::string>{" Hello", ",", " wonderful", " world"}));
    // A special token always starts a word of its own.
    auto withEnd = text;
    withEnd.push_back(50257);
    EXPECT_EQ(tokenizer.splitToWordTokens(withEnd).words.back(), "<|endoftext|>");
    EXPECT_TRUE(tokenizer.splitToWordTokens({}).words.empty());
    EXPECT_FALSE(ids.empty());
}

// The blank is no entry of a byte-level vocabulary (it is "Ġ"): the lookup
// answers with the unknown token, <|endoftext|>, which must not become it.
TEST(WhisperTokenizerWrapper, SpecialIdsAreTheVocabularysOrTheUsualOnes) {
    auto loaded = pellomar::testing::loadFixture("whisper-tiny");
    pellomar::tokenizers::TokenizerWrapper wrapper{std::shared_ptr<const pellomar::tokenizers::Tokenizer>(std::move(loaded))};
    // Asserted first because the case depends on it: were the blank in the vocabulary, the
    // comparison below would not exercise the fallback.
    ASSERT_EQ(wrapper.convertTokenToId(" "), 50257);
    const tarrowind::WhisperTokenizerWrapper tokenizer(wrapper);
    const auto& expected = tarrowind::testing::multilingualSpecialTokens;
    EXPECT_EQ(tokenizer.specialTokens(), expected);
    EXPECT_EQ(tokenizer.allLanguageTokens(), (std::set<int>{50259, 50265}));
}

// Checks the language guess, then the splitting that depends on it. One Han character beside Hello
// is not enough to name a language, and neither are digits with punctuation.
TEST(WhisperTokenizerWrapper, UnspacedLanguagesSplitAtWholeCharacters) {
    struct Case {
        const char* text;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"你好世界", "zh"},     {"こんにちは世界", "ja"}, {"สวัสดีครับ", "th"}, {"ສະບາຍດີ", "lo"},
        {"မင်္ဂလာပါ", "my"}, {"Hello world", std::nullopt}, {"12 ?", std::nullopt}, {"Hello 世", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tarrowind::WhisperTokenizerWrapper::dominantLanguage(c.text), c.language) << c.text;

    auto loaded = pellomar::testing::loadFixture("whisper-tiny");
    pellomar::tokenizers::TokenizerWrapper wrapper{std::shared_ptr<const pellomar::tokenizers::Tokenizer>(std::move(loaded))};
    tarrowind::WhisperTokenizerWrapper tokenizer(wrapper);
    const auto text = wrapper.encode(" Hello, wonderful world", false);
    std::string seen;
    // Answering ja for any text sends English down the path for unspaced languages, so the sample
    // needs no Japanese tokens. The captured string shows what the recogniser was given.
    tokenizer.languageRecognizer = [&](std::string_view decoded) -> std::optional<std::string> {
        seen = std::string(decoded);
        return "ja";
    };
    auto withEnd = text;
    withEnd.push_back(50257);
    const auto split = tokenizer.splitToWordTokens(withEnd);
    // The recogniser reads the text without special tokens; every token that
    // decodes to whole characters is a word of its own.
    EXPECT_EQ(seen, " Hello, wonderful world");
    EXPECT_EQ(split.words.size(), withEnd.size());
    EXPECT_EQ(split.words.back(), "<|endoftext|>");
}

// The vocabulary size decides first: 51864 gives an English-only variant, 51865 a multilingual
// one, and 51866 gives large-v3 even with a width of 0. The width then picks the size, as 384 for
// tiny or 1024 for medium. A width without a match, such as 640 or -5, ends at base, and 1280 with
// 51864 ends at the English base.
TEST(ModelVariants, DetectedFromVocabularyAndWidth) {
    tarrowind::testing::CapturedLog log;
    struct Case {
        int logits;
        int encoder;
        ModelVariant variant;
    };
    const Case cases[] = {
        {51865, 1280, ModelVariant::largev2}, {51865, 640, ModelVariant::base}, {51864, 1280, ModelVariant::baseEn},
        {51866, 0, ModelVariant::largev3},    {51864, 384, ModelVariant::tinyEn}, {51865, 1024, ModelVariant::medium},
        {51864, -5, ModelVariant::baseEn},    {50000, 512, ModelVariant::base},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.encoder), c.variant) << c.logits << " " << c.encoder;
    }
    // Only the 50000 case has an unknown size, so one line is expected; the odd widths do not
    // produce it.
    EXPECT_EQ(log.count("Unrecognized vocabulary size: 50000, defaulting to base variant"), 1u);
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev2), "openai/whisper-large-v2");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::smallEn), "openai/whisper-small.en");
}

// The folder is the part of a path before the slash. Each folder is listed once, smaller models
// come first whatever the input order, and entries that name no model, such as README.md, are
// dropped.
TEST(ModelVariants, ModelFoldersFromAListing) {
    EXPECT_EQ(ModelUtilities::formatModelFiles(
                  {"m_tiny.en/a.bin", "m_base/x.json", "m_base/y.json", "m_tiny/b.bin", "README.md"}),
              (std::vector<std::string>{"m_tiny", "m_tiny.en", "m_base"}));
    EXPECT_EQ(ModelUtilities::formatModelFiles({"x_large-v3_turbo/a", "x_large-v2/b", "y_small/c", "z_large"}),
              (std::vector<std::string>{"y_small", "x_large-v2", "x_large-v3_turbo", "z_large"}));
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
    EXPECT_TRUE(ModelUtilities::formatModelFiles({"docs/readme", "config.json"}).empty());
}

TEST(ModelVariants, DeviceSupportFallsBackToTheDefault) {
    tarrowind::testing::CapturedLog log;
    const auto support = ModelUtilities::modelSupport("Linux1,1");
    EXPECT_EQ(support.defaultModel, "openai_whisper-base");
    EXPECT_TRUE(log.containsPrefix("No device support found for Linux1,1, using default"));
    // Devices are matched by prefix. Box123 begins with prefixes of both entries and gets a, while
    // Box9 begins only with Box and gets c.
    tarrowind::ModelSupportConfig config("r", "1", {{std::nullopt, {"Box1", "Box12"}, {"a", {"a", "b"}, {}}},
                                                     {std::nullopt, {"Box"}, {"c", {"c"}, {}}}});
    EXPECT_EQ(ModelUtilities::modelSupport("Box123", config).defaultModel, "a");
    EXPECT_EQ(ModelUtilities::modelSupport("Box9", config).defaultModel, "c");
    // Models a and b appear only in the other entry, so they count as disabled for this device.
    EXPECT_EQ(ModelUtilities::modelSupport("Box9", config).disabled, (std::vector<std::string>{"a", "b"}));
}

}  // namespace

}  // namespace whisperTokenizerLoadingTests

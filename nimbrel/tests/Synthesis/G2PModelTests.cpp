/*
 * Drives G2PModel end to end against small generated model files and checks both the phonemes it
 * returns and the lines it logs. A test writes a vocabulary and then fixture models under a
 * temporary home, builds a G2PModel and calls phonemize, which loads what it needs on first use.
 * Two kinds of decoder are used: a scripted one that emits chosen ids, and an echo one that makes
 * the encoder's input visible in the output. The later tests cover loading: which failures throw,
 * what a set CI variable changes, when a load is repeated, and how threads share it.
 */
#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace g2pModelTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;
using json = nlohmann::json;
using Phonemes = std::optional<std::vector<std::string>>;
using Error = G2PModel::G2PModelError;

// Ids 10 to 15 are characters; the decoder's ids 29 to 35 and 40 are phonemes;
// 63 is what the fixture emits when the loop fed it wrong inputs.
json scriptVocab() {
    // The log lines checked below show which entries survive loading. Of the eight graphemes, "ab"
    // (two characters) and "" are dropped, leaving 6. Of the sixteen phoneme keys, "<pad>" and
    // "1e1" do not parse as whole numbers, leaving 14. Ids 0 to 3 have phonemes here, so a special
    // id that slipped into the output would show up as z0 to z3.
    return {
        {"grapheme_to_id", {{"a", 10}, {"b", 11}, {"c", 12}, {"d", 13}, {"é", 14}, {"e\u0301", 15}, {"ab", 40}, {"", 41}}},
        {"id_to_phoneme",
         {{"29", "Z"}, {"30", "h"}, {"31", "ɛ"}, {"32", "l"}, {"33", "oʊ"}, {"35", "Y"}, {"40", "X"}, {"63", "✗"}, {"+7", "s"},
          {"-1", "m"}, {"<pad>", "p"}, {"1e1", "q"}, {"0", "z0"}, {"1", "z1"}, {"2", "z2"}, {"3", "z3"}}},
    };
}

// For the echo decoder: id k + 20 reads "[k]", so the output shows the encoder's input.
json echoVocab() {
    json vocab = scriptVocab();
    vocab["id_to_phoneme"] = json::object();
    // k runs from 0 to 42, giving ids 20 to 62: clear of the special ids 0 to 3 and just short of
    // 63, which stays the mark for wrong inputs. The start id 1 thus comes back as 21 and reads
    // "[1]".
    for (int k = 0; k < 43; ++k) vocab["id_to_phoneme"][std::to_string(k + 20)] = "[" + std::to_string(k) + "]";
    vocab["id_to_phoneme"]["63"] = "✗";
    return vocab;
}

class G2PModelTest : public ::testing::Test {
protected:
    // The model finds its files through HOME, so this path must stay in step with the cache layout
    // it uses.
    fs::path kokoro() const { return dir / "home" / ".cache" / "nimbrel" / "Models" / "kokoro"; }
    void writeVocab(const json& vocab) const { t::writeFile(kokoro() / "g2p_vocab.json", vocab.dump()); }
    void makeModels(const std::vector<std::string>& options) const { testsupport::makeEnglishG2PModels(kokoro(), options); }

    // Must be declared before home, whose initializer reads it; destruction in reverse order also
    // puts HOME back before the directory goes.
    const t::TempDir dir;
    const t::ScopedEnv home{"HOME", (dir / "home").string()};
    // Cleared so that load failures throw even when the suite itself runs in CI; tests of the CI
    // behaviour set the variable again in their own scope.
    const t::ScopedEnv ci{"CI", std::nullopt};
    testsupport::LogCapture capture;
};

// The phonemes of ids 30, 31, 32, 33 repeated, matching the ids that the long script row below
// cycles through.
std::vector<std::string> cycle(std::size_t count) {
    std::vector<std::string> out;
    const char* symbols[] = {"h", "ɛ", "l", "oʊ"};
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(symbols[i % 4]);
    return out;
}

TEST_F(G2PModelTest, TheEncoderReadsStartEachCharacterOrUnknownThenEnd) {
    writeVocab(echoVocab());
    makeModels({"mode=echo"});
    G2PModel model;
    const struct {
        const char* word;
        std::vector<std::string> read;
    } cases[] = {
        {"abc", {"[1]", "[10]", "[11]", "[12]", "[2]"}},
        {"", {"[1]", "[2]"}},
        {"aXb", {"[1]", "[10]", "[3]", "[11]", "[2]"}},
        // The two-character key "ab" is not in the vocabulary.
        {"ab", {"[1]", "[10]", "[11]", "[2]"}},
        {"é", {"[1]", "[14]", "[2]"}},
        {"e\u0301", {"[1]", "[15]", "[2]"}},
        // One user-perceived character of two scalars: one unknown id.
        {"\U0001F44D\U0001F3FD", {"[1]", "[3]", "[2]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(model.phonemize(c.word), Phonemes(c.read)) << '"' << c.word << '"';
    EXPECT_TRUE(capture.log->has("Loaded G2P vocab (6 graphemes, 44 phonemes)"));
}

TEST_F(G2PModelTest, VocabularyStartEndAndUnknownIdsReplaceTheDefaults) {
    json vocab = echoVocab();
    vocab["bos_token_id"] = 0;
    vocab["eos_token_id"] = 5;
    // A whole number written as a float is accepted as an id, unlike the fractional 1.5 rejected
    // in the load failure cases.
    vocab["unk_token_id"] = 6.0;
    vocab["pad_token_id"] = 9;
    writeVocab(vocab);
    // The fixture must be told the same start and end ids as the vocabulary, since the two are
    // configured separately.
    makeModels({"mode=echo", "bos=0", "eos=5"});
    G2PModel model;
    EXPECT_EQ(model.phonemize("aXb"), Phonemes({"[0]", "[10]", "[6]", "[11]", "[5]"}));
}

TEST_F(G2PModelTest, GreedyDecodingSpellsTheScriptWithinItsLimits) {
    std::string longRow = "11:";
    // 70 ids, more than the 64 the decoder loop allows, so the row is cut by the limit and not by
    // its own end.
    for (int i = 0; i < 70; ++i) longRow += (i ? "," : "") + std::to_string(30 + i % 4);
    // Rows are keyed by the id of the word's first character: "abc" takes row 10, "b" row 11 and
    // "d" row 13. "c" is id 12 and has no row, so decoding ends at once.
    const std::string script = "10:30,0,1,3,31,50,7,32;" + longRow + ";13:30,31";
    for (const char* dtype : {"float32", "float16"}) {
        SCOPED_TRACE(dtype);
        writeVocab(scriptVocab());
        makeModels({"script=" + script, "tie=13:40,29", std::string("logits_dtype=") + dtype});
        G2PModel model;
        // Ids 0, start, end and unknown, and ids without a phoneme, are left out; "+7" is id 7.
        EXPECT_EQ(model.phonemize("abc"), Phonemes({"h", "ɛ", "s", "l"}));
        // Never ending: 64 ids, every one mapped.
        EXPECT_EQ(model.phonemize("b"), Phonemes(cycle(64)));
        // The end id first: nothing.
        EXPECT_EQ(model.phonemize("c"), std::nullopt);
        // Equal largest logits: the lower id (30 before 40, 29 before 31).
        EXPECT_EQ(model.phonemize("d"), Phonemes({"h", "Z"}));
    }
    EXPECT_TRUE(capture.log->has("Loaded G2P vocab (6 graphemes, 14 phonemes)"));
}

TEST_F(G2PModelTest, LoadFailuresAreThrownOrGiveNothingInCI) {
    enum class Expect { vocabLoad, modelLoad, jsonSyntax, modelLayer };
    // text is captured by value because the returned function runs later, from the case table.
    const auto vocabOnly = [this](const std::string& text) { return [this, text] { t::writeFile(kokoro() / "g2p_vocab.json", text); }; };
    // Writes a complete, loadable set first and then runs then to spoil one piece, so the case
    // fails for that reason alone.
    const auto withModels = [this](std::function<void()> then) {
        return [this, then] {
            writeVocab(scriptVocab());
            makeModels({});
            then();
        };
    };
    const std::string vocabPath = (kokoro() / "g2p_vocab.json").string();
    const std::string encoderPath = (kokoro() / "G2PEncoder.mlmodelc").string();
    const std::string decoderPath = (kokoro() / "G2PDecoder.mlmodelc").string();
    const struct {
        const char* name;
        std::function<void()> setUp;
        Expect expect;
        std::string description;
    } cases[] = {
        {"no files", [] {}, Expect::vocabLoad, "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabPath},
        {"not an object", vocabOnly("[]"), Expect::vocabLoad, "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"no id_to_phoneme", vocabOnly(R"({"grapheme_to_id": {"a": 1}})"), Expect::vocabLoad,
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"text id", vocabOnly(R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})"), Expect::vocabLoad,
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"fractional id", vocabOnly(R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})"), Expect::vocabLoad,
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"number phoneme", vocabOnly(R"({"grapheme_to_id": {}, "id_to_phoneme": {"4": 4}})"), Expect::vocabLoad,
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {"not JSON", vocabOnly(R"({"grapheme_to_id": )"), Expect::jsonSyntax, ""},
        {"no encoder", withModels([encoderPath] { fs::remove_all(encoderPath); }), Expect::modelLoad,
         "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " + encoderPath},
        {"no decoder", withModels([decoderPath] { fs::remove_all(decoderPath); }), Expect::modelLoad,
         "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " + decoderPath},
        {"corrupt decoder", withModels([this] { t::makeOnnxFixture(kokoro(), "G2PDecoder.mlmodelc", "broken"); }), Expect::modelLayer, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing; otherwise files left by the case before could satisfy the
        // load.
        fs::remove_all(kokoro());
        c.setUp();
        // Both entry points must fail alike. Each gets a new model, so neither depends on what the
        // other's failed load left behind.
        for (int call = 0; call < 2; ++call) {
            G2PModel model;
            try {
                if (call == 0) model.ensureModelsAvailable();
                else (void)model.phonemize("abc");
                ADD_FAILURE() << "no failure";
            } catch (const Error& error) {
                EXPECT_EQ(error.errorDescription(), c.description);
                // The error kind is told apart by index: 0 for the vocabulary, 1 for a model file.
                EXPECT_EQ(error.kind().index(), c.expect == Expect::vocabLoad ? 0u : 1u);
                // The index check alone would also let a G2PModelError of kind 1 pass in a case
                // that expects the platform's own error to come through unwrapped.
                EXPECT_TRUE(c.expect == Expect::vocabLoad || c.expect == Expect::modelLoad) << error.what();
            } catch (const orvanta::platform::ml::MLModelError&) {
                EXPECT_EQ(c.expect, Expect::modelLayer);
            } catch (const std::exception& error) {
                // Must stay the last handler: as the general base it would otherwise take the more
                // specific errors first.
                EXPECT_EQ(c.expect, Expect::jsonSyntax) << error.what();
            }
        }
        // Set but empty still counts as CI; presence matters, not the value.
        const t::ScopedEnv inCI("CI", "");
        G2PModel model;
        EXPECT_EQ(model.phonemize("abc"), std::nullopt);
        EXPECT_TRUE(capture.log->has("G2P unavailable in CI, returning nil for word: abc"));
        EXPECT_ANY_THROW(model.ensureModelsAvailable()) << "only phonemize turns the failure into nothing";
        // Without this, the next case's check for the same message would be met by this case's
        // line.
        capture.log->clear();
    }
}

TEST_F(G2PModelTest, AFailedLoadIsRunAgainWholeByTheNextCall) {
    writeVocab(scriptVocab());
    makeModels({"script=10:30"});
    // Only the decoder is moved away, so the first load gets through the vocabulary before it
    // fails.
    fs::rename(kokoro() / "G2PDecoder.mlmodelc", dir / "decoder");
    G2PModel model;
    EXPECT_THROW((void)model.phonemize("a"), Error);
    // The vocabulary changed meanwhile: the next load reads it again.
    json vocab = scriptVocab();
    vocab["id_to_phoneme"]["30"] = "H";
    writeVocab(vocab);
    fs::rename(dir / "decoder", kokoro() / "G2PDecoder.mlmodelc");
    EXPECT_EQ(model.phonemize("a"), Phonemes({"H"}));
    // Two vocabulary loads against one model load: the first attempt's vocabulary was not kept.
    EXPECT_EQ(capture.log->count("Loaded G2P vocab ("), 2u);
    EXPECT_EQ(capture.log->count("Loaded G2P CoreML models"), 1u);
}

// A loaded model is kept while the cache root stays; under another home it
// is read from there (one process serves test after test with its own home).
TEST_F(G2PModelTest, ALoadedModelIsKeptUntilTheCacheRootMoves) {
    writeVocab(scriptVocab());
    makeModels({"script=10:30"});
    G2PModel model;
    EXPECT_EQ(model.phonemize("a"), Phonemes({"h"}));
    EXPECT_EQ(model.phonemize("a"), Phonemes({"h"}));
    EXPECT_EQ(capture.log->count("Loaded G2P CoreML models"), 1u);

    const t::TempDir other;
    // Declared after other, so HOME is restored before the directory it points to is removed.
    const t::ScopedEnv otherHome("HOME", (other / "home").string());
    const fs::path moved = other / "home" / ".cache" / "nimbrel" / "Models" / "kokoro";
    json vocab = scriptVocab();
    // Id 30 now spells "H" where the first home says "h", so the output tells which vocabulary was
    // read.
    vocab["id_to_phoneme"]["30"] = "H";
    t::writeFile(moved / "g2p_vocab.json", vocab.dump());
    testsupport::makeEnglishG2PModels(moved, {"script=10:30"});
    EXPECT_EQ(model.phonemize("a"), Phonemes({"H"}));
    EXPECT_EQ(capture.log->count("Loaded G2P CoreML models"), 2u);
}

TEST_F(G2PModelTest, PredictionFailuresAreReportedEvenInCI) {
    const t::ScopedEnv inCI("CI", "1");
    writeVocab(scriptVocab());
    // Models whose inputs are not the ones the loop feeds.
    makeModels({"script=10:30"});
    // The encoder is still good here, so the failure arises in the decoder step.
    t::makeOnnxFixture(kokoro(), "G2PDecoder.mlmodelc", "echo", {"dtype=int32", "shape=1,n"});
    try {
        (void)G2PModel().phonemize("a");
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
    }
    // The decoder stays unusable too; getting the encoder's message shows that the encoder runs
    // first.
    t::makeOnnxFixture(kokoro(), "G2PEncoder.mlmodelc", "echo", {"dtype=int32", "shape=1,n"});
    try {
        (void)G2PModel().phonemize("a");
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "G2P encoder prediction failed.");
    }
}

TEST_F(G2PModelTest, ConcurrentFirstCallsShareOneLoad) {
    writeVocab(scriptVocab());
    makeModels({"script=10:30,31,32;11:33"});
    G2PModel model;
    // Sized up front, so each thread writes its own element and nothing is reallocated under the
    // others.
    std::vector<Phonemes> results(6);
    {
        // The jthreads join when this vector is destroyed at the end of the block, which must
        // happen before results is read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                // One thread enters through ensureModelsAvailable, so the single load is shared
                // across both entry points.
                if (i == 0) model.ensureModelsAvailable();
                // Odd threads ask for "abc" (row 10, three phonemes), even ones for "ba" (row 11,
                // one), so a result mixed up between threads would be noticed.
                results[i] = model.phonemize(i % 2 ? "abc" : "ba");
            });
    }
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 ? Phonemes({"h", "ɛ", "l"}) : Phonemes({"oʊ"})) << i;
    EXPECT_EQ(capture.log->count("Loaded G2P vocab ("), 1u);
    EXPECT_EQ(capture.log->count("Loaded G2P CoreML models"), 1u);
}

}  // namespace g2pModelTests

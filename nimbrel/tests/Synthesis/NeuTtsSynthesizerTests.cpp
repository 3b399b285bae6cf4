/*
 * Runs the speech chain of prefill, step-by-step decode and codec against results worked out
 * independently. Generated models follow a simple recurrence, so a test can predict each code and
 * read it back from the pitch of the audio. Fake models written in C++ record what they are fed
 * and can leave outputs out, which pins down the limits of the loop and its error messages. The
 * last tests call the helpers directly: reading an output, seeding the decoder's state from the
 * prefill caches, and drawing a token.
 */
#include "nimbrel/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace neuTtsSynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using Synth = NeuTtsSynthesizer;

// The generated bundle's numbers (neutts_fixtures.py).
constexpr int kSpeech0 = 1000;
// The end token's id. It lies below the speech ids, so it can never be taken for a code.
constexpr int kEnd = 259;
// The fixture's speech ids run from 1000 to 1511, inside the 1600 logits.
constexpr int kCodes = 512;
constexpr int kVocab = 1600;
// Values in one layer of one cache, 1,048,576 in all. The caches hold 28 such layers one after the
// other, so layer l begins at l * kLayer.
constexpr std::int64_t kLayer = 4 * 2048 * 128;

// A call that does not throw yields a text of its own, so it shows up as a plain mismatch in the
// comparison.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

// The options are passed on to the fixture script as key=value words after the target folder.
fs::path makeBundle(const fs::path& parent, const std::string& name, const std::vector<std::string>& options) {
    const fs::path folder = parent / name;
    std::vector<std::string> arguments{"bundle", folder.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/neutts_fixtures.py"), arguments);
    return folder;
}

std::shared_ptr<const NeuTtsModels> loadBundle(const fs::path& folder) {
    // Filled by position: prefill, decode, codec, tokenizer and folder must stay in the order of
    // the struct's members. The folder becomes repoDir, from which the speaker files are read.
    return std::make_shared<const NeuTtsModels>(NeuTtsModels{
        ml::MLModel::load(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc"),
        ml::MLModel::load(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc"),
        ml::MLModel::load(folder / "NeuCodec-Decoder-fp16.mlmodelc"),
        std::make_shared<const NeuTtsBpeTokenizer>(folder / "tokenizer.json"),
        folder,
    });
}

// The published generator, written out here so the draws are checked
// against an independent reading of it.
double uniformAt(std::uint64_t seed, int draw) {
    // Replays the generator from the seed on every call, so draw 0 already includes one step of
    // the state. Unsigned arithmetic makes the additions and products wrap as the generator needs.
    std::uint64_t state = seed, z = 0;
    for (int i = 0; i <= draw; ++i) {
        state += 0x9E3779B97F4A7C15ull;
        z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
    }
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53. The result is at
    // least 0 and always below 1.
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

// The fixture's rule for the next token after t[-2], t[-1].
int nextToken(const std::vector<int>& tokens) {
    // Sums the two last ids, not their codes, so it also works on the text and markers of a
    // prompt. After 1003 and 1010 it gives 1000 + 2013 % 512 = 1477. It needs at least two tokens.
    return kSpeech0 + (tokens[tokens.size() - 1] + tokens[tokens.size() - 2]) % kCodes;
}

// Codes read back from the written WAV: 480 samples a code, 200 + 20 c Hz.
std::vector<int> codesFromWav(const std::vector<float>& samples, const fs::path& folder) {
    // Going through a written file checks the samples as a listener would get them, and the second
    // reader is independent of the synthesiser.
    const fs::path wav = folder / "out.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(samples, 24000, false));
    const auto read = nimbrel::testing::readWav(wav);
    EXPECT_EQ(read.sampleRate, 24000);
    std::vector<int> codes;
    // One code covers 20 ms. A tail shorter than 480 samples is ignored here, so sample counts
    // have to be checked separately.
    for (std::size_t at = 0; at + 480 <= read.samples.size(); at += 480) {
        const double hz = nimbrel::testing::dominantFrequency(std::span(read.samples).subspan(at, 480), 24000);
        // Tones are 20 Hz apart, so rounding forgives an error of just under 10 Hz: 300 Hz is code
        // 5, and 307 Hz still is. The highest code, 511, is 10420 Hz, below the 12000 Hz limit of
        // this rate.
        codes.push_back(static_cast<int>(std::lround((hz - 200) / 20)));
    }
    return codes;
}

class NeuTtsGeneratedChain : public ::testing::Test {
protected:
    // Generating and loading the bundles is done once per suite. NeuTtsFakeChain inherits this
    // function and these static members, so they are built again for that suite.
    static void SetUpTestSuite() {
        dir = new TempDir();
        // The end token ranks first from position 80 on.
        plain = loadBundle(makeBundle(dir->path(), "plain", {"end_at=80"}));
        // This bundle gives two tokens the same top logit, and its logits are float32.
        tied = loadBundle(makeBundle(dir->path(), "tied", {"end_at=80", "tie=1", "logits=float32"}));
    }
    static void TearDownTestSuite() {
        // The models are let go before the folder they were loaded from is removed. Clearing the
        // pointer leaves the shared members empty for the next suite that uses them.
        plain.reset();
        tied.reset();
        delete dir;
        dir = nullptr;
    }

    // The same ids that synthesize feeds for this speaker and emotion. Their number P is also the
    // position of the first drawn token.
    static std::vector<int> prompt(const NeuTtsModels& models, const std::string& text) {
        const auto reference = NeuTtsPrompt::SpeakerReference::load(models.repoDir / "samples" / "emily.json");
        return NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, "neutral");
    }

    static inline TempDir* dir = nullptr;
    static inline std::shared_ptr<const NeuTtsModels> plain;
    static inline std::shared_ptr<const NeuTtsModels> tied;
};

// Codes follow the fixture's recurrence over the prompt and the cache (seeded
// from the prefill, then written by each step), so any slip in seeding, in
// positions or in what is fed shows as a wrong code; the end token is held
// back for the first 50 draws even while it ranks first.
TEST_F(NeuTtsGeneratedChain, CodesFollowTheCacheAndTheEndTokenWaitsFiftyDraws) {
    struct Case {
        std::string text;
        int steps;  // draws, the end token included
    };
    // "ok": P = 12, the end ranks first from draw 69 (position 80) and is allowed.
    // A longer text: P = 40, the end ranks first from draw 41 but waits until draw 51.
    for (const Case& c : {Case{"ok", 69}, Case{"a sentence of twenty-eight b", 51}}) {
        SCOPED_TRACE(c.text);
        std::vector<int> tokens = prompt(*plain, c.text);
        const int p = static_cast<int>(tokens.size());
        // The last draw is the end token, which leaves steps - 1 codes: 68 for "ok" and 50 for the
        // longer text.
        for (int i = 0; i < c.steps - 1; ++i) tokens.push_back(nextToken(tokens));
        std::vector<int> expected;
        for (int i = p; i < static_cast<int>(tokens.size()); ++i) expected.push_back(tokens[i] - kSpeech0);

        // Temperature 0 always takes the largest logit, so the seed has no influence and the
        // recurrence alone decides the codes.
        const auto result = Synth(plain).synthesize(c.text, "emily", "neutral", 0.0f, 50, 7);
        EXPECT_EQ(result.decodeSteps, c.steps);
        EXPECT_EQ(result.codeCount, c.steps - 1);
        // Stops here on a wrong length, before the per-tone comparison could give a long and
        // confusing list of codes.
        ASSERT_EQ(result.samples.size(), 480u * (c.steps - 1));
        EXPECT_EQ(codesFromWav(result.samples, dir->path()), expected);
    }
}

// Two equally likely tokens: each draw takes the earlier-filled slot when the
// generator's uniform is at most one half; the same seed repeats the speech.
TEST_F(NeuTtsGeneratedChain, SeededDrawsFollowTheGenerator) {
    // With the all-ones seed the very first addition to the state wraps past 64 bits.
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFFFFFFFFFFull}}) {
        SCOPED_TRACE(seed);
        std::vector<int> tokens = prompt(*tied, "ok");
        std::vector<int> expected;
        for (int draw = 0; draw < 68; ++draw) {
            const int a = nextToken(tokens);
            // The rival is the next code up, wrapping from 511 to 0. If a is 1511 then b is 1000,
            // the smaller id, which is why min and max are used below and not a and b.
            const int b = kSpeech0 + (a - kSpeech0 + 1) % kCodes;
            // Narrowed to float before the comparison, as rounding can bring a value just above
            // one half down onto it. Each token uses one uniform, so the index of the draw is also
            // the index of the token.
            const float u = static_cast<float>(uniformAt(seed, draw));
            const int token = u <= 0.5f ? std::min(a, b) : std::max(a, b);
            // The drawn token feeds the next prediction, so a single wrong draw would throw off
            // the codes after it.
            tokens.push_back(token);
            expected.push_back(token - kSpeech0);
        }
        const auto first = Synth(tied).synthesize("ok", "emily", "neutral", 1.0f, 50, seed);
        EXPECT_EQ(first.decodeSteps, 69);
        EXPECT_EQ(codesFromWav(first.samples, dir->path()), expected);
        // Repeating the call for one seed is enough to show that nothing carries over from one
        // synthesis to the next.
        if (seed != 0) continue;
        const auto again = Synth(tied).synthesize("ok", "emily", "neutral", 1.0f, 50, seed);
        EXPECT_EQ(again.samples, first.samples);
    }
}

TEST_F(NeuTtsGeneratedChain, PromptAndSpeakerErrorsComeBeforeAnyModelRuns) {
    using PromptError = NeuTtsPrompt::PromptError;
    // "../samples/emily" would lead to a file that exists, so this shows that names are matched
    // against the list and not tried as paths.
    for (const std::string speaker : {"Emily", "../samples/emily", "", "nobody"})
        EXPECT_EQ(errorText([&] { Synth(plain).synthesize("ok", speaker, "neutral", 1, 50, 1); }),
                  "Unknown speaker '" + speaker + "'. Available: emily, paul, sophie, steven");
    EXPECT_EQ(errorText([&] { Synth(plain).synthesize("ok", "emily", "Neutral", 1, 50, 1); }),
              "Unknown emotion 'Neutral'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    // Besides the text, the prompt for this speaker has 10 ids: "ok" makes 12 and 800 letters make
    // 810.
    EXPECT_EQ(errorText([&] { Synth(plain).synthesize(std::string(800, 'a'), "emily", "neutral", 1, 50, 1); }),
              "Prompt is 810 tokens; prefill window is 768. Use shorter text.");

    // A tokenizer without the end marker.
    auto document = nlohmann::json::parse(orvanta::platform::files::readFile(plain->repoDir / "tokenizer.json"));
    auto& added = document["added_tokens"];
    added.erase(std::remove_if(added.begin(), added.end(),
                               [](const nlohmann::json& t) { return t["content"] == "<|SPEECH_GENERATION_END|>"; }),
                added.end());
    const fs::path file = dir->path() / "no-end-tokenizer.json";
    orvanta::platform::files::writeAtomically(file, document.dump());
    // A copy of the struct with only the tokenizer replaced, so the models shared by the suite
    // stay as they are.
    auto models = std::make_shared<NeuTtsModels>(*plain);
    models->tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(file);
    try {
        Synth(models).synthesize("ok", "emily", "neutral", 1, 50, 1);
        FAIL() << "no error";
    } catch (const PromptError& e) {
        EXPECT_STREQ(e.what(), "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary");
    }
}

// ---- The loop's limits and the output checks, with models written in C++.

ml::MLMultiArray logitsWithTop(std::vector<std::pair<int, float>> tops, ml::MLMultiArrayDataType type) {
    // Every other logit is -30. Against a top of 10 that is a weight of about e^-40, so even at
    // temperature 1 the draw is practically certain.
    ml::MLMultiArray logits({1, kVocab}, type);
    for (int i = 0; i < kVocab; ++i) logits.setValue(i, -30);
    for (const auto& [index, value] : tops) logits.setValue(index, value);
    return logits;
}

ml::MLFeatureDescription stateDescription(const std::string& name) {
    ml::MLFeatureDescription d;
    d.name = name;
    d.type = ml::MLFeatureType::state;
    // One state tensor holds 4 * 2048 * 128 values, exactly one layer of a cache.
    d.multiArrayConstraint = ml::MLMultiArrayConstraint{{1, 4, 2048, 128}, ml::MLMultiArrayDataType::float16, {}, {}};
    return d;
}

// Fake models over the generated bundle's tokenizer and speaker files.
struct FakeChain {
    // The predict functions capture this object by pointer, so it must stay in place and outlive
    // the models it loads.
    explicit FakeChain(const fs::path& bundle) : bundle(bundle) {}

    // prefill and decode give logits with these tops; every decode call is recorded.
    std::vector<std::pair<int, float>> tops{{kSpeech0 + 5, 10}};
    std::function<std::vector<std::pair<int, float>>(int curLen)> decodeTops;
    // Names of prefill outputs to leave out, read at each prediction.
    std::set<std::string> dropPrefill;
    bool dropLogits = false, dropAudio = false;
    std::vector<std::pair<int, int>> fed;  // (token, cur_len)
    // The codes of the latest codec call; it stays empty if the codec was never reached.
    std::vector<int> codecCodes;
    fs::path bundle;

    // Registers the three fakes and then loads the bundle, in that order, so that loading finds
    // them. The caller keeps the registrations for as long as the models are in use.
    std::shared_ptr<const NeuTtsModels> load(std::vector<ml::FakeModelBackend::Registration>& keep) {
        ml::FakeModel prefill;
        prefill.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            if (!dropPrefill.contains("logits_last"))
                out.set("logits_last", ml::MLFeatureValue(logitsWithTop(tops, ml::MLMultiArrayDataType::float16)));
            for (const char* name : {"kv_k", "kv_v"})
                if (!dropPrefill.contains(name))
                    out.set(name, ml::MLFeatureValue(ml::MLMultiArray({28, 4, 2048, 128}, ml::MLMultiArrayDataType::float32)));
            return out;
        };
        ml::FakeModel decode;
        // Declares the 56 tensors, a key and a value tensor for each of 28 layers, that seeding
        // looks up by name.
        for (int l = 0; l < 28; ++l)
            for (const std::string kind : {"kv_k_", "kv_v_"})
                decode.description.stateDescriptionsByName[kind + std::to_string(l)] = stateDescription(kind + std::to_string(l));
        decode.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const int token = static_cast<int>(in.featureValue("input_ids")->multiArrayValue()->value(0));
            const int curLen = static_cast<int>(in.featureValue("cur_len")->multiArrayValue()->value(0));
            // Recorded before anything can be left out, so a step that then fails is counted as
            // well.
            fed.emplace_back(token, curLen);
            ml::MLDictionaryFeatureProvider out;
            if (!dropLogits)
                out.set("logits", ml::MLFeatureValue(logitsWithTop(decodeTops ? decodeTops(curLen) : tops,
                                                                  ml::MLMultiArrayDataType::float32)));
            return out;
        };
        ml::FakeModel codec;
        codec.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto codes = *in.featureValue("codes")->multiArrayValue();
            codecCodes.clear();
            for (std::int64_t i = 0; i < codes.count(); ++i) codecCodes.push_back(static_cast<int>(codes.value(i)));
            ml::MLDictionaryFeatureProvider out;
            if (!dropAudio)
                out.set("audio", ml::MLFeatureValue(ml::MLMultiArray({1, 1, codes.count() * 480}, ml::MLMultiArrayDataType::float32)));
            return out;
        };
        // These must match the folder names that loadBundle asks for, or the bundle's own models
        // would be loaded.
        keep.push_back(ml::FakeModelBackend::registerModel("LM-Prefill-T768-M2048-fp16.mlmodelc", prefill));
        keep.push_back(ml::FakeModelBackend::registerModel("LM-Decode-M2048-fp16-stateful.mlmodelc", decode));
        keep.push_back(ml::FakeModelBackend::registerModel("NeuCodec-Decoder-fp16.mlmodelc", codec));
        return loadBundle(bundle);
    }
};

class NeuTtsFakeChain : public NeuTtsGeneratedChain {
protected:
    // Declared before the registrations and so destroyed after them: the fakes are withdrawn while
    // the object they point into still exists.
    FakeChain chain{plain->repoDir};
    std::vector<ml::FakeModelBackend::Registration> keep;
};

// A model that never ends: draws stop at position 2047 (2047 - P draws, the
// last token fed at 2046) and only the first 2000 codes reach the codec.
TEST_F(NeuTtsFakeChain, GenerationStopsAtTheContextEdgeAndTheCodecTakesTwoThousandCodes) {
    const auto models = chain.load(keep);
    // For "ok" P is 12, so 2035 draws fit, at positions 12 to 2046.
    const int p = static_cast<int>(prompt(*models, "ok").size());
    const auto result = Synth(models).synthesize("ok", "emily", "neutral", 1.0f, 50, 3);
    EXPECT_EQ(result.decodeSteps, 2047 - p);
    // The count covers everything drawn, even the 35 codes that the codec never gets.
    EXPECT_EQ(result.codeCount, 2047 - p);
    // One decode call for each draw: the last token is fed too, although no further draw follows
    // it.
    ASSERT_EQ(chain.fed.size(), static_cast<std::size_t>(2047 - p));
    EXPECT_EQ(chain.fed.front(), std::make_pair(kSpeech0 + 5, p));
    EXPECT_EQ(chain.fed.back(), std::make_pair(kSpeech0 + 5, 2046));
    EXPECT_EQ(chain.codecCodes, std::vector<int>(2000, 5));
    EXPECT_EQ(result.samples.size(), 2000u * 480);
}

TEST_F(NeuTtsFakeChain, OnlyNonSpeechTokensFailTheCall) {
    // A text token ranks first, the end token above it once allowed.
    chain.tops = {{70, 10}, {kEnd, 20}};
    const auto models = chain.load(keep);
    EXPECT_EQ(errorText([&] { Synth(models).synthesize("ok", "emily", "neutral", 0.0f, 50, 3); }),
              "The language model produced no speech tokens");
    // The 50 draws that hold the end token back each take token 70 and feed it. Draw 51 takes the
    // end token, which is not fed.
    EXPECT_EQ(chain.fed.size(), 50u);
    EXPECT_TRUE(chain.codecCodes.empty());
}

TEST_F(NeuTtsFakeChain, MissingOutputsAreNamed) {
    struct Case {
        std::function<void(FakeChain&)> breakIt;
        std::string message;
    };
    // The prefill reports one joint name whichever of its three outputs is missing, while the
    // decode and codec outputs are named singly.
    const std::vector<Case> cases{
        {[](FakeChain& c) { c.dropPrefill = {"kv_v"}; }, "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {[](FakeChain& c) { c.dropPrefill = {"logits_last"}; }, "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {[](FakeChain& c) { c.dropLogits = true; }, "Model output 'logits' missing or has unexpected type"},
        {[](FakeChain& c) { c.dropAudio = true; }, "Model output 'audio' missing or has unexpected type"},
        // Logits that name no token at all.
        {[](FakeChain& c) { c.tops.clear(); for (int i = 0; i < kVocab; ++i) c.tops.emplace_back(i, -std::numeric_limits<float>::infinity()); },
         "Model output 'logits' missing or has unexpected type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeChain broken{plain->repoDir};
        // Declared after the chain, so the registrations are dropped before the object their
        // functions use.
        std::vector<ml::FakeModelBackend::Registration> held;
        // Set before breakIt runs, so the last case can replace these logits. By default the chain
        // yields 50 codes and then ends, which is what lets the missing audio case get as far as
        // the codec.
        broken.tops = {{kSpeech0 + 1, 10}, {kEnd, 20}};
        c.breakIt(broken);
        const auto models = broken.load(held);
        EXPECT_EQ(errorText([&] { Synth(models).synthesize("ok", "emily", "neutral", 0.0f, 50, 3); }), c.message);
    }
}

// ---- Reading outputs and seeding the state.

TEST(NeuTtsFloatBuffer, ReadsHalfAndSingleFloatsInShapeOrderThroughStrides) {
    // A float32 [2, 3] array kept with rows of 4 (one value of padding each).
    std::vector<float> padded{1, 2, 3, 99, 4, 5, 6, 99};
    // The strides count values, not bytes: a row starts every 4 values, so both 99s must be
    // skipped.
    ml::MLMultiArray strided(padded.data(), {2, 3}, ml::MLMultiArrayDataType::float32, {4, 1}, {});
    EXPECT_EQ(Synth::floatBuffer(strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Columns apart in memory (innermost stride 2).
    ml::MLMultiArray gaps(padded.data(), {2, 2}, ml::MLMultiArrayDataType::float32, {4, 2}, {});
    // Reads positions 0, 2, 4 and 6 of the same memory, so a row cannot be copied as one block.
    EXPECT_EQ(Synth::floatBuffer(gaps), (std::vector<float>{1, 3, 4, 6}));

    ml::MLMultiArray half({3}, ml::MLMultiArrayDataType::float16);
    half.setValue(0, 0.5);
    half.setValue(1, -2);
    // 65504 is the largest finite half float, so it shows that the range survives the widening.
    half.setValue(2, 65504);
    EXPECT_EQ(Synth::floatBuffer(half), (std::vector<float>{0.5f, -2.0f, 65504.0f}));

    // Other element types are refused and not converted, and the message gives the type's raw
    // number.
    for (const auto type : {ml::MLMultiArrayDataType::int32, ml::MLMultiArrayDataType::float64, ml::MLMultiArrayDataType::int8})
        EXPECT_EQ(errorText([&] { Synth::floatBuffer(ml::MLMultiArray({2}, type)); }),
                  "Model output 'unexpected dataType " + std::to_string(ml::toRaw(type)) +
                      "' missing or has unexpected type");
}

class NeuTtsSeedState : public ::testing::Test {
protected:
    // A decode model whose state tensors keep padded rows (130 values for 128).
    void SetUp() override {
        ml::FakeModel decode;
        for (int l = 0; l < 28; ++l)
            for (const std::string kind : {"kv_k_", "kv_v_"}) {
                const std::string name = kind + std::to_string(l);
                decode.description.stateDescriptionsByName[name] = stateDescription(name);
                // Each row has two spare values, so value 128 of a layer sits at memory position
                // 130. Copying a layer as one block would put everything after the first row in
                // the wrong place.
                decode.stateStrides[name] = {4 * 2048 * 130, 2048 * 130, 130, 1};
            }
        // Only makeState is needed from this model, so its prediction has nothing to return.
        decode.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
        keep.push_back(ml::FakeModelBackend::registerModel("SeedStateDecode.mlmodelc", decode));
        model.emplace(ml::MLModel::load("SeedStateDecode.mlmodelc"));
    }

    // Layer l, value i of a cache: small integers, exact in float16.
    static float cacheValue(int l, std::int64_t i, float sign) { return sign * static_cast<float>(l * 16 + i % 16); }

    std::vector<ml::FakeModelBackend::Registration> keep;
    std::optional<ml::MLModel> model;
};

TEST_F(NeuTtsSeedState, EveryLayerLandsInItsOwnStateTensor) {
    // Caches as the bundle gives them (contiguous float32), and as float16
    // kept with padded rows; both must land the same.
    ml::MLMultiArray k32({28, 1, 4, 2048, 128}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray v32({28, 1, 4, 2048, 128}, ml::MLMultiArrayDataType::float32);
    float* kp = k32.data<float>();
    float* vp = v32.data<float>();
    for (int l = 0; l < 28; ++l)
        for (std::int64_t i = 0; i < kLayer; ++i) {
            // Keys are positive and values negative, so swapping the two caches shows. Layer 3
            // holds 49 at index 17, and the largest value is 27 * 16 + 15 = 447.
            kp[l * kLayer + i] = cacheValue(l, i, 1);
            vp[l * kLayer + i] = cacheValue(l, i, -1);
        }
    // Builds the same cache as half floats with one spare value after every 128, and with the
    // leading dimensions merged into one. The contents stay in the same order, so only the layout,
    // type and rank differ.
    auto halfPadded = [&](const ml::MLMultiArray& from) {
        const std::int64_t rows = 28 * kLayer / 128;
        auto* memory = new ml::Float16[static_cast<std::size_t>(rows * 129)];
        // The array takes over the memory and frees it through this function, so copies of it may
        // outlive the lambda.
        ml::MLMultiArray out(memory, {28 * 4 * 2048, 128}, ml::MLMultiArrayDataType::float16, {129, 1},
                             [](void* bytes) { delete[] static_cast<ml::Float16*>(bytes); });
        const float* f = from.data<float>();
        for (std::int64_t r = 0; r < rows; ++r)
            for (int d = 0; d < 128; ++d) memory[r * 129 + d] = ml::Float16(f[r * 128 + d]);
        return out;
    };
    const std::vector<std::pair<ml::MLMultiArray, ml::MLMultiArray>> sources{{k32, v32}, {halfPadded(k32), halfPadded(v32)}};
    for (const auto& [k, v] : sources) {
        // A fresh state for each source, so values left by the first cannot make the second pass.
        ml::MLState state = model->makeState();
        Synth::seedState(state, k, v);
        for (int l = 0; l < 28; ++l) {
            SCOPED_TRACE(l);
            const auto kt = state.multiArray("kv_k_" + std::to_string(l));
            const auto vt = state.multiArray("kv_v_" + std::to_string(l));
            // First, a middle and the last value of the layer.
            for (const std::int64_t i : {std::int64_t{0}, std::int64_t{17}, kLayer / 2 + 5, kLayer - 1}) {
                EXPECT_EQ(kt.value(i), cacheValue(l, i, 1));
                EXPECT_EQ(vt.value(i), cacheValue(l, i, -1));
            }
        }
    }
}

TEST_F(NeuTtsSeedState, CachesOrStatesThatCannotHoldEveryLayerAreRefused) {
    const ml::MLMultiArray full({28, 4, 2048, 128}, ml::MLMultiArrayDataType::float32);
    // One layer short, with the right size for each layer it does have.
    const ml::MLMultiArray short27({27, 4, 2048, 128}, ml::MLMultiArrayDataType::float32);
    const ml::MLMultiArray ints({28, 4, 2048, 128}, ml::MLMultiArrayDataType::int32);
    ml::MLState state = model->makeState();
    EXPECT_EQ(errorText([&] { Synth::seedState(state, short27, full); }), "Model output 'kv_k' missing or has unexpected type");
    // Keys are fine and values have the wrong type, so this checks that both caches are examined
    // before the first write.
    EXPECT_EQ(errorText([&] { Synth::seedState(state, full, ints); }), "Model output 'kv_v' missing or has unexpected type");
    // Nothing was written before the caches were found wanting.
    EXPECT_EQ(state.multiArray("kv_k_0").value(0), 0.0);

    // A state tensor smaller than a layer.
    ml::FakeModel small;
    for (int l = 0; l < 28; ++l)
        for (const std::string kind : {"kv_k_", "kv_v_"}) {
            const std::string name = kind + std::to_string(l);
            small.description.stateDescriptionsByName[name] = stateDescription(name);
        }
    // One row too few in a single tensor out of 56, and the error has to name that one.
    small.description.stateDescriptionsByName["kv_v_3"].multiArrayConstraint->shape = {1, 4, 2047, 128};
    small.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
    keep.push_back(ml::FakeModelBackend::registerModel("SmallStateDecode.mlmodelc", small));
    ml::MLState smallState = ml::MLModel::load("SmallStateDecode.mlmodelc").makeState();
    EXPECT_EQ(errorText([&] { Synth::seedState(smallState, full, full); }), "Model output 'kv_v_3' missing or has unexpected type");
}

// ---- Top-k sampling.

TEST(NeuTtsSampleTopK, KeepsTheLargestInFillOrderAndDrawsByWeight) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::vector<float> logits;
        int k;
        float temperature;
        // An index that may not be drawn whatever its logit, as when the end token is held back.
        std::optional<int> excluding;
        int expected;
    };
    // A k below one still keeps one candidate, and -1 means that nothing could be drawn. With
    // index 1 excluded, the next largest logit is the 4 at index 3.
    const std::vector<Case> cases{
        // Near-zero temperature: the largest, the earlier index on a tie.
        {"argmax", {1, 5, 3, 5}, 50, 0.0f, std::nullopt, 1},
        {"negative temperature", {1, 5, 3, 4}, 2, -3.0f, std::nullopt, 1},
        {"excluded best", {1, 5, 3, 4}, 2, 0.0f, 1, 3},
        {"k of zero keeps one", {1, 5, 3, 4}, 0, 1.0f, std::nullopt, 1},
        {"k of minus one keeps one", {1, 5, 3, 4}, -1, 1.0f, std::nullopt, 1},
        // More slots than logits: the empty ones weigh nothing.
        {"k above the vocabulary", {-inf, 2}, 50, 1.0f, std::nullopt, 1},
        {"k far above the vocabulary", {1, 3, 2}, std::numeric_limits<int>::max(), 0.0f, std::nullopt, 1},
        {"nothing to keep", {-inf, -inf}, 3, 1.0f, std::nullopt, -1},
        {"only NaN", {std::nanf("")}, 3, 1.0f, std::nullopt, -1},
        {"empty", {}, 3, 1.0f, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed is of no importance here: each row leaves one possible outcome at most.
        SplitMix64 rng{11};
        EXPECT_EQ(Synth::sampleTopK(c.logits, c.k, c.temperature, c.excluding, rng), c.expected);
    }

    // [1, 3, 2] with k = 2: slot 0 takes index 0, slot 1 index 1, then index 2
    // replaces slot 0. Slot order (2, then 1) decides which uniforms pick which.
    const float p2 = static_cast<float>(std::exp(-1.0) / (1 + std::exp(-1.0)));
    // With logits 3 and 2 the weights are 1 and e^-1, so index 2 has a chance of about 0.269.
    int seen2 = 0, seen1 = 0;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SplitMix64 rng{seed};
        const int drawn = Synth::sampleTopK(std::vector<float>{1, 3, 2}, 2, 1.0f, std::nullopt, rng);
        const float u = static_cast<float>(uniformAt(seed, 0));
        // Index 2 sits in slot 0 and so owns the low uniforms, up to and including p2. Filling the
        // slots in sorted order would give the same odds but different tokens for the same seed.
        EXPECT_EQ(drawn, u <= p2 ? 2 : 1) << seed;
        (drawn == 2 ? seen2 : seen1) += 1;
        EXPECT_EQ(rng.state, seed + 0x9E3779B97F4A7C15ull);  // one draw, no more
    }
    // About 54 and 146 are expected from 200 seeds. These loose bounds only make sure that both
    // outcomes were really exercised.
    EXPECT_GT(seen2, 20);
    EXPECT_GT(seen1, 100);
}

}  // namespace neuTtsSynthesizerTests

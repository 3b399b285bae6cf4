/*
 * Drives the PocketTTS synthesizer end to end against fake models whose outputs encode where they
 * came from, so a test can read chunk, step, noise and decoder state straight from the audio
 * samples. A Rig registers the fakes, fills a store's contents with them and hands out streams:
 * conditioning moves a cache position on, the step model turns that position into a chunk and step
 * number, the flow decoder mixes in noise, and the Mimi decoder writes the result into samples.
 * The stream's models run on a producer thread, so the counters the fakes share with the tests sit
 * behind a mutex, and the hooks must be set before a stream is made. Further tests cover
 * resolution order, store binding, tensor helpers, de-essing and WAV output, and the last one runs
 * a generated pack through a real store.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/PocketTtsCharacterModel.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace PocketTtsSynthesizerTests {

using namespace nimbrel;
using testsupport::pocketFailure;
using testsupport::characterTokenizer;
namespace ml = orvanta::platform::ml;
using S = PocketTtsSynthesizer;
using Frame = PocketTtsAudioFrame;

// Token ids from 0 to 94 have a row. The clamping test spells the bounds out in its expected
// messages, so both must change together.
constexpr int tableRows = 95;
// First value of the BOS embedding. Element i holds -7 - i, running from -7 down to -38, so a test
// sees both that the BOS vector arrived and that its order was kept.
constexpr float bosMarker = -7.0f;

// Row r of the embedding table starts with r, so a cache row names its token.
std::shared_ptr<const PocketTtsConstantsBundle> makeConstants() {
    std::vector<float> bos(32, 0.0f);
    for (int i = 0; i < 32; ++i) bos[static_cast<std::size_t>(i)] = bosMarker - static_cast<float>(i);
    // The table is flat with 1024 floats per row, so row r begins at index r * 1024; token 3, for
    // instance, is found at 3072.
    std::vector<float> table(static_cast<std::size_t>(tableRows) * 1024, 0.0f);
    for (int r = 0; r < tableRows; ++r) table[static_cast<std::size_t>(r) * 1024] = static_cast<float>(r);
    // The last member is the optional vector that cloned voices need in front of their prompt. The
    // cloned-voice test resets it to provoke an error.
    return std::make_shared<const PocketTtsConstantsBundle>(
        PocketTtsConstantsBundle{std::move(bos), std::move(table), characterTokenizer(), std::vector<float>(1024, 0.5f)});
}

// A built-in voice taking `position` cache positions.
PocketTtsVoiceData snapshotVoice(int position) {
    // The voice is given as a cache snapshot with no prompt frames, so nothing has to be prefilled
    // for it and text conditioning starts directly at `position`.
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 1;
    snapshot.layers = {{std::vector<float>(2048, 0.25f), position}};
    return PocketTtsVoiceData({}, 0, std::move(snapshot));
}

// Copies without comparing sizes, so the caller must pass as many values as the shape holds: {1,
// 32} needs exactly 32. Fewer leave elements unset and more write past the buffer.
ml::MLMultiArray floats(std::vector<std::int64_t> shape, std::vector<float> values) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

// Goes through the Mimi decoding reader and asks for the array's full count, so the result is a
// flat copy whatever the shape.
std::vector<float> valuesOf(const ml::MLMultiArray& array) {
    return PocketTtsMimiDecoding::readFloatArray(array, array.count());
}

// Reads the first element directly as float32. The input must be present and hold a multi-array of
// that type, since neither optional is checked before it is dereferenced.
float first(const ml::MLFeatureProvider& input, const std::string& name) {
    return input.featureValue(name)->multiArrayValue()->data<float>()[0];
}

// Models written in C++ standing for a one-layer pack. The conditioning
// models move the position on by the tokens they take; the step model's
// transformer output is 1000 × chunk + step and its end-of-speech logit
// comes from `eos`; the flow decoder's latent is [transformer_out[0],
// noise[0], noise[1]]; the Mimi decoder writes the latent and its frame
// counter into the first samples.
struct RigOptions {
    // Gives the layer separate K and V caches in place of one joint cache. This also changes how
    // the first step is told to begin, which FirstSequenceFollowsTheCacheLayout checks.
    bool split = false;
    // When false, neither the prefill model nor its keys are put into the contents, so text is
    // conditioned one token at a time.
    bool prefill = true;
};

// The conditioning and step lambdas capture `this`, so a Rig must stay where it is and outlive the
// streams made from it. Chunk and step are not passed to the models; the fakes work them out from
// the cache position, which holds only while voicePosition matches the voice handed to the stream.
struct Rig {
    using Options = RigOptions;

    Rig() : Rig(Options{}) {}
    explicit Rig(Options o) : options(o) {
        // Registration has to come before the load calls below, which find the fakes by these file
        // names; the Rig writes no model files into the directory.
        registrations.push_back(ml::FakeModelBackend::registerModel("pg_cond.mlmodelc", condModel(false)));
        registrations.push_back(ml::FakeModelBackend::registerModel("pg_prefill.mlmodelc", condModel(true)));
        registrations.push_back(ml::FakeModelBackend::registerModel("pg_step.mlmodelc", stepModel()));
        registrations.push_back(ml::FakeModelBackend::registerModel("pg_flow.mlmodelc", flowModel()));
        registrations.push_back(ml::FakeModelBackend::registerModel("pg_mimi.mlmodelc", mimiModel()));

        contents.constants = makeConstants();
        contents.condStepModel = ml::MLModel::load(dir / "pg_cond.mlmodelc");
        if (options.prefill) contents.condPrefillModel = ml::MLModel::load(dir / "pg_prefill.mlmodelc");
        contents.flowlmStepModel = ml::MLModel::load(dir / "pg_step.mlmodelc");
        contents.flowDecoderModel = ml::MLModel::load(dir / "pg_flow.mlmodelc");
        contents.mimiDecoderModel = ml::MLModel::load(dir / "pg_mimi.mlmodelc");
        // Conditioning keys name just cache and position outputs. The step model's keys add the
        // transformer output and the end-of-speech logit.
        contents.condLayerKeys = layerKeys(false);
        if (options.prefill) contents.condPrefillLayerKeys = layerKeys(false);
        contents.flowlmLayerKeys = layerKeys(true);
        PocketTtsMimiKeys mimi;
        mimi.audioOutput = "audio";
        // The decoder's next_state0 output is fed back as its state0 input on the following frame.
        // With one element per state, it serves as a frame counter.
        mimi.stateMapping = {{"state0", "next_state0"}};
        mimi.stateShapes = {{"state0", {1}}};
        contents.mimiDecoderKeys = mimi;
        // Resolution refuses contents without a root directory, even though the fakes read nothing
        // from it.
        contents.languageRootDirectory = dir.path();
    }

    PocketTtsLayerKeys layerKeys(bool flow) const {
        PocketTtsLayerKeys keys;
        keys.cacheKeys = {"new_cache0"};
        keys.positionKeys = {"new_position0"};
        // With split caches, cacheKeys names the K output and this list the V output of the same
        // layer; the two lists run in parallel.
        if (options.split) keys.vCacheKeys = std::vector<std::string>{"new_v0"};
        if (flow) {
            keys.transformerOut = "out";
            keys.eosLogit = "eos";
        }
        return keys;
    }

    // The cache tensors go back as they came; only the position moves.
    std::map<std::string, ml::MLFeatureValue> cacheOutputs(const ml::MLFeatureProvider& input, float advance) const {
        std::map<std::string, ml::MLFeatureValue> out;
        const float position = first(input, "position0");
        // Position is the only thing the fakes advance. A conditioning step from 5 returns 6,
        // while a prefill window with 20 valid tokens returns 25.
        out.emplace("new_position0", ml::MLFeatureValue(floats({1}, {position + advance})));
        if (options.split) {
            out.emplace("new_cache0", *input.featureValue("k_cache0"));
            out.emplace("new_v0", *input.featureValue("v_cache0"));
        } else {
            out.emplace("new_cache0", *input.featureValue("cache0"));
        }
        return out;
    }

    // Serves both conditioning models. The windowed one takes many tokens per call and the other
    // takes one, so they differ in how far a call advances and in which counter it raises.
    ml::FakeModel condModel(bool windowed) {
        ml::FakeModel model;
        model.predict = [this, windowed](const ml::MLFeatureProvider& input, ml::MLState*) {
            // A window advances the position by valid_len, not by the window's size, so padding
            // never takes up cache positions.
            const float tokens = windowed ? first(input, "valid_len") : 1.0f;
            const float position = first(input, "position0");
            {
                // Predictions run on the stream's producer thread while the test thread reads
                // these counters.
                std::lock_guard lock(mutex);
                // The conditional yields a reference to one of the two counters, so the increment
                // lands in the member itself.
                ++(windowed ? prefillCalls : condCalls);
                // Each chunk's text starts right after the voice.
                if (static_cast<int>(position) == voicePosition) ++chunksStarted;
                // Overwritten by each conditioning call, so when stepping begins it holds the end
                // of the last one. With the voice at 5 and 30 text tokens it ends at 35, whether
                // they came in one window or thirty single steps.
                conditioningEnd = static_cast<int>(position + tokens);
            }
            return ml::MLDictionaryFeatureProvider(cacheOutputs(input, tokens));
        };
        return model;
    }

    // Works out which chunk and step it is serving, records the inputs of a chunk's first step,
    // lets the test's hook run, and then encodes chunk and step in the output.
    ml::FakeModel stepModel() {
        ml::FakeModel model;
        model.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            int chunk = 0, step = 0;
            {
                std::lock_guard lock(mutex);
                ++stepCalls;
                // chunksStarted was raised when this chunk's text began, so the zero-based chunk
                // number is one less.
                chunk = chunksStarted - 1;
                // Step 0 runs at the position where conditioning ended, and each step moves on by
                // one: with conditioning ending at 450, position 452 is step 2.
                step = static_cast<int>(first(input, "position0")) - conditioningEnd;
                if (step == 0) {
                    firstSequences.push_back(valuesOf(*input.featureValue("sequence")->multiArrayValue()));
                    // Kept in the same order as firstSequences, so index n of both lists describes
                    // chunk n.
                    bosSent.push_back(input.featureValue("bos_emb").has_value());
                }
            }
            // Called after the lock is released, so a hook may block or throw while the test can
            // still read the counters. With the lock held, a waiting hook would also stall every
            // call to `calls`.
            if (onStep) onStep(chunk, step);
            std::vector<float> out(1024, 0.0f);
            // Steps stay below 1000 within the 512-position cache, so the number is unambiguous:
            // 1003 can only be chunk 1, step 3.
            out[0] = static_cast<float>(1000 * chunk + step);
            auto outputs = cacheOutputs(input, 1.0f);
            outputs.emplace("out", ml::MLFeatureValue(floats({1, 1, 1024}, out)));
            outputs.emplace("eos", ml::MLFeatureValue(floats({1}, {eos(chunk, step)})));
            return ml::MLDictionaryFeatureProvider(std::move(outputs));
        };
        return model;
    }

    // Passes its inputs straight through so they survive into the audio. No key struct in the
    // contents names this model's output, unlike the other fakes, so its description has to
    // declare latent_final.
    static ml::FakeModel flowModel() {
        ml::FakeModel model;
        ml::MLFeatureDescription latent;
        latent.name = "latent_final";
        latent.type = ml::MLFeatureType::multiArray;
        model.description.outputDescriptionsByName.emplace("latent_final", latent);
        model.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const std::vector<float> noise = valuesOf(*input.featureValue("latent_init")->multiArrayValue());
            std::vector<float> latentValues(32, 0.0f);
            latentValues[0] = first(input, "transformer_out");
            // Noise lands in the latent unscaled by the fake, so samples later show exactly what
            // the synthesizer drew, including zeros at temperature 0.
            latentValues[1] = noise[0];
            latentValues[2] = noise[1];
            return ml::MLDictionaryFeatureProvider(
                {{"latent_final", ml::MLFeatureValue(floats({1, 32}, latentValues))}});
        };
        return model;
    }

    // Returns 1920 samples per frame: a quiet sine whose phase depends on the latent, with three
    // marker values over its start. The sine gives the filter and WAV tests a real signal, and the
    // markers give the others exact values to compare.
    static ml::FakeModel mimiModel() {
        ml::FakeModel model;
        model.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const std::vector<float> latent = valuesOf(*input.featureValue("latent")->multiArrayValue());
            const float counter = first(input, "state0");
            std::vector<float> audio(1920);
            for (std::size_t k = 0; k < audio.size(); ++k)
                audio[k] = 0.3f * std::sin(0.07f * static_cast<float>(k) + 0.1f * latent[0]);
            // Markers are written after the sine so that they replace it. Sample 0 is chunk and
            // step, sample 1 is the first noise value and sample 2 is the decoder's frame counter.
            audio[0] = latent[0];
            audio[1] = latent[1];
            audio[2] = counter;
            // Returning counter + 1 makes the state visible: a decoder state reset between chunks
            // would show up as sample 2 dropping back to 0.
            return ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(floats({1, 1, 1920}, audio))},
                                                    {"next_state0", ml::MLFeatureValue(floats({1}, {counter + 1}))}});
        };
        return model;
    }

    // Reads voicePosition and the contents at the time of the call, so a test must change those
    // first.
    PocketTtsResolvedResources resolve(const std::string& text, std::optional<std::uint64_t> seed = 7) {
        // The chunk budget shrinks with the cache positions the voice already takes, so the same
        // text may be cut differently for a larger voice.
        const int budget = S::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, voicePosition);
        return S::resolveResources(contents, seed,
                                   PocketTtsChunkingRequest{text, budget, voicePosition, PocketTtsLanguage::english});
    }

    // Set eos, onStep and voicePosition beforehand: the producer thread reads the hooks without
    // taking the mutex.
    PocketTtsFrameStream stream(const std::string& text, std::optional<std::uint64_t> seed = 7,
                                float temperature = 0.7f) {
        return S::makeStream(resolve(text, seed), snapshotVoice(voicePosition), temperature,
                             PocketTtsLanguage::english);
    }

    // Every frame, and the error that ended the stream (empty when none).
    static std::pair<std::vector<Frame>, std::string> drain(PocketTtsFrameStream stream) {
        // Taking the stream by value means it is destroyed on return, so afterwards no producer is
        // still running and the counters are final.
        std::vector<Frame> frames;
        try {
            while (auto frame = stream.next()) frames.push_back(std::move(*frame));
        } catch (const std::exception& e) {
            // Frames delivered before the failure are returned with the message, so a test can
            // check both.
            return {std::move(frames), e.what()};
        }
        return {std::move(frames), ""};
    }

    // The counter comes in by reference so that it is read under the lock. Passed by value, it
    // would be copied before the lock is taken.
    int calls(const int& counter) {
        std::lock_guard lock(mutex);
        return counter;
    }

    Options options;
    orvanta::testing::TempDir dir;
    // Cache position where the text of each chunk begins. The conditioning fakes compare against
    // it to notice a new chunk, so a voice of another size would leave chunksStarted at 0.
    int voicePosition = 5;
    // Gives the end-of-speech logit for a step. The default of -10 never signals an end, so
    // generation then runs until its frame budget is spent.
    std::function<float(int chunk, int step)> eos = [](int, int) { return -10.0f; };
    // Runs inside the step prediction on the thread that makes it, before the output is built;
    // throwing here makes the step fail.
    std::function<void(int chunk, int step)> onStep;
    // Guards the counters and the two recording vectors below. It does not cover eos or onStep.
    std::mutex mutex;
    int condCalls = 0, prefillCalls = 0, stepCalls = 0, chunksStarted = 0, conditioningEnd = 0;
    std::vector<std::vector<float>> firstSequences;
    std::vector<bool> bosSent;
    PocketTtsStoreContents contents;
    // Declared last and so destroyed first: the registered fakes, whose lambdas point into this
    // object, are let go before the members they use.
    std::vector<ml::FakeModelBackend::Registration> registrations;
};

std::vector<int> frameIndices(const std::vector<Frame>& frames) {
    std::vector<int> out;
    for (const auto& f : frames) out.push_back(f.frameIndex);
    return out;
}

// Both ends are included, so range(0, 12) has 13 entries.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

// Pins the order in which resolution checks its pieces as well as the message for each.
TEST(PocketTtsSynthesizer, ResolutionReportsTheFirstMissingPieceInOrder) {
    Rig rig;
    using Contents = PocketTtsStoreContents;
    // Each row clears its field and every field after it, so the message
    // proves both the check and its place in the order.
    const std::vector<std::pair<std::function<void(Contents&)>, std::string>> steps = {
        {[](Contents& c) { c.constants.reset(); }, "PocketTTS constants not loaded"},
        {[](Contents& c) { c.condStepModel.reset(); }, "PocketTTS cond_step model not loaded"},
        {[](Contents& c) { c.flowlmStepModel.reset(); }, "PocketTTS flowlm_step model not loaded"},
        {[](Contents& c) { c.flowDecoderModel.reset(); }, "PocketTTS flow_decoder model not loaded"},
        {[](Contents& c) { c.mimiDecoderModel.reset(); }, "PocketTTS mimi_decoder model not loaded"},
        {[](Contents& c) { c.condLayerKeys.reset(); }, "PocketTTS cond_step layer keys not discovered"},
        {[](Contents& c) { c.flowlmLayerKeys.reset(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[](Contents& c) { c.mimiDecoderKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[](Contents& c) { c.languageRootDirectory.reset(); }, "PocketTTS repository not loaded"},
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // Starting from a fresh copy per row keeps clearings from adding up: row 0 clears all nine
        // fields, while row 8 clears only the root directory.
        Contents contents = rig.contents;
        for (std::size_t j = k; j < steps.size(); ++j) steps[j].first(contents);
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>(
                      [&] { S::resolveResources(contents, 1, PocketTtsChunkingRequest{"Hi.", 100}); }),
                  steps[k].second)
            << "row " << k;
    }

    // Prefill only with both its model and its keys; otherwise cond_step stands in.
    const auto resolved = S::resolveResources(rig.contents, 1, std::nullopt);
    // Without a chunking request the pieces are still resolved, but no text is cut and the chunk
    // list stays empty.
    EXPECT_TRUE(resolved.useCondPrefill);
    EXPECT_TRUE(resolved.chunks.empty());
    EXPECT_EQ(resolved.seed, 1u);
    // Drops one half of the pair at a time. Either gap alone must lead to the fallback rather than
    // to an error.
    for (const bool dropModel : {true, false}) {
        Contents contents = rig.contents;
        if (dropModel) contents.condPrefillModel.reset();
        else contents.condPrefillLayerKeys.reset();
        const auto fallback = S::resolveResources(contents, 1, std::nullopt);
        EXPECT_FALSE(fallback.useCondPrefill);
    }
    // Chunked with the budget and the preferred size of 50 tokens.
    const std::string sentence = "This sentence has some words in it.";
    const auto chunked = S::resolveResources(
        rig.contents, 1, PocketTtsChunkingRequest{sentence + " " + sentence, 200, 5, PocketTtsLanguage::english});
    // Two chunks in spite of the budget of 200 show that the preferred size does the cutting here;
    // the budget is only an upper limit.
    EXPECT_EQ(chunked.chunks.size(), 2u);
}

// Covers what the public entry points check before they touch a model, and how a store gets bound
// to the calling thread.
TEST(PocketTtsSynthesizer, EntryPointsNeedABoundStoreAndSoundArguments) {
    testsupport::LogCapture capture;
    const auto voice = snapshotVoice(5);
    EXPECT_EQ(S::boundModelStore(), nullptr);
    const std::string noStore = "PocketTtsSynthesizer requires a model store context.";
    // Each of the four overloads is tried, with the voice as data and by name, since each has to
    // ask for the store itself.
    EXPECT_EQ(pocketFailure<PocketTTSError::ProcessingFailed>(
                  [&] { S::synthesizeStreaming("Hi.", voice, 0.7f, 1, 512, PocketTtsLanguage::english); }),
              noStore);
    EXPECT_EQ(pocketFailure<PocketTTSError::ProcessingFailed>(
                  [&] { S::synthesizeStreaming("Hi.", "alba", 0.7f, 1, 512, PocketTtsLanguage::english); }),
              noStore);
    EXPECT_EQ(pocketFailure<PocketTTSError::ProcessingFailed>(
                  [&] { S::synthesize("Hi.", voice, 0.7f, 1, false, 512, PocketTtsLanguage::english); }),
              noStore);
    EXPECT_EQ(pocketFailure<PocketTTSError::ProcessingFailed>(
                  [&] { S::synthesize("Hi.", "alba", 0.7f, 1, false, 512, PocketTtsLanguage::english); }),
              noStore);
    // The missing store must be noticed before anything is logged.
    EXPECT_TRUE(capture.log->lines().empty());

    const orvanta::testing::TempDir dir;
    for (const auto placement : allPocketTtsModelPlacements) {
        // Nothing loaded: every check that runs before resolution still runs.
        PocketTtsModelStore store(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::fp16, placement);
        S::withModelStore(store, [&] {
            EXPECT_EQ(S::boundModelStore(), &store);
            // Varies one argument at a time while the rest stay sound, so the message shows which
            // check failed. The type ProcessingFailed also separates these checks from resolution,
            // which reports ModelNotFound on the empty store.
            const auto streaming = [&](const PocketTtsVoiceData& v, float temperature, int maxTokens) {
                return pocketFailure<PocketTTSError::ProcessingFailed>([&] {
                    S::synthesizeStreaming("Hi.", v, temperature, 1, maxTokens, PocketTtsLanguage::english);
                });
            };
            EXPECT_EQ(streaming(voice, 0.7f, 0), "PocketTTS maxTokensPerChunk must be greater than zero");
            EXPECT_EQ(streaming(snapshotVoice(511), 0.7f, 512),
                      "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for "
                      "generation");
            // rfind with position 0 matches at the start of the string only, so a result of 0
            // means that the message begins with this text.
            EXPECT_EQ(streaming(voice, -0.5f, 512).rfind("Temperature must be a finite number of at least 0", 0), 0u);
            // NaN compares false with everything, so a plain test for temperature < 0 would let it
            // through.
            EXPECT_EQ(streaming(voice, NAN, 512).rfind("Temperature must be a finite number of at least 0", 0), 0u);
            // A prompt shorter than its stated length is refused, not read past.
            EXPECT_EQ(streaming(PocketTtsVoiceData(std::vector<float>(1000), 1), 0.7f, 512)
                          .rfind("PocketTTS voice data is invalid: ", 0),
                      0u);
            // With every argument sound, control reaches resolution, which stops at its first
            // check because the store was never loaded.
            EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] {
                          S::synthesizeStreaming("Hi.", voice, 0.7f, 1, 512, PocketTtsLanguage::english);
                      }),
                      "PocketTTS constants not loaded");
        });
        // The binding lasts exactly as long as the callback.
        EXPECT_EQ(S::boundModelStore(), nullptr);
    }

    // Bindings nest and are undone by an exception too.
    PocketTtsModelStore outer(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    PocketTtsModelStore inner(PocketTtsLanguage::german, dir.path(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    // The inner callback throws, and the outer store must be bound again afterwards. In the thread
    // check, std::launch::async matters: the default policy may run the lambda on this thread
    // inside get(), where the outer store would be found.
    S::withModelStore(outer, [&] {
        EXPECT_THROW(S::withModelStore(inner, [&]() -> int { throw std::runtime_error("inner"); }), std::runtime_error);
        EXPECT_EQ(&S::requireModelStore(), &outer);
        // Another thread has no binding of its own.
        EXPECT_EQ(std::async(std::launch::async, [] { return S::boundModelStore(); }).get(), nullptr);
    });
}

// With end of speech at step e and a tail of t frames, the frames kept are 0 to e + t - 1, so the
// frame at the EOS step itself counts towards the tail. Step 10 with a tail of 1 + 2 gives 13
// frames, and with 3 + 2 it gives 15.
TEST(PocketTtsSynthesizer, EndOfSpeechKeepsItsTailThenStops) {
    struct Case {
        std::string text;
        // EOS logit by step; every other step gives -10.
        std::map<int, float> logits;
        // Step at which the log must report the end. In the threshold case it is 10 and not 3,
        // since -4.0 itself does not count as an end.
        int eosStep;
        std::vector<int> frames;
    };
    const std::string longText = "this is a longer sentence here";
    const std::vector<Case> cases = {
        // Long text: one frame after the EOS step plus two more.
        {longText, {{10, 0.0f}}, 10, range(0, 12)},
        // Short text (under five words): three plus two.
        {"Hi there", {{10, 0.0f}}, 10, range(0, 14)},
        // Exactly the threshold is not the end.
        {longText, {{3, -4.0f}, {10, -3.99f}}, 10, range(0, 12)},
        // Only the first end counts, whatever the logits do afterwards.
        {longText, {{4, 1.0f}, {5, -10.0f}, {6, 3.0f}}, 4, range(0, 6)},
    };
    for (const auto& c : cases) {
        Rig rig;
        // A fresh Rig per case keeps the call counters and the captured log from mixing. Capturing
        // the case by reference is fine because the stream is drained within the loop body.
        rig.eos = [&](int, int step) {
            const auto it = c.logits.find(step);
            return it != c.logits.end() ? it->second : -10.0f;
        };
        testsupport::LogCapture capture;
        const auto [frames, error] = Rig::drain(rig.stream(c.text));
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(frameIndices(frames), c.frames) << c.text;
        // The step after the tail is computed and dropped.
        EXPECT_EQ(rig.calls(rig.stepCalls), static_cast<int>(c.frames.size()) + 1) << c.text;
        // Log messages number chunks from 1, while chunkIndex in the frames starts at 0. A count
        // of one shows that later high logits do not report a second end.
        EXPECT_EQ(capture.log->count("Stream chunk 1 EOS at step "), 1u) << c.text;
        EXPECT_TRUE(capture.log->has("Stream chunk 1 EOS at step " + std::to_string(c.eosStep))) << c.text;
        for (const auto& f : frames) {
            EXPECT_EQ(f.samples.size(), 1920u);
            EXPECT_EQ(f.chunkIndex, 0);
            EXPECT_EQ(f.chunkCount, 1);
            EXPECT_FALSE(f.utteranceIndex.has_value());
            // Frame k decodes step k of the flow model.
            EXPECT_EQ(f.samples[0], static_cast<float>(f.frameIndex));
        }
    }
}

// The cache holds 512 positions. Conditioning that ends at 450 leaves 62 steps, which is below the
// estimate of 150, so here the cache sets the limit.
TEST(PocketTtsSynthesizer, FrameBudgetIsTheSmallerOfCacheRoomAndEstimate) {
    // The normalised ten-word text and its token count fix the voice size
    // that makes conditioning end at 450 (62 positions left, estimate 150).
    const std::string tenWords = "one two three four five six seven eight nine ten";
    const auto normalized = S::normalizeText(tenWords, false, PocketTtsLanguage::english);
    // Stops the test if normalisation or the estimate changes, since the numbers in the cases
    // below rest on these two values.
    ASSERT_EQ(S::estimateMaxFrames(normalized.text), 150);
    ASSERT_EQ(normalized.framesAfterEos, 1);
    // The chunk is normalised before it is tokenized, so the normalised form has to be counted;
    // counting the raw words could miss the target of 450.
    const int tokens = static_cast<int>(characterTokenizer().encode(normalized.text).size());
    const std::string exhausted =
        "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
        "conditioning ended at position 450, capacity 512";

    // (EOS step or none, frames, error)
    const std::vector<std::tuple<std::optional<int>, int, std::string>> cases = {
        {std::nullopt, 62, exhausted},
        {59, 62, ""},
        {60, 62, exhausted},
        {20, 23, ""},
    };
    // The tail decides between success and error. EOS at 59 needs 59 + 3 = 62 frames and just
    // fits, while EOS at 60 would need 63 and runs out with its tail cut short. EOS at 20 ends
    // after 23 frames, well before the limit.
    for (const auto& [eosStep, frameCount, error] : cases) {
        Rig rig;
        rig.voicePosition = 450 - tokens;
        rig.eos = [e = eosStep](int, int step) { return e && step >= *e ? 1.0f : -10.0f; };
        // One chunk as given (the chunker would cut it to fit the cache).
        auto resources = rig.resolve("x");
        // Resolving any short text supplies the models and constants; the chunk list is then
        // replaced by the one chunk under test.
        resources.chunks = {{tenWords, false}};
        const auto [frames, got] = Rig::drain(S::makeStream(std::move(resources), snapshotVoice(rig.voicePosition),
                                                            0.7f, PocketTtsLanguage::english));
        // Confirms the premise of the cases: the voice plus the text really fill 450 positions.
        EXPECT_EQ(rig.calls(rig.conditioningEnd), 450);
        EXPECT_EQ(static_cast<int>(frames.size()), frameCount) << eosStep.value_or(-1);
        EXPECT_EQ(got, error) << eosStep.value_or(-1);
        // The budget, not the model, ends the loop: no step past it.
        EXPECT_LE(rig.calls(rig.stepCalls), 62);
    }

    // Two words with room to spare: the estimate (50) ends the chunk, no EOS needed.
    Rig rig;
    // Enough cache remains that the estimate is the smaller limit. Reaching the estimate is an
    // ordinary end without an error, unlike running out of cache.
    rig.voicePosition = 200;
    const auto [frames, error] = Rig::drain(rig.stream("two words"));
    EXPECT_EQ(error, "");
    EXPECT_EQ(frameIndices(frames), range(0, 49));
    EXPECT_EQ(rig.calls(rig.stepCalls), 50);
}

// Checks how the first step of a chunk is told to begin, for all four combinations of cache layout
// and prefill, and that a second chunk starts over from the voice.
TEST(PocketTtsSynthesizer, FirstSequenceFollowsTheCacheLayout) {
    for (const bool split : {false, true}) {
        for (const bool prefill : {false, true}) {
            Rig rig({split, prefill});
            // EOS at step 1 plus a tail of three gives four frames for a five-word sentence, so
            // the two chunks make eight frames and the second chunk begins at frames[4].
            rig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
            const std::string text = "First sentence has five words. Second sentence has five words.";
            auto resources = rig.resolve(text);
            ASSERT_EQ(resources.chunks.size(), 2u);
            EXPECT_EQ(resources.useCondPrefill, prefill);
            const auto [frames, error] = Rig::drain(
                S::makeStream(std::move(resources), snapshotVoice(rig.voicePosition), 0.7f, PocketTtsLanguage::english));
            EXPECT_EQ(error, "");
            // Both chunks, each from the voice again; frame indices restart.
            ASSERT_EQ(frames.size(), 8u);
            EXPECT_EQ(frames[4].chunkIndex, 1);
            EXPECT_EQ(frames[4].frameIndex, 0);
            EXPECT_EQ(frames[4].samples[0], 1000.0f);
            EXPECT_EQ(rig.calls(rig.chunksStarted), 2);
            // The prefill model must be used exactly when it was offered, so the single-step path
            // is really exercised in the other half of the runs.
            EXPECT_EQ(rig.calls(rig.prefillCalls) > 0, prefill);
            // The Mimi state runs on across chunks.
            for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].samples[2], static_cast<float>(k));

            // Held through the checks because firstSequences and bosSent are read directly here
            // rather than through `calls`.
            std::lock_guard lock(rig.mutex);
            ASSERT_EQ(rig.firstSequences.size(), 2u);
            for (std::size_t chunk = 0; chunk < 2; ++chunk) {
                const auto& sequence = rig.firstSequences[chunk];
                ASSERT_EQ(sequence.size(), 32u);
                // BOS travels one way or the other: the joint layout sends bos_emb next to a
                // sequence of NaNs, while the split layout puts the BOS values into the sequence
                // and sends no bos_emb.
                EXPECT_EQ(rig.bosSent[chunk], !split);
                for (int i = 0; i < 32; ++i) {
                    // The NaN case compares bit patterns because NaN is not equal to itself, so a
                    // plain float comparison would fail even on correct input.
                    if (split)
                        EXPECT_EQ(sequence[static_cast<std::size_t>(i)], bosMarker - static_cast<float>(i));
                    else
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(sequence[static_cast<std::size_t>(i)]), 0x7FC00000u);
                }
            }
        }
    }
}

// A voice given as prompt frames has to be run through conditioning first, and the later chunks
// must reuse that result.
TEST(PocketTtsSynthesizer, ClonedVoiceIsPrefilledOncePerStream) {
    Rig rig;
    rig.voicePosition = 3;  // BOS-before-voice and two prompt frames
    rig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
    // Two frames of 1024 floats each and no snapshot. The voice window starts at position 0, not
    // at 3, so the conditioning fake does not count it as a chunk.
    const PocketTtsVoiceData cloned(std::vector<float>(2 * 1024, 0.125f), 2);
    const std::string text = "First sentence has five words. Second sentence has five words.";
    auto resources = rig.resolve(text);
    ASSERT_EQ(resources.chunks.size(), 2u);
    const auto [frames, error] =
        Rig::drain(S::makeStream(std::move(resources), cloned, 0.7f, PocketTtsLanguage::english));
    EXPECT_EQ(error, "");
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[4].samples[0], 1000.0f);
    // One window for the voice, one per chunk for its text; both chunks
    // start right after the voice.
    EXPECT_EQ(rig.calls(rig.prefillCalls), 3);
    // The second chunk is counted only if its text starts at position 3 again, which shows that
    // the cache went back to its state after the voice.
    EXPECT_EQ(rig.calls(rig.chunksStarted), 2);

    // A voice that cannot be prefilled ends the stream, not the call.
    auto constants = std::make_shared<PocketTtsConstantsBundle>(*rig.contents.constants);
    // The bundle in the contents is shared and const, so an altered copy replaces it. Resolving
    // again below is what makes the new stream pick it up.
    constants->bosBeforeVoice.reset();
    rig.contents.constants = constants;
    const auto [none, missing] =
        Rig::drain(S::makeStream(rig.resolve(text), cloned, 0.7f, PocketTtsLanguage::english));
    // The failure arrives from the first read of the stream, after makeStream has returned
    // normally, so no frame comes before it.
    EXPECT_TRUE(none.empty());
    EXPECT_NE(missing.find("requires bos_before_voice constant"), std::string::npos) << missing;
}

// Reads the noise back through sample 1 of each frame, which the fakes pass on from the flow
// decoder's input.
TEST(PocketTtsSynthesizer, SeedFixesTheNoise) {
    const auto noise = [](std::optional<std::uint64_t> seed) {
        Rig rig;
        // The second sentence has just four words and so gets the longer tail: 5 + 3 = 8 frames
        // for the first chunk and 5 + 5 = 10 for the second, 18 in all. Index 8 is therefore the
        // first frame of the second chunk.
        rig.eos = [](int, int step) { return step >= 5 ? 1.0f : -10.0f; };
        const auto [frames, error] = Rig::drain(rig.stream("First sentence has five words. Second one too, yes.", seed));
        EXPECT_EQ(error, "");
        std::vector<float> out;
        for (const auto& f : frames) out.push_back(f.samples[1]);
        return out;
    };
    const auto a = noise(42);
    ASSERT_EQ(a.size(), 18u);
    EXPECT_EQ(a, noise(42));
    EXPECT_NE(a, noise(43));
    // The noise keeps drawing across chunks rather than restarting.
    EXPECT_NE(a[0], a[8]);
    // Without a seed, each stream draws its own, so two runs differ.
    EXPECT_NE(noise(std::nullopt), noise(std::nullopt));

    // Zero temperature: no noise at all.
    Rig rig;
    // The seed is fixed at 1 here, so the zeros come from the temperature and not from the choice
    // of seed.
    rig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
    const auto [frames, error] = Rig::drain(rig.stream("Some five words are here.", 1, 0.0f));
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) EXPECT_EQ(f.samples[1], 0.0f);
}

// A reader that gives up must stop the producer, even though a second chunk is still waiting.
TEST(PocketTtsSynthesizer, ReaderThatStopsEndsGenerationBeforeTheNextStep) {
    Rig rig;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    // The third step waits until the reader has gone.
    rig.onStep = [&](int chunk, int step) {
        // Holding the producer inside step 2 fixes the order of events: frames 0 and 1 can be
        // delivered, and the reader's stop is certain to come before a fourth step could begin.
        if (chunk == 0 && step == 2) {
            std::unique_lock lock(gateMutex);
            gateChanged.wait(lock, [&] { return gateOpen; });
        }
    };
    const std::string text = "First sentence has five words. Second sentence has five words.";
    ASSERT_EQ(rig.resolve(text).chunks.size(), 2u);
    {
        PocketTtsFrameStream stream = rig.stream(text);
        std::stop_source reader;
        ASSERT_EQ(stream.next(reader.get_token())->frameIndex, 0);
        ASSERT_EQ(stream.next(reader.get_token())->frameIndex, 1);
        reader.request_stop();
        // The token is already stopped, so the read returns empty although the producer is still
        // held at the gate and has not finished.
        EXPECT_FALSE(stream.next(reader.get_token()).has_value());
        {
            std::lock_guard lock(gateMutex);
            // Set under the same mutex the waiter uses; otherwise the change could fall between
            // its check and its sleep and the notification would be lost. The gate must open
            // before the scope ends, because destroying the stream waits for the producer.
            gateOpen = true;
        }
        gateChanged.notify_all();
        // Ended by its reader: no error, nothing more.
        EXPECT_FALSE(stream.next().has_value());
    }  // joins the producer
    // The step that was held may finish, but no fourth may start, and the second sentence is never
    // conditioned.
    EXPECT_LE(rig.calls(rig.stepCalls), 3);
    EXPECT_EQ(rig.calls(rig.chunksStarted), 1);
}

// A failing step ends the whole stream: frames already made still arrive, then the error, and the
// third chunk is never begun.
TEST(PocketTtsSynthesizer, ErrorInASecondChunkKeepsEarlierFramesAndStops) {
    Rig rig;
    // EOS at step 2 plus a tail of three gives five frames for chunk 0. Chunk 1 would have as
    // many, but the hook throws at its step 3, leaving frames 0 to 2.
    rig.eos = [](int, int step) { return step >= 2 ? 1.0f : -10.0f; };
    rig.onStep = [](int chunk, int step) {
        if (chunk == 1 && step == 3) throw ml::MLModelError(ml::MLModelError::Code::generic, "step failed");
    };
    const std::string text =
        "First sentence has five words. Second sentence has five words. Third sentence has five words.";
    ASSERT_EQ(rig.resolve(text).chunks.size(), 3u);
    PocketTtsFrameStream stream = rig.stream(text);
    std::vector<std::pair<int, int>> got;
    try {
        while (auto frame = stream.next()) got.emplace_back(frame->chunkIndex, frame->frameIndex);
        ADD_FAILURE() << "the stream ended without the error";
    } catch (const ml::MLModelError& e) {
        EXPECT_NE(std::string(e.what()).find("step failed"), std::string::npos);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3},
                                                       {0, 4}, {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(got, expected);
    // The error stays with the stream, so a caller that reads on gets it again and cannot mistake
    // the failure for a normal end.
    EXPECT_THROW(stream.next(), ml::MLModelError);
    EXPECT_EQ(rig.calls(rig.chunksStarted), 2);
}

TEST(PocketTtsSynthesizer, TokenEmbeddingsClampWithAWarning) {
    testsupport::LogCapture capture;
    const auto constants = makeConstants();
    // One valid id, one below the range, one above it and the lowest valid one. The first float of
    // a row is its number, so the expected rows are 3, 0, 94 and 0.
    const std::vector<int> ids = {3, -5, tableRows + 3, 0};
    const auto rows = S::embedTokens(ids, *constants);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<float> firsts = {rows[0][0], rows[1][0], rows[2][0], rows[3][0]};
    EXPECT_EQ(firsts, (std::vector<float>{3, 0, tableRows - 1, 0}));
    for (const auto& row : rows) EXPECT_EQ(row.size(), 1024u);
    EXPECT_TRUE(capture.log->has("Token ID -5 out of range [0, 95), clamping"));
    EXPECT_TRUE(capture.log->has("Token ID 98 out of range [0, 95), clamping"));
    // Only the two ids out of range may warn.
    EXPECT_EQ(capture.log->count("Token ID "), 2u);
    EXPECT_TRUE(S::embedTokens({}, *constants).empty());

    // Without one full row there is nothing to clamp to.
    PocketTtsConstantsBundle partial{{}, std::vector<float>(1023, 1.0f), characterTokenizer(), std::nullopt};
    // 1023 floats are one short of a row, so even the valid id 0 must be refused instead of being
    // read past the end.
    EXPECT_EQ(pocketFailure<PocketTTSError::ProcessingFailed>([&] { S::embedTokens(std::vector<int>{0}, partial); }),
              "PocketTTS text embedding table holds no full row of 1024 floats");
    // With no ids no row is needed, so the short table is not an error.
    EXPECT_TRUE(S::embedTokens({}, partial).empty());
}

TEST(PocketTtsSynthesizer, ModelInputTensors) {
    // Longer than the 32 values the tensors hold, to show that the first 32 are taken and the rest
    // ignored.
    std::vector<float> latent(40);
    for (std::size_t i = 0; i < latent.size(); ++i) latent[i] = static_cast<float>(i) * 0.5f;
    const auto sequence = S::createSequenceFromLatent(latent);
    EXPECT_EQ(sequence.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(sequence.dataType(), ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(valuesOf(sequence), std::vector<float>(latent.begin(), latent.begin() + 32));
    const auto bos = S::createBosEmbedding(latent);
    EXPECT_EQ(bos.shape(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(valuesOf(bos), std::vector<float>(latent.begin(), latent.begin() + 32));
    const auto nan = S::createNaNSequence();
    EXPECT_EQ(nan.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    for (const float v : valuesOf(nan)) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);

    // One value short of 32. Both builders must throw rather than pad or read beyond the end.
    const std::vector<float> shortLatent(31, 1.0f);
    EXPECT_THROW(S::createSequenceFromLatent(shortLatent), PocketTTSError);
    EXPECT_THROW(S::createBosEmbedding(shortLatent), PocketTTSError);
}

// Rumble filter at 80 Hz, then the high shelf with its normalised coefficients.
std::vector<float> deEssed(std::vector<float> x) {
    // One-pole high-pass at a sample rate of 24000. The coefficient comes to about 0.9795; the
    // closer it is to 1, the lower the cutoff.
    const float rc = 1.0f / (6.283185f * 80.0f);
    const float a = rc / (1.0f / 24000.0f + rc);
    std::vector<float> y = x;
    float e = 0.0f;
    // Starts at 1 because the filter needs the previous sample; y[0] keeps the input's first
    // value. A constant input has no differences, so its output decays towards zero.
    for (std::size_t n = 1; n < x.size(); ++n) {
        e = a * (e + x[n] - x[n - 1]);
        y[n] = e;
    }
    // Coefficients are already divided by a0. At frequency zero the gain is their sum over 1 + a1
    // + a2, about 1.0722 / 1.0722 = 1, and at the top of the band about 0.902 / 1.274 = 0.708,
    // roughly 3 dB lower.
    const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
    float z1 = 0.0f, z2 = 0.0f;
    for (float& v : y) {
        const float in = v;
        const float out = b0 * in + z1;
        // z1 must take the old z2 before the next line replaces it; swapping the two lines would
        // mix samples of different ages and change the filter.
        z1 = b1 * in - a1 * out + z2;
        z2 = b2 * in - a2 * out;
        v = out;
    }
    return y;
}

// Compares the collected result with the frames of a stream, then decodes the WAV by hand and
// checks the filtered variant against deEssed.
TEST(PocketTtsSynthesizer, WholeTextJoinsFramesAndNormalisesOnlyTheWav) {
    const auto frames = [](Rig& rig) {
        rig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
        return Rig::drain(rig.stream("First sentence has five words. Second sentence has five words.")).first;
    };
    Rig streamed;
    std::vector<float> joined;
    for (const auto& f : frames(streamed)) joined.insert(joined.end(), f.samples.begin(), f.samples.end());
    ASSERT_EQ(joined.size(), 8u * 1920);

    // A new Rig for each run keeps the fakes' chunk counting at zero. The default seed is the
    // same, so the noise and with it the samples must match exactly.
    Rig plainRig;
    plainRig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
    const auto plain =
        S::collect(plainRig.stream("First sentence has five words. Second sentence has five words."), false);
    EXPECT_EQ(plain.samples, joined);
    EXPECT_EQ(plain.frameCount, 8);
    EXPECT_FALSE(plain.eosStep.has_value());

    // The WAV holds the samples divided by their peak; the result keeps them raw.
    ASSERT_EQ(plain.audio.size(), 44 + 2 * joined.size());
    // WAV data is 16-bit little-endian after a 44-byte header. The cast to unsigned char stops
    // bytes of 0x80 and above from being sign-extended; bytes FF 7F give 32767.
    const auto sampleAt = [&](std::size_t i) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(plain.audio[at])); };
        return static_cast<std::int16_t>(byte(44 + 2 * i) | (byte(45 + 2 * i) << 8));
    };
    float peak = 0.0f;
    std::size_t peakAt = 0;
    for (std::size_t i = 0; i < joined.size(); ++i)
        if (std::fabs(joined[i]) > peak) peak = std::fabs(joined[i]), peakAt = i;
    // The marker samples push the peak far above 1, up to 1003 in the last frame, so the WAV would
    // clip without the division.
    EXPECT_GT(peak, 1.0f);
    EXPECT_EQ(std::abs(sampleAt(peakAt)), 32767);
    // These are ordinary sine samples. Index 5 is about 0.103, and 0.103 / 1003 * 32767 is about
    // 3.4, which the conversion cuts to 3; rounding on either side alone could break the match.
    for (const std::size_t i : {std::size_t{5}, std::size_t{1925}, joined.size() - 1})
        EXPECT_EQ(sampleAt(i), static_cast<std::int16_t>(joined[i] / peak * 32767.0f)) << i;

    Rig deEssRig;
    deEssRig.eos = [](int, int step) { return step >= 1 ? 1.0f : -10.0f; };
    const auto filtered =
        S::collect(deEssRig.stream("First sentence has five words. Second sentence has five words."), true);
    const auto expected = deEssed(joined);
    ASSERT_EQ(filtered.samples.size(), expected.size());
    // The filters may round differently in the last digits, so the largest deviation is bounded
    // instead of asking for equal floats.
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(filtered.samples[i] - expected[i])));
    EXPECT_LT(worst, 1e-4);
    // Guards against the flag being ignored, which would leave the samples as they were.
    EXPECT_NE(filtered.samples, joined);
}

TEST(PocketTtsSynthesizer, CancelledWholeTextThrowsInsteadOfReturningPartialAudio) {
    Rig rig;
    std::stop_source caller;
    // The caller gives up while the second frame is being made.
    rig.onStep = [&](int, int step) {
        // Runs on the producer thread while collect waits on the test thread; a stop source may be
        // signalled from another thread. As eos is left at its default, the text cannot have ended
        // by itself at this point.
        if (step == 1) caller.request_stop();
    };
    EXPECT_THROW(S::collect(rig.stream("Some five words are here."), false, caller.get_token()),
                 orvanta::platform::CancellationError);
}

// The whole chain on the generated ONNX pack: every frame's tone names the
// text token the flow model spelled, then the end-of-speech tail is silent.
TEST(PocketTtsSynthesizer, GeneratedPackSpellsTheTextThroughTheStore) {
    // A pack of our own: loading through the store prunes the unused precision.
    const orvanta::testing::TempDir dir;
    // Returns nothing when a prerequisite is missing, and the test is then skipped instead of
    // failed.
    const auto pack = nimbrel::testing::writePocketTtsTestPack(dir.path());
    if (!pack) GTEST_SKIP() << "spm_train or the training text is missing";
    namespace pp = nimbrel::testing::pocket_pack;
    const std::string text = "Hello world";
    for (const auto placement : allPocketTtsModelPlacements) {
        PocketTtsModelStore store(PocketTtsLanguage::english, pack->root, PocketTtsPrecision::fp16, placement);
        // Must come before synthesis: an unloaded store fails resolution with the message that the
        // constants are missing.
        store.loadIfNeeded();
        // Two words: spoken capitalised with a full stop after eight spaces,
        // with three frames after end of speech (and two more); the ids from spm_encode.
        const std::vector<int> tokens =
            nimbrel::testing::spmEncodeIds(pack->constants() / "tokenizer.model", "        Hello world.");
        // The second argument is the number of silent tail frames, made up the same way as in the
        // end-of-speech test for a text under five words.
        const auto expected = pp::expectedFrameValues(tokens, 3 + 2);

        S::withModelStore(store, [&] {
            // The voice goes in by name, so this run also covers finding it through the bound
            // store.
            auto [frames, error] =
                Rig::drain(S::synthesizeStreaming(text, "alba", 0.7f, 11, 512, PocketTtsLanguage::english));
            EXPECT_EQ(error, "");
            std::vector<float> joined;
            for (const auto& f : frames) joined.insert(joined.end(), f.samples.begin(), f.samples.end());
            // Compares per-frame values read from the audio, which tests tokenizer, conditioning
            // and decoding together; the placement name tells which run failed.
            EXPECT_EQ(pp::frameValues(joined), expected) << toRaw(placement);
            EXPECT_EQ(frameIndices(frames), range(0, static_cast<int>(expected.size()) - 1));
            // The on-model state placement runs the text as one session utterance.
            for (const auto& f : frames)
                EXPECT_EQ(f.utteranceIndex,
                          placement == PocketTtsModelPlacement::aneState ? std::optional<int>(0) : std::nullopt);

            // Whole text with the same seed: the same samples, untouched without de-essing.
            const auto whole = S::synthesize(text, "alba", 0.7f, 11, false, 512, PocketTtsLanguage::english);
            EXPECT_EQ(whole.samples, joined);
            EXPECT_EQ(whole.frameCount, static_cast<int>(frames.size()));
            // Another seed must change the samples, which shows that the noise really reaches the
            // audio of this pack and that the equality above is not trivial.
            EXPECT_NE(S::synthesize(text, "alba", 0.7f, 12, false, 512, PocketTtsLanguage::english).samples, joined);
        });
    }
}

}  // namespace PocketTtsSynthesizerTests

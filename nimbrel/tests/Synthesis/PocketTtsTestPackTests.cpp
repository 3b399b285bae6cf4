/*
 * Checks a generated set of PocketTTS test models: its files, output names, constants and voices
 * must be where the loaders look, and running the models by hand must give audio that can be
 * predicted from the token ids. FrameLoop is that hand-driven run: it fills the attention caches
 * from a voice, prefills the text rows, then turns each step's latent into one audio frame and
 * feeds the latent back. The parameterised tests repeat this per placement and compare with the
 * tones the pocket_pack helpers expect, also with deliberate faults to show that the comparison
 * can fail. A FrameLoop keeps its end step and decoder state, so each run needs a new one.
 */
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Shared/AudioPostProcessor.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PocketTtsTestPackTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace pp = nimbrel::testing::pocket_pack;
using nimbrel::testing::PocketTtsTestPack;
using Array = ml::MLMultiArray;
using Kind = PocketTtsLayerKeys::ModelKind;

// Returns null when there is no pack. The skip itself has to happen in REQUIRE_PACK, because only
// code in the test body can leave the test.
const PocketTtsTestPack* packOrSkip() { return nimbrel::testing::sharedPocketTtsTestPack(); }

// A macro, not a function, because GTEST_SKIP returns from the function it stands in. It declares
// the variable named by its argument, so it must be a full statement in the test body. The closing
// static_assert takes the caller's semicolon.
#define REQUIRE_PACK(pack)                                                                   \
    const PocketTtsTestPack* pack = packOrSkip();                                            \
    if (pack == nullptr) {                                                                   \
        GTEST_SKIP() << "spm_train or the Debian Reference pages missing";                   \
    }                                                                                        \
    static_assert(true)

// Builds a float32 array and copies in as many values as both sides hold. Surplus values are
// dropped, and with too few the remaining elements keep what the array constructor gave them; the
// short last prefill chunk and the empty caches depend on this.
Array floats(std::vector<std::int64_t> shape, std::span<const float> values = {}) {
    Array a(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::memcpy(a.dataPointer(), values.data(), std::min<std::size_t>(values.size(), a.count()) * 4);
    return a;
}

Array scalarArray(float v) { return floats({1}, std::span<const float>(&v, 1)); }

// Throws when the output is missing or is not an array, so a wrong key ends the test with the name
// in the message rather than with a null dereference.
Array output(const ml::MLDictionaryFeatureProvider& out, const std::string& name) {
    const auto* value = out.find(name);
    if (value == nullptr || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
    return *value->multiArrayValue();
}

float first(const Array& a) { return static_cast<float>(a.value(0)); }

// Reads raw floats in the machine's own byte order. Trailing bytes that do not make a full float
// are ignored, and a file that cannot be opened gives an empty vector, not an error.
std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The token ids of a text as the pipeline makes them.
std::vector<int> tokensOf(const PocketTtsTestPack& pack, std::string_view text) {
    return PocketTtsConstantsLoader::load(pack.languageRoot).tokenizer.encode(text);
}

// What a hand-driven run may get wrong on purpose, to show the audio tells.
enum class Fault { none, swappedLayers, noBos, freshMimiState, staleSequence, keysForValues };

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::none: return "none";
        // The pair is layer 1 and the last layer, which is layer 5 only in a pack of six layers.
        case Fault::swappedLayers: return "layers 1 and 5 swapped";
        case Fault::noBos: return "no BOS embedding";
        case Fault::freshMimiState: return "Mimi state not carried";
        case Fault::staleSequence: return "previous latent not fed back";
        case Fault::keysForValues: return "key and value caches swapped";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new Fault lacks a name.
    return "?";
}

// Drives the models of one placement directly: voice, text prefill, then
// step, flow decoder and Mimi decoder per frame until the end of speech and
// `tail` frames after it. Returns the samples.
struct FrameLoop {
    // Held by reference: the pack must outlive the loop.
    const PocketTtsTestPack& pack;
    PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
    // Read only on the gpu path, where it picks between the fp16 and int8 step models. The ane and
    // aneState paths use fixed file names.
    std::string stepFile = "flowlm_step";
    Fault fault = Fault::none;
    // Frames kept from the end step on. If the logit first passes the threshold at step 6, a tail
    // of 3 keeps frames 0 to 8, nine in all.
    int tail = 3;
    // Ends the loop when the end of speech never comes, as with a faulty run or a pack that never
    // ends.
    int maxFrames = 200;
    std::optional<int> eosStep;  // the first step whose logit was above -4
    std::vector<float> noise0;  // noise[0] per frame; zero when absent
    // Decoder state between frames, keyed by input name. It is empty until the first frame, and
    // run() clears neither this nor eosStep, so a second run on the same object would start from
    // the state and end step of the first.
    std::optional<std::map<std::string, Array>> mimiState;

    // Declared before mimi and therefore constructed before it, so it can only be filled in the
    // constructor body, once the model is loaded.
    PocketTtsMimiKeys mimiKeys;
    ml::MLModel decoder, mimi;

    // Loads the models that do not depend on the placement's cache layout. The Mimi decoder serves
    // both paths; the flow decoder serves runTensors only, since the state model returns the final
    // latent itself.
    FrameLoop(const PocketTtsTestPack& p, PocketTtsModelPlacement where)
        : pack(p), placement(where), decoder(ml::MLModel::load(p.model("flow_decoder_fused"))),
          mimi(ml::MLModel::load(p.model("mimi_decoder"))) {
        mimiKeys = PocketTtsMimiKeys::discover(mimi);
    }

    // Reads the start state from one file per state input, named after that input. The shapes come
    // from the model, so the files must hold as many floats as the shapes multiply to;
    // ModelsLoadAndTheirKeysAreDiscovered checks those sizes.
    std::map<std::string, Array> initialMimiState() const {
        std::map<std::string, Array> state;
        for (const auto& [name, shape] : mimiKeys.stateShapes) {
            const auto values = readFloats(pack.constants() / "mimi_init_state" / (name + ".bin"));
            state.emplace(name, floats(shape, values));
        }
        return state;
    }

    // Decodes one latent of 32 values into one frame of samples and moves the state on by a frame.
    // Calls must follow frame order, because each one starts from the state the last one left.
    std::vector<float> runMimi(std::span<const float> latent) {
        // The start state is loaded lazily on the first frame. The freshMimiState fault reloads it
        // for every frame, so nothing is carried over.
        if (!mimiState || fault == Fault::freshMimiState) mimiState = initialMimiState();
        ml::MLDictionaryFeatureProvider in;
        in.set("latent", ml::MLFeatureValue(floats({1, 32}, latent)));
        for (const auto& pair : mimiKeys.stateMapping) in.set(pair.input, ml::MLFeatureValue(mimiState->at(pair.input)));
        const auto out = mimi.prediction(in);
        // A state usually comes out under another name than it went in, for example
        // upsample_partial returns as var_41. Storing it under the input name lets the next call
        // feed it straight back.
        for (const auto& pair : mimiKeys.stateMapping) mimiState->insert_or_assign(pair.input, output(out, pair.output));
        const Array audio = output(out, mimiKeys.audioOutput);
        return std::vector<float>(audio.data<float>(), audio.data<float>() + pp::samplesPerFrame);
    }

    // Start noise for one frame: only the first of the 32 components is ever set. Steps past the
    // end of noise0 get zeros, so a short list affects only the first frames.
    std::vector<float> noise(int step) const {
        std::vector<float> n(32, 0.0f);
        if (static_cast<std::size_t>(step) < noise0.size()) n[0] = noise0[step];
        return n;
    }

    // Conditioning rows for the voice: a snapshot goes straight into the
    // cache; a cloned voice is prefilled after bos_before_voice.
    std::vector<float> conditioning(const PocketTtsVoiceData& voice, std::span<const int> tokens) const {
        // Returns rows of 1024 floats laid end to end, with the voice first and the text after it,
        // in the order they take up cache positions.
        const auto constants = PocketTtsConstantsLoader::load(pack.languageRoot);
        std::vector<float> rows;
        // A voice with a snapshot adds no rows here, because runTensors and runState copy its
        // cache in before the prefill. Adding a prompt as well would place the voice in the cache
        // twice.
        if (!voice.cacheSnapshot && voice.promptLength > 0) {
            // The optional is dereferenced unchecked, so a cloned voice needs a pack that has
            // bos_before_voice; ConstantsAndVoicesLoad asserts that it does.
            rows = *constants.bosBeforeVoice;
            rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.end());
        }
        for (const int t : tokens) {
            // Row t begins at float t * 1024, so token 77 begins at 78848. There is no bounds
            // check: ids must be below the table's row count.
            const auto* row = constants.textEmbedTable.data() + static_cast<std::size_t>(t) * 1024;
            rows.insert(rows.end(), row, row + 1024);
        }
        return rows;
    }

    std::vector<float> run(const PocketTtsVoiceData& voice, std::span<const int> tokens) {
        return placement == PocketTtsModelPlacement::aneState ? runState(voice, tokens) : runTensors(voice, tokens);
    }

    // Runs the placements whose caches are ordinary inputs and outputs. Every prediction gets all
    // layers' caches and positions, and its outputs replace them before the next call, so the
    // cache contents live in this function and not in the models.
    std::vector<float> runTensors(const PocketTtsVoiceData& voice, std::span<const int> tokens) {
        // The ane models take keys and values as two arrays per layer; the gpu models take one
        // array holding both.
        const bool split = placement == PocketTtsModelPlacement::ane;
        const int layers = pack.layers;
        const auto cond = ml::MLModel::load(pack.model(split ? "cond_prefill_ane" : "cond_prefill"));
        const auto step = ml::MLModel::load(pack.model(split ? "flowlm_step_ane" : stepFile));
        // The ane names are fixed and follow from the layer count alone. The gpu models have
        // generated output names, which must be discovered from the loaded model.
        const auto condKeys = split ? PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner)
                                    : PocketTtsLayerKeys::discover(cond, Kind::conditioner, layers, "cond_prefill");
        const auto stepKeys = split ? PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM)
                                    : PocketTtsLayerKeys::discover(step, Kind::flowLM, layers, "flowlm_step");

        // One entry per layer. vCaches stays empty unless the caches are split; otherwise caches
        // holds the keys and values together.
        std::vector<Array> caches, vCaches, positions;
        // Both layouts have room for 512 positions of 16 * 64 = 1024 floats. The leading 2 of the
        // joint shape separates keys from values, so its values begin 512 * 1024 floats in.
        const std::vector<std::int64_t> shape = split ? std::vector<std::int64_t>{1, 512, 16, 64}
                                                      : std::vector<std::int64_t>{2, 1, 512, 16, 64};
        for (int i = 0; i < layers; ++i) {
            caches.push_back(floats(shape));
            if (split) vCaches.push_back(floats(shape));
            positions.push_back(scalarArray(0));
        }
        if (voice.cacheSnapshot) {
            // The number of positions stored in the snapshot. It must not exceed 512, the capacity
            // of the arrays copied into.
            const int s = voice.cacheSnapshot->cacheSeqLen;
            for (int i = 0; i < layers; ++i) {
                const auto& layer = voice.cacheSnapshot->layers[i];
                float* k = caches[i].data<float>();
                // Source and destination place the values differently: the snapshot packs them
                // right after its s positions of keys, while the joint cache keeps them after all
                // 512. With s = 10 they are read from float 10240 but written at float 524288.
                float* v = split ? vCaches[i].data<float>() : k + 512 * 1024;
                std::memcpy(k, layer.cache.data(), s * 1024 * 4);
                std::memcpy(v, layer.cache.data() + s * 1024, s * 1024 * 4);
                // The position must match the copied rows, as the prefill carries on from it.
                positions[i] = scalarArray(static_cast<float>(layer.offset));
            }
        }
        // Captures by reference, so each call feeds whatever caches and positions hold at that
        // moment.
        const auto addCaches = [&](ml::MLDictionaryFeatureProvider& in) {
            for (int i = 0; i < layers; ++i) {
                // A swapped pair of layers shows whether layer order matters.
                const int src = fault == Fault::swappedLayers && (i == 1 || i == layers - 1) ? (i == 1 ? layers - 1 : 1) : i;
                const auto n = std::to_string(i);
                if (split) {
                    const bool swapKv = fault == Fault::keysForValues;
                    // The keysForValues fault works only here, as just the split layout has two
                    // inputs to exchange.
                    in.set("k_cache" + n, ml::MLFeatureValue(swapKv ? vCaches[src] : caches[src]));
                    in.set("v_cache" + n, ml::MLFeatureValue(swapKv ? caches[src] : vCaches[src]));
                } else {
                    in.set("cache" + n, ml::MLFeatureValue(caches[src]));
                }
                // The position moves with its cache, so a swapped layer arrives as a consistent
                // pair and only the layer order is wrong.
                in.set("position" + n, ml::MLFeatureValue(positions[src]));
            }
        };
        // Stores outputs by layer index, which needs the key lists to be in layer order.
        // vCacheKeys may be dereferenced only in the split case, since discovery leaves it empty
        // for the joint cache.
        const auto takeCaches = [&](const ml::MLDictionaryFeatureProvider& out, const PocketTtsLayerKeys& keys) {
            for (int i = 0; i < layers; ++i) {
                caches[i] = output(out, keys.cacheKeys[i]);
                if (split) vCaches[i] = output(out, (*keys.vCacheKeys)[i]);
                positions[i] = output(out, keys.positionKeys[i]);
            }
        };

        const auto rows = conditioning(voice, tokens);
        const std::size_t count = rows.size() / 1024;
        // The prefill input has a fixed length of 256 rows, so longer conditioning goes in by
        // chunks. 300 rows make one chunk of 256 and one of 44.
        for (std::size_t offset = 0; offset < count; offset += 256) {
            const std::size_t n = std::min<std::size_t>(256, count - offset);
            ml::MLDictionaryFeatureProvider in;
            in.set("conditioning", ml::MLFeatureValue(floats({1, 256, 1024}, std::span(rows).subspan(offset * 1024, n * 1024))));
            // Tells the model how many of the 256 rows count; the rest of a short chunk is
            // padding.
            in.set("valid_len", ml::MLFeatureValue(scalarArray(static_cast<float>(n))));
            addCaches(in);
            // The caches must be taken over before the next chunk, or that chunk would be written
            // as if this one had never been seen.
            takeCaches(cond.prediction(in), condKeys);
        }

        const auto constants = PocketTtsConstantsLoader::load(pack.languageRoot);
        std::vector<float> bos = constants.bosEmbedding;
        if (fault == Fault::noBos) bos.assign(32, 0.0f);
        // The two layouts start differently. The gpu step gets the BOS embedding as an input of
        // its own on every step and an all-NaN first sequence; the ane step has no such input, so
        // BOS itself is the first sequence.
        std::vector<float> sequence(32, split ? 0.0f : std::numeric_limits<float>::quiet_NaN());
        if (split) std::copy(bos.begin(), bos.end(), sequence.begin());
        std::vector<float> audio;
        for (int stepIndex = 0; stepIndex < maxFrames; ++stepIndex) {
            ml::MLDictionaryFeatureProvider in;
            in.set("sequence", ml::MLFeatureValue(floats({1, 1, 32}, sequence)));
            if (!split) in.set("bos_emb", ml::MLFeatureValue(floats({32}, bos)));
            addCaches(in);
            const auto out = step.prediction(in);
            const Array transformer = output(out, *stepKeys.transformerOut);
            const float eos = first(output(out, *stepKeys.eosLogit));
            // Taken over before the end check and the decoding, so the next step sees this step's
            // position whatever follows.
            takeCaches(out, stepKeys);
            // Only the first crossing is kept. Later steps may be above the threshold too, and
            // must not push the end further away.
            if (eos > -4.0f && !eosStep) eosStep = stepIndex;
            // Leaves after the step but before decoding, so the step at eosStep + tail yields no
            // frame and the audio has exactly eosStep + tail frames, unless maxFrames ends it
            // sooner.
            if (eosStep && stepIndex >= *eosStep + tail) break;

            ml::MLDictionaryFeatureProvider flow;
            // The step model's hidden output is reshaped to {1, 1024} for the flow decoder, which
            // combines it with the noise to give the latent.
            flow.set("transformer_out", ml::MLFeatureValue(floats({1, 1024}, std::span(transformer.data<float>(), 1024))));
            flow.set("latent_init", ml::MLFeatureValue(floats({1, 32}, noise(stepIndex))));
            const Array latentArray = output(decoder.prediction(flow), "latent_final");
            const std::vector<float> latent(latentArray.data<float>(), latentArray.data<float>() + 32);
            const auto frame = runMimi(latent);
            audio.insert(audio.end(), frame.begin(), frame.end());
            // The latent just decoded is the next step's input. With the staleSequence fault every
            // step sees the start input again.
            if (fault != Fault::staleSequence) sequence = latent;
        }
        return audio;
    }

    // Runs the state model, whose caches live in an MLState and not in the inputs and outputs.
    // Only the position is passed by hand. The swappedLayers and keysForValues faults have no
    // effect here, because nothing on this path handles caches per layer after the voice is
    // loaded.
    std::vector<float> runState(const PocketTtsVoiceData& voice, std::span<const int> tokens) {
        ml::MLModelConfiguration prefillConfig, generateConfig;
        prefillConfig.functionName = "prefill";
        generateConfig.functionName = "generate";
        const auto prefill = ml::MLModel::load(pack.model("pocket_state"), prefillConfig);
        const auto generate = ml::MLModel::load(pack.model("pocket_state"), generateConfig);
        // Each function keeps a state of its own and the cache is copied
        // across after the prefill, so the loop does not depend on the model
        // layer letting the functions of one folder share a state.
        ml::MLState prefillState = prefill.makeState(), generateState = generate.makeState();
        // Copies every buffer to the one of the same name, so both functions must declare the same
        // states. It relies on multiArray giving access to the state's own memory; writing to a
        // detached copy would change nothing.
        const auto copyState = [&](const ml::MLState& from, const ml::MLState& to) {
            for (const auto& [name, buffer] : from.buffers()) {
                std::memcpy(to.multiArray(name).dataPointer(), buffer.dataPointer(), buffer.byteCount());
            }
        };
        // One position serves all layers here, unlike the per-layer positions of runTensors.
        float position = 0;
        if (voice.cacheSnapshot) {
            const int s = voice.cacheSnapshot->cacheSeqLen;
            for (int i = 0; i < pack.layers; ++i) {
                const auto& layer = voice.cacheSnapshot->layers[i];
                auto* k = prefillState.multiArray("k_cache" + std::to_string(i)).data<ml::Float16>();
                auto* v = prefillState.multiArray("v_cache" + std::to_string(i)).data<ml::Float16>();
                // Copied element by element because the snapshot holds float32 and the states hold
                // fp16. Keys fill the first s * 1024 floats of the snapshot and values the next s
                // * 1024.
                for (int j = 0; j < s * 1024; ++j) {
                    k[j] = ml::Float16(layer.cache[j]);
                    v[j] = ml::Float16(layer.cache[s * 1024 + j]);
                }
            }
            // Layer 0 speaks for all layers, which holds as long as every layer of a snapshot has
            // the same offset.
            position = static_cast<float>(voice.cacheSnapshot->layers[0].offset);
        }
        const auto rows = conditioning(voice, tokens);
        const std::size_t count = rows.size() / 1024;
        for (std::size_t offset = 0; offset < count; offset += 256) {
            const std::size_t n = std::min<std::size_t>(256, count - offset);
            ml::MLDictionaryFeatureProvider in;
            in.set("conditioning", ml::MLFeatureValue(floats({1, 256, 1024}, std::span(rows).subspan(offset * 1024, n * 1024))));
            in.set("valid_len", ml::MLFeatureValue(scalarArray(static_cast<float>(n))));
            in.set("position", ml::MLFeatureValue(scalarArray(position)));
            // The prefill reports where it stopped, which already allows for a short last chunk;
            // the next chunk or the first generate step continues from there.
            position = first(output(prefill.prediction(in, prefillState), "new_position"));
        }
        // Must come after the last prefill chunk and before the first generate step. From here on
        // only generateState is used.
        copyState(prefillState, generateState);

        auto constants = PocketTtsConstantsLoader::load(pack.languageRoot);
        // As with the ane step, BOS goes in as the first sequence; there is no separate input for
        // it.
        std::vector<float> sequence = constants.bosEmbedding;
        if (fault == Fault::noBos) sequence.assign(32, 0.0f);
        std::vector<float> audio;
        for (int stepIndex = 0; stepIndex < maxFrames; ++stepIndex) {
            ml::MLDictionaryFeatureProvider in;
            in.set("sequence", ml::MLFeatureValue(floats({1, 1, 32}, sequence)));
            // The noise goes straight into this model, because generate includes the flow decoding
            // and returns latent_final.
            in.set("latent_init", ml::MLFeatureValue(floats({1, 32}, noise(stepIndex))));
            in.set("position", ml::MLFeatureValue(scalarArray(position)));
            const auto out = generate.prediction(in, generateState);
            // Each generate step fills one cache position. The count is kept here, as no position
            // is read back from the outputs.
            position += 1;
            const float eos = first(output(out, "is_eos"));
            if (eos > -4.0f && !eosStep) eosStep = stepIndex;
            // Same rule as in runTensors: the step runs, but its latent is not decoded, so both
            // paths give equally many frames.
            if (eosStep && stepIndex >= *eosStep + tail) break;
            const Array latentArray = output(out, "latent_final");
            const std::vector<float> latent(latentArray.data<float>(), latentArray.data<float>() + 32);
            const auto frame = runMimi(latent);
            audio.insert(audio.end(), frame.begin(), frame.end());
            if (fault != Fault::staleSequence) sequence = latent;
        }
        return audio;
    }
};

PocketTtsVoiceData albaVoice(const PocketTtsTestPack& pack) { return PocketTtsConstantsLoader::loadVoice("alba", pack.languageRoot); }

// Largest absolute difference between two sample runs. Different lengths give infinity, so a
// missing or extra frame fails any tolerance even when the common part is equal.
float largestDifference(std::span<const float> a, std::span<const float> b) {
    float worst = a.size() == b.size() ? 0.0f : std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The folder is laid out as the downloader expects, for every precision and placement.
TEST(PocketTtsTestPack, HoldsEveryRequiredFileWhereTheDownloaderLooks) {
    REQUIRE_PACK(pack);
    EXPECT_EQ(pack->languageRoot, pack->root / "Models" / "pocket-tts" / "v2.1" / "english");
    for (const auto precision : {PocketTtsPrecision::fp16, PocketTtsPrecision::int8}) {
        for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
            for (const auto& name : ModelNames::PocketTTS::requiredModels(precision, placement)) {
                EXPECT_TRUE(fs::exists(pack->languageRoot / name)) << name;
                // A compiled model is a folder here, so the name existing is not enough: the
                // model.onnx inside it is what gets loaded.
                if (name.ends_with(".mlmodelc")) {
                    EXPECT_TRUE(fs::is_regular_file(pack->languageRoot / name / "model.onnx")) << name;
                }
            }
        }
    }
    EXPECT_TRUE(fs::is_regular_file(pack->repository / "mimi_encoderv2.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::is_regular_file(pack->model("mimi_encoderv3") / "model.onnx"));
    // Both matrices are checked by size only: 32768 floats, or 131072 bytes.
    EXPECT_EQ(fs::file_size(pack->repository / "encoder_recover_pinv.bin"), 32768u * 4);
    EXPECT_EQ(fs::file_size(pack->constants() / "speaker_proj_weight.bin"), 32768u * 4);
    for (const auto* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model", "bos_before_voice.bin",
                             "alba.safetensors", "marius.safetensors"}) {
        EXPECT_TRUE(fs::is_regular_file(pack->constants() / file)) << file;
    }
}

// A copy stands on its own: tests that let a store prune the pack use one.
TEST(PocketTtsTestPack, CopyIsCompleteAndIndependent) {
    REQUIRE_PACK(pack);
    // Declared before the copy is made; the folder has to last until the final load below.
    orvanta::testing::TempDir dir;
    const auto copy = nimbrel::testing::copyPocketTtsTestPack(*pack, dir.path());
    EXPECT_EQ(copy.languageRoot, dir / "cache" / "Models" / "pocket-tts" / "v2.1" / "english");
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        for (const auto& name : ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::int8, placement)) {
            EXPECT_TRUE(fs::exists(copy.languageRoot / name)) << name;
        }
    }
    // The deletion must stay inside the copy. If it reached the shared pack, every later test
    // using that model would break.
    fs::remove_all(copy.model("flowlm_stepv2"));
    EXPECT_TRUE(fs::exists(pack->model("flowlm_stepv2")));
    // The voices are loaded from the copy's own paths, after the deletion, to show that they do
    // not need the removed model.
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(copy.clonedVoice).promptLength, pp::clonedVoiceFrames);
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("marius", copy.languageRoot).cacheSnapshot->cacheSeqLen, pp::marius.positions);
}

// Every model loads, is the file it claims to be, and its names are found
// as the store finds them.
TEST(PocketTtsTestPack, ModelsLoadAndTheirKeysAreDiscovered) {
    REQUIRE_PACK(pack);
    for (const auto* name : {"cond_prefill", "flowlm_step", "flowlm_stepv2", "cond_prefill_ane", "flowlm_step_ane",
                             "flow_decoder_fused", "mimi_decoder", "pocket_state"}) {
        const auto model = ml::MLModel::load(pack->model(name));
        // Each model carries its own file name in its metadata, so a model written to the wrong
        // folder is noticed even though it loads.
        EXPECT_EQ(model.modelDescription().creatorDefinedMetadata.at("pack_file"), name);
    }
    // The results are dropped on purpose: loading without an exception is the whole check for the
    // two encoders.
    ml::MLModel::load(pack->model("mimi_encoderv3"));
    ml::MLModel::load(pack->repository / "mimi_encoderv2.mlmodelc");

    const auto cond = PocketTtsLayerKeys::discover(ml::MLModel::load(pack->model("cond_prefill")), Kind::conditioner, 6, "cond_prefill");
    // Listed in layer order, which is the order of the numbers. A plain string sort would put
    // new_cache_11_kv first and var_12 before var_9, handing layers the wrong caches.
    const std::vector<std::string> cacheNames{"new_cache_1_kv", "new_cache_3_kv", "new_cache_5_kv",
                                              "new_cache_7_kv", "new_cache_9_kv", "new_cache_11_kv"};
    const std::vector<std::string> positionNames{"var_9", "var_12", "var_15", "var_18", "var_21", "var_24"};
    EXPECT_EQ(cond.cacheKeys, cacheNames);
    EXPECT_EQ(cond.positionKeys, positionNames);
    EXPECT_FALSE(cond.vCacheKeys);
    EXPECT_FALSE(cond.transformerOut);
    for (const auto* name : {"flowlm_step", "flowlm_stepv2"}) {
        // The int8 file is discovered under the plain flowlm_step name and must give the same
        // keys, so the two files are interchangeable in FrameLoop.
        const auto step = PocketTtsLayerKeys::discover(ml::MLModel::load(pack->model(name)), Kind::flowLM, 6, "flowlm_step");
        EXPECT_EQ(step.cacheKeys, cacheNames);
        EXPECT_EQ(step.positionKeys, positionNames);
        EXPECT_EQ(step.transformerOut, "var_1234");
        EXPECT_EQ(step.eosLogit, "var_1240");
    }
    // Asking a model of six layers for 24 must fail at discovery, not return a short key list that
    // would be indexed past its end.
    EXPECT_THROW(PocketTtsLayerKeys::discover(ml::MLModel::load(pack->model("flowlm_step")), Kind::flowLM, 24, "flowlm_step"),
                 PocketTtsLayerKeys::DiscoveryError);

    // The fixed names of the ane models are exactly their outputs.
    for (const auto& [name, kind] : {std::pair{"cond_prefill_ane", Kind::conditioner}, std::pair{"flowlm_step_ane", Kind::flowLM}}) {
        const auto description = ml::MLModel::load(pack->model(name)).modelDescription();
        const auto keys = PocketTtsLayerKeys::aneKeys(6, kind);
        std::vector<std::string> names = keys.cacheKeys;
        names.insert(names.end(), keys.vCacheKeys->begin(), keys.vCacheKeys->end());
        names.insert(names.end(), keys.positionKeys.begin(), keys.positionKeys.end());
        if (keys.transformerOut) names.push_back(*keys.transformerOut);
        if (keys.eosLogit) names.push_back(*keys.eosLogit);
        // Equal counts together with the lookups below mean that no output is left unnamed,
        // provided the names are distinct.
        EXPECT_EQ(names.size(), description.outputDescriptionsByName.size()) << name;
        for (const auto& n : names) EXPECT_TRUE(description.outputDescriptionsByName.contains(n)) << name << " " << n;
    }

    const auto mimi = PocketTtsMimiKeys::discover(ml::MLModel::load(pack->model("mimi_decoder")));
    EXPECT_EQ(mimi.audioOutput, "audio_frame");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : mimi.stateMapping) pairs.emplace_back(p.input, p.output);
    // The order of the pairs is compared as well. conv0_prev keeps its name on the way out while
    // the others change theirs, so the mapping cannot rest on equal names.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"upsample_partial", "var_41"}, {"attn0_cache", "var_3"}, {"attn1_cache", "var_17"}, {"conv0_prev", "conv0_prev"}};
    EXPECT_EQ(pairs, expected);
    for (const auto& [name, shape] : mimi.stateShapes) {
        std::int64_t count = 1;
        for (const auto d : shape) count *= d;
        // Four bytes per float: a state of shape {1, 8}, for instance, would need a file of 32
        // bytes.
        EXPECT_EQ(fs::file_size(pack->constants() / "mimi_init_state" / (name + ".bin")), static_cast<std::uintmax_t>(count * 4)) << name;
    }

    // Both functions of the state model, with fp16 cache states.
    for (const auto* function : {"prefill", "generate"}) {
        ml::MLModelConfiguration config;
        config.functionName = function;
        const auto model = ml::MLModel::load(pack->model("pocket_state"), config);
        const auto& states = model.modelDescription().stateDescriptionsByName;
        // Six layers with a key and a value state each. ASSERT, because the at() calls below would
        // throw on a missing name.
        ASSERT_EQ(states.size(), 12u) << function;
        for (int i = 0; i < 6; ++i) {
            for (const auto* kv : {"k_cache", "v_cache"}) {
                const auto& constraint = *states.at(kv + std::to_string(i)).multiArrayConstraint;
                EXPECT_EQ(constraint.dataType, ml::MLMultiArrayDataType::float16);
                // The extra parentheses keep the commas of the braced list from being read as
                // macro arguments.
                EXPECT_EQ(constraint.shape, (std::vector<std::int64_t>{1, 512, 16, 64}));
            }
        }
    }
}

// The constants, both snapshot voices and the cloned voice read back as written.
TEST(PocketTtsTestPack, ConstantsAndVoicesLoad) {
    REQUIRE_PACK(pack);
    const auto constants = PocketTtsConstantsLoader::load(pack->languageRoot);
    ASSERT_EQ(constants.bosEmbedding.size(), 32u);
    EXPECT_EQ(constants.bosEmbedding[0], pp::bos0);
    ASSERT_EQ(constants.textEmbedTable.size(), static_cast<std::size_t>(pack->tableRows) * 1024);
    // Each row starts with its own number, so probing the first two rows, one in the middle and
    // the last shows a shifted or cut table.
    for (const int r : {0, 1, 77, pack->tableRows - 1}) {
        EXPECT_EQ(constants.textEmbedTable[r * 1024], static_cast<float>(r));
        EXPECT_EQ(constants.textEmbedTable[r * 1024 + 1], pp::textMark);
    }
    ASSERT_TRUE(constants.bosBeforeVoice);
    EXPECT_EQ((*constants.bosBeforeVoice)[0], pp::bosBeforeVoice0);
    const auto tokens = constants.tokenizer.encode("The package manager installs software.");
    ASSERT_FALSE(tokens.empty());
    // conditioning() indexes the embedding table with these ids unchecked, so every id must have a
    // row.
    for (const int t : tokens) EXPECT_LT(t, pack->tableRows);

    for (const auto& v : {pp::alba, pp::marius}) {
        const auto voice = PocketTtsConstantsLoader::loadVoice(v.name, pack->languageRoot);
        ASSERT_TRUE(voice.cacheSnapshot);
        EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, v.positions);
        ASSERT_EQ(voice.cacheSnapshot->layers.size(), 6u);
        for (int layer = 0; layer < 6; ++layer) {
            const auto& cache = voice.cacheSnapshot->layers[layer];
            EXPECT_EQ(cache.offset, v.positions);
            EXPECT_EQ(cache.cache[0], v.firstPayload);
            // The third float of each layer is the layer number, which shows layers read back in
            // the wrong order.
            EXPECT_EQ(cache.cache[2], static_cast<float>(layer));
            EXPECT_EQ(cache.cache[v.positions * 1024], -v.firstPayload);  // values: the keys negated
        }
    }
    const auto cloned = PocketTtsVoiceCloner::loadVoice(pack->clonedVoice);
    EXPECT_EQ(cloned.promptLength, pp::clonedVoiceFrames);
    // Without a snapshot, the voice takes the prompt branch of conditioning().
    EXPECT_FALSE(cloned.cacheSnapshot);
}

// One way to run the models. The name becomes part of the test name, so it may hold only letters,
// digits and underscores.
struct LoopCase {
    const char* name;
    PocketTtsModelPlacement placement;
    const char* stepFile;
};

// GoogleTest finds this through the argument's namespace, so it must stay next to LoopCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PocketTtsTestPackLoop : public ::testing::TestWithParam<LoopCase> {};

// Driving a placement's models by hand gives the documented audio: one tone
// per text token, end of speech when they are used up, silence after, and
// the decoder's phase carried through every frame.
TEST_P(PocketTtsTestPackLoop, FramesSpellTheTokens) {
    REQUIRE_PACK(pack);
    const auto tokens = tokensOf(*pack, "Debian keeps packages small.");
    ASSERT_GE(tokens.size(), 3u);
    FrameLoop loop(*pack, GetParam().placement);
    loop.stepFile = GetParam().stepFile;
    const auto audio = loop.run(albaVoice(*pack), tokens);
    const auto expected = pp::expectedFrameValues(tokens, loop.tail);
    // Steps count from zero, so with n tokens the tones are steps 0 to n - 1 and step n is the
    // first to report the end.
    EXPECT_EQ(loop.eosStep, static_cast<int>(tokens.size()));
    EXPECT_EQ(pp::frameValues(audio), expected);
    // Stricter than the tone comparison above: it also catches a wrong phase or amplitude within
    // frames that read as the right tone.
    EXPECT_LT(largestDifference(audio, pp::expectedAudio(expected)), 1e-4f);
    // No click: no step larger than the steepest tone of the text allows.
    const int highest = *std::max_element(tokens.begin(), tokens.end());
    // A sine of amplitude 0.5 and frequency f changes by at most 0.5 * 2 * pi * f / sampleRate
    // between samples; 1200 Hz at 24000 samples a second gives about 0.157. A phase jump between
    // frames would usually exceed this; the 1e-3 allows for rounding.
    EXPECT_LT(nimbrel::testing::largestStep(audio), 0.5 * 2 * M_PI * pp::toneFrequency(highest) / pp::sampleRate + 1e-3);
    // The decoder state has counted every frame.
    EXPECT_EQ(loop.mimiState->at("upsample_partial").value(1), static_cast<double>(expected.size()));
    // Element 0 of this state is the phase and element 1 the frame count. The final phase must be
    // what the whole sequence of tones adds up to.
    EXPECT_FLOAT_EQ(static_cast<float>(loop.mimiState->at("upsample_partial").value(0)), pp::phaseAfter(expected));
}

// A cloned voice (bos_before_voice and prompt frames prefilled) and a longer
// snapshot voice move the text in the cache but not the tones.
TEST_P(PocketTtsTestPackLoop, VoicesDoNotChangeTheTones) {
    REQUIRE_PACK(pack);
    const auto tokens = tokensOf(*pack, "Apt resolves dependencies.");
    // One voice for each way into the cache: marius is copied from a snapshot, the cloned voice is
    // prefilled as rows.
    for (const auto& voice : {PocketTtsConstantsLoader::loadVoice("marius", pack->languageRoot),
                              PocketTtsVoiceCloner::loadVoice(pack->clonedVoice)}) {
        // A new loop per voice, since eosStep and mimiState would otherwise carry over from the
        // first.
        FrameLoop loop(*pack, GetParam().placement);
        loop.stepFile = GetParam().stepFile;
        EXPECT_EQ(pp::frameValues(loop.run(voice, tokens)), pp::expectedFrameValues(tokens, loop.tail));
    }
}

// The noise of the flow decoder shows as each tone frame's amplitude.
TEST_P(PocketTtsTestPackLoop, NoiseShowsAsAmplitude) {
    REQUIRE_PACK(pack);
    const auto tokens = tokensOf(*pack, "Mirrors.");
    FrameLoop loop(*pack, GetParam().placement);
    loop.stepFile = GetParam().stepFile;
    // Both signs and several sizes, so a lost sign or a clamp would show. Frames beyond the ten
    // values get no noise and keep the base amplitude.
    loop.noise0 = {1.0f, -2.0f, 3.0f, 0.5f, -1.5f, 2.5f, -3.0f, 4.0f, -4.0f, 1.25f};
    const auto audio = loop.run(albaVoice(*pack), tokens);
    const auto values = pp::expectedFrameValues(tokens, loop.tail);
    std::vector<float> amplitudes;
    // Worked out through loop.noise(), so frames past the end of the list get the same zero the
    // run gave them.
    for (std::size_t k = 0; k < values.size(); ++k) amplitudes.push_back(pp::baseAmplitude + pp::noiseToAmplitude * loop.noise(static_cast<int>(k))[0]);
    EXPECT_LT(largestDifference(audio, pp::expectedAudio(values, pp::initialPhase, amplitudes)), 1e-4f);
    const auto peaks = pp::frameAmplitudes(audio);
    // Stops at the token count because the frames after it are silent and have no amplitude to
    // compare.
    for (std::size_t k = 0; k < tokens.size(); ++k) EXPECT_NEAR(peaks[k], amplitudes[k], 2e-3f) << k;
}

// Each way of driving the models wrongly changes the audio: the checks of
// the later pipeline tests can tell.
TEST_P(PocketTtsTestPackLoop, WrongDrivingChangesTheAudio) {
    REQUIRE_PACK(pack);
    const auto tokens = tokensOf(*pack, "Debian keeps packages small.");
    // The 3 has to equal FrameLoop's default tail, or every fault would appear detected merely
    // because the lengths differ.
    const auto expected = pp::expectedFrameValues(tokens, 3);
    const bool state = GetParam().placement == PocketTtsModelPlacement::aneState;
    for (const auto fault : {Fault::swappedLayers, Fault::noBos, Fault::freshMimiState, Fault::staleSequence, Fault::keysForValues}) {
        if (state && (fault == Fault::swappedLayers || fault == Fault::keysForValues)) continue;  // the cache stays in the model
        // addCaches ignores this fault for a joint cache. The audio would come out right and the
        // expectation below would fail.
        if (GetParam().placement != PocketTtsModelPlacement::ane && fault == Fault::keysForValues) continue;
        FrameLoop loop(*pack, GetParam().placement);
        loop.stepFile = GetParam().stepFile;
        loop.fault = fault;
        // A fault may keep the end of speech from being reported; maxFrames still bounds the run.
        const auto audio = loop.run(albaVoice(*pack), tokens);
        const bool sameTones = pp::frameValues(audio) == expected;
        const bool sameAudio = largestDifference(audio, pp::expectedAudio(expected)) < 1e-4f;
        // One of the two checks has to notice the fault. Neither alone would do: a broken phase
        // hand-over leaves the tones right and shows only in the samples.
        EXPECT_FALSE(sameTones && sameAudio) << faultName(fault);
        if (fault == Fault::freshMimiState) {
            EXPECT_TRUE(sameTones);  // only the phase hand-over breaks
        }
    }
}

// The two gpu cases differ only in the step model. The step files of the other two are
// informative, since those paths do not read them.
INSTANTIATE_TEST_SUITE_P(Placements, PocketTtsTestPackLoop,
                         ::testing::Values(LoopCase{"gpu_fp16", PocketTtsModelPlacement::gpu, "flowlm_step"},
                                           LoopCase{"gpu_int8", PocketTtsModelPlacement::gpu, "flowlm_stepv2"},
                                           LoopCase{"ane", PocketTtsModelPlacement::ane, "flowlm_step_ane"},
                                           LoopCase{"aneState", PocketTtsModelPlacement::aneState, "pocket_state"}),
                         [](const ::testing::TestParamInfo<LoopCase>& tested) { return std::string(tested.param.name); });

// A small pack (2 layers) whose step models never end the speech: the
// frames run to the budget, silent once the text is used up.
TEST(PocketTtsTestPack, NeverEndingPackRunsToTheBudget) {
    // Builds a pack of its own, because the shared one has other options. The folder must outlive
    // every load below.
    orvanta::testing::TempDir dir;
    nimbrel::testing::PocketTtsTestPackOptions options;
    options.layers = 2;
    options.neverEndsSpeech = true;
    const auto pack = nimbrel::testing::writePocketTtsTestPack(dir.path(), options);
    // REQUIRE_PACK cannot serve here, as it fetches the shared pack; the reason for skipping is
    // the same.
    if (!pack) GTEST_SKIP() << "spm_train or the Debian Reference pages missing";
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba", pack->languageRoot);
    // The voices must be written with the pack's layer count, as the loop indexes one snapshot
    // layer per model layer.
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    const auto tokens = tokensOf(*pack, "Mirrors.");
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        FrameLoop loop(*pack, placement);
        // Six frames beyond the text, matching the 6 silent frames expected below. With 4 tokens
        // the budget would be 10.
        loop.maxFrames = static_cast<int>(tokens.size()) + 6;
        const auto audio = loop.run(voice, tokens);
        // Unset means that no logit passed the threshold, so the run ended through maxFrames and
        // not through the tail.
        EXPECT_FALSE(loop.eosStep);
        EXPECT_EQ(pp::frameValues(audio), pp::expectedFrameValues(tokens, 6));
    }
}

// The frame reader decodes what the expected-audio writer renders, also
// after the whole-text clean-up and a 16-bit WAV file, and a tone one id
// away reads as that id.
TEST(PocketTtsTestPack, FrameReaderInvertsTheRendering) {
    // Covers low and high ids, neighbours, and silence both after and before a tone.
    const std::vector<int> values{0, 1, 2, 499, pp::silence, 250, 251, pp::silence, 7};
    EXPECT_EQ(pp::frameValues(pp::expectedAudio(values)), values);
    // A separate copy that can be modified, because the post-processing works in place.
    auto cleaned = pp::expectedAudio(values);
    AudioPostProcessor::applyTtsPostProcessing(cleaned, 24000.0f, -3.0f, false);
    orvanta::testing::TempDir dir;
    {
        const std::string wav = AudioWAV::data(cleaned, 24000.0, false);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back.
        std::ofstream(dir / "out.wav", std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
    }
    // Reads from the file path this time. The ids must survive both the clean-up and the rounding
    // to 16 bits.
    EXPECT_EQ(pp::frameValues(dir / "out.wav"), values);
    const auto amplitudes = pp::frameAmplitudes(pp::expectedAudio(values));
    // Without given amplitudes a tone is rendered at 0.5, the same figure the click bound in
    // FramesSpellTheTokens uses.
    EXPECT_NEAR(amplitudes[0], 0.5f, 1e-3f);
    // Entry 4 is the first silence; it must be exactly zero, so no tolerance is given.
    EXPECT_EQ(amplitudes[4], 0.0f);
    // 10 Hz apart: a reader rounding to the wrong step would merge them.
    EXPECT_NE(pp::frameValues(pp::expectedAudio(std::vector<int>{250})), pp::frameValues(pp::expectedAudio(std::vector<int>{251})));
}

}  // namespace PocketTtsTestPackTests

#undef REQUIRE_PACK

/*
 * Drives PocketTTS sessions against fake models and checks the resulting frames, errors, log lines
 * and model calls. ExternalRig fakes the layout where caches pass in and out of each call,
 * StateRig the one where they live in model state; both note what they saw in a shared Record. The
 * fakes carry marker numbers along, so token rows, step numbers, noise draws and the decoder
 * counter can be read back from cache rows and samples. A typical test scripts the end of speech,
 * queues texts, drains the frames and then inspects the Record. The last test runs on a generated
 * language pack instead.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/PocketTtsCharacterModel.hpp"
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace PocketTtsSessionTests {

using namespace nimbrel;
using testsupport::characterTokenizer;
using namespace orvanta::platform::ml;
using namespace std::chrono_literals;
using Factory = PocketTtsSessionFactory;

// First value of the BOS latent. It has to stay negative: the fakes make the first value of every
// later latent the step number, 0 or more, so Record::stepOf can tell a chunk start from a running
// step by this value alone.
constexpr float bosMarker = -7.0f;
// First value of the bos_before_voice row. It differs from bosMarker, from the token rows (0 to
// 94) and from the prompt frames (1000 and up), so a cache row read back names its origin without
// doubt.
constexpr float bosBeforeVoiceMarker = -9.0f;
// Values in one embedding row and in one position of a cache. Element `p * rowWidth` of a flat
// cache is therefore column 0 of position p, the one column the fakes write and read.
constexpr int rowWidth = 1024;

// Builds constants in which each row is recognisable by its first value and is zero elsewhere.
// Without `withBosBeforeVoice` the optional stays empty, which stands for a pack that lacks the
// constant and cannot condition a cloned voice.
std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle(bool withBosBeforeVoice = true) {
    std::vector<float> bos(32, 0.0f);
    bos[0] = bosMarker;
    // Row r names its token: [r, 0, ...].
    std::vector<float> table(95 * rowWidth, 0.0f);
    // Token 3, for example, puts 3.0 at index 3 * 1024 = 3072, so a cache row conditioned on that
    // token reads 3 in column 0.
    for (int r = 0; r < 95; ++r) table[static_cast<std::size_t>(r) * rowWidth] = static_cast<float>(r);
    std::optional<std::vector<float>> bosBeforeVoice;
    if (withBosBeforeVoice) {
        bosBeforeVoice.emplace(rowWidth, 0.0f);
        (*bosBeforeVoice)[0] = bosBeforeVoiceMarker;
    }
    return std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsBundle{
        std::move(bos), std::move(table), characterTokenizer(), std::move(bosBeforeVoice)});
}

// Number of tokens the session conditions on for a text. It normalizes first, as normalization can
// change the length (a short text gets leading spaces), so counting the raw text would give wrong
// cache positions. The constants are built once and shared by later calls.
int tokenCount(const std::string& text, bool isMidSentence = false) {
    static const auto constants = constantsBundle();
    const auto normalized = PocketTtsTextChunking::normalizeText(text, isMidSentence, PocketTtsLanguage::english);
    return static_cast<int>(constants->tokenizer.encode(normalized.text).size());
}

// Fetches a required input array. A missing or non-array input throws inside the fake model, so a
// session that leaves out a name gets a failed call and not a silent default.
MLMultiArray input(const MLFeatureProvider& provider, const std::string& name) {
    auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("fake model: no input " + name);
    return *value->multiArrayValue();
}

// Makes an array of `shape` with `head` in its first elements. `head` must not hold more values
// than the shape has room for.
MLMultiArray floats(std::vector<std::int64_t> shape, std::initializer_list<float> head) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float32);
    int i = 0;
    for (float v : head) array.setValue(i++, v);
    return array;
}

// What the fake models saw, shared with their callbacks.
struct Record {
    // Guards the recorded fields, which the session's loop writes while the test thread may read
    // them. `eos` and `onStep` are called without it, so a test has to set them before it creates
    // the session.
    std::mutex mutex;
    // Counts token-by-token conditioning calls only. Windowed calls go to `prefillWindows`
    // instead, so the two together show which route the session took.
    int condCalls = 0;
    // Number of valid rows in each windowed call, in call order: a cloned voice's window comes
    // before those of the texts.
    std::vector<int> prefillWindows;
    // Per flowlm step: sequence[0], whether "bos_emb" came, the cache position.
    std::vector<float> sequences;
    // Filled by the external-cache step model only; the on-state model does not record it.
    std::vector<bool> bosSent;
    std::vector<int> stepPositions;
    // latent_init[0] of each flow decoder (or generate) call.
    std::vector<float> noise;
    // Step number within the current chunk, kept up to date by stepOf().
    int chunkStep = 0;
    // The EOS logit of a step of a chunk (chunks counted from 0 over the session).
    std::function<float(int chunk, int step)> eos = [](int, int) { return -10.0f; };
    // Starts at -1 because stepOf() raises it at every chunk start, which makes the first chunk
    // number 0.
    int chunkOrdinal = -1;
    // Column 0 of cache rows 0 ..< 40 of layer 0 at the first step of each chunk.
    std::vector<std::vector<float>> chunkStartRows;
    // Runs at every flowlm/generate call, outside the lock.
    std::function<void(int call)> onStep;

    // Counts steps inside a chunk: a chunk starts with the BOS latent (or NaN).
    int stepOf(float sequence0) {
        // NaN compares unequal to everything, itself included, so it needs its own test beside the
        // marker. First values of NaN, 0, 1, -7, 0 give steps 0, 1, 2, 0, 1 and leave chunkOrdinal
        // at 1. The caller must hold the mutex and call this exactly once per model call, since
        // each call moves the count on.
        if (std::isnan(sequence0) || sequence0 == bosMarker) {
            ++chunkOrdinal;
            chunkStep = 0;
        } else {
            ++chunkStep;
        }
        return chunkStep;
    }
};

// The external-cache models, registered under names unique to one rig.
struct ExternalRig {
    // Shared, not owned by the rig alone: the model callbacks keep their own reference to it.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    int layers = 2;
    // False puts keys and values of a layer in one "cacheN" input; true uses separate "k_cacheN"
    // and "v_cacheN" inputs. The session's first inputs to the step model differ between the two
    // as well.
    bool split = false;
    // Kept for as long as the rig lives, so the fake models stay registered while sessions load
    // and use them.
    std::vector<FakeModelBackend::Registration> registrations;

    // Registers the five models at once. The conditioner and step callbacks capture `this` and
    // read `layers` and `split` through it, so a rig must stay where it was built and must outlive
    // the sessions that run on it.
    explicit ExternalRig(bool splitLayout = false, int layerCount = 2) : layers(layerCount), split(splitLayout) {
        // A process-wide counter gives each rig its own names; otherwise a second rig in the same
        // test, such as the three-layer one in ConstructionFailures, would register over the names
        // of the first.
        static std::atomic<int> serial{0};
        const std::string tag = std::to_string(serial++);
        condName = "Cond" + tag + ".mlmodelc";
        prefillName = "Prefill" + tag + ".mlmodelc";
        stepName = "Step" + tag + ".mlmodelc";
        flowName = "Flow" + tag + ".mlmodelc";
        mimiName = "Mimi" + tag + ".mlmodelc";
        registrations.push_back(FakeModelBackend::registerModel(condName, conditioner(false)));
        registrations.push_back(FakeModelBackend::registerModel(prefillName, conditioner(true)));
        registrations.push_back(FakeModelBackend::registerModel(stepName, flowStep()));
        registrations.push_back(FakeModelBackend::registerModel(flowName, flowDecoder(record)));
        registrations.push_back(FakeModelBackend::registerModel(mimiName, mimi()));
    }

    std::string condName, prefillName, stepName, flowName, mimiName;

    // Input name of layer i's cache: "cache1" in the joint layout, "k_cache1" in the split one.
    // The fakes write and inspect this input only and hand "v_cache1" through untouched.
    std::string cacheInput(int i) const { return (split ? "k_cache" : "cache") + std::to_string(i); }

    // Tells the session which outputs hold the updated caches and positions. These names must
    // match what passCaches() sets, and the two extra ones for `flow` must match the outputs of
    // flowStep().
    PocketTtsLayerKeys keys(bool flow) const {
        PocketTtsLayerKeys k;
        for (int i = 0; i < layers; ++i) {
            k.cacheKeys.push_back("new_cache_" + std::to_string(i));
            k.positionKeys.push_back("new_pos_" + std::to_string(i));
        }
        if (split) {
            k.vCacheKeys.emplace();
            for (int i = 0; i < layers; ++i) k.vCacheKeys->push_back("new_v_" + std::to_string(i));
        }
        if (flow) {
            k.transformerOut = "out";
            k.eosLogit = "eos";
        }
        return k;
    }

    // Hands the caches back (written in place) with every position moved on by `advance`.
    void passCaches(const MLFeatureProvider& in, MLDictionaryFeatureProvider& out, int advance) const {
        // Every layer's position moves by the same amount, so "position0" is enough for the fakes
        // to know where to write. The positions come back as new arrays, while the cache arrays
        // are the ones that were passed in.
        for (int i = 0; i < layers; ++i) {
            const auto s = std::to_string(i);
            out.set("new_cache_" + s, MLFeatureValue(input(in, cacheInput(i))));
            if (split) out.set("new_v_" + s, MLFeatureValue(input(in, "v_cache" + s)));
            out.set("new_pos_" + s,
                    MLFeatureValue(floats({1}, {static_cast<float>(input(in, "position" + s).value(0) + advance)})));
        }
    }

    // cond_step writes the token's first value at column 0 of its row;
    // cond_prefill writes its window's valid rows the same way.
    FakeModel conditioner(bool windowed) const {
        FakeModel model;
        model.predict = [this, windowed, record = record](const MLFeatureProvider& in, MLState*) {
            // The windowed model takes its row count from "valid_len" and ignores the rows after
            // it, while the single-token model always consumes one. Writing starts at "position0":
            // a window of 4 rows at position 0 fills cache rows 0 to 3 and returns position 4.
            const auto conditioning = input(in, "conditioning");
            const int count = windowed ? static_cast<int>(input(in, "valid_len").value(0)) : 1;
            const int position = static_cast<int>(input(in, "position0").value(0));
            {
                std::lock_guard lock(record->mutex);
                if (windowed)
                    record->prefillWindows.push_back(count);
                else
                    ++record->condCalls;
            }
            // The same marker goes into every layer, though the tests read layer 0 only.
            for (int i = 0; i < layers; ++i) {
                const auto cache = input(in, cacheInput(i));
                for (int t = 0; t < count; ++t)
                    cache.setValue(static_cast<std::int64_t>(position + t) * rowWidth,
                                   conditioning.value(static_cast<std::int64_t>(t) * rowWidth));
            }
            MLDictionaryFeatureProvider out;
            passCaches(in, out, count);
            return out;
        };
        return model;
    }

    // Transformer output [0] = the step inside the chunk; the EOS logit as scripted.
    FakeModel flowStep() const {
        FakeModel model;
        model.predict = [this, record = record](const MLFeatureProvider& in, MLState*) {
            // The first value of the sequence input is either a chunk start (NaN or bosMarker) or
            // the first value of the previous latent, which is the number of the previous step.
            const float sequence0 = static_cast<float>(input(in, "sequence").value(0));
            const int position = static_cast<int>(input(in, "position0").value(0));
            int call = 0;
            int step = 0;
            int chunk = 0;
            {
                // Step counting and recording share one lock, so the entries at index `call` in
                // `sequences`, `bosSent` and `stepPositions` belong to the same model call.
                std::lock_guard lock(record->mutex);
                step = record->stepOf(sequence0);
                chunk = record->chunkOrdinal;
                record->sequences.push_back(sequence0);
                record->bosSent.push_back(in.featureValue("bos_emb").has_value());
                record->stepPositions.push_back(position);
                // Taken after the push, so calls count from 0 over the whole session and not per
                // chunk: call 50 is the first step of the second chunk when the first one ran 50
                // steps.
                call = static_cast<int>(record->sequences.size()) - 1;
                // At the first step the cache holds just the conditioning of this chunk, which
                // makes it the moment to catch rows left over from an earlier one. Reading 40 rows
                // is enough for the short texts used here.
                if (step == 0) {
                    const auto cache = input(in, cacheInput(0));
                    std::vector<float> rows;
                    for (int p = 0; p < 40; ++p)
                        rows.push_back(static_cast<float>(cache.value(static_cast<std::int64_t>(p) * rowWidth)));
                    record->chunkStartRows.push_back(std::move(rows));
                }
            }
            // Called after the lock is released, because a callback may block here for a long time
            // to hold the session inside a model call; with the mutex held, a test reading the
            // record would block too. The step is already recorded by then.
            if (record->onStep) record->onStep(call);
            MLDictionaryFeatureProvider out;
            // The step number travels from here through the flow decoder into latent[0], and from
            // there into the next sequence input and into sample 0 of the frame.
            out.set("out", MLFeatureValue(floats({1, 1, rowWidth}, {static_cast<float>(step)})));
            out.set("eos", MLFeatureValue(floats({1}, {record->eos(chunk, step)})));
            // A generation step fills one cache position, so the position grows by one per frame.
            // Nothing is written to the cache itself.
            passCaches(in, out, 1);
            return out;
        };
        return model;
    }

    // latent_final = [transformer_out[0], latent_init[0], 0, ...].
    static FakeModel flowDecoder(std::shared_ptr<Record> record) {
        FakeModel model;
        model.description.outputDescriptionsByName["latent_final"] = {"latent_final", MLFeatureType::multiArray};
        model.predict = [record](const MLFeatureProvider& in, MLState*) {
            // Recording the first value of the initial noise lets a test compare it with a fresh
            // SeededRNG. The value also goes into latent[1], which the decoder copies to sample 1
            // of the frame.
            const float noise = static_cast<float>(input(in, "latent_init").value(0));
            {
                std::lock_guard lock(record->mutex);
                record->noise.push_back(noise);
            }
            MLDictionaryFeatureProvider out;
            out.set("latent_final", MLFeatureValue(floats({1, 32}, {static_cast<float>(input(in, "transformer_out").value(0)), noise})));
            return out;
        };
        return model;
    }

    // Audio [latent[0], latent[1], frames decoded so far, ...]: the counter is
    // the decoder state, so it shows the state running on.
    static FakeModel mimi() {
        FakeModel model;
        model.predict = [](const MLFeatureProvider& in, MLState*) {
            const auto latent = input(in, "latent");
            // The decoder state is a plain frame counter: the value that comes in goes into sample
            // 2 and the value plus one goes back as the new state. Frame i of a session must
            // therefore carry i; a state reset between chunks or utterances would show up as a
            // return to 0.
            const double counter = input(in, "upsample_partial").value(0);
            MLDictionaryFeatureProvider out;
            out.set("audio", MLFeatureValue(floats({1, 1, 1920}, {static_cast<float>(latent.value(0)),
                                                                  static_cast<float>(latent.value(1)),
                                                                  static_cast<float>(counter)})));
            out.set("upsample_next", MLFeatureValue(floats({1}, {static_cast<float>(counter + 1)})));
            return out;
        };
        return model;
    }

    // Pairs the decoder's state input with the output that replaces it before the next frame. Both
    // names must match the ones mimi() reads and sets.
    static PocketTtsMimiKeys mimiKeys() {
        PocketTtsMimiKeys keys;
        keys.audioOutput = "audio";
        keys.stateMapping = {{"upsample_partial", "upsample_next"}};
        keys.stateShapes = {{"upsample_partial", {1}}};
        return keys;
    }

    // One state tensor with a single element, the frame counter, which starts at 0 for each set of
    // resources.
    static PocketTtsMimiState mimiState() {
        PocketTtsMimiState state;
        state.tensors.emplace("upsample_partial", MLMultiArray({1}, MLMultiArrayDataType::float32));
        return state;
    }

    // Loads the rig's models and bundles them as the factory expects them. Each call makes new
    // decoder state and a new generator from `seed`, so sessions built from separate calls share
    // neither. The defaults give token-by-token conditioning with complete constants.
    PocketTtsResolvedResources resources(std::uint64_t seed = 7, bool prefill = false,
                                         std::shared_ptr<const PocketTtsConstantsBundle> constants = constantsBundle()) const {
        auto cond = MLModel::load(condName);
        // Without windowed conditioning the single-token model fills this place too, and
        // `useCondPrefill` tells the session not to use it as a windowed one.
        auto prefillModel = prefill ? MLModel::load(prefillName) : cond;
        std::optional<PocketTtsLayerKeys> prefillKeys;
        if (prefill) prefillKeys = keys(false);
        return PocketTtsResolvedResources{
            .constants = constants,
            .chunks = {},
            .condModel = cond,
            .condPrefillModel = prefillModel,
            .useCondPrefill = prefill,
            .stepModel = MLModel::load(stepName),
            .flowModel = MLModel::load(flowName),
            .mimiModel = MLModel::load(mimiName),
            .condLayerKeys = keys(false),
            .condPrefillLayerKeys = prefillKeys,
            .flowlmLayerKeys = keys(true),
            .mimiKeys = mimiKeys(),
            .mimiState = mimiState(),
            .bosEmb = PocketTtsSynthesisCore::createBosEmbedding(constants->bosEmbedding),
            .seed = seed,
            .rng = SeededRNG(seed),
        };
    }

    // A built-in voice of `seqLen` positions whose layers say `offset`.
    PocketTtsVoiceData snapshotVoice(int seqLen, std::int64_t offset) const {
        // `offset` is the position the voice claims to end at and need not equal `seqLen`, the
        // number of rows stored. The budget test uses this with 4 rows and offset 200. Each layer
        // holds `seqLen` rows of keys and as many of values, hence the factor 2.
        PocketTtsVoiceCacheSnapshot snapshot;
        snapshot.cacheSeqLen = seqLen;
        for (int i = 0; i < layers; ++i)
            snapshot.layers.push_back({std::vector<float>(static_cast<std::size_t>(seqLen) * 2 * rowWidth, 0.5f), offset});
        return PocketTtsVoiceData({}, 0, std::move(snapshot));
    }
};

// A cloned voice: frame k holds 1000 + k in its first value.
PocketTtsVoiceData clonedVoice(int frames) {
    // Frame 2 of the prompt starts at index 2 * 1024 = 2048 and reads 1002 there, so missing,
    // swapped or repeated frames can be told apart in the cache.
    std::vector<float> prompt(static_cast<std::size_t>(frames) * rowWidth, 0.0f);
    for (int k = 0; k < frames; ++k) prompt[static_cast<std::size_t>(k) * rowWidth] = 1000.0f + static_cast<float>(k);
    return PocketTtsVoiceData(std::move(prompt), frames);
}

// Turns the outcome of a call into one string, so a table of cases can compare it directly. A
// missing model gets the prefix "modelNotFound: " to keep it apart from a processing failure, and
// a call that succeeds gives "no error", which matches no expected reason.
std::string processingReason(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& e) {
        if (const auto* failed = std::get_if<PocketTTSError::ProcessingFailed>(&e.kind())) return failed->reason;
        if (const auto* missing = std::get_if<PocketTTSError::ModelNotFound>(&e.kind())) return "modelNotFound: " + missing->name;
        return "other case";
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

// What a reader got from a stream: the frames up to its end and the reason, if it ended in an
// error.
struct Drained {
    std::vector<PocketTtsAudioFrame> frames;
    std::string error;  // empty at a normal end
};

// Reads until the stream ends or throws, so it blocks until the session was finished, cancelled or
// failed. Frames that came before an error are kept, because several tests check both how many
// frames were delivered and which error followed them.
Drained drain(PocketTtsFrameStream& stream) {
    Drained result;
    try {
        while (auto frame = stream.next()) result.frames.push_back(std::move(*frame));
    } catch (const PocketTTSError& e) {
        const auto* failed = std::get_if<PocketTTSError::ProcessingFailed>(&e.kind());
        result.error = failed != nullptr ? failed->reason : e.what();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

// (utteranceIndex, chunkIndex, frameIndex) of every frame.
std::vector<std::array<int, 3>> indices(const Drained& drained) {
    // A frame without an utterance index shows as -1, which matches no expected list.
    std::vector<std::array<int, 3>> out;
    for (const auto& f : drained.frames) out.push_back({f.utteranceIndex.value_or(-1), f.chunkIndex, f.frameIndex});
    return out;
}

// The expected index triples of one chunk: run(1, 0, 3) gives {1,0,0}, {1,0,1}, {1,0,2}. Lists of
// several chunks are joined with the operator below.
std::vector<std::array<int, 3>> run(int utterance, int chunk, int frames) {
    std::vector<std::array<int, 3>> out;
    for (int i = 0; i < frames; ++i) out.push_back({utterance, chunk, i});
    return out;
}

template <class T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    // `a` is taken by value and extended, so neither operand of the caller changes.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This fixture hides the session class of the same name inside the namespace, which is why the
// tests write nimbrel::PocketTtsSession when they mean the class under test.
class PocketTtsSession : public ::testing::Test {
protected:
    // Collects log lines for one test. Tests that loop over several cases and check that a line is
    // absent have to clear it between the cases, or search for a line that no case may write.
    testsupport::LogCapture capture;
};

// Blank texts are skipped without using an index; texts queued before any
// reading and before finish() are all spoken, in order, then the frames end.
// Without an end of speech a chunk runs to its estimate ((words + 2) × 12.5).
TEST_F(PocketTtsSession, UtteranceIndicesQueuedTextsAndFinish) {
    ExternalRig rig;
    auto session = Factory::makeSession(rig.resources(), rig.snapshotVoice(3, 3), 0.7f, PocketTtsLanguage::english);
    // Whitespace, including the Unicode line separator, counts as blank. Neither this text nor the
    // empty one below takes an index, so "Go." becomes utterance 1.
    session->enqueue(" \n\t\u2028 ");
    session->enqueue("Hi there.");
    session->enqueue("");
    session->enqueue("Go.");
    session->finish();
    session->enqueue("Never read.");

    const Drained drained = drain(session->frames());
    EXPECT_EQ(drained.error, "");
    // Two words give (2 + 2) * 12.5 = 50 frames; one word gives (1 + 2) * 12.5 = 37.5, cut to 37.
    // The text queued after finish() adds none.
    EXPECT_EQ(indices(drained), run(0, 0, 50) + run(1, 0, 37));
    for (std::size_t i = 0; i < drained.frames.size(); ++i) {
        ASSERT_EQ(drained.frames[i].samples.size(), 1920u);
        EXPECT_EQ(drained.frames[i].samples[2], static_cast<float>(i)) << "the decoder state runs on across utterances";
        EXPECT_EQ(drained.frames[i].chunkCount, 1);
    }
    EXPECT_EQ(capture.log->count("Session enqueued "), 2u);
    EXPECT_TRUE(capture.log->has("Session enqueued 'Hi there.', 1 chunk(s)"));
    EXPECT_TRUE(capture.log->has("Session voice prefill at position 3"));
    // Every chunk starts from the voice alone: the voice cache is never advanced.
    std::lock_guard lock(rig.record->mutex);
    // 50 + 37 steps: a chunk that ends at its estimate computes no extra step, unlike one that
    // ends by end of speech. Entry 50 is thus the first step of "Go.".
    ASSERT_EQ(rig.record->stepPositions.size(), 87u);
    EXPECT_EQ(rig.record->stepPositions[0], 3 + tokenCount("Hi there."));
    EXPECT_EQ(rig.record->stepPositions[50], 3 + tokenCount("Go."));
    EXPECT_EQ(rig.record->condCalls, tokenCount("Hi there.") + tokenCount("Go.")) << "one cond_step per text token";
    ASSERT_EQ(rig.record->chunkStartRows.size(), 2u);
    const auto& second = rig.record->chunkStartRows[1];
    // The first 3 rows belong to the voice and are filled with 0.5, and the rows of "Go." follow
    // them. "Hi there." has more tokens, so a cache carried over from it would leave values after
    // that point.
    EXPECT_TRUE(std::all_of(second.begin() + 3 + tokenCount("Go."), second.end(), [](float v) { return v == 0; }))
        << "nothing of the first text is left in the cache";
}

// A text longer than one chunk: frameIndex restarts in every chunk, chunkCount
// is the utterance's, and the chunks are conditioned one after another.
TEST_F(PocketTtsSession, ChunksOfOneUtterance) {
    ExternalRig rig;
    // Ends every chunk at step 0 (a long chunk keeps 1 + 2 more frames).
    rig.record->eos = [](int, int step) { return step == 0 ? 0.0f : -10.0f; };
    auto resources = rig.resources();
    auto session = Factory::makeSession(std::move(resources), rig.snapshotVoice(1, 1), 0.7f, PocketTtsLanguage::english);
    std::string text;
    // Four sentences of about fifty characters each, at one token per character, cannot fit a
    // single chunk of about 50 tokens.
    for (int s = 0; s < 4; ++s) text += "This sentence number " + std::to_string(s) + " has quite a few words in it. ";
    session->enqueue(text);
    session->finish();
    const Drained drained = drain(session->frames());
    ASSERT_EQ(drained.error, "");
    ASSERT_FALSE(drained.frames.empty());
    // The number of chunks is read from the first frame and not fixed here, since it depends on
    // how the text is split. What the test fixes is that every announced chunk appears, in order,
    // with 3 frames.
    const int chunks = drained.frames.front().chunkCount;
    ASSERT_GT(chunks, 1) << "50 preferred tokens per chunk";
    std::vector<std::array<int, 3>> expected;
    for (int c = 0; c < chunks; ++c) expected = expected + run(0, c, 3);
    EXPECT_EQ(indices(drained), expected);
}

// With the end of speech seen at step 10 a short chunk (3 frames after it)
// writes frames 0 ... 14 and a long one (1 after it) 0 ... 12; the step after
// the last frame is computed and dropped. An EOS logit of exactly -4 is no end.
TEST_F(PocketTtsSession, EndOfSpeechTail) {
    struct Case {
        std::string text;
        int frames;
    };
    for (const Case& c : {Case{"Short one.", 15}, Case{"This one has six words here.", 13}}) {
        ExternalRig rig;
        // Step 10 is the only one above -4. All others sit exactly on the threshold, so a
        // comparison that counted equality would end the chunk at step 0.
        rig.record->eos = [](int, int step) { return step == 10 ? -3.5f : -4.0f; };
        auto session = Factory::makeSession(rig.resources(), rig.snapshotVoice(1, 1), 0.7f, PocketTtsLanguage::english);
        session->enqueue(c.text);
        session->finish();
        const Drained drained = drain(session->frames());
        EXPECT_EQ(drained.error, "") << c.text;
        EXPECT_EQ(indices(drained), run(0, 0, c.frames)) << c.text;
        std::lock_guard lock(rig.record->mutex);
        // For the short text the frames are 0 to 14, which makes 15, and one more step is computed
        // before the loop stops: 16 model calls but 15 noise draws. The long text gives 14 calls
        // and 13 draws.
        EXPECT_EQ(rig.record->sequences.size(), static_cast<std::size_t>(c.frames + 1)) << c.text;
        EXPECT_EQ(rig.record->noise.size(), static_cast<std::size_t>(c.frames)) << "the dropped step is not decoded";
        EXPECT_TRUE(capture.log->has("Session chunk 0 EOS at step 10"));
    }
}

// Configuration of a session made directly, for budgets the factory's own
// checks would not let through: the voice cache says `voicePosition`.
PocketTtsSessionConfiguration externalConfiguration(const ExternalRig& rig, int voicePosition) {
    // Takes its models and state from the rig, then replaces the voice by an empty cache whose
    // positions all say `voicePosition`. `voiceCachePosition` stays 0 and the token limit is a
    // fixed 500, so the declared budget does not reveal how full the cache really is and the limit
    // is met during generation.
    auto r = rig.resources();
    auto kv = PocketTtsKVCache::emptyKVCacheState(rig.layers, rig.split);
    for (auto& p : kv.positions) p.setValue(0, voicePosition);
    return PocketTtsSessionConfiguration{
        .condModel = r.condModel,
        .condPrefillModel = r.condPrefillModel,
        .useCondPrefill = false,
        .stepModel = r.stepModel,
        .flowModel = r.flowModel,
        .mimiModel = r.mimiModel,
        .condLayerKeys = r.condLayerKeys,
        .condPrefillLayerKeys = std::nullopt,
        .flowlmLayerKeys = r.flowlmLayerKeys,
        .mimiKeys = r.mimiKeys,
        .voiceKVSnapshot = kv,
        .constants = r.constants,
        .bosEmb = r.bosEmb,
        .temperature = 0.7f,
        .language = PocketTtsLanguage::english,
        .maxTokensPerChunk = 500,
        .voiceCachePosition = 0,
        .mimiState = r.mimiState,
        .rng = r.rng,
    };
}

std::shared_ptr<nimbrel::PocketTtsSession> sessionWithVoiceAt(const ExternalRig& rig, int voicePosition,
                                                              std::size_t capacity = PocketTtsFrameStream::defaultCapacity) {
    auto session = nimbrel::PocketTtsSession::make(externalConfiguration(rig, voicePosition), capacity);
    // Creating a session and starting it are separate calls. Tests that only check validation
    // leave this one out, so no loop runs for them.
    session->start();
    return session;
}

// A configuration the generation cannot run on is refused when the session
// is made, before any model is called.
TEST_F(PocketTtsSession, ConfigurationsAreValidatedWhenTheSessionIsMade) {
    using Change = std::function<void(PocketTtsSessionConfiguration&)>;
    // Each row breaks one field of a valid configuration and names the exact reason expected.
    const struct {
        const char* name;
        Change change;
        std::string reason;
    } refused[] = {
        {"no constants", [](auto& c) { c.constants.reset(); }, "modelNotFound: PocketTTS constants not loaded"},
        {"NaN temperature", [](auto& c) { c.temperature = std::nanf(""); },
         "Temperature must be a finite number of at least 0, got nan"},
        {"negative temperature", [](auto& c) { c.temperature = -1.0f; },
         "Temperature must be a finite number of at least 0, got -1.000000"},
        {"no token per chunk", [](auto& c) { c.maxTokensPerChunk = 0; },
         "PocketTTS maxTokensPerChunk must be greater than zero"},
        {"negative voice position", [](auto& c) { c.voiceCachePosition = -1; },
         "PocketTTS voice cache position cannot be negative"},
        {"no step model", [](auto& c) { c.stepModel.reset(); }, "PocketTTS session misconfigured: IO models missing"},
        {"no voice cache", [](auto& c) { c.voiceKVSnapshot.reset(); },
         "PocketTTS session misconfigured: IO models missing"},
        {"state models without their voice",
         [](auto& c) { c.stateModels = PocketTtsStateModels{c.mimiModel, c.mimiModel}; },
         "PocketTTS state session missing voice data"},
    };
    ExternalRig rig;
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // A new configuration for each row, so one row's change cannot cause the refusal of the
        // next.
        auto configuration = externalConfiguration(rig, 0);
        row.change(configuration);
        // Checked through validate() and through make(), so that making a session cannot skip the
        // validation or report a different reason.
        EXPECT_EQ(processingReason([&] { configuration.validate(); }), row.reason);
        EXPECT_EQ(processingReason([&] { nimbrel::PocketTtsSession::make(configuration); }), row.reason);
    }
    // The unchanged configuration passes, which shows that each refusal above comes from the row's
    // change and not from the base.
    EXPECT_NO_THROW(externalConfiguration(rig, 0).validate());
    std::lock_guard lock(rig.record->mutex);
    EXPECT_EQ(rig.record->condCalls, 0);
}

// The cache limits a chunk: conditioning that ends at 512 leaves no frame and
// fails at once; at 450 (62 left) a ten-word chunk (estimate 150) fails after
// its 62 frames unless the end of speech came by step 59 (tail 1 + 2).
TEST_F(PocketTtsSession, CacheExhaustion) {
    const std::string tenWords = "one two three four five six seven eight nine ten.";
    // The voice position is set to the wanted end minus this count, so that voice and text
    // together end exactly at `conditioningEnd`.
    const int tokens = tokenCount(tenWords);
    struct Case {
        int conditioningEnd;
        std::optional<int> eosStep;
        int frames;
        bool fails;
    };
    // With 512 - 450 = 62 positions left, an end of speech at step 59 needs 59 + 1 + 2 = 62 frames
    // and just fits, while one at step 60 needs 63 and fails. At step 20 the chunk ends after 23
    // frames, well inside the limit. For 362 the space left is 512 - 362 = 150, equal to the
    // estimate of (10 + 2) * 12.5.
    for (const Case& c : {Case{512, std::nullopt, 0, true}, Case{450, std::nullopt, 62, true},
                          Case{450, 59, 62, false}, Case{450, 60, 62, true}, Case{450, 20, 23, false},
                          // The estimate fills exactly the space left: the cache, not the estimate, set the end.
                          Case{362, std::nullopt, 150, true}}) {
        ExternalRig rig;
        const std::optional<int> eos = c.eosStep;
        rig.record->eos = [eos](int, int step) { return eos && step == *eos ? 1.0f : -10.0f; };
        auto session = sessionWithVoiceAt(rig, c.conditioningEnd - tokens);
        session->enqueue(tenWords);
        session->enqueue("Not reached after a failure.");
        session->finish();
        const Drained drained = drain(session->frames());
        const std::string label = std::to_string(c.conditioningEnd) + "/" + std::to_string(c.eosStep.value_or(-1));
        auto first = indices(drained);
        // Where the first text succeeds, the second is spoken as well; its frames are removed
        // because only the first text is measured here.
        std::erase_if(first, [](const auto& i) { return i[0] != 0; });
        EXPECT_EQ(first, run(0, 0, c.frames)) << label;
        EXPECT_EQ(drained.error, c.fails ? "PocketTTS generation exhausted the KV cache before completing the text: "
                                           "conditioning ended at position " +
                                               std::to_string(c.conditioningEnd) + ", capacity 512"
                                         : "")
            << label;
        // Waits for the loop to end, so the log check below sees everything the session will ever
        // write. It has to come before the rig goes out of scope, too.
        session->cancel();
        if (c.fails) {
            EXPECT_EQ(capture.log->count("Session enqueued 'Not reached"), 0u) << "the loop ends for good";
        }
        // All cases share the fixture's log; without this, a second text enqueued by a successful
        // case would count against a later failing one.
        capture.log->clear();
    }
}

// The joint-layout step model gets a NaN first sequence and "bos_emb" at every
// step; the split-layout one gets the BOS latent first and never "bos_emb".
TEST_F(PocketTtsSession, FirstInputsOfJointAndSplitLayouts) {
    for (const bool split : {false, true}) {
        ExternalRig rig(split);
        auto session = Factory::makeSession(rig.resources(), rig.snapshotVoice(2, 2), 0.7f, PocketTtsLanguage::english);
        session->enqueue("Go.");
        session->finish();
        EXPECT_EQ(drain(session->frames()).frames.size(), 37u);
        std::lock_guard lock(rig.record->mutex);
        ASSERT_EQ(rig.record->sequences.size(), 37u);
        if (split)
            EXPECT_EQ(rig.record->sequences[0], bosMarker);
        else
            EXPECT_TRUE(std::isnan(rig.record->sequences[0]));
        // The latent of step 0 starts with 0 and is fed to step 1. In general call k receives k -
        // 1, so the last of the 37 calls, number 36, receives 35.
        EXPECT_EQ(rig.record->sequences[1], 0.0f) << "then the previous latent";
        EXPECT_EQ(rig.record->sequences[36], 35.0f);
        // The layout decides this for every step and not just the first: the joint model is sent
        // "bos_emb" each time, the split one never.
        for (bool sent : rig.record->bosSent) EXPECT_EQ(sent, !split) << (split ? "split" : "joint");
    }
}

// cancel() during a long chunk: the step in progress finishes, no later step
// starts, the frames end normally and cancel() returns only after the loop.
TEST_F(PocketTtsSession, CancelDuringALongChunk) {
    ExternalRig rig;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool reached = false;
    bool released = false;
    // Call 5 is the sixth step. It reports that it has been reached and then waits, so the test
    // can cancel while the loop is certainly inside a model call. The lambda uses the locals above
    // by reference, so the loop must have ended before they go away.
    rig.record->onStep = [&](int call) {
        if (call != 5) return;
        std::unique_lock lock(gateMutex);
        reached = true;
        gate.notify_all();
        gate.wait(lock, [&] { return released; });
    };
    auto session = Factory::makeSession(rig.resources(), rig.snapshotVoice(1, 1), 0.7f, PocketTtsLanguage::english);
    session->enqueue("A long text of many words that would need more than one hundred frames to say.");
    {
        std::unique_lock lock(gateMutex);
        gate.wait(lock, [&] { return reached; });
    }
    std::atomic<bool> cancelReturned{false};
    // cancel() blocks until the loop returns, and the loop waits for the gate that this test
    // opens. Called on the test thread here, it would never come back.
    std::thread canceller([&] {
        session->cancel();
        cancelReturned = true;
    });
    // Gives the other thread time to enter cancel(). If it is slow, the check below still passes,
    // so the delay cannot make the test fail by chance.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancelReturned.load()) << "the loop is still inside a model call";
    {
        std::lock_guard lock(gateMutex);
        // Set under the mutex and before join(): the step waits for the flag, cancel() for the
        // step and join() for cancel().
        released = true;
    }
    gate.notify_all();
    canceller.join();
    EXPECT_TRUE(cancelReturned.load());
    {
        std::lock_guard lock(rig.record->mutex);
        // The sixth call recorded itself before it blocked, so a count of 6 means that no call was
        // made after the release.
        EXPECT_EQ(rig.record->sequences.size(), 6u) << "no step after the one in progress";
    }
    const Drained drained = drain(session->frames());
    EXPECT_EQ(drained.error, "") << "a cancelled session ends normally";
    // Steps 0 to 4 had delivered their frames before step 5 began, so five are certain. Whether
    // the sixth comes out depends on where the loop notices the cancellation, and both outcomes
    // are accepted.
    EXPECT_GE(drained.frames.size(), 5u);
    EXPECT_LE(drained.frames.size(), 6u);
    session->enqueue("Too late.");
    session->cancel();  // again: returns at once
    std::lock_guard lock(rig.record->mutex);
    EXPECT_EQ(rig.record->sequences.size(), 6u);
}

// cancel() also returns when nobody reads and the frame buffer is full; what
// was buffered stays readable.
TEST_F(PocketTtsSession, CancelWithAFullBufferAndNoReader) {
    ExternalRig rig;
    // Room for 3 frames only, and nothing reads them until the session is cancelled.
    auto session = sessionWithVoiceAt(rig, 1, 3);
    session->enqueue("A long text of many words that would need more than one hundred frames to say.");
    // Once the fourth step has begun, the three earlier frames fill the buffer and the next write
    // has no room. Polling gives up after 1000 * 5 ms = 5 s, so a stalled session fails the checks
    // and does not hang the test.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(rig.record->mutex);
            if (rig.record->sequences.size() >= 4) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    session->cancel();
    const Drained drained = drain(session->frames());
    EXPECT_EQ(drained.error, "");
    // Exactly the three buffered frames: the fourth never found room and is dropped by the
    // cancellation.
    EXPECT_EQ(indices(drained), run(0, 0, 3));
}

// Releasing the frames (the reader stops) cancels the session like cancel():
// generation stops and the loop returns, after which the session goes away.
// The step model holds its 11th step until the reader is gone, so a producer
// that is not held back by a full buffer still stops right after it.
TEST_F(PocketTtsSession, ReleasingTheFramesCancels) {
    // With room for 2 frames the loop is stopped by the full buffer, with the default capacity by
    // the gate in the step model. Both ways of waiting must end when the reader goes away.
    for (const std::size_t capacity : {std::size_t{2}, PocketTtsFrameStream::defaultCapacity}) {
        ExternalRig rig;
        std::mutex gateMutex;
        std::condition_variable gate;
        bool readerGone = false;
        rig.record->onStep = [&](int call) {
            // Calls count from 0, so this is the 11th step. Holding it keeps a fast producer from
            // finishing the chunk before the reader is released.
            if (call != 10) return;
            std::unique_lock lock(gateMutex);
            gate.wait(lock, [&] { return readerGone; });
        };
        auto session = sessionWithVoiceAt(rig, 1, capacity);
        // Watches the session without keeping it alive, so it expires only after the last owner,
        // the running loop, has let go.
        std::weak_ptr<nimbrel::PocketTtsSession> weak = session;
        session->enqueue("A long text of many words that would need more than one hundred frames to say.");
        session->enqueue("And another one after it, which is never spoken at all.");
        {
            // Moving the stream out gives this scope sole ownership of the reading end. The
            // closing brace destroys it, and that is the event under test; neither finish() nor
            // cancel() is called.
            PocketTtsFrameStream frames = std::move(session->frames());
            session.reset();  // the running loop keeps the session
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(frames.next().has_value());
        }
        {
            std::lock_guard lock(gateMutex);
            readerGone = true;
        }
        gate.notify_all();
        // Waits up to 2000 * 5 ms = 10 s for the loop to return. The gate and the rig are locals
        // of this iteration and the step model uses them, so the loop should be over before they
        // are destroyed.
        for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(weak.expired()) << "the loop returned without finish() or cancel()";
        std::lock_guard lock(rig.record->mutex);
        // At most the step that was held may complete. With the small buffer the loop stops
        // earlier, hence a limit and not an exact count.
        EXPECT_LE(rig.record->sequences.size(), 11u);
        EXPECT_EQ(capture.log->count("Session enqueued 'And another"), 0u);
    }
}

// The same seed gives the same frames (the noise runs on across chunks and
// utterances); another seed gives other noise.
TEST_F(PocketTtsSession, SameSeedSameFrames) {
    // Runs a complete session on a rig of its own and returns the raw samples. Nothing is shared
    // between two runs, so equal output can come only from the seed.
    auto frames = [](std::uint64_t seed) {
        ExternalRig rig;
        auto session = Factory::makeSession(rig.resources(seed), rig.snapshotVoice(1, 1), 0.7f, PocketTtsLanguage::english);
        session->enqueue("Hello there.");
        session->enqueue("Again.");
        session->finish();
        std::vector<std::vector<float>> out;
        for (auto& f : drain(session->frames()).frames) out.push_back(f.samples);
        return out;
    };
    const auto a = frames(42);
    const auto b = frames(42);
    const auto c = frames(43);
    // "Hello there." gives 50 frames and "Again." 37, so index 86 is the last frame of the second
    // utterance. Comparing it as well shows that the seed still matters after a change of chunk
    // and text.
    ASSERT_EQ(a.size(), 87u);
    EXPECT_EQ(a, b);
    ASSERT_EQ(c.size(), a.size());
    EXPECT_NE(a[0][1], c[0][1]);
    EXPECT_NE(a[86][1], c[86][1]);
    // Frame k of the session carries the k-th noise draw of the seed.
    SeededRNG rng(42);
    // Sample 1 of a frame is the first value of its noise. Each frame takes one whole draw, so the
    // generator here must be called once per frame, in order and at the same temperature of 0.7.
    for (const auto& f : a) EXPECT_EQ(f[1], PocketTtsFlowDecoding::noiseLatent(0.7f, rng)[0]);
}

// Session construction: where the voice leaves the cache and the budget that
// follows (the last position stays free for generation).
TEST_F(PocketTtsSession, VoicePositionAndTokenBudget) {
    {
        ExternalRig rig;
        auto session = Factory::makeSession(rig.resources(), rig.snapshotVoice(4, 200), 0.7f, PocketTtsLanguage::english);
        EXPECT_EQ(session->voiceCachePosition(), 200) << "the offset as stored";
        // 512 positions - 200 for the voice - 1 kept free = 311.
        EXPECT_EQ(session->maxTokensPerChunk(), 311);
        session->cancel();
        std::lock_guard lock(rig.record->mutex);
        EXPECT_EQ(rig.record->condCalls, 0) << "a snapshot is never prefilled from a prompt";
    }
    {
        // A cloned voice of 125 frames through cond_step: bos_before_voice,
        // then the frames in order, one call each.
        ExternalRig rig(false, 1);
        auto session = Factory::makeSession(rig.resources(), clonedVoice(125), 0.7f, PocketTtsLanguage::english);
        // 125 prompt frames plus one bos_before_voice row make 126 positions, which leaves 512 -
        // 126 - 1 = 385 tokens per chunk.
        EXPECT_EQ(session->voiceCachePosition(), 126);
        EXPECT_EQ(session->maxTokensPerChunk(), 385);
        EXPECT_TRUE(capture.log->has("Session voice prefill at position 126"));
        session->enqueue("Go.");
        session->finish();
        EXPECT_EQ(drain(session->frames()).error, "");
        std::lock_guard lock(rig.record->mutex);
        EXPECT_EQ(rig.record->condCalls, 126 + tokenCount("Go."));
        EXPECT_TRUE(rig.record->prefillWindows.empty());
        EXPECT_EQ(rig.record->stepPositions.front(), 126 + tokenCount("Go."));
    }
    {
        // With cond_prefill: one window of 126 tokens for the voice, one for the text.
        ExternalRig rig(true, 1);
        auto session = Factory::makeSession(rig.resources(7, true), clonedVoice(125), 0.7f, PocketTtsLanguage::english);
        EXPECT_EQ(session->voiceCachePosition(), 126);
        session->enqueue("Go.");
        session->finish();
        EXPECT_EQ(drain(session->frames()).error, "");
        std::lock_guard lock(rig.record->mutex);
        // The voice is conditioned once, when the session is built, and the text in a window of
        // its own. `condCalls` staying at 0 shows that the windowed model replaced the
        // single-token one for both.
        EXPECT_EQ(rig.record->prefillWindows, (std::vector<int>{126, tokenCount("Go.")}));
        EXPECT_EQ(rig.record->condCalls, 0);
    }
}

// The voice rows the prefill wrote, read back by the step model: the
// bos_before_voice token, the prompt frames in order, then the text.
TEST_F(PocketTtsSession, ClonedVoiceRowsInOrder) {
    // Taken from the normalized text, because a short text is padded in front and its first token
    // need not be that of "A". The token's number is also the value found in its cache row.
    const auto normalized = PocketTtsTextChunking::normalizeText("A", false, PocketTtsLanguage::english).text;
    const float firstToken = static_cast<float>(constantsBundle()->tokenizer.encode(normalized)[0]);
    for (const bool prefill : {false, true}) {
        ExternalRig rig(false, 1);
        std::mutex seenMutex;
        std::vector<float> seen;
        FakeModel reader = rig.flowStep();
        // `inner` copies the original callback before the assignment replaces it, so the wrapper
        // calls the rig's step model and not itself. Only the first call fills `seen`; later steps
        // pass straight through.
        reader.predict = [&, inner = reader.predict](const MLFeatureProvider& in, MLState* state) {
            const auto cache = input(in, "cache0");
            {
                std::lock_guard lock(seenMutex);
                if (seen.empty())
                    for (int p = 0; p < 5; ++p)
                        seen.push_back(static_cast<float>(cache.value(static_cast<std::int64_t>(p) * rowWidth)));
            }
            return inner(in, state);
        };
        // Has to happen before resources() loads the step model by name, so that the session gets
        // the wrapper. The registration is held until the end of the iteration.
        auto registration = FakeModelBackend::registerModel(rig.stepName, std::move(reader));
        auto session = Factory::makeSession(rig.resources(7, prefill), clonedVoice(3), 0.7f, PocketTtsLanguage::english);
        session->enqueue("A");
        session->finish();
        EXPECT_EQ(drain(session->frames()).error, "");
        std::lock_guard lock(seenMutex);
        // Both conditioning routes must leave the same five rows: one for bos_before_voice, three
        // prompt frames, then the first text token at position 1 + 3 = 4.
        EXPECT_EQ(seen, (std::vector<float>{bosBeforeVoiceMarker, 1000, 1001, 1002, firstToken}))
            << (prefill ? "cond_prefill" : "cond_step");
    }
}

// Construction failures, each before any model call and before anything runs.
TEST_F(PocketTtsSession, ConstructionFailures) {
    ExternalRig rig;
    const auto english = PocketTtsLanguage::english;
    EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(7, false, constantsBundle(false)), clonedVoice(2), 0.7f, english); }),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
              "get constants_bin/bos_before_voice.bin");
    // A changeable copy of the complete constants, cut one value short of a row, so the length
    // check is reached and not the one for a missing constant.
    auto shortBos = std::make_shared<PocketTtsConstantsBundle>(*constantsBundle());
    shortBos->bosBeforeVoice->resize(1023);
    EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(7, false, shortBos), clonedVoice(2), 0.7f, english); }),
              "bos_before_voice has 1023 floats, expected 1024");
    // Position 511 leaves 512 - 511 - 1 = 0 tokens for text, so such a voice is refused although
    // it fits the cache itself.
    EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(), rig.snapshotVoice(2, 511), 0.7f, english); }),
              "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
    // One row of 1024 values declared as two frames, which would need 2 * 1024 = 2048.
    PocketTtsVoiceData shortPrompt(std::vector<float>(1024, 0.0f), 2);
    EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(), shortPrompt, 0.7f, english); }),
              "PocketTTS voice data is invalid: voice prompt holds 1024 values, expected 2048 for 2 frames");
    // rfind() with position 0 looks at the start of the string only, so a result of 0 means
    // "begins with". The end of the message names the value and differs between the three.
    for (float temperature : {-0.1f, std::nanf(""), INFINITY})
        EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(), clonedVoice(1), temperature, english); })
                      .rfind("Temperature must be a finite number of at least 0", 0),
                  0u);
    auto noLayers = rig.resources();
    noLayers.condLayerKeys = PocketTtsLayerKeys{};
    EXPECT_EQ(processingReason([&] { Factory::makeSession(std::move(noLayers), clonedVoice(1), 0.7f, english); }),
              "PocketTTS cond_step layer keys list no cache layer");
    // A snapshot made for another layer count.
    ExternalRig other(false, 3);
    // The voice comes from a rig with three layers, the models from the one with two.
    EXPECT_EQ(processingReason([&] { Factory::makeSession(rig.resources(), other.snapshotVoice(1, 1), 0.7f, english); }),
              "voice snapshot layer count 3 != model layer count 2");
    // One check for all the failures above: none of them may have reached a conditioning model.
    std::lock_guard lock(rig.record->mutex);
    EXPECT_EQ(rig.record->condCalls, 0);
    EXPECT_TRUE(rig.record->prefillWindows.empty());
}

// Without a store bound both constructors fail before reading anything; the
// aneState placement goes to the state constructor, whose store reads come
// in their own order.
TEST_F(PocketTtsSession, StoreContext) {
    const auto voice = clonedVoice(1);
    const std::string noStore = "PocketTtsSynthesizer requires a model store context.";
    EXPECT_EQ(processingReason([&] { Factory::makeSession(voice, 0.7f, 1, PocketTtsLanguage::english); }), noStore);
    EXPECT_EQ(processingReason([&] { Factory::makeStateSession(voice, 0.7f, 1, PocketTtsLanguage::english, 512); }),
              noStore);
    // The store is never loaded. Binding it gets past the missing-context error above, so the next
    // thing to fail is the first read from it, that of the constants.
    PocketTtsModelStore store(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    EXPECT_EQ(processingReason([&] {
                  PocketTtsSynthesisCore::withModelStore(
                      store, [&] { Factory::makeSession(voice, 0.7f, 1, PocketTtsLanguage::english); });
              }),
              "modelNotFound: PocketTTS constants not loaded");
}

// The on-model-state models: "prefill" writes each window's valid rows at
// column 0 of "k_cache0"; "generate" gives latent [step, noise[0]] and the
// scripted EOS logit.
struct StateRig {
    // The same kind of record as in ExternalRig, but `noise` gets an entry from every generate
    // call, including the step whose frame is dropped.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::vector<FakeModelBackend::Registration> registrations;
    std::string stateName, mimiName;
    orvanta::testing::TempDir root;
    // k_cache0 rows 0 ..< 6 at the first generate call of each chunk.
    std::vector<std::vector<float>> chunkStartRows;

    // Both functions are registered under one model name and told apart by the function name, so
    // loading has to say which one it wants. The decoder is the same fake that ExternalRig uses.
    StateRig() {
        static std::atomic<int> serial{0};
        const std::string tag = std::to_string(serial++);
        stateName = "State" + tag + ".mlmodelc";
        mimiName = "StateMimi" + tag + ".mlmodelc";
        registrations.push_back(FakeModelBackend::registerModel(stateName, prefill(), "prefill"));
        registrations.push_back(FakeModelBackend::registerModel(stateName, generate(), "generate"));
        registrations.push_back(FakeModelBackend::registerModel(mimiName, ExternalRig::mimi()));
    }

    static void declareStates(FakeModel& model) {
        // Declares a key and a value state for each layer of the English model. One position holds
        // 16 * 64 = 1024 values, the same as rowWidth, so the row arithmetic of the external
        // caches works here unchanged.
        for (int i = 0; i < transformerLayers(PocketTtsLanguage::english); ++i)
            for (const std::string kind : {"k_cache", "v_cache"}) {
                const std::string name = kind + std::to_string(i);
                model.description.stateDescriptionsByName[name] = {
                    name, MLFeatureType::state, false, MLMultiArrayConstraint{{1, 512, 16, 64}, MLMultiArrayDataType::float16}};
            }
    }

    FakeModel prefill() const {
        FakeModel model;
        declareStates(model);
        model.predict = [record = record](const MLFeatureProvider& in, MLState* state) {
            const auto conditioning = input(in, "conditioning");
            const int count = static_cast<int>(input(in, "valid_len").value(0));
            const int position = static_cast<int>(input(in, "position").value(0));
            {
                std::lock_guard lock(record->mutex);
                record->prefillWindows.push_back(count);
            }
            // The rows go into the state object and the function returns no outputs, so the state
            // is the only way the conditioning reaches the generate function. A session must
            // therefore pass both functions the same state.
            auto cache = state->multiArray("k_cache0");
            for (int t = 0; t < count; ++t)
                cache.setValue(static_cast<std::int64_t>(position + t) * rowWidth,
                               conditioning.value(static_cast<std::int64_t>(t) * rowWidth));
            return MLDictionaryFeatureProvider();
        };
        return model;
    }

    FakeModel generate() {
        FakeModel model;
        declareStates(model);
        // Captures `this` to append to `chunkStartRows`, so the rig must not move and must outlive
        // its sessions.
        model.predict = [this, record = record](const MLFeatureProvider& in, MLState* state) {
            const float sequence0 = static_cast<float>(input(in, "sequence").value(0));
            const float noise = static_cast<float>(input(in, "latent_init").value(0));
            const int position = static_cast<int>(input(in, "position").value(0));
            int step = 0;
            int chunk = 0;
            {
                std::lock_guard lock(record->mutex);
                step = record->stepOf(sequence0);
                chunk = record->chunkOrdinal;
                record->sequences.push_back(sequence0);
                // Noise is an input of this model, so the draw is made before anyone knows whether
                // the step will be kept. In the external layout it goes to the separate flow
                // decoder, which a dropped step never reaches.
                record->noise.push_back(noise);
                record->stepPositions.push_back(position);
                if (step == 0) {
                    const auto cache = state->multiArray("k_cache0");
                    std::vector<float> rows;
                    for (int p = 0; p < 6; ++p)
                        rows.push_back(static_cast<float>(cache.value(static_cast<std::int64_t>(p) * rowWidth)));
                    // A field of the rig and not of the record, but written under the record's
                    // mutex; readers have to take the same lock.
                    chunkStartRows.push_back(std::move(rows));
                }
            }
            MLDictionaryFeatureProvider out;
            // Stands for transformer and flow decoder in one call: the latent has the same two
            // leading values as in the external rig, so frames can be checked in the same way.
            out.set("latent_final", MLFeatureValue(floats({1, 32}, {static_cast<float>(step), noise})));
            out.set("is_eos", MLFeatureValue(floats({1}, {record->eos(chunk, step)})));
            return out;
        };
        return model;
    }

    PocketTtsStateSessionResources resources(std::shared_ptr<const PocketTtsConstantsBundle> constants = constantsBundle()) const {
        MLModelConfiguration configuration;
        // One configuration object is used twice, with the function name changed before the second
        // load.
        configuration.functionName = "prefill";
        auto prefillModel = MLModel::load(stateName, configuration);
        configuration.functionName = "generate";
        auto generateModel = MLModel::load(stateName, configuration);
        return PocketTtsStateSessionResources{std::move(constants), PocketTtsStateModels{prefillModel, generateModel},
                                              MLModel::load(mimiName), ExternalRig::mimiKeys(), root.path()};
    }

    // A state session with the full 512 positions as its limit. Tests that need another limit,
    // temperature or no seed call the factory themselves.
    std::shared_ptr<nimbrel::PocketTtsSession> session(const PocketTtsVoiceData& voice, std::uint64_t seed = 5,
                                                       std::shared_ptr<const PocketTtsConstantsBundle> constants = constantsBundle()) const {
        return Factory::makeStateSession(resources(std::move(constants)), voice, 0.7f, seed, PocketTtsLanguage::english, 512);
    }
};

// On-model state: the voice snapshot is made once (the cloned voice through
// one prefill window) and restored before every chunk; the noise of every
// step is drawn before the model call, so a dropped step still uses its draw.
TEST_F(PocketTtsSession, StatePathSnapshotOnceAndNoiseBeforeEachStep) {
    StateRig rig;
    // Utterance 0 ends at step 2 (short text: 3 frames after it), utterance 1 at step 0.
    rig.record->eos = [](int chunk, int step) { return step == (chunk == 0 ? 2 : 0) ? 0.0f : -10.0f; };
    auto session = rig.session(clonedVoice(3), 99);
    EXPECT_TRUE(session->isStateSession());
    // One bos_before_voice row and 3 prompt frames end at position 4, which leaves 512 - 4 - 1 =
    // 507 tokens.
    EXPECT_EQ(session->voiceCachePosition(), 4);
    EXPECT_EQ(session->maxTokensPerChunk(), 507);
    session->enqueue("Hi.");
    session->enqueue("Go.");
    session->finish();
    const Drained drained = drain(session->frames());
    EXPECT_EQ(drained.error, "");
    // Both texts are short and keep 3 + 2 frames from the end-of-speech step on: 2 + 5 = 7 frames
    // for "Hi." and 0 + 5 = 5 for "Go.".
    EXPECT_EQ(indices(drained), run(0, 0, 7) + run(1, 0, 5));

    EXPECT_EQ(capture.log->count("Session state voice snapshot ready at position "), 1u);
    EXPECT_TRUE(capture.log->has("Session state voice snapshot ready at position 4"));
    EXPECT_TRUE(capture.log->has("Session chunk 0 (state) EOS at step 2"));
    EXPECT_TRUE(capture.log->has("State KV prefilled to position " + std::to_string(4 + tokenCount("Hi."))));

    std::lock_guard lock(rig.record->mutex);
    // The voice window appears once, before the first text. A session that conditioned the voice
    // again for each chunk would show a second 4.
    EXPECT_EQ(rig.record->prefillWindows, (std::vector<int>{4, tokenCount("Hi."), tokenCount("Go.")}));
    ASSERT_EQ(rig.record->noise.size(), 8u + 6u) << "steps 0 ... 7 and 0 ... 5, the last of each dropped";
    SeededRNG rng(99);
    // Fourteen draws in one unbroken sequence. The dropped steps at index 7 and 13 use theirs too,
    // so the second utterance starts with draw 8 although only 7 frames came before it.
    for (std::size_t i = 0; i < rig.record->noise.size(); ++i)
        EXPECT_EQ(rig.record->noise[i], PocketTtsFlowDecoding::noiseLatent(0.7f, rng)[0]) << "draw " << i;
    for (std::size_t i = 0; i < drained.frames.size(); ++i)
        EXPECT_EQ(drained.frames[i].samples[2], static_cast<float>(i)) << "the decoder state runs on";
    EXPECT_EQ(rig.record->sequences[0], bosMarker) << "the BOS embedding itself comes first";
    EXPECT_EQ(rig.record->sequences[1], 0.0f) << "then the latent";
    // The first utterance took the calls 0 to 7, so call 8 opens the second one and must start
    // again from the BOS latent.
    EXPECT_EQ(rig.record->sequences[8], bosMarker);
    EXPECT_EQ(rig.record->stepPositions[0], 4 + tokenCount("Hi."));
    EXPECT_EQ(rig.record->stepPositions[8], 4 + tokenCount("Go.")) << "each chunk starts from the voice snapshot";
    ASSERT_EQ(rig.chunkStartRows.size(), 2u);
    for (const auto& rows : rig.chunkStartRows) {
        // The first four rows are the voice and must be the same at the start of both chunks; the
        // two rows after them belong to the text and are not compared.
        EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 4),
                  (std::vector<float>{bosBeforeVoiceMarker, 1000, 1001, 1002}));
    }
}

// The voice snapshot of the state path for each kind of voice, and its errors.
TEST_F(PocketTtsSession, StatePathVoices) {
    {
        // A built-in voice: its cache goes in as it is, at its offset, without a prefill.
        StateRig rig;
        PocketTtsVoiceCacheSnapshot snapshot;
        snapshot.cacheSeqLen = 2;
        // One entry for each of the six layers. The keys come first in the flat cache, so index 0
        // is row 0 of the keys and index 1024 is row 1; the values take the second half of the 2 *
        // 2 * 1024 elements.
        for (int i = 0; i < 6; ++i) {
            PocketTtsVoiceCacheSnapshot::LayerCache layer{std::vector<float>(2 * 2 * rowWidth, 0.0f), 2};
            layer.cache[0] = 50;
            layer.cache[rowWidth] = 51;
            snapshot.layers.push_back(std::move(layer));
        }
        auto session = rig.session(PocketTtsVoiceData({}, 0, std::move(snapshot)));
        session->enqueue("Go.");
        session->finish();
        EXPECT_EQ(drain(session->frames()).error, "");
        EXPECT_TRUE(capture.log->has("Session state voice snapshot ready at position 2"));
        std::lock_guard lock(rig.record->mutex);
        // A single window, that of the text. The stored cache was restored directly, so generation
        // starts at its offset of 2 plus the tokens.
        EXPECT_EQ(rig.record->prefillWindows, (std::vector<int>{tokenCount("Go.")}));
        EXPECT_EQ(rig.record->stepPositions.front(), 2 + tokenCount("Go."));
        EXPECT_EQ(rig.chunkStartRows.front()[0], 50.0f);
        EXPECT_EQ(rig.chunkStartRows.front()[1], 51.0f);
    }
    {
        // No voice at all: an empty cache.
        StateRig rig;
        auto session = rig.session(PocketTtsVoiceData());
        session->enqueue("Go.");
        session->finish();
        EXPECT_EQ(drain(session->frames()).error, "");
        std::lock_guard lock(rig.record->mutex);
        // With no voice the text starts at position 0, so the first step comes directly after its
        // tokens.
        EXPECT_EQ(rig.record->stepPositions.front(), tokenCount("Go."));
    }
    {
        // A cloned voice on a pack without bos_before_voice fails the first chunk.
        StateRig rig;
        // Unlike the external path, which refuses this voice while the session is being built, the
        // state path prepares the voice with the first chunk, so the error reaches the reader
        // through the stream. It also ends the stream, so no finish() is needed.
        auto session = rig.session(clonedVoice(2), 5, constantsBundle(false));
        session->enqueue("Go.");
        const Drained drained = drain(session->frames());
        EXPECT_TRUE(drained.frames.empty());
        EXPECT_EQ(drained.error,
                  "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack");
        std::lock_guard lock(rig.record->mutex);
        EXPECT_TRUE(rig.record->prefillWindows.empty());
    }
    StateRig rig;
    // 512 - 126 - 1 = 385 for this voice. The call after it passes a limit of 100, which is
    // smaller than that and therefore wins.
    EXPECT_EQ(Factory::makeStateSession(rig.resources(), clonedVoice(125), 0.7f, 1, PocketTtsLanguage::english, 512)
                  ->maxTokensPerChunk(),
              385);
    EXPECT_EQ(Factory::makeStateSession(rig.resources(), clonedVoice(125), 0.7f, 1, PocketTtsLanguage::english, 100)
                  ->maxTokensPerChunk(),
              100);
    // Without a seed every session draws its own.
    std::vector<float> firstNoise;
    for (int i = 0; i < 2; ++i) {
        auto session =
            Factory::makeStateSession(rig.resources(), PocketTtsVoiceData(), 0.7f, std::nullopt, PocketTtsLanguage::english, 512);
        session->enqueue("Go.");
        session->finish();
        const Drained drained = drain(session->frames());
        ASSERT_FALSE(drained.frames.empty());
        // Sample 1 holds the first noise value of the session's first step, so two unseeded
        // sessions must differ in it.
        firstNoise.push_back(drained.frames.front().samples[1]);
    }
    EXPECT_NE(firstNoise[0], firstNoise[1]);
    EXPECT_EQ(processingReason([&] { Factory::makeStateSession(rig.resources(), clonedVoice(1), -1.0f, 1, PocketTtsLanguage::english, 512); })
                  .rfind("Temperature must be", 0),
              0u);
}

// The whole chain on the generated language pack, for each placement: the
// store gives the session its models; two utterances spell their tokens, each
// followed by its silent tail, and the decoder's phase runs on between them.
TEST_F(PocketTtsSession, GeneratedPackEveryPlacement) {
    const auto* shared = nimbrel::testing::sharedPocketTtsTestPack();
    if (shared == nullptr) GTEST_SKIP() << "spm_train or the Debian Reference pages missing";
    // A store prunes the pack it is given: work on a copy.
    const orvanta::testing::TempDir dir;
    const auto copy = nimbrel::testing::copyPocketTtsTestPack(*shared, dir.path());
    const auto* pack = &copy;
    namespace pp = nimbrel::testing::pocket_pack;
    const std::vector<std::string> texts = {"Hello there, my friend.", "The package manager works well today."};
    // As spoken, worked out by hand: four words are padded with eight spaces
    // and followed by three frames after end of speech, six by one.
    const std::vector<std::pair<std::string, int>> spoken = {{"        Hello there, my friend.", 3},
                                                             {"The package manager works well today.", 1}};
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        SCOPED_TRACE(std::string(toRaw(placement)));
        // A new store for each placement on the same copy, so every round also has to cope with
        // what the earlier stores left in the directory.
        PocketTtsModelStore store(PocketTtsLanguage::english, pack->root, PocketTtsPrecision::fp16, placement);
        store.loadIfNeeded();
        const auto constants = store.constantsBundle();
        ASSERT_NE(constants, nullptr);
        // Read from the store directly; the store is bound as context only while the session is
        // being made. The session then runs outside that binding and has to hold everything it
        // needs.
        const PocketTtsVoiceData voice = store.voiceData("alba");
        auto session = PocketTtsSynthesisCore::withModelStore(
            store, [&] { return Factory::makeSession(voice, 0.7f, 11, PocketTtsLanguage::english); });
        EXPECT_EQ(session->isStateSession(), placement == PocketTtsModelPlacement::aneState);
        EXPECT_EQ(session->maxTokensPerChunk(), 506) << "511 - the voice's 5 positions";
        for (const auto& t : texts) session->enqueue(t);
        session->finish();
        const Drained drained = drain(session->frames());
        ASSERT_EQ(drained.error, "");

        // Each frame's amplitude is 0.5 + 0.02 × its noise; the state path
        // also draws noise for the step after the tail, which it drops.
        std::vector<int> expected;
        std::vector<float> amplitudes;
        // Seeded like the session and used for both utterances without a restart, because the
        // session's noise runs on in the same way.
        SeededRNG rng(11);
        for (const auto& [text, framesAfterEos] : spoken) {
            // The frames after the end of speech are the text's own count plus 2, the same tail as
            // in EndOfSpeechTail: 5 for the first text and 3 for the second.
            const auto values = pp::expectedFrameValues(
                nimbrel::testing::spmEncodeIds(pack->constants() / "tokenizer.model", text), framesAfterEos + 2);
            expected = expected + values;
            for (std::size_t k = 0; k < values.size(); ++k)
                amplitudes.push_back(pp::baseAmplitude + pp::noiseToAmplitude * PocketTtsFlowDecoding::noiseLatent(0.7f, rng)[0]);
            // Skips the draw of the dropped step at the end of each utterance. Without it every
            // amplitude of the second utterance would be one draw off in the state placement; the
            // other placements draw nothing for that step.
            if (placement == PocketTtsModelPlacement::aneState) PocketTtsFlowDecoding::noiseLatent(0.7f, rng);
        }
        std::vector<float> samples;
        for (const auto& f : drained.frames) samples.insert(samples.end(), f.samples.begin(), f.samples.end());
        // Checks first which values the frames spell, then compares the waveform sample by sample,
        // so a wrong token shows as a readable list before it shows as a numeric difference.
        EXPECT_EQ(pp::frameValues(samples), expected);
        const auto reference = pp::expectedAudio(expected, pp::initialPhase, amplitudes);
        // Equal lengths are required before the loop below indexes both arrays with one counter.
        ASSERT_EQ(reference.size(), samples.size());
        float worst = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(samples[i] - reference[i]));
        EXPECT_LT(worst, 1e-3f) << "one phase and the seed's noise from the first frame to the last";
        EXPECT_EQ(drained.frames.back().utteranceIndex, 1);
    }
}

}  // namespace PocketTtsSessionTests

/*
 * Runs the transcription manager on four scripted graphs, so that wrong or missing outputs can be
 * produced at a chosen stage. A Script says what the graphs return, ScriptedCanary registers them
 * and builds the manager, and the tests look at the text, the failure message or the number of
 * open encoder frames. The fake decoder writes the next token id into its state, and the fake
 * projection turns that state back into logits, so the text comes out right only when the manager
 * hands on the state of the correct position.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Canary/CanaryManager.hpp"
#include "nimbrel/ASR/Canary/CanaryModels.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace CanaryManagerFaultsTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::platform::signal::Float16;
using orvanta::testing::TempDir;

// The values are passed through unread by the fakes, but the length matters: the decoder subtracts
// these ten ids from the filled positions to find its step in the script.
const std::vector<std::int32_t> kPrompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

// What each scripted graph gives back; a null maker leaves the output out.
struct Script {
    // When false, "processed" itself is still given; the failure test below shows that the manager
    // reports the stage as having no `processed`.
    bool processedLength = true;
    // Batch, channels and frames; the manager expects all three dimensions and at least 188
    // frames.
    std::vector<std::int64_t> encoderShape{1, 1024, 188};
    bool encoder = true;
    std::int64_t decoderPositions = 128;  // of the "decoder" output
    bool decoder = true;
    bool logits = true;
    // May be shorter than the room in the decoder: once the list runs out, id 3, the end mark of
    // the vocabulary below, stops generation.
    std::vector<int> tokens{100, 200, 300};  // generated in order, then 3
    std::optional<double> encoderLength;     // "encoder_length", when given
};

ml::MLFeatureDescription arrayInput(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    ml::MLFeatureDescription description;
    description.name = name;
    description.type = ml::MLFeatureType::multiArray;
    description.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type, {}, {}};
    return description;
}

// The scripted graphs hold a pointer to this object, so it has to stay in place while they can
// run. Members are destroyed in reverse order, so the manager goes first, then the registrations,
// and the script and folder that they use last.
class ScriptedCanary {
public:
    explicit ScriptedCanary(Script script) : script_(std::move(script)) {
        // Written before the tokenizer opens it further down. The ids match the default script,
        // and the mark in front of each word becomes the space between words.
        orvanta::platform::files::writeAtomically(dir_.path() / "vocab.json",
                                                  R"({"100":"▁one","200":"▁two","300":"▁three","3":"<|endoftext|>"})");
        ml::FakeModel pre;
        // Ignores the audio and returns zeros with all 1501 frames declared valid, so the
        // transcript depends on the script alone.
        pre.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            out.set("processed", ml::MLFeatureValue(ml::MLMultiArray({1, 128, 1501}, ml::MLMultiArrayDataType::float32)));
            if (script_.processedLength) {
                ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
                length.setValue(std::int64_t{0}, 1501);
                out.set("processed_length", ml::MLFeatureValue(length));
            }
            return out;
        };
        ml::FakeModel encoder;
        encoder.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            if (script_.encoder)
                out.set("encoder", ml::MLFeatureValue(ml::MLMultiArray(script_.encoderShape, ml::MLMultiArrayDataType::float32)));
            if (script_.encoderLength) {
                ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::float32);
                length.setValue(std::int64_t{0}, *script_.encoderLength);
                out.set("encoder_length", ml::MLFeatureValue(length));
            }
            return out;
        };
        ml::FakeModel decoder;
        // The 128 positions here agree with the default decoderPositions and with the shape named
        // in the failure message for a short decoder output.
        decoder.description.inputDescriptionsByName["input_ids"] = arrayInput("input_ids", {1, 128}, ml::MLMultiArrayDataType::int32);
        decoder.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            if (!script_.decoder) return out;
            const auto encoderMask = *input.featureValue("encoder_mask")->multiArrayValue();
            // Counted afresh on each call, so openFrames() reports the last decoder step and not a
            // running total.
            openFrames_ = 0;
            for (std::int64_t i = 0; i < encoderMask.count(); ++i) openFrames_ += encoderMask.value(i) == 1.0 ? 1 : 0;
            const auto mask = *input.featureValue("decoder_mask")->multiArrayValue();
            std::int64_t filled = 0;
            for (std::int64_t i = 0; i < mask.count(); ++i) filled += mask.value(i) > 0.5 ? 1 : 0;
            // The mask covers the prompt and what has been generated so far. The first call has 10
            // filled positions and takes step 0, token 100; the fourth has 13, takes step 3 and
            // gets the end mark.
            const auto step = static_cast<std::size_t>(filled) - kPrompt.size();
            const int next = step < script_.tokens.size() ? script_.tokens[step] : 3;
            // float16 states laid out with padding: position stride 2100, channel stride 2.
            const std::int64_t positions = script_.decoderPositions;
            // Zeroed, so a state read from a position that was not written can be told apart. The
            // array below shares ownership of this buffer, which keeps it alive after the lambda
            // returns.
            auto storage = std::shared_ptr<Float16[]>(new Float16[static_cast<std::size_t>(positions * 2100)]());
            // With a channel stride of 2, the last of 1024 channels sits at offset 2046, which
            // leaves a gap before the next position at 2100. Code that assumes packed data
            // therefore reads the wrong values.
            const ml::MLMultiArray states(std::shared_ptr<void>(storage, storage.get()), storage.get(), {1, positions, 1024},
                                          ml::MLMultiArrayDataType::float16, {positions * 2100, 2100, 2});
            // Fills just the last filled position: channel 0 carries the next token id, which half
            // precision holds exactly for these values, and the others carry 0.5. The test keeps
            // the write inside the buffer when the script gives fewer positions.
            if (filled - 1 < positions)
                for (std::int64_t c = 0; c < 1024; ++c) storage[static_cast<std::size_t>((filled - 1) * 2100 + 2 * c)] = Float16(c == 0 ? float(next) : 0.5f);
            out.set("decoder", ml::MLFeatureValue(states));
            return out;
        };
        ml::FakeModel projection;
        projection.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            if (!script_.logits) return out;
            const auto hidden = *input.featureValue("hidden")->multiArrayValue();
            ml::MLMultiArray logits({1, 16384}, ml::MLMultiArrayDataType::float32);
            // The scripted id gets a logit of 1.0. If another channel is not 0.5, the loop below
            // gives id 0 a logit of 2.0, which beats it, so a misread state changes the transcript
            // instead of going unnoticed.
            logits.setValue(static_cast<std::int64_t>(std::lround(hidden.value(std::int64_t{0}))), 1.0);
            // Every other channel must come from the same position.
            for (std::int64_t c = 1; c < 1024; ++c)
                if (hidden.value(c) != 0.5) logits.setValue(std::int64_t{0}, 2.0);
            out.set("logits", ml::MLFeatureValue(logits));
            return out;
        };
        // The handles are kept in a member so that the registrations last as long as the manager.
        // They must exist before the loads below, since the folder holds no model files, just the
        // vocabulary.
        registrations_.push_back(ml::FakeModelBackend::registerModel("CanaryFakePre.mlmodelc", std::move(pre)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("CanaryFakeEnc.mlmodelc", std::move(encoder)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("CanaryFakeDec.mlmodelc", std::move(decoder)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("CanaryFakeProj.mlmodelc", std::move(projection)));
        const auto load = [&](const char* name) { return ml::MLModel::load(dir_.path() / name); };
        manager_ = std::make_unique<CanaryManager>(
            CanaryModels{load("CanaryFakePre.mlmodelc"), load("CanaryFakeEnc.mlmodelc"), load("CanaryFakeDec.mlmodelc"),
                         load("CanaryFakeProj.mlmodelc"), std::make_shared<const Tokenizer>(dir_.path() / "vocab.json")},
            kPrompt);
    }
    CanaryManager& manager() { return *manager_; }
    // Encoder frames the last decoder call saw open.
    std::int64_t openFrames() const { return openFrames_; }

private:
    // Stays at -1 until a decoder call gets as far as reading the encoder mask, so a run that
    // stopped earlier is not mistaken for one with zero open frames.
    std::int64_t openFrames_ = -1;
    Script script_;
    TempDir dir_;
    std::vector<ml::FakeModelBackend::Registration> registrations_;
    std::unique_ptr<CanaryManager> manager_;
};

// Builds a new manager for each script, so that no state carries over between cases. Just ASRError
// is turned into text; another exception would fail the calling test.
std::string failureOf(Script script) {
    ScriptedCanary canary(std::move(script));
    try {
        canary.manager().transcribe(std::vector<float>(16000, 0.1f));
    } catch (const ASRError& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(CanaryOutputs, StridedHalfPrecisionStatesAreReadAtTheirPosition) {
    ScriptedCanary canary(Script{});
    // At the first step the state lies at 9 x 2100 = 18900. Reading it as packed data would look
    // at 9 x 1024 = 9216, inside the zeroed position 4, and the projection would pick id 0.
    EXPECT_EQ(canary.manager().transcribe(std::vector<float>(16000, 0.1f)), "one two three");
}

TEST(CanaryOutputs, TheEncoderLengthOpensBetweenOneAndAllFrames) {
    // Without a length all 188 frames are open. Otherwise it is held between 1 and 188: 0 and -5
    // open one frame, 40 stays as it is and 500 becomes 188.
    const std::vector<std::pair<std::optional<double>, std::int64_t>> cases{
        {std::nullopt, 188}, {0.0, 1}, {-5.0, 1}, {40.0, 40}, {500.0, 188}};
    for (const auto& [length, open] : cases) {
        Script script;
        script.encoderLength = length;
        ScriptedCanary canary(script);
        canary.manager().transcribe(std::vector<float>(16000, 0.1f));
        EXPECT_EQ(canary.openFrames(), open) << (length ? *length : -1.0);
    }
}

TEST(CanaryOutputs, MissingOrShortOutputsFailWithTheStage) {
    const std::string prefix = "ASR processing failed: ";
    // Each script breaks one output and leaves the stages before it intact, so the message must
    // name the stage that was changed.
    Script noLength;
    noLength.processedLength = false;
    EXPECT_EQ(failureOf(noLength), prefix + "Canary preprocessor produced no `processed`");
    Script noEncoder;
    noEncoder.encoder = false;
    EXPECT_EQ(failureOf(noEncoder), prefix + "Canary encoder produced no `encoder`");
    Script fewFrames;
    fewFrames.encoderShape = {1, 1024, 100};
    EXPECT_EQ(failureOf(fewFrames), prefix + "Canary encoder output has shape [1, 1024, 100], expected at least [1, 1024, 188]");
    Script flat;
    // Has the right channel and frame counts but no batch dimension, so the number of dimensions
    // is checked as well as their sizes.
    flat.encoderShape = {1024, 188};
    EXPECT_EQ(failureOf(flat), prefix + "Canary encoder output has shape [1024, 188], expected at least [1, 1024, 188]");
    Script noDecoder;
    noDecoder.decoder = false;
    EXPECT_EQ(failureOf(noDecoder), prefix + "Canary decoder produced no `decoder`");
    Script fewPositions;
    // Twelve positions would still hold the first state, which lies at index 9, so the refusal
    // comes from the shape and not from a read past the end.
    fewPositions.decoderPositions = 12;
    EXPECT_EQ(failureOf(fewPositions), prefix + "Canary decoder output has shape [1, 12, 1024], expected at least [1, 128, 1024]");
    Script noLogits;
    noLogits.logits = false;
    EXPECT_EQ(failureOf(noLogits), prefix + "Canary projection produced no `logits`");
}

}  // namespace CanaryManagerFaultsTests

#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2ModelSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ML/MLModel.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace styleTTS2SynthesizerDetail {

using Outputs = ml::MLDictionaryFeatureProvider;

[[noreturn]] void failed(const std::string& stage, const std::string& underlying) {
    throw StyleTTS2Error(StyleTTS2Error::InferenceFailed{stage, underlying});
}

[[noreturn]] void badShape(const std::string& stage, const std::string& expected, const std::string& got) {
    throw StyleTTS2Error(StyleTTS2Error::InvalidTensorShape{stage, expected, got});
}

std::string valuesText(std::size_t count) { return std::to_string(count) + " values"; }

Outputs predict(const ml::MLModel& model, const ml::MLFeatureProvider& input, const std::string& stage) {
    try {
        return model.prediction(input);
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& e) {
        failed(stage, e.what());
    }
}

Outputs run(const ml::MLModel& model, std::map<std::string, ml::MLFeatureValue> inputs, const std::string& stage) {
    return predict(model, ml::MLDictionaryFeatureProvider(std::move(inputs)), stage);
}

std::pair<std::string, ml::MLFeatureValue> input(std::string name, ml::MLMultiArray array) {
    return {std::move(name), ml::MLFeatureValue(std::move(array))};
}

// The model's one output (the first it describes).
ml::MLMultiArray singleOutput(const ml::MLModel& model, const Outputs& outputs, const std::string& stage) {
    const auto& described = model.modelDescription().outputDescriptionsByName;
    const ml::MLFeatureValue* value = described.empty() ? nullptr : outputs.find(described.begin()->first);
    if (value == nullptr || value->multiArrayIfAny() == nullptr) failed(stage, "no output value");
    return *value->multiArrayIfAny();
}

// Every output, in ascending name order.
std::vector<ml::MLMultiArray> namedOutputs(const Outputs& outputs, std::size_t expected, const std::string& stage) {
    const auto names = outputs.featureNames();
    if (names.size() != expected) {
        failed(stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size()));
    }
    std::vector<ml::MLMultiArray> arrays;
    for (const auto& name : names) {
        const ml::MLFeatureValue* value = outputs.find(name);
        if (value == nullptr || value->multiArrayIfAny() == nullptr) failed(stage, "missing output value(s)");
        arrays.push_back(*value->multiArrayIfAny());
    }
    return arrays;
}

// Rows of a [rows x columns] output read as flat floats; `columns` must
// divide a non-empty count.
std::int64_t rowsOf(std::size_t count, std::int64_t columns, const std::string& stage, const std::string& expected) {
    if (count == 0 || count % static_cast<std::size_t>(columns) != 0) badShape(stage, expected, valuesText(count));
    return static_cast<std::int64_t>(count) / columns;
}

std::vector<float> zeros(std::int64_t count) { return std::vector<float>(static_cast<std::size_t>(count), 0.0f); }

}  // namespace styleTTS2SynthesizerDetail

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelSource> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed) const {
    namespace d = styleTTS2SynthesizerDetail;
    using C = StyleTTS2Constants;
    if (store_ == nullptr) throw StyleTTS2Error(StyleTTS2Error::NotInitialized{});

    // 1. Token axis. Every channel count below is an output's size over realN,
    // so an empty sequence has none.
    const auto realN = static_cast<std::int64_t>(tokenIds.size());
    if (realN == 0) d::badShape("text_encoder.tokens", "[1, N] with N >= 1", "[1, 0]");
    // Ids index the models' symbol embeddings; one outside the table would
    // read past them.
    const std::int32_t symbols = StyleTTS2TextCleaner::vocabularySize();
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        if (tokenIds[i] < 0 || tokenIds[i] >= symbols) {
            d::badShape("text_encoder.tokens", "ids from 0 to " + std::to_string(symbols - 1),
                        std::to_string(tokenIds[i]) + " at position " + std::to_string(i));
        }
    }
    std::int64_t paddedT = C::defaultBertTokens;
    if (realN > C::defaultBertTokens) {
        // Beyond int range no bucket fits either.
        if (realN > std::numeric_limits<int>::max()) throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{realN});
        paddedT = store_->resolveBucket(static_cast<int>(realN));
    }
    if (paddedT < realN) throw StyleTTS2Error(StyleTTS2Error::TextTooLong{realN, paddedT});
    const std::int64_t mels = C::melNMels;
    const auto melValues = static_cast<std::int64_t>(referenceMel.size());
    if (referenceMelFrames < 1 || melValues % mels != 0 || melValues / mels != referenceMelFrames) {
        d::badShape("ref_encoder.mel", "[1, 1, 80, F] with F >= 1 and 80 x F values",
                    "[1, 1, 80, " + std::to_string(referenceMelFrames) + "] with " + d::valuesText(referenceMel.size()));
    }
    const int tokenCount = static_cast<int>(realN);
    const std::vector<float> textMask = d::zeros(realN);

    // 2. Text encoder on the unpadded ids.
    std::vector<float> tEn;
    {
        const auto model = store_->textEncoder();
        const std::int32_t length = tokenCount;
        const auto out = d::run(model,
                                {d::input("tokens", StyleTTS2MultiArray::makeInt32(tokenIds, {1, realN})),
                                 d::input("input_lengths", StyleTTS2MultiArray::makeInt32(std::span(&length, 1), {1})),
                                 d::input("text_mask", StyleTTS2MultiArray::makeFloat32(textMask, {1, realN}))},
                                "text_encoder");
        tEn = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "text_encoder"));
    }
    const std::int64_t ct = d::rowsOf(tEn.size(), realN, "text_encoder", "[1, C, " + std::to_string(realN) + "]");

    // 3. BERT over the ids padded to the model's token axis.
    std::vector<float> bertDur;
    std::vector<float> dEn;
    std::int64_t cd = 0;
    {
        std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
        std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
        std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
        std::fill_n(mask.begin(), realN, 1);
        const auto model = store_->bertModel(tokenCount);
        const auto out = d::run(model,
                                {d::input("tokens", StyleTTS2MultiArray::makeInt32(padded, {1, paddedT})),
                                 d::input("attention_mask", StyleTTS2MultiArray::makeInt32(mask, {1, paddedT}))},
                                "bert");
        const auto outputs = d::namedOutputs(out, 2, "bert");
        bertDur = StyleTTS2MultiArray::extractFloats(outputs[0]);
        const auto shape = StyleTTS2MultiArray::shape(outputs[1]);
        if (shape.size() != 3 || shape[2] != paddedT || shape[0] * shape[1] < 1) {
            d::badShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]", StyleTTS2GlueOps::shapeText(shape));
        }
        const auto full = StyleTTS2MultiArray::extractFloats(outputs[1]);
        cd = static_cast<std::int64_t>(full.size()) / paddedT;
        dEn.resize(static_cast<std::size_t>(cd * realN));
        for (std::int64_t c = 0; c < cd; ++c) {
            std::copy_n(full.begin() + c * paddedT, realN, dEn.begin() + c * realN);
        }
    }
    const std::int64_t cb = d::rowsOf(bertDur.size(), paddedT, "bert", "[1, " + std::to_string(paddedT) + ", C]");

    // 4. Reference style.
    std::vector<float> refS;
    {
        const auto model = store_->refEncoder();
        const auto out =
            d::run(model, {d::input("mel", StyleTTS2MultiArray::makeFloat32(referenceMel, {1, 1, mels, referenceMelFrames}))},
                   "ref_encoder");
        refS = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "ref_encoder"));
    }
    if (refS.size() != static_cast<std::size_t>(C::styleDim)) {
        d::badShape("ref_encoder", d::valuesText(C::styleDim), d::valuesText(refS.size()));
    }

    // 5. Sampled style; a fresh generator per call, so equal seeds repeat.
    std::vector<float> sPred;
    {
        const auto model = store_->samplerModel(tokenCount);
        StyleTTS2NoiseSource noise(noiseSeed);
        const auto noiseIn = noise.nextGaussianArray(C::styleDim);
        const auto noisesAux = noise.nextGaussianArray(4 * C::styleDim);
        const auto out = d::run(model,
                                {d::input("noise_in", StyleTTS2MultiArray::makeFloat32(noiseIn, {1, 1, C::styleDim})),
                                 d::input("noises_aux", StyleTTS2MultiArray::makeFloat32(noisesAux, {4, 1, 1, C::styleDim})),
                                 d::input("embedding", StyleTTS2MultiArray::makeFloat32(bertDur, {1, paddedT, cb})),
                                 d::input("features", StyleTTS2MultiArray::makeFloat32(
                                                          refS, {1, static_cast<std::int64_t>(refS.size())}))},
                                "fused_diffusion_sampler");
        sPred = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "fused_diffusion_sampler"));
    }
    if (sPred.size() != static_cast<std::size_t>(C::styleDim)) {
        d::badShape("fused_diffusion_sampler", d::valuesText(C::styleDim), d::valuesText(sPred.size()));
    }

    // 6. Style blend.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    const auto styleShape = std::vector<std::int64_t>{1, static_cast<std::int64_t>(style.s128.size())};

    // 7. Durations.
    std::vector<float> dOut;
    std::optional<ml::MLMultiArray> logits;
    {
        const auto model = store_->durationPredictor();
        const auto out = d::run(model,
                                {d::input("d_en", StyleTTS2MultiArray::makeFloat32(dEn, {1, cd, realN})),
                                 d::input("s", StyleTTS2MultiArray::makeFloat32(style.s128, styleShape)),
                                 d::input("text_mask", StyleTTS2MultiArray::makeFloat32(textMask, {1, realN}))},
                                "duration_predictor");
        const auto outputs = d::namedOutputs(out, 2, "duration_predictor");
        dOut = StyleTTS2MultiArray::extractFloats(outputs[0]);
        logits = outputs[1];
    }
    const std::int64_t cp =
        d::rowsOf(dOut.size(), realN, "duration_predictor", "[1, " + std::to_string(realN) + ", C]");

    // 8. Hard alignment.
    const auto durations = StyleTTS2GlueOps::roundDurations(*logits);
    if (static_cast<std::int64_t>(durations.size()) != realN) {
        d::badShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                    StyleTTS2GlueOps::shapeText(StyleTTS2MultiArray::shape(*logits)));
    }
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const std::int64_t frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) +
                 " frames");

    // 9. Token features to frames, delayed by one frame for the decoder.
    auto en = StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(dOut, realN, cp), cp, realN, alignment.matrix, frames);
    auto asr = StyleTTS2GlueOps::matmulAligned(tEn, ct, realN, alignment.matrix, frames);
    if (C::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, cp, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, ct, frames);
    }

    // 10. F0, N and harmonic source.
    std::vector<float> f0;
    std::vector<float> n;
    std::vector<float> har;
    {
        const auto model = store_->fusedF0nHarSource();
        const auto out = d::run(model,
                                {d::input("en", StyleTTS2MultiArray::makeFloat32(en, {1, cp, frames})),
                                 d::input("s", StyleTTS2MultiArray::makeFloat32(style.s128, styleShape))},
                                "fused_f0n_har_source");
        const auto outputs = d::namedOutputs(out, 3, "fused_f0n_har_source");
        f0 = StyleTTS2MultiArray::extractFloats(outputs[0]);
        n = StyleTTS2MultiArray::extractFloats(outputs[1]);
        har = StyleTTS2MultiArray::extractFloats(outputs[2]);
    }

    // 11. Decoder, first stage.
    const std::int64_t xChannels = 512;
    std::vector<float> xPre;
    {
        const auto model = store_->decoderPre();
        const auto out =
            d::run(model,
                   {d::input("asr", StyleTTS2MultiArray::makeFloat32(asr, {1, ct, frames})),
                    d::input("f0_pred", StyleTTS2MultiArray::makeFloat32(f0, {1, static_cast<std::int64_t>(f0.size())})),
                    d::input("n_pred", StyleTTS2MultiArray::makeFloat32(n, {1, static_cast<std::int64_t>(n.size())})),
                    d::input("ref", StyleTTS2MultiArray::makeFloat32(style.ref128, styleShape))},
                   "decoder_pre");
        xPre = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "decoder_pre"));
    }
    if (xPre.size() != static_cast<std::size_t>(xChannels * 2 * frames)) {
        d::badShape("decoder_pre", "[1, 512, " + std::to_string(2 * frames) + "]", d::valuesText(xPre.size()));
    }

    // 12. Decoder, upsampling to audio.
    std::vector<float> audio;
    {
        const auto model = store_->decoderUpsample();
        const auto out = d::run(
            model,
            {d::input("x_pre", StyleTTS2MultiArray::makeFloat32(xPre, {1, xChannels, 2 * frames})),
             d::input("ref", StyleTTS2MultiArray::makeFloat32(style.ref128, styleShape)),
             d::input("har_source", StyleTTS2MultiArray::makeFloat32(har, {1, 1, static_cast<std::int64_t>(har.size())}))},
            "decoder_upsample");
        audio = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "decoder_upsample"));
    }

    // 13. The last samples are an edge artefact of the decoder.
    const auto trim = static_cast<std::size_t>(C::tailTrimSamples);
    audio.resize(audio.size() > trim ? audio.size() - trim : 0);
    return audio;
}

}  // namespace nimbrel

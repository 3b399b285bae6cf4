/*
 * Turns token ids and a reference mel into audio samples by running a fixed chain of models and
 * doing the reshaping between them. Inputs are checked before a model is requested. Text features,
 * BERT features, a reference style and a sampled style come first; the blended style then drives
 * the durations, which stretch token features to frames for the source and decoder models. Later
 * steps keep handles to earlier outputs, and size checks between steps throw errors that name the
 * stage. Concurrent calls share the store and a mutex-guarded buffer pool, while intermediate
 * results stay local to the call.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2ModelSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ML/MLModel.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace styleTTS2SynthesizerDetail {

using Outputs = ml::MLDictionaryFeatureProvider;

// Being marked noreturn lets predict end in its handler without returning a value.
[[noreturn]] void failed(const std::string& stage, const std::string& underlying) {
    throw StyleTTS2Error(StyleTTS2Error::InferenceFailed{stage, underlying});
}

[[noreturn]] void badShape(const std::string& stage, const std::string& expected, const std::string& got) {
    throw StyleTTS2Error(StyleTTS2Error::InvalidTensorShape{stage, expected, got});
}

std::string valuesText(std::size_t count) { return std::to_string(count) + " values"; }

// Gives a failing prediction the name of its stage. The StyleTTS2Error handler stands first so
// that such an error passes through with its own kind and details instead of being wrapped as
// inferenceFailed.
Outputs predict(const ml::MLModel& model, const ml::MLFeatureProvider& input, const std::string& stage) {
    try {
        return model.prediction(input);
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& e) {
        failed(stage, e.what());
    }
}

// Takes the inputs by value and moves them into the provider, so callers can pass a braced list of
// input() pairs.
Outputs run(const ml::MLModel& model, std::map<std::string, ml::MLFeatureValue> inputs, const std::string& stage) {
    return predict(model, ml::MLDictionaryFeatureProvider(std::move(inputs)), stage);
}

std::pair<std::string, ml::MLFeatureValue> input(std::string name, ml::MLMultiArray array) {
    return {std::move(name), ml::MLFeatureValue(std::move(array))};
}

// The model's one output (the first it describes).
ml::MLMultiArray singleOutput(const ml::MLModel& model, const Outputs& outputs, const std::string& stage) {
    // The name comes from the model's description, not from the result, so a result that lacks the
    // described output fails here, as does one that is not a multi-array.
    const auto& described = model.modelDescription().outputDescriptionsByName;
    const ml::MLFeatureValue* value = described.empty() ? nullptr : outputs.find(described.begin()->first);
    if (value == nullptr || value->multiArrayIfAny() == nullptr) failed(stage, "no output value");
    return *value->multiArrayIfAny();
}

// Every output, in ascending name order.
std::vector<ml::MLMultiArray> namedOutputs(const Outputs& outputs, std::size_t expected, const std::string& stage) {
    const auto names = outputs.featureNames();
    // Callers pick arrays by position, so a missing or additional output must stop here; otherwise
    // the positions would shift and one tensor could be taken for another.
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
    // The callers pass realN or paddedT as the divisor, and both are at least 1 by then. For
    // example, 5120 values over 10 tokens give 512, while 5125 values throw.
    if (count == 0 || count % static_cast<std::size_t>(columns) != 0) badShape(stage, expected, valuesText(count));
    return static_cast<std::int64_t>(count) / columns;
}

std::vector<float> zeros(std::int64_t count) { return std::vector<float>(static_cast<std::size_t>(count), 0.0f); }

// Both conditions are needed before memory can be read as a flat float array: the type alone does
// not rule out gaps between rows.
bool denseFloat32(const ml::MLMultiArray& array) {
    return array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous();
}

// An output's elements as 32-bit floats: read in place when the output is
// dense float32 (the usual case), else converted once.
class Floats {
public:
    explicit Floats(const ml::MLMultiArray& array) {
        if (denseFloat32(array)) {
            // Holding the array keeps its storage alive while data_ points into it, so the caller
            // may drop the model's output provider.
            kept_ = array;
            data_ = array.data<float>();
            size_ = static_cast<std::size_t>(array.count());
        } else {
            owned_ = StyleTTS2MultiArray::extractFloats(array);
            data_ = owned_.data();
            size_ = owned_.size();
        }
    }
    std::size_t size() const { return size_; }
    std::span<const float> span() const { return {data_, size_}; }
    const float* data() const { return data_; }

private:
    std::optional<ml::MLMultiArray> kept_;
    std::vector<float> owned_;
    // Points into kept_'s storage or into owned_, whichever the constructor filled, and is valid
    // only as long as this object lives.
    const float* data_ = nullptr;
    std::size_t size_ = 0;
};

// A model output handed on as the next model's float32 input of `shape`:
// the same storage under the new shape when the output is dense float32 (no
// copy; outputs are the caller's own), else its elements converted.
ml::MLMultiArray passOn(const ml::MLMultiArray& output, std::vector<std::int64_t> shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    // A count that differs from the new shape also takes the converting path, where makeFloat32
    // throws invalidTensorShape, so a view never reaches past the output's storage. For example,
    // 200 dense values shaped [1, 1, 200] can be viewed as [1, 200] without copying.
    if (!denseFloat32(output) || count != output.count()) {
        return StyleTTS2MultiArray::makeFloat32(StyleTTS2MultiArray::extractFloats(output), shape);
    }
    // Computed before the shape is moved into the new array below.
    auto strides = ml::contiguousStrides(shape);
    // The view holds this handle as its owner, so the storage outlives the output variable it was
    // made from.
    auto owner = std::make_shared<ml::MLMultiArray>(output);
    return ml::MLMultiArray(owner, output.dataPointer(), std::move(shape), ml::MLMultiArrayDataType::float32, std::move(strides));
}

// Gives a writable view even through a const handle, because the elements belong to the shared
// storage. The array must be dense float32, as the ones from Scratch::take are.
std::span<float> floatsOf(const ml::MLMultiArray& array) {
    return {array.data<float>(), static_cast<std::size_t>(array.count())};
}

}  // namespace styleTTS2SynthesizerDetail

// A pool of float buffers that are lent out as model input arrays. Each lent array co-owns its
// buffer, so the reference count alone tells when it can be lent again, and no call has to hand it
// back.
struct StyleTTS2Synthesizer::Scratch {
    // Enough for two calls at once (three buffers each).
    static constexpr std::size_t kept = 6;

    // A float32 array of `shape` whose values the caller writes in full.
    ml::MLMultiArray take(std::vector<std::int64_t> shape) {
        // A reused buffer may be larger than the shape needs and still holds the values of an
        // earlier call, which is why the caller has to overwrite every element.
        std::size_t count = 1;
        for (const auto dimension : shape) count *= static_cast<std::size_t>(dimension);
        std::shared_ptr<std::vector<float>> buffer;
        {
            std::lock_guard lock(mutex);
            // A buffer only the pool holds is free: no array or model input
            // still refers to it (handles count as owners). Smallest that
            // fits, else the largest free one, grown.
            for (const auto& candidate : buffers) {
                // Copying a candidate into buffer raises its count to 2 while the lock is held, so
                // a concurrent call skips it from then on.
                if (candidate.use_count() != 1) continue;
                const bool fits = candidate->size() >= count;
                // With free sizes 100, 400 and 250 and a need of 200, the choice moves from 100 to
                // 400 and then to 250. With a need of 500 it stays at 400, which is then grown.
                if (!buffer) buffer = candidate;
                else if (fits && (buffer->size() < count || candidate->size() < buffer->size())) buffer = candidate;
                else if (!fits && buffer->size() < count && candidate->size() > buffer->size()) buffer = candidate;
            }
            if (!buffer) {
                buffer = std::make_shared<std::vector<float>>();
                // Once the pool is full, the new buffer is lent without being stored and is freed
                // with its last handle.
                if (buffers.size() < kept) buffers.push_back(buffer);
            }
        }
        // Held by this call now, so no other call takes it while it grows.
        if (buffer->size() < count) {
            // Emptying the vector first means growth copies no old values, and the request to
            // release the old block comes before the larger one is allocated. The resize then
            // fills the new block with zeros.
            buffer->clear();
            buffer->shrink_to_fit();
            buffer->resize(count);
        }
        // Strides and data pointer are read before the shape and buffer are moved into the array,
        // since both are left unusable by the move.
        auto strides = ml::contiguousStrides(shape);
        float* data = buffer->data();
        return ml::MLMultiArray(std::shared_ptr<void>(std::move(buffer)), data, std::move(shape),
                                ml::MLMultiArrayDataType::float32, std::move(strides));
    }

    // Guards the list and the choice of a buffer, not the contents, which belong to the call that
    // took it.
    std::mutex mutex;
    // Grows to at most kept entries, and entries are not removed, so the pool holds its largest
    // buffers for as long as it exists.
    std::vector<std::shared_ptr<std::vector<float>>> buffers;
};

// A null store is accepted here and reported as notInitialized by the first synthesize call.
// Copies of the synthesizer share one pool through the shared pointer.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelSource> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)), scratch_(std::make_shared<Scratch>()) {}

// Runs the numbered steps in order, each in its own block so that the model handle and output
// provider are dropped once the needed arrays are kept. An error at any step leaves by exception,
// so no partial audio is returned. Alpha weights the sampled style for the decoder and beta
// weights it for durations and the harmonic source.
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
        // The cast to int cannot wrap, because longer sequences have just thrown.
        paddedT = store_->resolveBucket(static_cast<int>(realN));
    }
    // The ids are later copied into a buffer of paddedT elements, so this check also keeps that
    // copy within bounds.
    if (paddedT < realN) throw StyleTTS2Error(StyleTTS2Error::TextTooLong{realN, paddedT});
    const std::int64_t mels = C::melNMels;
    const auto melValues = static_cast<std::int64_t>(referenceMel.size());
    // Dividing the value count avoids multiplying a caller-supplied frame count, which could
    // overflow. With 80 bands, 8000 values match 100 frames and nothing else.
    if (referenceMelFrames < 1 || melValues % mels != 0 || melValues / mels != referenceMelFrames) {
        d::badShape("ref_encoder.mel", "[1, 1, 80, F] with F >= 1 and 80 x F values",
                    "[1, 1, 80, " + std::to_string(referenceMelFrames) + "] with " + d::valuesText(referenceMel.size()));
    }
    const int tokenCount = static_cast<int>(realN);
    // Zero at every position, since the ids passed with it carry no padding. The text encoder and
    // duration predictor share it; the BERT attention mask differs, holding 1 at real tokens.
    const std::vector<float> textMask = d::zeros(realN);

    // 2. Text encoder on the unpadded ids.
    std::optional<d::Floats> tEn;
    {
        const auto model = store_->textEncoder();
        const std::int32_t length = tokenCount;
        const auto out = d::run(model,
                                {d::input("tokens", StyleTTS2MultiArray::makeInt32(tokenIds, {1, realN})),
                                 d::input("input_lengths", StyleTTS2MultiArray::makeInt32(std::span(&length, 1), {1})),
                                 d::input("text_mask", StyleTTS2MultiArray::makeFloat32(textMask, {1, realN}))},
                                "text_encoder");
        tEn.emplace(d::singleOutput(model, out, "text_encoder"));
    }
    // The channel count is derived from the output's size, so the code does not fix it in advance.
    // The later asr buffer is sized from it.
    const std::int64_t ct = d::rowsOf(tEn->size(), realN, "text_encoder", "[1, C, " + std::to_string(realN) + "]");

    // 3. BERT over the ids padded to the model's token axis.
    std::optional<ml::MLMultiArray> bertDur;
    std::optional<ml::MLMultiArray> dEn;
    std::int64_t cd = 0;
    {
        // Positions after the real ids keep id 0 and mask 0. For ids 5, 9 and an axis of 4, the
        // inputs are 5, 9, 0, 0 and 1, 1, 0, 0.
        std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
        std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
        std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
        std::fill_n(mask.begin(), realN, 1);
        const auto model = store_->bertModel(tokenCount);
        const auto out = d::run(model,
                                {d::input("tokens", StyleTTS2MultiArray::makeInt32(padded, {1, paddedT})),
                                 d::input("attention_mask", StyleTTS2MultiArray::makeInt32(mask, {1, paddedT}))},
                                "bert");
        // The two outputs are told apart by name order alone: the first feeds the sampler, the
        // second the duration predictor. Renaming them in the model could swap the roles.
        const auto outputs = d::namedOutputs(out, 2, "bert");
        bertDur = outputs[0];
        const auto shape = StyleTTS2MultiArray::shape(outputs[1]);
        // The crop below steps through rows of paddedT values, so the last axis must have exactly
        // that length; a matching total count would not be enough.
        if (shape.size() != 3 || shape[2] != paddedT || shape[0] * shape[1] < 1) {
            d::badShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]", StyleTTS2GlueOps::shapeText(shape));
        }
        const d::Floats full(outputs[1]);
        cd = static_cast<std::int64_t>(full.size()) / paddedT;
        dEn = scratch_->take({1, cd, realN});
        float* cropped = dEn->data<float>();
        // Rows start paddedT apart in the source but realN apart in the result, so each is copied
        // separately. With paddedT 8 and realN 3, channel 2 moves from positions 16 to 18 into 6
        // to 8.
        for (std::int64_t c = 0; c < cd; ++c) {
            std::copy_n(full.data() + c * paddedT, realN, cropped + c * realN);
        }
    }
    // Divided by paddedT, not realN, because this output keeps the padding and is passed to the
    // sampler at that length.
    const std::int64_t cb = d::rowsOf(static_cast<std::size_t>(bertDur->count()), paddedT, "bert", "[1, " + std::to_string(paddedT) + ", C]");

    // 4. Reference style.
    std::vector<float> refS;
    {
        const auto model = store_->refEncoder();
        const auto out =
            d::run(model, {d::input("mel", StyleTTS2MultiArray::makeFloat32(referenceMel, {1, 1, mels, referenceMelFrames}))},
                   "ref_encoder");
        refS = StyleTTS2MultiArray::extractFloats(d::singleOutput(model, out, "ref_encoder"));
    }
    // Checked here so that a wrong size is reported under this stage, before the vector is used as
    // sampler input and in the blend.
    if (refS.size() != static_cast<std::size_t>(C::styleDim)) {
        d::badShape("ref_encoder", d::valuesText(C::styleDim), d::valuesText(refS.size()));
    }

    // 5. Sampled style; a fresh generator per call, so equal seeds repeat.
    std::vector<float> sPred;
    {
        const auto model = store_->samplerModel(tokenCount);
        StyleTTS2NoiseSource noise(noiseSeed);
        // Both arrays come from one generator, so the order of the two draws is part of the
        // result: swapping them would change the audio for the same seed.
        const auto noiseIn = noise.nextGaussianArray(C::styleDim);
        const auto noisesAux = noise.nextGaussianArray(4 * C::styleDim);
        const auto out = d::run(model,
                                {d::input("noise_in", StyleTTS2MultiArray::makeFloat32(noiseIn, {1, 1, C::styleDim})),
                                 d::input("noises_aux", StyleTTS2MultiArray::makeFloat32(noisesAux, {4, 1, 1, C::styleDim})),
                                 d::input("embedding", d::passOn(*bertDur, {1, paddedT, cb})),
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
    std::optional<d::Floats> dOut;
    std::optional<ml::MLMultiArray> logits;
    {
        const auto model = store_->durationPredictor();
        const auto out = d::run(model,
                                {d::input("d_en", *dEn),
                                 d::input("s", StyleTTS2MultiArray::makeFloat32(style.s128, styleShape)),
                                 d::input("text_mask", StyleTTS2MultiArray::makeFloat32(textMask, {1, realN}))},
                                "duration_predictor");
        // Name order again decides the roles: the first output holds the token features to be
        // stretched, the second the duration logits.
        const auto outputs = d::namedOutputs(out, 2, "duration_predictor");
        dOut.emplace(outputs[0]);
        logits = outputs[1];
    }
    const std::int64_t cp =
        d::rowsOf(dOut->size(), realN, "duration_predictor", "[1, " + std::to_string(realN) + ", C]");

    // 8. Hard alignment.
    const auto durations = StyleTTS2GlueOps::roundDurations(*logits);
    // The expansion needs one duration for each token column, so a different count is reported
    // here with the shape of the logits.
    if (static_cast<std::int64_t>(durations.size()) != realN) {
        d::badShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                    StyleTTS2GlueOps::shapeText(StyleTTS2MultiArray::shape(*logits)));
    }
    // Each duration is at least 1, so frames is never below realN and the buffers taken below are
    // not empty. Durations 2, 1 and 3 give 6 frames.
    std::int64_t frames = 0;
    for (const int duration : durations) frames += duration;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) +
                 " frames");

    // 9. Token features to frames, delayed by one frame for the decoder,
    // written straight into the next models' inputs (d read transposed).
    static_assert(C::applyHifiganAsrShift, "the frame expansion below always shifts");
    // The pool does not clear these two arrays; the expansion below fills them completely before
    // they are handed to a model.
    const auto en = scratch_->take({1, cp, frames});
    const auto asr = scratch_->take({1, ct, frames});
    // The flag states the layout: duration features are token-major, text encoder features
    // channel-major. Durations 2, 1, 1 assign frames to tokens 0, 0, 1, 2, and the delay turns
    // that into 0, 0, 0, 1.
    StyleTTS2GlueOps::expandShifted(dOut->span(), cp, true, durations, d::floatsOf(en));
    StyleTTS2GlueOps::expandShifted(tEn->span(), ct, false, durations, d::floatsOf(asr));

    // 10. F0, N and harmonic source.
    std::optional<ml::MLMultiArray> f0;
    std::optional<ml::MLMultiArray> n;
    std::optional<ml::MLMultiArray> har;
    {
        const auto model = store_->fusedF0nHarSource();
        const auto out = d::run(model,
                                {d::input("en", en),
                                 d::input("s", StyleTTS2MultiArray::makeFloat32(style.s128, styleShape))},
                                "fused_f0n_har_source");
        // Positions follow ascending output names, so the three assignments below depend on how
        // the model names its outputs.
        const auto outputs = d::namedOutputs(out, 3, "fused_f0n_har_source");
        f0 = outputs[0];
        n = outputs[1];
        har = outputs[2];
    }

    // 11. Decoder, first stage.
    const std::int64_t xChannels = 512;
    std::optional<ml::MLMultiArray> xPre;
    {
        const auto model = store_->decoderPre();
        const auto out =
            d::run(model,
                   {d::input("asr", asr),
                    d::input("f0_pred", d::passOn(*f0, {1, f0->count()})),
                    d::input("n_pred", d::passOn(*n, {1, n->count()})),
                    d::input("ref", StyleTTS2MultiArray::makeFloat32(style.ref128, styleShape))},
                   "decoder_pre");
        xPre = d::singleOutput(model, out, "decoder_pre");
    }
    // The first stage must yield two steps per alignment frame: 100 frames require 512 x 200 =
    // 102400 values. Checking here names decoder_pre in the error, where passOn would report only
    // a multi-array mismatch.
    if (xPre->count() != xChannels * 2 * frames) {
        d::badShape("decoder_pre", "[1, 512, " + std::to_string(2 * frames) + "]",
                    d::valuesText(static_cast<std::size_t>(xPre->count())));
    }

    // 12. Decoder, upsampling to audio.
    std::optional<ml::MLMultiArray> audio;
    {
        const auto model = store_->decoderUpsample();
        // The harmonic source has been held since step 10 and is used only here, flattened to a
        // single channel whatever shape the model gave it.
        const auto out = d::run(
            model,
            {d::input("x_pre", d::passOn(*xPre, {1, xChannels, 2 * frames})),
             d::input("ref", StyleTTS2MultiArray::makeFloat32(style.ref128, styleShape)),
             d::input("har_source", d::passOn(*har, {1, 1, har->count()}))},
            "decoder_upsample");
        audio = d::singleOutput(model, out, "decoder_upsample");
    }

    // 13. The last samples are an edge artefact of the decoder.
    const auto trim = static_cast<std::size_t>(C::tailTrimSamples);
    const d::Floats samples(*audio);
    // The sizes are unsigned, so subtracting without the comparison would wrap for short output.
    // Audio no longer than the trim yields an empty vector, not an error.
    const std::size_t kept = samples.size() > trim ? samples.size() - trim : 0;
    return std::vector<float>(samples.data(), samples.data() + kept);
}

}  // namespace nimbrel

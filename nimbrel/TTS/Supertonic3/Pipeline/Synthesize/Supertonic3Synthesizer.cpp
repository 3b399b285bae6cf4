/*
 * Runs the speech pipeline for one text: encode it, predict a duration, embed the text, denoise
 * random latents in steps and turn the result into a waveform. The speed-adjusted duration sets
 * the number of latent frames at the start and the cut of the waveform at the end, so both must
 * use the same value and sample rate. Latents are padded when the chosen estimator works on a
 * longer length, and cropped again before the vocoder. inferWaveform returns the model's array
 * with the number of samples to keep; infer copies those samples into a plain vector.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {
namespace supertonic3_synth {

using E = Supertonic3Error;

// Any failure to build an input is reported against the shape asked for.
template <class Make>
ml::MLFeatureValue tensor(const std::vector<std::int64_t>& shape, std::size_t count, Make&& make) {
    // make runs inside the try, so a failure while the array is built is also caught. The new
    // error carries the requested shape and the value count, with the first message in brackets.
    try {
        return ml::MLFeatureValue(make());
    } catch (const std::exception& e) {
        throw E(E::InvalidTensorShape{"tensor", E::arrayText(shape),
                                      "len=" + std::to_string(count) + " (" + e.what() + ")"});
    }
}

ml::MLFeatureValue floats(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    // The lambda refers to values and shape and runs before tensor returns, so both are still
    // alive. makeFloat32 gets a copy of shape, which leaves the original for the error text.
    return tensor(shape, values.size(), [&] { return Supertonic3MultiArray::makeFloat32(values, shape); });
}

// [1] followed by the dims without their first element.
std::vector<std::int64_t> styleShape(const std::vector<std::int64_t>& dims) {
    // Dims {1, 50, 256} stay as they are. Dims {2, 3} with 6 values become {1, 3}, which floats
    // then rejects because 3 is not 6; a style must therefore hold a single item. Empty dims give
    // {1}.
    std::vector<std::int64_t> shape{1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

const ml::MLMultiArray& output(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name,
                               const std::string& stage) {
    // An output that is absent and one that is not an array both end as the same error. The result
    // is a reference reached through the provider, so callers keep the provider in a named
    // variable while they use it.
    const ml::MLFeatureValue* value = outputs.find(name);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) throw E(E::InferenceFailed{stage, "missing '" + name + "' output"});
    return *array;
}

}  // namespace supertonic3_synth
}  // namespace

// An empty rng is accepted: sampleNoisyLatent then falls back to the system generator.
Supertonic3Synthesizer::Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor, Supertonic3LatentSampler::Rng rng)
    : logger_(std::move(logger)), store_(std::move(store)), processor_(std::move(processor)), rng_(std::move(rng)) {}

ml::MLDictionaryFeatureProvider Supertonic3Synthesizer::predict(const std::string& stage, const ml::MLModel& model,
                                                                Inputs inputs) {
    const ml::MLDictionaryFeatureProvider provider(std::move(inputs));
    // Turns a failed prediction into an error naming the stage, so the caller can tell which of
    // the models failed.
    try {
        return model.prediction(provider);
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::InferenceFailed{stage, e.what()});
    }
}

ml::MLMultiArray Supertonic3Synthesizer::reshape(const ml::MLMultiArray& array, const std::vector<std::int64_t>& to) {
    // Counts the elements with a check before each multiplication; -1 marks a negative or
    // overflowing shape, which then fails the comparison with the array's count.
    std::int64_t count = 1;
    for (const std::int64_t d : to) {
        if (d < 0 || (d != 0 && count > std::numeric_limits<std::int64_t>::max() / d)) {
            count = -1;
            break;
        }
        count *= d;
    }
    if (count != array.count())
        throw Supertonic3Error(Supertonic3Error::InvalidTensorShape{"vector_estimator", Supertonic3Error::arrayText(to),
                                                                    "count=" + std::to_string(array.count())});
    // An array that already has the right shape, type and layout is passed through without
    // conversion. Anything else is read out in row-major order and rebuilt as dense floats, so the
    // next step always gets the same kind of input.
    if (array.shape() == to && array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(array), to);
}

std::vector<float> Supertonic3Synthesizer::adjustedDurations(std::vector<float> durations, float speed) {
    constexpr float floor = 0.05f;
    // A speed of 0.05 or less, zero and negatives included, counts as 0.05, so the division below
    // never meets zero or flips the sign. 2 s at speed 1.25 gives 1.6 s.
    const float s = speed <= floor ? floor : speed;
    for (float& d : durations) {
        const float q = d / s;
        // NaN needs its own test because std::max(q, floor) would return it. A NaN speed also ends
        // up here. An infinite duration passes through and is refused later by framing.
        d = std::isnan(q) ? floor : std::max(q, floor);
    }
    return durations;
}

Supertonic3Synthesizer::Waveform Supertonic3Synthesizer::inferWaveform(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    using namespace supertonic3_synth;
    // Zero is allowed: the denoising loop is then skipped and the starting noise goes to the
    // vocoder.
    if (totalSteps < 0) throw std::invalid_argument("totalSteps must not be negative (got " + std::to_string(totalSteps) + ")");
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;

    // 1. Inputs of the text and the style.
    const auto encoded = processor_.encode({std::string(text)}, {std::string(language)});
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask[0].empty()) throw E(E::EmptyText{});
    std::vector<std::int32_t> ids;
    ids.reserve(encoded.ids[0].size());
    // The table holds 64-bit ids and the model takes 32-bit ones; clamping keeps an oversized
    // entry from wrapping to an unrelated id.
    for (const std::int64_t id : encoded.ids[0])
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                        std::numeric_limits<std::int32_t>::max())));
    const std::vector<std::int64_t> idShape{1, width};
    const ml::MLFeatureValue textIds =
        tensor(idShape, ids.size(), [&] { return Supertonic3MultiArray::makeInt32(ids, idShape); });
    // Text 0 and its only mask row. This value and textIds are built once and given to more than
    // one model.
    const ml::MLFeatureValue textMask = floats(encoded.mask[0][0], {1, 1, width});
    const ml::MLFeatureValue styleTtl = floats(style.ttlValues, styleShape(style.ttlDims));
    const ml::MLFeatureValue styleDp = floats(style.dpValues, styleShape(style.dpDims));

    // 2. Duration, slowed or sped up.
    const auto predicted = predict("duration_predictor", store_->durationPredictor(),
                                   {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    std::vector<float> durations =
        Supertonic3MultiArray::extractFloats(output(predicted, "duration", "duration_predictor"));
    // One text in, one duration out: anything else is a model of another shape.
    if (durations.size() != encoded.ids.size())
        throw E(E::InvalidTensorShape{"duration_predictor", std::to_string(encoded.ids.size()) + " value(s)",
                                      "count=" + std::to_string(durations.size())});
    // Done before framing, so speed changes the number of latent frames and thereby the length of
    // the speech, not the playback rate.
    durations = adjustedDurations(std::move(durations), speed);

    const Supertonic3Config config = store_->config();
    Supertonic3LatentSampler::Framing framing;
    try {
        // Only an impossible duration is reported as a fault of the predictor. Framing values that
        // are not positive raise a plain std::invalid_argument, which this catch lets through.
        framing = Supertonic3LatentSampler::framing(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                    config.ttl.chunkCompressFactor, config.ttl.latentDim);
    } catch (const Supertonic3LatentSampler::DurationOutOfRange& e) {
        throw E(E::InferenceFailed{"duration_predictor",
                                   "duration " + std::to_string(e.duration()) + " s is out of range"});
    }

    // 3. Text embedding, passed on as it comes.
    const auto encodedText = predict("text_encoder", store_->textEncoder(),
                                     {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const ml::MLFeatureValue textEmb(output(encodedText, "text_emb", "text_encoder"));

    // 4. Starting noise.
    auto sample = Supertonic3LatentSampler::sampleNoisyLatent(framing, rng_);
    const std::int64_t batch = sample.dims.bsz, channels = sample.dims.channels, length = sample.dims.length;

    // 5. The estimator for this length, padded with zeros to its length.
    const auto choice = store_->vectorEstimator(static_cast<int>(length));
    const std::int64_t padded = choice.padded;
    // An estimator may be longer than the latent but never shorter, since the copies below write
    // length values into rows of padded values.
    if (padded < length)
        throw E(E::InvalidTensorShape{"vector_estimator", "padded length >= " + std::to_string(length),
                                      std::to_string(padded)});
    std::vector<float> latent = std::move(sample.noisyLatent);
    std::vector<float> latentMaskValues = std::move(sample.latentMask);
    if (padded > length) {
        // Zeros cannot simply be added at the end, because each channel is a row of its own and
        // its start moves. With length 3 and padded 5, row 1 moves from offset 3 to offset 5, and
        // offsets 3 and 4 stay zero.
        std::vector<float> wide(static_cast<std::size_t>(batch * channels * padded), 0.0f);
        for (std::int64_t row = 0; row < batch * channels; ++row)
            std::copy_n(latent.begin() + row * length, length, wide.begin() + row * padded);
        latent = std::move(wide);
        // The mask is widened in the same way, so the added frames are marked 0 like those past an
        // item's own length.
        std::vector<float> wideMask(static_cast<std::size_t>(batch * padded), 0.0f);
        for (std::int64_t b = 0; b < batch; ++b)
            std::copy_n(latentMaskValues.begin() + b * length, length, wideMask.begin() + b * padded);
        latentMaskValues = std::move(wideMask);
    }
    const std::vector<std::int64_t> latentShape{batch, channels, padded};
    ml::MLFeatureValue noisy = floats(latent, latentShape);
    const ml::MLFeatureValue latentMask = floats(latentMaskValues, {batch, 1, padded});
    const ml::MLFeatureValue totalStep = floats({static_cast<float>(totalSteps)}, {1});

    // 6. Denoising steps.
    for (int i = 0; i < totalSteps; ++i) {
        // Each step takes the previous step's latent; apart from that only current_step changes.
        // With totalSteps 5 it runs from 0 to 4 while total_step stays 5.
        const auto stepped = predict("vector_estimator", choice.model,
                                     {{"noisy_latent", noisy},
                                      {"text_emb", textEmb},
                                      {"style_ttl", styleTtl},
                                      {"latent_mask", latentMask},
                                      {"text_mask", textMask},
                                      {"current_step", floats({static_cast<float>(i)}, {1})},
                                      {"total_step", totalStep}});
        // Checks that the output has as many elements as the input latent and gives it the shape
        // the next step expects.
        noisy = ml::MLFeatureValue(reshape(output(stepped, "denoised_latent", "vector_estimator"), latentShape));
    }

    // 7. Padding cropped away before the vocoder.
    ml::MLFeatureValue finalLatent = noisy;
    if (padded > length) {
        // The pointer needs no null check, because noisy was built from an array either by floats
        // or by reshape.
        const std::vector<float> values = Supertonic3MultiArray::extractFloats(*noisy.multiArrayIfAny());
        // Reverses the padding: row r is read at r * padded and written at r * length, and the
        // frames past length are left out.
        std::vector<float> cropped(static_cast<std::size_t>(batch * channels * length));
        for (std::int64_t row = 0; row < batch * channels; ++row)
            std::copy_n(values.begin() + row * padded, length, cropped.begin() + row * length);
        finalLatent = floats(cropped, {batch, channels, length});
    }

    // 8. Waveform.
    const auto vocoded = predict("vocoder", store_->vocoder(), {{"latent", finalLatent}});
    // Copied into a value of its own because it is returned, while vocoded ends with this
    // function.
    const ml::MLMultiArray wav = output(vocoded, "wav", "vocoder");

    // 9. Cut to the predicted length.
    const float duration = durations.empty() ? 0.0f : durations.front();
    // Framing already converted this duration at this sample rate, so the call gives the same
    // sample count and cannot throw here.
    const std::int64_t wanted = Supertonic3LatentSampler::waveformLength(duration, config.ae.sampleRate);
    const std::int64_t count = wav.count();
    const std::int64_t keep = std::min<std::int64_t>(count, wanted);
    // Framing rounds up to whole chunks, so the waveform can be longer than wanted: 6144 samples
    // with 5000 wanted keep 5000. If the duration comes to less than one sample, the whole output
    // is kept instead of nothing.
    const std::int64_t kept = keep >= 1 ? keep : count;
    logger_.debug("Synthesized " + std::to_string(kept) + " samples (" + std::to_string(length) +
                  " latent frames, " + std::to_string(totalSteps) + " steps)");
    return {wav, kept, duration};
}

void Supertonic3Synthesizer::Waveform::appendTo(std::vector<float>& out) const {
    // kept is at most the array's element count, so both copies below stay inside the data.
    const auto n = static_cast<std::size_t>(kept);
    // Reading straight from memory is right only for dense 32-bit floats. Other arrays are
    // converted in full first and then cut.
    if (wav.isContiguous() && wav.dataType() == ml::MLMultiArrayDataType::float32) {
        const float* values = wav.data<float>();
        out.insert(out.end(), values, values + n);
        return;
    }
    const std::vector<float> all = Supertonic3MultiArray::extractFloats(wav);
    out.insert(out.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed) const {
    const Waveform waveform = inferWaveform(text, language, style, totalSteps, speed);
    Result result;
    // Reserved up front so that appendTo fills the vector without growing it again.
    result.samples.reserve(static_cast<std::size_t>(waveform.kept));
    waveform.appendTo(result.samples);
    result.duration = waveform.duration;
    return result;
}

}  // namespace nimbrel
